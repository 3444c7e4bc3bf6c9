/*
 * Keeps a whole disk in one map from absolute path to node and answers file calls from it with DOS
 * error numbers. A typical call takes the recursive mutex, turns `at` and a name into a Found
 * through Resolve, checks kinds and permission bits, and then changes the node or the map. A
 * directory holds no list of its own: its contents are the keys that begin with its path and a
 * slash. Open hands out a File that shares the node, and growth through it is paid from the node's
 * reserve and then from free_space. File and Lock objects point back to the disk, so they must be
 * gone before it is.
 */
#include "testing/fake_disk.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <stdexcept>

namespace {

// The owner's bits, in octal. The group's and other accounts' bits are looked at only in
// ForeignOnTheWay.
constexpr std::uint32_t kRead = 0400, kWrite = 0200, kRun = 0100;
constexpr int kMaxLinks = 40;  // links followed in one lookup before it is a loop

// Adds a slash only where `dir` does not end in one: "/" and "a" give "/a", as "//a" would match
// no key in nodes_.
std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Works on the text alone: "/a/b" gives "/a", while "/a", "/" and a name without a slash give "/".
// The root is its own parent, so ".." stops there.
std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// Keeps empty parts, which Resolve skips: "/a//b" gives "", "a", "", "b", and "a/" gives "a" and
// "".
std::deque<std::string> Split(std::string_view path) {
  std::deque<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// True for an empty list too. Resolve uses it to find the last real name, so in "a/b/." the name b
// counts as last.
bool OnlyDots(const std::deque<std::string>& rest) {
  return std::all_of(rest.begin(), rest.end(),
                     [](const std::string& p) { return p.empty() || p == "."; });
}

}  // namespace

// An open file. Its share in the node lets reads and writes go on after the name is erased or
// renamed. Open makes each handle either readable or writable, not both.
class FakeDisk::File final : public DiskFile {
 public:
  File(FakeDisk* disk, std::shared_ptr<Node> node, bool readable, bool writable, bool append)
      : disk_(disk),
        node_(std::move(node)),
        readable_(readable),
        writable_(writable),
        append_(append) {
    // Takes no mutex here because Open, which builds the File, holds it already.
    ++disk_->open_files_;
  }
  ~File() override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    // A file dropped without Close is counted out here; open_ keeps a closed one from being
    // counted out twice.
    if (open_) --disk_->open_files_;
  }

