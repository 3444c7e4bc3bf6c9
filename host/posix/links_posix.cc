// A link's text by readlink(2), the link itself not followed.
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/links.h"
#include "host/posix/posix_error.h"

namespace {

// Joins the name to its directory, then reads the link with a growing buffer; `text` changes only
// on success.
class HostLinks : public Links {
 public:
  int ReadLink(std::string_view at, std::string_view name, std::string* text) override {
    // A NUL would end `c_str()` early and name another file.
    if (name.empty() || name.find('\0') != std::string_view::npos) return kFileNotFound;
    const std::string path =
        name.front() == '/' ? std::string(name) : std::string(at) + "/" + std::string(name);
    std::vector<char> buf(256);
    for (;;) {
      const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
      // EINVAL: the name exists but is no link. With no path passed on, ENOENT always gives file
      // not found.
      if (n < 0) return errno == EINVAL ? kFileNotFound : DosErrorFromErrno(errno);
      // readlink cuts silently, so a full buffer is doubtful: 256 bytes read means another try
      // with 512.
      if (static_cast<std::size_t>(n) < buf.size()) {
        text->assign(buf.data(), static_cast<std::size_t>(n));
        return kDosOk;
      }
      buf.resize(buf.size() * 2);
    }
  }
};

}  // namespace

std::unique_ptr<Links> MakeHostLinks() { return std::make_unique<HostLinks>(); }
