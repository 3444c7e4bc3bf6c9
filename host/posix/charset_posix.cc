#include <curses.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <term.h>

#include <cstring>
#include <string>

#include "core/utf8.h"
#include "host/charset.h"

namespace {

// The codeset of the locale the environment names, without making it the
// program's own: nothing else here depends on the locale.
std::string LocaleCodeset() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";
  std::string codeset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return codeset;
}

bool IsUtf8(std::string codeset) {
  for (char& c : codeset) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return codeset == "UTF-8" || codeset == "UTF8";
}

// A terminfo string capability, empty where the entry lacks it.
std::string Capability(const char* name) {
  char* v = tigetstr(const_cast<char*>(name));
  if (v == nullptr || v == reinterpret_cast<char*>(-1)) return {};
  return v;
}

// One character in the locale's codeset, by iconv; empty where it has
// none (no transliteration: a near ASCII is chosen elsewhere).
class Encoder {
 public:
  explicit Encoder(const std::string& codeset) : cd_(iconv_open(codeset.c_str(), "UTF-8")) {}
  ~Encoder() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  std::string operator()(char32_t c) const {
    char in[4];
    const std::size_t n = utf8::Encode(c, in);
    char out[8];
    char* ip = in;
    char* op = out;
    std::size_t il = n, ol = sizeof out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return {};
    return std::string(out, static_cast<std::size_t>(op - out));
  }

 private:
  iconv_t cd_;
};

TerminalCharset Local(int fd, const std::string& codeset) {
  std::string acsc, enter, leave;
  int err = 0;
  if (setupterm(nullptr, fd, &err) == OK) {
    acsc = Capability("acsc");
    enter = Capability("smacs");
    leave = Capability("rmacs");
  }
  Encoder enc(codeset);
  LocalEncoder local;
  if (enc.ok()) local = [&enc](char32_t c) { return enc(c); };
  return LocalCharset(acsc, enter, leave, local);
}

}  // namespace

const TerminalCharset& HostTerminalCharset(int fd) {
  static const TerminalCharset* chosen = [fd] {
    const std::string codeset = LocaleCodeset();
    if (IsUtf8(codeset)) return &Utf8Charset();
    return static_cast<const TerminalCharset*>(new TerminalCharset(Local(fd, codeset)));
  }();
  return *chosen;
}