  int Read(char* buf, std::size_t size, std::size_t* got) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    *got = 0;
    if (!open_ || !readable_) return kInvalidHandle;
    const std::string& bytes = node_->bytes;
    // At or past the end nothing is copied and the call still succeeds, so kDosOk with *got at 0
    // is how a reader sees the end of the file.
    if (offset_ < bytes.size()) {
      *got = std::min(size, bytes.size() - offset_);
      std::copy_n(bytes.data() + offset_, *got, buf);
      offset_ += *got;
    }
    return kDosOk;
  }

  // Leaves offset_ alone, so it can be mixed with Read without moving the place where Read goes
  // on.
  int ReadAt(std::uint64_t offset, char* buf, std::size_t size, std::size_t* got) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    *got = 0;
    if (!open_ || !readable_) return kInvalidHandle;
    const std::string& bytes = node_->bytes;
    if (offset < bytes.size()) {
      *got = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - offset));
      std::copy_n(bytes.data() + offset, *got, buf);
    }
    return kDosOk;
  }

  int WriteAt(std::uint64_t offset, const char* data, std::size_t size,
              std::size_t* wrote) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    // Write sends an appending file's offset to the end, which would override the offset asked for
    // here.
    if (append_) return kInvalidHandle;
    // Borrows Write by moving offset_, and puts it back whatever Write returned, so a plain Write
    // afterwards goes on where it was.
    const std::size_t next = offset_;
    offset_ = static_cast<std::size_t>(offset);
    const int rc = Write(data, size, wrote);
    offset_ = next;
    return rc;
  }

  // Sets the length either way and leaves offset_ at the new end. Growing is all or nothing,
  // unlike in Write: the space is checked before any count changes.
  int Truncate(std::uint64_t size) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    if (!open_ || !writable_) return kInvalidHandle;
    std::string& bytes = node_->bytes;
    if (size > bytes.size()) {
      const std::uint64_t grow = size - bytes.size();
      // The reserve is used up first. Growing from 10 to 18 bytes with 3 reserved takes those 3
      // and 5 from free_space, and fails if fewer than 5 are free.
      const std::uint64_t from_reserve = std::min<std::uint64_t>(grow, node_->reserved);
      if (grow - from_reserve > disk_->free_space) return kDiskWriteError;
      node_->reserved -= from_reserve;
      disk_->free_space -= grow - from_reserve;
    } else {
      disk_->free_space += bytes.size() - size;
    }
    bytes.resize(static_cast<std::size_t>(size), '\0');
    offset_ = static_cast<std::size_t>(size);
    node_->mtime = disk_->now;
    return kDosOk;
  }

  // May write less than asked and still return kDosOk, so a caller has to compare *wrote with
  // `size`. kDiskWriteError comes only when the file must grow and not one byte can be granted.
  int Write(const char* data, std::size_t size, std::size_t* wrote) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    *wrote = 0;
    if (!open_ || !writable_) return kInvalidHandle;
    std::string& bytes = node_->bytes;
    // Set anew at each write, so bytes that another handle added in between are not written over.
    if (append_) offset_ = bytes.size();
    // Growing the file takes what was reserved for it, then free space.
    const std::size_t end = offset_ + size;
    // Only the part past the present end costs space. With 10 bytes in the file, offset 8, size
    // 10, 2 reserved and 3 free, grow is 8, granted is 2 + 3 = 5, and size is cut to 10 + 5 - 8 =
    // 7.
    if (end > bytes.size()) {
      std::uint64_t grow = end - bytes.size();
      std::uint64_t from_reserve = std::min<std::uint64_t>(grow, node_->reserved);
      std::uint64_t from_free = std::min<std::uint64_t>(grow - from_reserve, disk_->free_space);
      std::uint64_t granted = from_reserve + from_free;
      if (granted == 0) return kDiskWriteError;
      node_->reserved -= from_reserve;
      disk_->free_space -= from_free;
      size = static_cast<std::size_t>(bytes.size() + granted - offset_);
    }
    // A write that begins past the end, as WriteAt can ask for, has the gap before it filled with
    // zeros.
    if (offset_ > bytes.size()) bytes.resize(offset_, '\0');
    // Replaces only the old bytes that lie under the new ones. At offset 8 of 10 bytes, a write of
    // 7 takes the place of 2 and the file becomes 15 long; a small write in the middle keeps the
    // tail.
    bytes.replace(offset_, std::min(size, bytes.size() - offset_), data, size);
    offset_ += size;
    node_->mtime = disk_->now;
    *wrote = size;
    return kDosOk;
  }

  // A second Close gives kInvalidHandle and leaves the count alone. The node stays shared until
  // the File is destroyed.
  int Close() override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    if (!open_) return kInvalidHandle;
    open_ = false;
    --disk_->open_files_;
    return kDosOk;
  }

  int Info(FileInfo* info) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    if (!open_) return kInvalidHandle;
    disk_->InfoOf(*node_, info);
    return kDosOk;
  }

  int SetOwner(Owner owner) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    if (!open_) return kInvalidHandle;
    node_->owner = owner;
    return kDosOk;
  }

  int SetMode(std::uint32_t mode) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    if (!open_) return kInvalidHandle;
    // Only the twelve permission bits are kept; the kind of file stands in Node::kind.
    node_->mode = mode & 07777;
    return kDosOk;
  }

  void Forget(std::uint64_t, std::uint64_t) override {}  // no cache
  void StartWriteOut(std::uint64_t, std::uint64_t) override {}

  int SetModTime(std::int64_t mtime) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    if (!open_) return kInvalidHandle;
    node_->mtime = mtime;
    return kDosOk;
  }

  // `size` is the whole length the file is to reach, not an addition. With 100 bytes held and 50
  // reserved, asking for 200 takes 50 more from free_space, and asking for 150 or less changes
  // nothing. While `reserves` is true, the size that Info tells stays as it was.
  int Reserve(std::uint64_t size) override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    if (!open_ || !writable_) return kInvalidHandle;
    if (!disk_->reserves) return GrowByZeros(size);
    std::uint64_t have = node_->bytes.size() + node_->reserved;
    if (size <= have) return kDosOk;
    if (size - have > disk_->free_space) return kDiskWriteError;
    disk_->free_space -= size - have;
    node_->reserved += size - have;
    return kDosOk;
  }

  int Sync() override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    return open_ ? kDosOk : kInvalidHandle;
  }

  int CopyFrom(DiskFile& from, Copied* done) override {
    // Held through the whole copy; being recursive, the mutex can be taken again by calls on this
    // file from inside it.
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    if (!open_ || !writable_) return kInvalidHandle;
    return CopyThroughBuffer(from, *this, done);
  }

 private:
  // As the host where the file system cannot set space aside: the file
  // grows with zeros, or not at all.
  int GrowByZeros(std::uint64_t size) {
    std::string& bytes = node_->bytes;
    if (size <= bytes.size()) return kDosOk;
    if (size - bytes.size() > disk_->free_space) return kDiskWriteError;
    disk_->free_space -= size - bytes.size();
    // offset_ stays where it was, so later writes go over the zeros, and only growth past them
    // costs space again.
    bytes.resize(static_cast<std::size_t>(size), '\0');
    node_->mtime = disk_->now;
    return kDosOk;
  }

  FakeDisk* disk_;
  std::shared_ptr<Node> node_;
  bool readable_, writable_, append_;
  bool open_ = true;
  std::size_t offset_ = 0;
};

