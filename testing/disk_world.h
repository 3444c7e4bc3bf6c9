// A directory to test a disk in: a scratch directory on the host's disk,
// or one on a fake disk, set up and read back through the same calls, so
// that one test runs on both and shows that the fake answers as the host
// does. Names are relative to the directory unless absolute.
#ifndef TROVEX_TESTING_DISK_WORLD_H_
#define TROVEX_TESTING_DISK_WORLD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/disk.h"
#include "host/files.h"

class DiskWorld {
 public:
  enum Kind { kHost, kFake };
  static std::unique_ptr<DiskWorld> Make(Kind kind);
  virtual ~DiskWorld() = default;

  Kind kind() const { return kind_; }
  Disk* disk() const { return disk_; }
  // The directory, absolute.
  const std::string& root() const { return root_; }
  DiskDir at() const { return {disk_, root_}; }
  std::string operator/(std::string_view name) const;
  // False where the permission bits bind no one (the host's superuser).
  bool permissions_bind() const { return permissions_bind_; }

  void File(std::string_view name, std::string_view bytes, std::uint32_t mode = 0644);
  void Dir(std::string_view name, std::uint32_t mode = 0755);
  virtual void Link(std::string_view name, std::string_view target) = 0;
  virtual void HardLink(std::string_view existing, std::string_view name) = 0;
  void SetTime(std::string_view name, std::int64_t mtime);
  void SetMode(std::string_view name, std::uint32_t mode);

  bool Exists(std::string_view name) const;  // the link itself where it is one
  std::string Read(std::string_view name) const;
  std::int64_t ModTime(std::string_view name) const;  // -1: not there
  std::int64_t Mode(std::string_view name) const;     // -1: not there

 protected:
  DiskWorld(Kind kind, Disk* disk, std::string root);
  void set_permissions_bind(bool bind) { permissions_bind_ = bind; }

 private:
  Kind kind_;
  Disk* disk_;
  std::string root_;
  bool permissions_bind_ = true;
};

// For parameterised tests: names the world in the test's name.
std::string WorldName(DiskWorld::Kind kind);

#endif  // TROVEX_TESTING_DISK_WORLD_H_
