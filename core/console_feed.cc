/*
 * Feeds a child program's output to the screen. Put sends runs of printable ASCII straight to
 * pending_ and other bytes through the UTF-8 decoder, one code point at a time. pending_ is
 * written out before a cursor move or line end and when Put ends. Finish must follow the last Put.
 */
#include "core/console_feed.h"

#include "core/cp437.h"

void ConsoleFeed::Put(std::string_view bytes) {
  if (screen_ != nullptr) screen_->HoldOutput();
  for (std::size_t i = 0; i < bytes.size();) {
    // Plain printable text, most of what archivers say, goes as it is.
    std::size_t j = i;
    // The shortcut is closed while a character is unfinished or a carriage return waits, since
    // PutByte must settle those first.
    if (!decoder_.pending() && !after_cr_)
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
  if (decoder_.pending()) pending_ += '?';
  decoder_.Reset();
  FlushText();
  if (screen_ != nullptr) screen_->Flush();
}

void ConsoleFeed::PutByte(unsigned char c) {
  for (;;) {
    switch (decoder_.Feed(c)) {
      case utf8::Decoder::kMore:
        return;
      case utf8::Decoder::kDone:
        PutCodePoint(decoder_.code_point());
        return;
      case utf8::Decoder::kBad:
        pending_ += '?';
        return;
      case utf8::Decoder::kBroken:
        pending_ += '?';
        break;  // the byte begins anew
    }
  }
}

void ConsoleFeed::PutCodePoint(char32_t cp) {
  if (after_cr_) {
    after_cr_ = false;
    // A return is held until the next character: a '\n' absorbs it, otherwise the text so far is
    // written and the cursor goes to column 1, so '50%\r60%' shows 60% over 50%.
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