// Stands for one path in locked_. The path leaves the set when the Lock is destroyed or when
// RemoveDir takes the directory away.
class FakeDisk::Lock final : public DirLock {
 public:
  Lock(FakeDisk* disk, std::string path) : disk_(disk), path_(std::move(path)) {}
  ~Lock() override {
    std::lock_guard<std::recursive_mutex> hold(disk_->mutex_);
    disk_->locked_.erase(path_);
  }

 private:
  FakeDisk* disk_;
  std::string path_;
};

// Only a token that HoldDir's checks passed; destroying it changes nothing on the disk.
class FakeDisk::Held final : public HeldDir {};

FakeDisk::FakeDisk() {
  auto root = std::make_shared<Node>();
  root->kind = FileKind::kDirectory;
  root->mode = 0755;
  // next_inode_ starts at 2, so no node made later shares the root's number.
  root->inode = 1;
  nodes_["/"] = root;
}

FakeDisk::~FakeDisk() = default;

// For a link, size is the length of its target text, as that is kept in bytes. Space set aside by
// Reserve is not part of the size.
void FakeDisk::InfoOf(const Node& n, FileInfo* info) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  info->kind = n.kind;
  info->mode = n.mode;
  info->owner = n.owner;
  info->mtime = n.mtime;
  info->size = n.bytes.size();
  info->device = n.device;
  info->inode = n.inode;
  info->links = n.links;
}

// Takes the path as a plain key: links, dots and doubled slashes are not worked out. A path with
// no node gives null.
std::shared_ptr<FakeDisk::Node> FakeDisk::Lookup(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : it->second;
}

std::shared_ptr<FakeDisk::Node> FakeDisk::Parent(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return Lookup(ParentOf(path));
}

// Walks the name part by part: `rest` holds the parts to come, `cur` the resolved path so far.
// With "/l" a link to "d/e", "/l/x" turns into d, e, x at "/" and ends at "/d/e/x". When only the
// last name is missing, f.path says where it would stand, and the calls that make things use it.
FakeDisk::Found FakeDisk::Resolve(std::string_view at, std::string_view name, bool follow) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f;
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    f.error = kFileNotFound;
    return f;
  }
  std::string full = name.front() == '/' ? std::string(name) : JoinPath(std::string(at), name);
  std::deque<std::string> rest = Split(full);
  std::string cur = "/";
  int links = 0;
  while (!rest.empty()) {
    std::string part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // `cur` has no links in it, so cutting off its last name gives the real parent. After a
      // followed link, ".." therefore goes up from the target and not from the link.
      cur = ParentOf(cur);
      continue;
    }
    const std::string next = JoinPath(cur, part);
    const bool last = OnlyDots(rest);
    std::shared_ptr<Node> node = Lookup(next);
    if (!node) {
      f.path = next;
      f.error = last ? kFileNotFound : kPathNotFound;
      return f;
    }
    // A link in the middle is followed even without `follow`, since the names after it have to be
    // looked up in its target.
    if (node->kind == FileKind::kLink && (!last || follow)) {
      // Counts over the whole lookup, so two links that point at each other end here when the 41st
      // is met.
      if (++links > kMaxLinks) {
        f.path = next;
        f.error = kPathNotFound;
        return f;
      }
      std::deque<std::string> target = Split(node->bytes);
      // The target's parts go in front of what is left. `cur` is still the directory that holds
      // the link, so a relative target starts there; one with a leading slash starts again at the
      // root.
      rest.insert(rest.begin(), target.begin(), target.end());
      if (!node->bytes.empty() && node->bytes.front() == '/') cur = "/";
      continue;
    }
    // A file may stand only at the end of a name. Slashes and dots after it do not count, so "f/"
    // still finds the file f.
    if (!last && node->kind != FileKind::kDirectory) {
      f.path = next;
      f.error = kPathNotFound;
      return f;
    }
    cur = next;
  }
  f.path = cur;
  f.node = Lookup(cur);
  return f;
}

// Replaces whatever node has the path, so callers first make sure that the name is free. The
// device comes from the parent, which is how things made below a mounted directory come to belong
// to its file system.
std::shared_ptr<FakeDisk::Node> FakeDisk::Make(const std::string& path, FileKind kind,
                                               std::uint32_t mode) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->mode = mode & 07777;
  node->mtime = now;
  node->inode = next_inode_++;
  if (std::shared_ptr<Node> parent = Parent(path)) node->device = parent->device;
  nodes_[path] = node;
  return node;
}

