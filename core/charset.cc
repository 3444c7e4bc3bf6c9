#include "core/charset.h"

#include <iterator>

#include "core/cp437.h"
#include "core/utf8.h"

namespace {

TerminalCharset MakeUtf8() {
  TerminalCharset c;
  for (int b = 0; b < 256; ++b) {
    Glyph& g = c.glyphs[static_cast<std::size_t>(b)];
    g.size = static_cast<std::uint8_t>(utf8::Encode(cp437::kGlyph[b], g.bytes));
  }
  return c;
}

bool InRange(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Glyphs and the character that stands for them.
struct Stand {
  std::u32string_view glyphs;
  char by;
};

// The first row containing the glyph wins; 0 means that none does.
char StandIn(const Stand* table, std::size_t n, char32_t g) {
  for (std::size_t i = 0; i < n; ++i)
    if (table[i].glyphs.find(g) != std::u32string_view::npos) return table[i].by;
  return 0;
}

// The VT100 graphic character that draws a glyph. The set has single lines
// only: double ones are drawn single, the shape kept.
constexpr Stand kVt100[] = {
    {U"─═", 'q'},   {U"│║", 'x'},   {U"┌╔╒╓", 'l'}, {U"┐╗╕╖", 'k'}, {U"└╚╘╙", 'm'},
    {U"┘╝╛╜", 'j'}, {U"├╠╞╟", 't'}, {U"┤╣╡╢", 'u'}, {U"┬╦╤╥", 'w'}, {U"┴╩╧╨", 'v'},
    {U"┼╬╪╫", 'n'}, {U"░▒▓", 'a'},  {U"█", '0'},    {U"°", 'f'},    {U"±", 'g'},
    {U"≤", 'y'},    {U"≥", 'z'},    {U"π", '{'},    {U"£", '}'},    {U"·∙", '~'},
};

// ASCII that looks like a glyph: box lines, blocks, the page's letters
// without their accents, a few symbols.
constexpr Stand kAscii[] = {
    {U"─═━↔", '-'},  {U"│║┃↕↨", '|'},  {U"•·∙◘○◙", 'o'}, {U"►→»", '>'}, {U"◄←«", '<'},
    {U"▲↑", '^'},    {U"▼↓√", 'v'},    {U"≡", '='},      {U"÷", '/'},   {U"²", '2'},
    {U"■▬", '#'},    {U"¡", '!'},      {U"¿", '?'},      {U"Çç¢", 'c'}, {U"üûùú", 'u'},
    {U"éêëè", 'e'},  {U"âäàåáª", 'a'}, {U"ïîìí", 'i'},   {U"ÄÅ", 'A'},  {U"É", 'E'},
    {U"ôöòóº", 'o'}, {U"ÿ", 'y'},      {U"Ö", 'O'},      {U"Ü", 'U'},   {U"£", 'L'},
    {U"¥", 'Y'},     {U"ƒ", 'f'},      {U"ñ", 'n'},      {U"Ñ", 'N'},
};

// The terminal's character for a VT100 graphic, by acsc's pairs.
char FromAcsc(std::string_view acsc, char vt100) {
  // Steps by pairs, and a last byte without a partner is ignored. In "qprr", 'q' gives 'p'.
  for (std::size_t i = 0; i + 1 < acsc.size(); i += 2)
    if (acsc[i] == vt100) return acsc[i + 1];
  return 0;
}

Glyph OneByte(char b, bool alternate = false) {
  Glyph g;
  g.bytes[0] = b;
  g.size = 1;
  g.alternate = alternate;
  return g;
}

}  // namespace

const TerminalCharset& Utf8Charset() {
  // Built on the first call and kept for the program's life, so callers may hold the reference.
  static const TerminalCharset c = MakeUtf8();
  return c;
}

char NearestAscii(char32_t g) {
  if (g < 0x80) return static_cast<char>(g);
  // Asked before the ranges, which would otherwise turn the straight lines into '+': '─' gives '-'
  // here, while '╔' is not in the table and falls through.
  if (char c = StandIn(kAscii, std::size(kAscii), g)) return c;
  if (InRange(g, U'─', U'╿')) return '+';  // corners, tees and crosses
  if (InRange(g, U'▀', U'▟')) return '#';
  return 0;
}

TerminalCharset LocalCharset(std::string_view acsc, std::string_view enter, std::string_view leave,
                             const LocalEncoder& local) {
  TerminalCharset c;
  // All three are needed: without both sequences the set could not be entered or left again.
  const bool line_drawing = !acsc.empty() && !enter.empty() && !leave.empty();
  bool used = false;
  for (int b = 0; b < 256; ++b) {
    const char32_t g = cp437::kGlyph[b];
    Glyph& out = c.glyphs[static_cast<std::size_t>(b)];
    if (g < 0x80) {
      out = OneByte(static_cast<char>(g));
      continue;
    }
    // A terminal may lack a single graphic. If its acsc has no 'l', '╔' goes on to the locale and
    // then to '+'.
    if (char vt = StandIn(kVt100, std::size(kVt100), g); line_drawing && vt != 0) {
      if (char t = FromAcsc(acsc, vt)) {
        out = OneByte(t, true);
        used = true;
        continue;
      }
    }
    const std::string mine = local ? local(g) : std::string();
    // Longer answers are refused, keeping every glyph here at one byte.
    if (mine.size() == 1) {
      out = OneByte(mine[0]);
      continue;
    }
    const char near = NearestAscii(g);
    out = OneByte(near != 0 ? near : '?');
  }
  // The sequences stay empty unless some glyph was really drawn from the set.
  if (used) {
    c.enter_alternate = enter;
    c.leave_alternate = leave;
  }
  return c;
}
