#include "core/charset.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cp437.h"
#include "core/renderer.h"
#include "core/screen.h"

namespace {

// xterm's terminfo entry: VT100 graphics are the terminal's own characters.
constexpr std::string_view kXtermAcsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
// vt52's: some graphics, no box corners.
constexpr std::string_view kVt52Acsc = "+h.k0affggolpnqprrss";

std::string Shown(const TerminalCharset& c, std::uint8_t b) {
  const Glyph& g = c.glyphs[b];
  return (g.alternate ? "alt:" : "") + std::string(g.bytes, g.size);
}

// ISO-8859-1's own characters: Unicode code points up to 255.
std::string Latin1(char32_t c) {
  return c < 256 ? std::string(1, static_cast<char>(c)) : std::string();
}

// One byte for every glyph; without a locale of its own, nothing but ASCII
// outside the line-drawing set.
TEST(TerminalCharset, EveryByteOfThePageHasAGlyph) {
  struct Set {
    const char* name;
    TerminalCharset charset;
    bool local;
  } sets[] = {
      {"ascii", LocalCharset({}, {}, {}, nullptr), false},
      {"xterm, C", LocalCharset(kXtermAcsc, "\x1b(0", "\x1b(B", nullptr), false},
      {"vt52, latin-1",
       LocalCharset(kVt52Acsc,
                    "\x1b"
                    "F",
                    "\x1b"
                    "G",
                    Latin1),
       true},
  };
  for (const Set& s : sets) {
    for (int b = 0; b < 256; ++b) {
      const Glyph& g = s.charset.glyphs[static_cast<std::size_t>(b)];
      ASSERT_EQ(g.size, 1) << s.name << " byte " << b;
      if (!g.alternate && !s.local) {
        EXPECT_LT(static_cast<unsigned char>(g.bytes[0]), 128) << s.name << " byte " << b;
      }
    }
  }
}

TEST(TerminalCharset, BoxesDrawnByTheTerminalsSetElseInAscii) {
  const TerminalCharset xterm = LocalCharset(kXtermAcsc, "\x1b(0", "\x1b(B", nullptr);
  const TerminalCharset vt52 = LocalCharset(kVt52Acsc,
                                            "\x1b"
                                            "F",
                                            "\x1b"
                                            "G",
                                            Latin1);
  const TerminalCharset ascii = LocalCharset({}, {}, {}, nullptr);
  struct Row {
    std::uint8_t byte;
    const char *xterm, *ascii;
  } rows[] = {
      {0xC9, "alt:l", "+"},  // ╔ drawn single: the set has no double lines
      {0xCD, "alt:q", "-"}, {0xBA, "alt:x", "|"}, {0xBB, "alt:k", "+"}, {0xC5, "alt:n", "+"},
      {0xB1, "alt:a", "#"}, {0xDB, "#", "#"},  // xterm's set has no solid block
      {0x82, "e", "e"},                        // é without its accent
      {0xE1, "?", "?"},                        // ß: nothing near
      {0x41, "A", "A"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Shown(xterm, r.byte), r.xterm) << int(r.byte);
    EXPECT_EQ(Shown(ascii, r.byte), r.ascii) << int(r.byte);
  }
  // vt52 draws a line with its own character, has no corner, and its
  // locale has é.
  EXPECT_EQ(Shown(vt52, 0xCD), "alt:p");
  EXPECT_EQ(Shown(vt52, 0xC9), "+");
  EXPECT_EQ(Shown(vt52, 0x82), "\xE9");
  EXPECT_EQ(Shown(vt52, 0xE1), "\xDF");
  EXPECT_EQ(xterm.enter_alternate, "\x1b(0");
  EXPECT_TRUE(ascii.enter_alternate.empty());
}

// Drawn with the line-drawing set, the renderer enters it only for the
// glyphs that need it and leaves it before plain text and at the end.
TEST(TerminalCharset, TheRendererEntersTheSetOnlyForBoxes) {
  const TerminalCharset xterm = LocalCharset(kXtermAcsc, "\x1b(0", "\x1b(B", nullptr);
  std::string bytes;
  TerminalRenderer::Options o;
  o.charset = &xterm;
  TerminalRenderer r([&](std::string_view b) { bytes.append(b); }, o);
  Screen s;
  s.set_output(&r);
  s.Flush();
  bytes.clear();
  const std::string text("╔═╗ ok ║"_cp);
  for (std::size_t i = 0; i < text.size(); ++i)
    s.Put(3, 1 + static_cast<int>(i), {static_cast<std::uint8_t>(text[i]), 7});
  s.Flush();
  EXPECT_NE(bytes.find("\x1b(0lqk\x1b(B ok \x1b(0x"), std::string::npos) << bytes;
  bytes.clear();
  r.Restore(s);
  EXPECT_EQ(bytes.rfind("\x1b(B", 0), 0u) << bytes;
  for (char c : bytes) EXPECT_LT(static_cast<unsigned char>(c), 128);
}

TEST(TerminalCharset, Utf8IsThePagesUnicode) {
  const TerminalCharset& u = Utf8Charset();
  EXPECT_EQ(Shown(u, 0xC9), "╔");
  EXPECT_EQ(Shown(u, 0x82), "é");
  EXPECT_TRUE(u.enter_alternate.empty());
}

}  // namespace