std::vector<std::string> FakeDisk::Children(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::vector<std::string> names;
  // The slash at the end keeps "/ab" out of the children of "/a". Keys with one prefix stand
  // together in the map, so the scan starts at lower_bound and stops at the first key without it.
  const std::string prefix = path == "/" ? "/" : path + "/";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end(); ++it) {
    const std::string& key = it->first;
    if (key.compare(0, prefix.size(), prefix) != 0) break;
    if (key.size() == prefix.size()) continue;  // the root itself
    // A further slash means a deeper path, such as "/a/b/c" when "/a" is listed.
    if (key.find('/', prefix.size()) != std::string::npos) continue;
    names.push_back(key.substr(prefix.size()));
  }
  return names;
}

bool FakeDisk::HasChildren(const std::string& path) const { return !Children(path).empty(); }

// Takes one name away; `path` must be a key, since the node is used unchecked. Space comes back
// only with the last name: of two hard links, the first to go brings links from 2 to 1 and frees
// nothing.
void FakeDisk::Unlink(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::shared_ptr<Node> n = Lookup(path);
  if (--n->links == 0) free_space += n->bytes.size() + n->reserved;
  nodes_.erase(path);
}

// ---- Setting up and reading back ---------------------------------------------------

void FakeDisk::AddDir(std::string_view path, std::uint32_t mode) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve("/", path, true);
  if (f.node) {
    if (f.node->kind != FileKind::kDirectory)
      throw std::logic_error("FakeDisk: a file stands where a directory is to be made");
    f.node->mode = mode;
    return;
  }
  // Makes the parents first, by calling itself with shorter paths. The path is then resolved
  // again, because the first answer stopped at the first missing directory and its f.path names
  // that one.
  if (f.error == kPathNotFound) AddDir(ParentOf(std::string(path)), 0755);
  f = Resolve("/", path, true);
  Make(f.path, FileKind::kDirectory, mode);
}

void FakeDisk::AddFile(std::string_view path, std::string_view bytes, std::uint32_t mode) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve("/", path, true);
  if (f.error == kPathNotFound) {
    AddDir(ParentOf(std::string(path)));
    f = Resolve("/", path, true);
  }
  // A file already there keeps its node, so open handles and hard links see the new bytes.
  std::shared_ptr<Node> node = f.node ? f.node : Make(f.path, FileKind::kRegular, mode);
  if (node->kind != FileKind::kRegular) throw std::logic_error("FakeDisk: no file there");
  node->bytes = bytes;
  node->mode = mode;
  node->mtime = now;
}

void FakeDisk::AddLink(std::string_view path, std::string_view target, Owner owner) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Not followed, so a link already at the name counts as taking it.
  Found f = Resolve("/", path, false);
  if (f.error == kPathNotFound) {
    AddDir(ParentOf(std::string(path)));
    f = Resolve("/", path, false);
  }
  if (f.node) throw std::logic_error("FakeDisk: the link's name is taken");
  std::shared_ptr<Node> link = Make(f.path, FileKind::kLink, 0777);
  link->bytes = target;
  link->owner = owner;
}

void FakeDisk::AddHardLink(std::string_view existing, std::string_view path) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found from = Resolve("/", existing, false), to = Resolve("/", path, false);
  // The new name's directory must be there already: unlike the other adding helpers, this one
  // makes nothing on the way.
  if (!from.node || to.node || to.error != kFileNotFound)
    throw std::logic_error("FakeDisk: no hard link there");
  // Both keys share one node, so a change through either name shows through both. Unlink relies on
  // this count to know the last name.
  ++from.node->links;
  nodes_[to.path] = from.node;
}

void FakeDisk::SetTime(std::string_view path, std::int64_t mtime) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve("/", path, true);
  if (!f.node) throw std::logic_error("FakeDisk: nothing to date");
  f.node->mtime = mtime;
}

void FakeDisk::HoldForWriting(std::string_view path, bool held) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve("/", path, false);
  if (!f.node) throw std::logic_error("FakeDisk: nothing to hold open");
  f.node->written_elsewhere = held;
}

void FakeDisk::Mount(std::string_view dir) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Makes the directory if need be, and sets the mode of one already there to 0755.
  AddDir(dir);
  Resolve("/", dir, true).node->device = next_device_++;
}

bool FakeDisk::Exists(std::string_view path) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return Resolve("/", path, false).node != nullptr;
}

