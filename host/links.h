// What a symbolic link says, for a walk that must see every link on a
// file's way (whose links they are), not only where the way ends.
#ifndef TROVEX_HOST_LINKS_H_
#define TROVEX_HOST_LINKS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk.h"

class Links {
 public:
  virtual ~Links() = default;
  // The text of the link `name` (looked up in `at`, the link itself not
  // followed); a name that is no link is file not found.
  virtual int ReadLink(std::string_view at, std::string_view name, std::string* text) = 0;
};

// A link met on the way, under the name it was reached by (every link
// before it followed), and its owner.
struct LinkOnTheWay {
  std::string path;
  Owner owner;
};

// Every link met on the way from `at` to what `name` leads to, in the
// order met: those of the name as given and those their texts lead
// through. Without `links` a link's text is not read: the walk ends there.
// Stops at a name that is not there, and after 40 links.
std::vector<LinkOnTheWay> LinksOnTheWay(Disk& disk, Links* links, std::string_view at,
                                        std::string_view name);

// The host's own.
std::unique_ptr<Links> MakeHostLinks();

#endif  // TROVEX_HOST_LINKS_H_
