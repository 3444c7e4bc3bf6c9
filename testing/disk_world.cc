/*
 * Sets up a directory on a real or an in-memory disk and drives both through the one Disk
 * interface. Make picks the world, and each world hands its disk and root to the base class. The
 * shared setup calls throw when the disk refuses, while the reading calls turn a refusal into
 * false, an empty string or -1. Links are made outside that interface, so each world makes its own
 * from the absolute paths that operator/ builds.
 */
#include "testing/disk_world.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include "testing/fake_disk.h"

namespace fs = std::filesystem;

namespace {

void Check(int rc, const char* what) {
  if (rc != kDosOk) throw std::runtime_error(std::string("DiskWorld: ") + what + " failed");
}

// A scratch directory on the host disk, removed with all it holds.
class HostWorld final : public DiskWorld {
 public:
  // A file without write bits is opened for appending; if that works, the bits hold nobody back
  // and permissions_bind() turns false. The handle is let go before the probe is erased, so a test
  // starts with an empty directory.
  HostWorld() : DiskWorld(kHost, HostDisk(), MakeScratch()) {
    // The superuser opens a read-only file for writing all the same.
    File(".probe", "", 0444);
    std::unique_ptr<DiskFile> f;
    set_permissions_bind(disk()->Open(root(), ".probe", OpenMode::kAppend, &f) != kDosOk);
    f.reset();
    Check(disk()->Erase(root(), ".probe"), "erase");
  }
  ~HostWorld() override {
    std::error_code ec;
    // Tests make read-only files and directories; open them up first.
    for (auto it = fs::recursive_directory_iterator(
             root(), fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Setting permissions goes through a link to its target, which may lie outside the scratch
      // directory, so links are passed over. A directory is opened up here before the iterator
      // steps into it.
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, ec);
    }
    fs::permissions(root(), fs::perms::owner_all, ec);
    fs::remove_all(root(), ec);
  }
  void Link(std::string_view name, std::string_view target) override {
    fs::create_symlink(fs::path(std::string(target)), fs::path(*this / name));
  }
  void HardLink(std::string_view existing, std::string_view name) override {
    fs::create_hard_link(fs::path(*this / existing), fs::path(*this / name));
  }

 private:
  // Shared by every HostWorld and not freed, so it outlives them all.
  static Disk* HostDisk() {
    static Disk* const disk = MakeHostDisk().release();
    return disk;
  }
  static std::string MakeScratch() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (;;) {
      fs::path p = fs::temp_directory_path() / ("trovex-world-" + std::to_string(random()));
      // A name already taken returns false and draws another number; other errors throw and so end
      // the loop.
      if (fs::create_directory(p)) return p.string();
    }
  }
};

// A directory on a fake disk of its own.
class FakeWorld final : public DiskWorld {
 public:
  FakeWorld() : FakeWorld(std::make_unique<FakeDisk>()) {}
  void Link(std::string_view name, std::string_view target) override {
    fake_->AddLink(*this / name, target);
  }
  void HardLink(std::string_view existing, std::string_view name) override {
    fake_->AddHardLink(*this / existing, *this / name);
  }

 private:
  // Bases are initialised ahead of members, so the base gets the raw pointer before fake_ takes
  // the ownership.
  explicit FakeWorld(std::unique_ptr<FakeDisk> fake)
      : DiskWorld(kFake, fake.get(), "/world"), fake_(std::move(fake)) {
    fake_->AddDir("/world");
  }
  std::unique_ptr<FakeDisk> fake_;
};

}  // namespace

std::unique_ptr<DiskWorld> DiskWorld::Make(Kind kind) {
  if (kind == kHost) return std::make_unique<HostWorld>();
  return std::make_unique<FakeWorld>();
}

DiskWorld::DiskWorld(Kind kind, Disk* disk, std::string root)
    : kind_(kind), disk_(disk), root_(std::move(root)) {}

// With the root "/world", "a" gives "/world/a" while "/a" stays "/a".
std::string DiskWorld::operator/(std::string_view name) const {
  if (!name.empty() && name.front() == '/') return std::string(name);
  return root_ + "/" + std::string(name);
}

// The mode is set through the open handle after the bytes are in, so a read-only mode does not
// stop the writing.
void DiskWorld::File(std::string_view name, std::string_view bytes, std::uint32_t mode) {
  std::unique_ptr<DiskFile> f;
  Check(disk_->Open(root_, name, OpenMode::kWrite, &f), "create");
  // A write may take less than it was offered: if 4 of 10 bytes went, the next turn offers the
  // other 6. Empty bytes skip the loop and leave an empty file.
  for (std::size_t done = 0, wrote = 0; done < bytes.size(); done += wrote)
    Check(f->Write(bytes.data() + done, bytes.size() - done, &wrote), "write");
  Check(f->SetMode(mode), "chmod");
  Check(f->Close(), "close");
}

void DiskWorld::Dir(std::string_view name, std::uint32_t mode) {
  Check(disk_->MakeDir(root_, name), "mkdir");
  Check(disk_->SetMode(root_, name, mode), "chmod");
}

void DiskWorld::SetTime(std::string_view name, std::int64_t mtime) {
  Check(disk_->SetModTime(root_, name, mtime), "set time");
}

void DiskWorld::SetMode(std::string_view name, std::uint32_t mode) {
  Check(disk_->SetMode(root_, name, mode), "chmod");
}

bool DiskWorld::Exists(std::string_view name) const {
  FileInfo info;
  return disk_->Stat(root_, name, &info) == kDosOk;
}

// A file that does not open and an empty one both give an empty string.
std::string DiskWorld::Read(std::string_view name) const {
  std::unique_ptr<DiskFile> f;
  std::string out;
  if (disk_->Open(root_, name, OpenMode::kRead, &f) != kDosOk) return out;
  char buf[65536];
  for (std::size_t got; f->Read(buf, sizeof buf, &got) == kDosOk && got > 0;) out.append(buf, got);
  return out;
}

// On the fake, Stat looks at a link itself while SetModTime goes on to its target, so a time set
// by a link's name is not the one read back here.
std::int64_t DiskWorld::ModTime(std::string_view name) const {
  FileInfo info;
  return disk_->Stat(root_, name, &info) == kDosOk ? info.mtime : -1;
}

std::int64_t DiskWorld::Mode(std::string_view name) const {
  FileInfo info;
  return disk_->Stat(root_, name, &info) == kDosOk ? info.mode : -1;
}

std::string WorldName(DiskWorld::Kind kind) {
  return kind == DiskWorld::kHost ? "HostDisk" : "FakeDisk";
}