bool FakeDisk::IsDir(std::string_view path) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::shared_ptr<Node> n = Resolve("/", path, true).node;
  return n && n->kind == FileKind::kDirectory;
}

bool FakeDisk::IsFile(std::string_view path) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::shared_ptr<Node> n = Resolve("/", path, true).node;
  return n && n->kind == FileKind::kRegular;
}

std::string FakeDisk::Read(std::string_view path) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::shared_ptr<Node> n = Resolve("/", path, true).node;
  return n && n->kind == FileKind::kRegular ? n->bytes : std::string();
}

std::int64_t FakeDisk::ModTime(std::string_view path) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::shared_ptr<Node> n = Resolve("/", path, true).node;
  return n ? n->mtime : -1;
}

std::int64_t FakeDisk::Mode(std::string_view path) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::shared_ptr<Node> n = Resolve("/", path, true).node;
  return n ? n->mode : -1;
}

std::vector<std::string> FakeDisk::List(std::string_view dir) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve("/", dir, true);
  if (!f.node || f.node->kind != FileKind::kDirectory) return {};
  return Children(f.path);
}

std::vector<std::string> FakeDisk::Tree(std::string_view dir) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve("/", dir, true);
  std::vector<std::string> out;
  if (!f.node) return out;
  // Built from the resolved path, so the tree of a link to "/d" lists paths that begin with "/d/".
  const std::string prefix = f.path == "/" ? "/" : f.path + "/";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.size() == prefix.size()) continue;
    out.push_back(it->first + (it->second->kind == FileKind::kDirectory ? "/" : ""));
  }
  return out;
}

// ---- The disk ------------------------------------------------------------------------

int FakeDisk::Open(std::string_view at, std::string_view name, OpenMode mode,
                   std::unique_ptr<DiskFile>* file) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Resolve answers kFileNotFound for an empty name with no path, and the making modes below would
  // take that for a free name.
  if (name.empty()) return kFileNotFound;
  const bool make_new = mode == OpenMode::kMakeNew;
  const bool reading = mode == OpenMode::kRead;
  // As on the host: only a read goes through a link at the name.
  Found f = Resolve(at, name, reading);
  if (f.error == kPathNotFound) return kPathNotFound;
  std::shared_ptr<Node> node = f.node;
  // Tested before the kind, so kMakeNew refuses whatever has the name, even a link whose target is
  // missing.
  if (node && make_new) return kAccessDenied;  // it exists already
  if (node && (node->kind == FileKind::kDirectory || node->kind == FileKind::kLink))
    return kAccessDenied;
  const bool append = mode == OpenMode::kAppend || mode == OpenMode::kAppendOrMake;
  if (!node) {
    // These three modes need the file to be there; the others go on to make it.
    if (mode == OpenMode::kRead || mode == OpenMode::kAppend || mode == OpenMode::kOverwrite)
      return kFileNotFound;
    // Making a name asks for write permission on the directory that will hold it.
    if (!(Parent(f.path)->mode & kWrite)) return kAccessDenied;
    node = Make(f.path, FileKind::kRegular, 0644);
  } else if (!(node->mode & (reading ? kRead : kWrite))) {
    return kAccessDenied;
  } else if (mode == OpenMode::kWrite) {
    // Only kWrite empties the file; kOverwrite and the appending modes keep its bytes. The
    // permission check comes first, so a refused open loses nothing.
    free_space += node->bytes.size();
    node->bytes.clear();
    node->mtime = now;
  }
  *file = std::make_unique<File>(this, node, reading, !reading, append);
  return kDosOk;
}

int FakeDisk::Create(std::string_view at, std::string_view name, std::uint32_t mode,
                     std::unique_ptr<DiskFile>* file) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, name, false);
  if (f.node && f.node->kind == FileKind::kLink) return kPathNotFound;  // never through it
  // Noted before Open, after which a new file could not be told from an old one. `mode` goes to a
  // new file only; one that was there is emptied but keeps its own.
  const bool made = !f.node;
  if (int rc = Open(at, name, OpenMode::kWrite, file)) return rc;
  if (made) (*file)->SetMode(mode);
  return kDosOk;
}

bool FakeDisk::OpensForUpdate(std::string_view at, std::string_view name) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::shared_ptr<Node> n = Resolve(at, name, true).node;
  return n && n->kind != FileKind::kDirectory && (n->mode & (kRead | kWrite)) == (kRead | kWrite);
}

bool FakeDisk::IsProgram(std::string_view at, std::string_view name) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::shared_ptr<Node> n = Resolve(at, name, true).node;
  return n && n->kind == FileKind::kRegular && (n->mode & kRun);
}

