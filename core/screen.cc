/*
 * Keeps the cells, cursor and text window of the model and reports changes to the attached
 * ScreenOutput, if there is one. Console writes fill cells row by row through Write, which goes to
 * NewLine at the right edge and from there to ScrollUp at the window's bottom. The model is
 * changed before the output is told, so an output can read the new state from the Screen it is
 * handed. Rows are reached through row_at_, whose entries must stay a permutation of 0 to 24.
 */
#include "core/screen.h"

#include <algorithm>

Screen::Screen(ScreenOutput* out) : out_(out), cells_(kRows * kCols), row_text_(kCols) {
  for (int r = 0; r < kRows; ++r) row_at_[r] = r;
}

void Screen::Changed(int row, int left, int right) {
  if (out_ && left <= right) out_->CellsChanged(*this, row, left, right);
}

void Screen::ClrScr() {
  for (int r = win_top_; r <= win_bottom_; ++r) {
    std::fill_n(RowCells(r) + (win_left_ - 1), win_right_ - win_left_ + 1, Cell{' ', text_attr_});
    Changed(r, win_left_, win_right_);
  }
  SetCursor(win_top_, win_left_);
  if (out_) out_->Cleared(*this);
}

void Screen::TextColor(int color) {
  // As the CRT unit does it: the background stays, bit 7 of the colour is blink.
  text_attr_ = static_cast<std::uint8_t>((text_attr_ & 0x70) | (color & 0x8F));
}

void Screen::TextAttr(std::uint8_t attr) { text_attr_ = attr; }

void Screen::Write(std::string_view cp437) {
  if (cp437.empty()) return;
  std::size_t i = 0;
  for (;;) {
    // The text as far as the window's right edge (a cursor past it writes
    // one character there), then a wrap.
    const int start = cursor_col_;
    const int room = std::max(1, win_right_ - cursor_col_ + 1);
    // With a window of 80 columns and the cursor in column 75, room is 6: ten characters put six
    // on this row and four on the next, and the cursor ends in column 5.
    const std::size_t n = std::min(static_cast<std::size_t>(room), cp437.size() - i);
    Cell* cell = RowCells(cursor_row_) + (cursor_col_ - 1);
    for (std::size_t k = 0; k < n; ++k)
      cell[k] = {static_cast<std::uint8_t>(cp437[i + k]), text_attr_};
    i += n;
    // Text that exactly fills the row does not stop here but wraps at once, so WriteLn with 80
    // characters from column 1 also leaves an empty row.
    if (n < static_cast<std::size_t>(room)) {
      cursor_col_ += static_cast<int>(n);
      Changed(cursor_row_, start, cursor_col_ - 1);
      break;
    }
    Changed(cursor_row_, start, start + room - 1);
    cursor_col_ = win_left_;
    NewLine();
    if (i == cp437.size()) break;
  }
  if (out_) {
    out_->ConsoleText(*this, cp437);
    out_->CursorChanged(*this);
  }
}

void Screen::WriteLn(std::string_view cp437) {
  Write(cp437);
  cursor_col_ = win_left_;
  NewLine();
  if (out_) {
    out_->CursorChanged(*this);
    out_->ConsoleLineEnd(*this);
  }
}

void Screen::NewLine() {
  if (cursor_row_ >= win_bottom_) {
    ScrollUp();
    cursor_row_ = win_bottom_;
  } else {
    ++cursor_row_;
  }
}

void Screen::ScrollUp() {
  int width = win_right_ - win_left_ + 1;
  if (width == kCols) {
    // Moves the top row's entry to the bottom and the others up by one. The bottom row now uses
    // the old top row's cells, which still hold its text until the fill below.
    std::rotate(row_at_ + win_top_ - 1, row_at_ + win_top_, row_at_ + win_bottom_);
  } else {
    for (int r = win_top_; r < win_bottom_; ++r)
      std::copy_n(RowCells(r + 1) + (win_left_ - 1), width, RowCells(r) + (win_left_ - 1));
  }
  std::fill_n(RowCells(win_bottom_) + (win_left_ - 1), width, Cell{' ', text_attr_});
  // Reported as one scroll, without CellsChanged for the rows moved, so the output has to shift
  // its own picture of them.
  if (out_) out_->Scrolled(*this, win_top_, win_bottom_, win_left_, win_right_);
}

void Screen::GotoXY(int col, int row) {
  int r = win_top_ + row - 1, c = win_left_ + col - 1;
  // The window's left and top edges are already added to r and c, so they are compared with its
  // absolute edges.
  if (row < 1 || col < 1 || r > win_bottom_ || c > win_right_) return;
  SetCursor(r, c);
}

int Screen::WhereX() const { return cursor_col_ - win_left_ + 1; }
int Screen::WhereY() const { return cursor_row_ - win_top_ + 1; }

void Screen::SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kCols || bottom > kRows || left > right || top > bottom)
    return;
  win_left_ = left;
  win_top_ = top;
  win_right_ = right;
  win_bottom_ = bottom;
  SetCursor(top, left);
}

void Screen::SetCursorShape(std::uint8_t start, std::uint8_t end) {
  cursor_start_ = start;
  cursor_end_ = end;
  if (out_) out_->CursorChanged(*this);
}

void Screen::Put(int row, int col, Cell c) {
  if (row < 1 || row > kRows || col < 1 || col > kCols) return;
  RowCells(row)[col - 1] = c;
  Changed(row, col, col);
}

void Screen::PutAttr(int row, int col, std::uint8_t attr) {
  if (row < 1 || row > kRows || col < 1 || col > kCols) return;
  RowCells(row)[col - 1].attr = attr;
  Changed(row, col, col);
}

std::string_view Screen::RowText(int row) const {
  for (int c = 0; c < kCols; ++c) row_text_[c] = static_cast<char>(At(row, c + 1).ch);
  return {row_text_.data(), row_text_.size()};
}

void Screen::SetCursor(int row, int col) {
  if (row < 1 || row > kRows || col < 1 || col > kCols) return;
  cursor_row_ = row;
  cursor_col_ = col;
  if (out_) out_->CursorChanged(*this);
}

void Screen::Flush() {
  if (out_) out_->Flush(*this);
}

void Screen::ReleaseOutput() {
  // Only the step from 1 to 0 flushes. A release without a hold does nothing and cannot take the
  // count below zero.
  if (held_ > 0 && --held_ == 0) Flush();
}

std::uint16_t VideoSegment(const Screen& s) { return s.video_mode() == 7 ? 0xB000 : 0xB800; }

void SetCursorShape(Screen& s, std::uint8_t start, std::uint8_t end) {
  s.SetCursorShape(start, end);
}

void NormalCursor(Screen& s) {
  if (VideoSegment(s) == 0xB000)
    SetCursorShape(s, 12, 13);
  else
    SetCursorShape(s, 6, 7);
}

void HiddenCursor(Screen& s) { SetCursorShape(s, 14, 0); }
