#include "core/console_feed.h"

#include "core/cp437.h"

void ConsoleFeed::Put(std::string_view bytes) {
  if (screen_ != nullptr) screen_->HoldOutput();
  for (std::size_t i = 0; i < bytes.size();) {
    // Plain printable text, most of what archivers say, goes as it is.
    std::size_t j = i;
    if (need_ == 0 && !after_cr_)
      while (j < bytes.size() && bytes[j] >= 32 && bytes[j] < 127) ++j;
    if (j > i) {
      pending_.append(bytes.substr(i, j - i));
      i = j;
    } else {
      PutByte(static_cast<unsigned char>(bytes[i++]));
    }
  }
  FlushText();
  if (screen_ != nullptr) screen_->ReleaseOutput();
}

void ConsoleFeed::Finish() {
  if (need_ > 0) pending_ += '?';
  need_ = 0;
  FlushText();
  if (screen_ != nullptr) screen_->Flush();
}

void ConsoleFeed::PutByte(unsigned char c) {
  if (need_ > 0) {
    if ((c & 0xC0) == 0x80) {
      cp_ = (cp_ << 6) | (c & 0x3F);
      if (--need_ == 0) PutCodePoint(cp_);
      return;
    }
    need_ = 0;
    pending_ += '?';
  }
  if (c < 0x80) {
    PutCodePoint(c);
  } else if ((c & 0xE0) == 0xC0) {
    cp_ = c & 0x1F;
    need_ = 1;
  } else if ((c & 0xF0) == 0xE0) {
    cp_ = c & 0x0F;
    need_ = 2;
  } else if ((c & 0xF8) == 0xF0) {
    cp_ = c & 0x07;
    need_ = 3;
  } else {
    pending_ += '?';
  }
}

void ConsoleFeed::PutCodePoint(char32_t cp) {
  if (after_cr_) {
    after_cr_ = false;
    if (cp != '\n' && screen_ != nullptr) {
      FlushText();
      screen_->GotoXY(1, screen_->WhereY());
    }
  }
  if (cp == '\n') {
    FlushText();
    if (screen_ != nullptr) screen_->WriteLn();
  } else if (cp == '\r') {
    after_cr_ = true;
  } else if (cp == '\t') {
    pending_ += ' ';
  } else if (cp < 32 || cp == 127) {
    // Bells, backspaces and escape sequences have no place in the log of
    // what the archiver said.
  } else {
    int b = cp437::FromUnicode(cp);
    pending_ += b < 0 ? '?' : static_cast<char>(b);
  }
}

void ConsoleFeed::FlushText() {
  if (!pending_.empty() && screen_ != nullptr) screen_->Write(pending_);
  pending_.clear();
}