// Looks at the path as spelled, one longer prefix at a time: "/a/b" has "/a" looked at and then
// "/a/b". The first one with a foreign owner or a mode open to others fills `why` and ends the
// walk.
bool FakeDisk::ForeignOnTheWay(const std::string& path, std::string* why) const {
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    const std::string part = end == 1 ? std::string("/") : path.substr(0, end);
    std::shared_ptr<Node> n = Lookup(part);
    if (!n) {
      if (part == "/") continue;  // the fake's root is there without a node
      // No node has this spelling, as happens behind a link; OthersMayChange then goes on with the
      // resolved path.
      return false;
    }
    if (n->owner.user != 0 && n->owner.user != self_user) {
      *why = part + " belongs to the account with user id " + std::to_string(n->owner.user);
      return true;
    }
    // A link's own mode says nothing here, since AddLink gives each link 0777; its owner has been
    // checked above.
    if (n->kind == FileKind::kLink) continue;
    // In a sticky directory other accounts cannot remove or rename entries they do not own, so
    // mode 01777 passes, while 0775 is told as writable by its group.
    const bool sticky_dir = n->kind == FileKind::kDirectory && (n->mode & 01000) != 0;
    if ((n->mode & 022) != 0 && !sticky_dir) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(n->mode & 07777));
      *why = part + " can be written by " + ((n->mode & 02) ? "every account" : "its group") +
             " (mode " + mode + ")";
      return true;
    }
  }
  return false;
}

bool FakeDisk::OthersMayChange(std::string_view at, std::string_view name, std::string* why) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (name.empty()) return false;
  const std::string full =
      name.front() == '/' ? std::string(name) : JoinPath(std::string(at), name);
  // Looks twice: at the names as spelled, which takes in a link's owner, and then at the path they
  // resolve to.
  if (ForeignOnTheWay(full, why)) return true;
  Found f = Resolve(at, name, true);
  return f.node && ForeignOnTheWay(f.path, why);
}

// Tells of a link itself; StatTarget differs only in following it.
int FakeDisk::Stat(std::string_view at, std::string_view name, FileInfo* info) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, name, false);
  if (!f.node) return f.error;
  InfoOf(*f.node, info);
  return kDosOk;
}

int FakeDisk::StatTarget(std::string_view at, std::string_view name, FileInfo* info) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, name, true);
  if (!f.node) return f.error;
  InfoOf(*f.node, info);
  return kDosOk;
}

// The answer is the node's own key, so no link, dot or doubled slash is left in it.
int FakeDisk::RealName(std::string_view at, std::string_view name, std::string* real) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, name, true);
  if (!f.node) return f.error;
  *real = f.path;
  return kDosOk;
}

int FakeDisk::SetMode(std::string_view at, std::string_view name, std::uint32_t mode) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, name, true);
  if (!f.node) return f.error;
  f.node->mode = mode & 07777;
  return kDosOk;
}

int FakeDisk::SetOwner(std::string_view at, std::string_view name, Owner owner) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, name, true);
  if (!f.node) return f.error;
  f.node->owner = owner;
  return kDosOk;
}

int FakeDisk::SetModTime(std::string_view at, std::string_view name, std::int64_t mtime) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, name, true);
  if (!f.node) return f.error;
  // Through the file opened for reading and writing.
  if (f.node->kind == FileKind::kDirectory || (f.node->mode & (kRead | kWrite)) != (kRead | kWrite))
    return kAccessDenied;
  f.node->mtime = mtime;
  return kDosOk;
}

// Erasing changes the directory, so its write bit counts and not the file's. A link goes itself
// and its target stays.
int FakeDisk::Erase(std::string_view at, std::string_view name) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, name, false);
  if (!f.node) return f.error;
  if (f.node->kind == FileKind::kDirectory) return kAccessDenied;
  if (!(Parent(f.path)->mode & kWrite)) return kAccessDenied;
  Unlink(f.path);
  return kDosOk;
}

int FakeDisk::RenameNoReplace(std::string_view at, std::string_view from, std::string_view to) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, from, false), t = Resolve(at, to, false);
  // One path under two spellings is let through, and Rename answers kDosOk for it. A missing
  // `from` is left for Rename to report. The mutex is held over both steps, so no other thread can
  // take the new name in between.
  if (f.node && t.node && f.path != t.path) return kFileExists;
  return Rename(at, from, to);
}

int FakeDisk::Inspect(std::string_view at, std::string_view name, FileInfo* info,
                      Writers* writers) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, name, false);
  if (!f.node) return f.error;
  // The name was not followed, so a link is refused here as a directory is.
  if (f.node->kind != FileKind::kRegular) return kAccessDenied;
  if (!(f.node->mode & kRead)) return kAccessDenied;
  InfoOf(*f.node, info);
  *writers = !tells_writers              ? Writers::kUnknown
             : f.node->written_elsewhere ? Writers::kSome
                                         : Writers::kNone;
  return kDosOk;
}

