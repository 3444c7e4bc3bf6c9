/*
 * Opens an archive on disk for reads at any offset, and searches a folder tree for files by
 * wildcard. Opening looks at the name, opens it and compares the two results before the file is
 * handed to a DiskArchive, which owns it from then on. The search lists a whole folder, sorts the
 * names, looks at each one and only then goes down into the folders it met. Failures come back as
 * DOS error numbers, except in archive reads, which give a text.
 */
#include "host/archive_disk.h"

#include <algorithm>

#include "core/wildcard.h"

namespace {

class DiskArchive : public ArchiveBytes {
 public:
  DiskArchive(std::unique_ptr<DiskFile> file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  DiskFile* file() const { return file_.get(); }
  // A read that meets the end of the file still returns true with a smaller count: 20 bytes asked
  // at offset 90 of a 100-byte file give 10. Callers must compare the count with what they asked
  // for.
  bool ReadAt(std::uint64_t offset, void* into, std::size_t size, std::size_t* got,
              std::string* why) override {
    *got = 0;
    auto* at = static_cast<char*>(into);
    while (*got < size) {
      std::size_t n = 0;
      if (int rc = file_->ReadAt(offset + *got, at + *got, size - *got, &n)) {
        *why = "cannot be read (error " + std::to_string(rc) + ")";
        return false;
      }
      if (n == 0) break;
      *got += n;
    }
    return true;
  }

 private:
  std::unique_ptr<DiskFile> file_;
  std::uint64_t size_;
};

// Every name of a folder but "." and ".."; each is looked at afterwards.
class AllNames : public FileLister {
 public:
  bool Wanted(std::string_view name) override {
    names.emplace_back(name);
    return false;
  }
  bool Found(std::string_view, std::int64_t) override { return true; }
  std::vector<std::string> names;
};

// The folder is the path used on the disk and the prefix the one reported: root "T" with file
// "S/A.ZIP" is looked up as "T/S/A.ZIP" but listed as "S/A.ZIP". Names are appended, so those
// found before a failure stay in the list.
int SearchFolder(const DiskDir& at, const std::string& folder, const std::string& prefix,
                 std::string_view mask, std::vector<std::string>* found) {
  AllNames all;
  if (int rc = at.disk->ListFiles(at.path, folder, all)) return rc;
  std::sort(all.names.begin(), all.names.end());
  std::vector<std::string> folders;
  for (const std::string& name : all.names) {
    FileInfo info;
    // A name that cannot be looked at, such as one deleted since the listing, is passed over
    // without ending the search.
    if (at.disk->Stat(at.path, folder + "/" + name, &info) != kDosOk) continue;
    if (info.kind == FileKind::kDirectory)
      folders.push_back(name);
    else if (info.kind == FileKind::kRegular && MatchesWildcard(mask, name))
      found->push_back(prefix + name);
  }
  for (const std::string& sub : folders)
    if (int rc = SearchFolder(at, folder + "/" + sub, prefix + sub + "/", mask, found)) return rc;
  return kDosOk;
}

}  // namespace

std::unique_ptr<ArchiveBytes> OpenArchiveFile(const DiskDir& at, std::string_view name, int* error,
                                              DiskFile** opened) {
  FileInfo seen, info;
  if (int rc = at.disk->Stat(at.path, name, &seen)) {
    *error = rc;
    return nullptr;
  }
  if (seen.kind != FileKind::kRegular) {
    *error = kAccessDenied;
    return nullptr;
  }
  std::unique_ptr<DiskFile> file;
  if (int rc = at.disk->Open(at.path, name, OpenMode::kRead, &file)) {
    *error = rc;
    return nullptr;
  }
  if (int rc = file->Info(&info)) {
    *error = rc;
    return nullptr;
  }
  // What opened is what was looked at: a link put at the name between the
  // two leads elsewhere.
  if (info.kind != FileKind::kRegular || info.device != seen.device || info.inode != seen.inode) {
    *error = kAccessDenied;
    return nullptr;
  }
  // The size is the open file's own, not the one seen by name earlier. The pointer handed out must
  // come from the archive, since the move leaves the local one empty.
  auto archive = std::make_unique<DiskArchive>(std::move(file), info.size);
  if (opened != nullptr) *opened = archive->file();
  return archive;
}

int FindInTree(const DiskDir& at, std::string_view root, std::string_view mask,
               std::vector<std::string>* found) {
  FileInfo info;
  // A missing tree is path not found, as for a search; any other failure
  // to look at it is its own.
  int rc = at.disk->Stat(at.path, root, &info);
  if (rc == kFileNotFound) rc = kPathNotFound;
  if (rc != kDosOk) return rc;
  if (info.kind != FileKind::kDirectory) return kPathNotFound;
  return SearchFolder(at, std::string(root), "", mask, found);
}