int FakeDisk::Rename(std::string_view at, std::string_view from, std::string_view to) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, from, false), t = Resolve(at, to, false);
  if (!f.node)
    return f.error == kPathNotFound || t.error == kPathNotFound ? kPathNotFound : f.error;
  if (t.error == kPathNotFound) return kPathNotFound;
  if (f.path == t.path) return kDosOk;
  // Comparing up to the slash catches "/a" moved to "/a/b" and lets "/ab" pass.
  if (f.path == "/" || t.path.compare(0, f.path.size() + 1, f.path + "/") == 0)
    return kAccessDenied;  // a directory into itself
  std::shared_ptr<Node> to_dir = Parent(t.path);
  if (!(Parent(f.path)->mode & kWrite) || !(to_dir->mode & kWrite)) return kAccessDenied;
  // Compares the node's own device with the new directory's, so a mounted directory cannot be
  // moved about in the file system around it either.
  if (f.node->device != to_dir->device) return kAccessDenied;  // another file system
  const bool moving_dir = f.node->kind == FileKind::kDirectory;
  // A directory may replace only an empty directory, and anything else only what is not a
  // directory. Unlink comes after the last check, so a refused rename leaves both names as they
  // were.
  if (t.node) {
    const bool onto_dir = t.node->kind == FileKind::kDirectory;
    if (onto_dir && !moving_dir) return kAccessDenied;
    if (!onto_dir && moving_dir) return kPathNotFound;
    if (onto_dir && HasChildren(t.path)) return kAccessDenied;
    Unlink(t.path);
  }
  // Paths are the keys, so a directory moves by rewriting each key below it: "/a" to "/b" turns
  // "/a/x" into "/b/x". The pairs are collected first and put back afterwards, so the loop does
  // not meet keys it has just added.
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> moved;
  const std::string prefix = f.path + "/";
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == f.path || (moving_dir && it->first.compare(0, prefix.size(), prefix) == 0)) {
      moved.emplace_back(t.path + it->first.substr(f.path.size()), it->second);
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, node] : moved) nodes_[path] = node;
  return kDosOk;
}

int FakeDisk::MakeDir(std::string_view at, std::string_view name) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, name, false);
  if (f.node) return kAccessDenied;
  if (f.error != kFileNotFound) return kPathNotFound;
  if (!(Parent(f.path)->mode & kWrite)) return kAccessDenied;
  Make(f.path, FileKind::kDirectory, 0755);
  return kDosOk;
}

int FakeDisk::RemoveDir(std::string_view at, std::string_view name) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, name, false);
  // A link to a directory is not followed and counts as no directory.
  if (!f.node || f.node->kind != FileKind::kDirectory) return kPathNotFound;
  if (f.path == "/" || HasChildren(f.path) || !(Parent(f.path)->mode & kWrite))
    return kAccessDenied;
  // The lock goes with the directory, so one made again under the same name can be locked at once.
  locked_.erase(f.path);
  nodes_.erase(f.path);
  return kDosOk;
}

int FakeDisk::ListFiles(std::string_view at, std::string_view dir, FileLister& lister) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, dir, true);
  if (!f.node || f.node->kind != FileKind::kDirectory) return kPathNotFound;
  if (!(f.node->mode & kRead)) return kAccessDenied;
  for (const std::string& name : Children(f.path)) {
    if (!lister.Wanted(name)) continue;
    std::shared_ptr<Node> n = Lookup(JoinPath(f.path, name));
    // Looks at the child's own node, so links are left out even where they lead to a file.
    if (n->kind != FileKind::kRegular) continue;
    // The lister may end the listing early, which still counts as success.
    if (!lister.Found(name, n->mtime)) break;
  }
  return kDosOk;
}

// Removes what is below `path` but not that directory itself. `shown` is the same place as the
// caller spelled it, and *failed is built from it. The first refusal ends the work, and what was
// removed before stays removed.
int FakeDisk::EmptyTree(const std::string& path, const std::string& shown, std::string* failed) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // A loop over the folders gone into, as the host's disk walks a tree of
  // any depth without recursion: a folder is removed once emptied.
  struct Level {
    std::string path, shown;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  // Copies the names on entry, since removing children changes the map they come from. A folder
  // without the read bit is refused even when it is empty.
  auto enter = [&](const std::string& p, const std::string& sh) {
    if (!(Lookup(p)->mode & kRead)) {
      *failed = sh;
      return false;
    }
    levels.push_back({p, sh, Children(p), 0});
    return true;
  };
  if (!enter(path, shown)) return kAccessDenied;
  while (!levels.empty()) {
    Level& l = levels.back();
    if (l.next == l.names.size()) {
      // Copied because pop_back destroys the level that l refers to.
      const std::string done = l.path, done_shown = l.shown;
      levels.pop_back();
      // The first level is the directory to be kept, so the work ends here without unlinking it.
      if (levels.empty()) break;
      if (!(Lookup(levels.back().path)->mode & kWrite)) {
        *failed = done_shown;
        return kAccessDenied;
      }
      Unlink(done);
      continue;
    }
    const std::string& name = l.names[l.next++];
    // Built as copies before `enter`, whose push_back may move the levels and leave l and name
    // dangling; the `continue` after it fetches l anew.
    const std::string sub = JoinPath(l.path, name), sub_shown = l.shown + "/" + name;
    // Asks the node itself, so a link to a directory is unlinked and not gone into.
    if (Lookup(sub)->kind == FileKind::kDirectory) {
      if (!enter(sub, sub_shown)) return kAccessDenied;
      continue;
    }
    if (!(Lookup(l.path)->mode & kWrite)) {
      *failed = sub_shown;
      return kAccessDenied;
    }
    Unlink(sub);
  }
  return kDosOk;
}

int FakeDisk::EmptyDir(std::string_view at, std::string_view dir, std::string* failed) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, dir, false);
  // Nothing to empty counts as done. A link to a directory is not followed, so its target keeps
  // its contents.
  if (!f.node || f.node->kind != FileKind::kDirectory) return kDosOk;
  return EmptyTree(f.path, std::string(dir), failed);
}

int FakeDisk::FreeSpace(std::string_view at, std::string_view dir, std::uint64_t* bytes) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, dir, true);
  // The name only has to exist: one count serves the whole disk, mounted directories included.
  if (!f.node) return kPathNotFound;
  *bytes = free_space;
  return kDosOk;
}

// Locks the resolved path, so two names for one directory share a lock. A second try does not wait
// but gives kLockViolation, even from the same thread.
int FakeDisk::LockDir(std::string_view at, std::string_view dir, std::unique_ptr<DirLock>* lock) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, dir, true);
  if (!f.node || f.node->kind != FileKind::kDirectory) return kPathNotFound;
  if (!locked_.insert(f.path).second) return kLockViolation;
  *lock = std::make_unique<Lock>(this, f.path);
  return kDosOk;
}

int FakeDisk::LockFile(std::string_view at, std::string_view name, bool make,
                       std::unique_ptr<DirLock>* lock, bool* made) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  *made = false;
  Found f = Resolve(at, name, true);
  // A link with a missing target gets here too. kMakeNew does not follow it and finds the name
  // taken, so Open refuses with kAccessDenied.
  if (!f.node && make && f.error == kFileNotFound) {
    // Needed only to make the file: it is closed at the end of this block, so the lock leaves
    // nothing counted in open_files_.
    std::unique_ptr<DiskFile> file;
    if (int rc = Open(at, name, OpenMode::kMakeNew, &file)) return rc;
    *made = true;
    f = Resolve(at, name, true);
  }
  if (!f.node) return f.error;
  if (!make && f.node->kind != FileKind::kRegular) return kFileNotFound;
  // The same set that LockDir uses, again keyed by the path after links.
  if (!locked_.insert(f.path).second) return kLockViolation;
  *lock = std::make_unique<Lock>(this, f.path);
  return kDosOk;
}

int FakeDisk::HoldDir(std::string_view at, std::string_view dir, HoldAs as,
                      std::unique_ptr<HeldDir>* held) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Only kNamed goes through a link at the name. With kOwn the link itself is found and gets
  // kAccessDenied, not the kPathNotFound of other things that are no directory.
  Found f = Resolve(at, dir, as == HoldAs::kNamed);
  if (!f.node) return f.error == kFileNotFound ? kPathNotFound : f.error;
  if (as == HoldAs::kOwn && f.node->kind == FileKind::kLink) return kAccessDenied;
  if (f.node->kind != FileKind::kDirectory) return kPathNotFound;
  // Here only self_user will do; user 0 is not let through as it is in ForeignOnTheWay.
  if (as == HoldAs::kOwn && f.node->owner.user != self_user) return kAccessDenied;
  *held = std::make_unique<Held>();
  return kDosOk;
}

std::uint32_t FakeDisk::RunningUser() { return self_user; }

int FakeDisk::ReadLink(std::string_view at, std::string_view name, std::string* text) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Found f = Resolve(at, name, false);
  if (!f.node) return f.error;
  // Something that is there but is no link gives the same answer as a missing name.
  if (f.node->kind != FileKind::kLink) return kFileNotFound;
  *text = f.node->bytes;
  return kDosOk;
}
