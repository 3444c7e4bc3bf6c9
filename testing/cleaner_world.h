// A small world for the cleaner's unit tests: a fake disk with an archiver
// directory and a start directory, the screen model with a transcript of
// every console line and its colours, and archiver programs played by the
// recording runner over archives made byte by byte (stored zips, ARC
// archives), so that the cleaner reads real member tables.
#ifndef TROVEX_TESTING_CLEANER_WORLD_H_
#define TROVEX_TESTING_CLEANER_WORLD_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cleaner/cleaner.h"
#include "core/env.h"
#include "core/tail.h"
#include "core/window.h"
#include "host/clock.h"
#include "testing/fake_clock.h"
#include "testing/fake_disk.h"
#include "testing/fake_keyboard.h"
#include "testing/recording_child_runner.h"
#include "testing/recording_speaker.h"
#include "testing/stops.h"
#include "tests/archive_util.h"

namespace cleaner_test {

// Every console line as written, each character with the attribute it was
// written in; and the texts windows showed.
class Transcript : public ScreenOutput {
 public:
  struct Line {
    std::string text;
    std::vector<std::uint8_t> attrs;
  };
  void CellsChanged(const Screen&, int, int, int) override {}
  void Scrolled(const Screen&, int, int, int, int) override {}
  void ConsoleText(const Screen& s, std::string_view t) override {
    open.text += t;
    open.attrs.insert(open.attrs.end(), t.size(), s.text_attr());
  }
  void ConsoleLineEnd(const Screen&) override {
    lines.push_back(open);
    open = {};
  }
  void WindowLine(const Screen&, std::string_view t) override { windows.emplace_back(t); }
  void CursorChanged(const Screen&) override {}
  void AnimationStep(const Screen&) override {}
  void Flush(const Screen&) override {}
  // Each progress text, and whether plain output was to show it.
  void Progress(const Screen&, std::string_view t, bool as_line) override {
    progress.emplace_back(t, as_line);
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Line& l : lines) out.push_back(l.text);
    if (!open.text.empty()) out.push_back(open.text);
    return out;
  }
  // The colour (foreground) of the first line that is `text`; -1 if none.
  int ColorOf(std::string_view text) const {
    for (const Line& l : lines)
      if (l.text == text) return l.attrs.empty() ? -2 : l.attrs.front() & 15;
    return -1;
  }
  bool Has(std::string_view text) const { return ColorOf(text) != -1; }

  std::vector<Line> lines;
  Line open;
  std::vector<std::string> windows;
  std::vector<std::pair<std::string, bool>> progress;
};

// Records each directory hold asked of the disk, as "AT|DIR|named" or
// "AT|DIR|own" (" refused" after a refused one), and counts those held now.
class HoldRecorder : public DiskWrapper {
 public:
  using DiskWrapper::DiskWrapper;
  int HoldDir(std::string_view at, std::string_view dir, HoldAs as,
              std::unique_ptr<HeldDir>* held) override {
    const int rc = DiskWrapper::HoldDir(at, dir, as, held);
    std::lock_guard<std::mutex> lock(mutex_);
    holds.push_back(std::string(at) + "|" + std::string(dir) +
                    (as == HoldAs::kOwn ? "|own" : "|named") + (rc != 0 ? " refused" : ""));
    if (rc == 0) *held = std::make_unique<Counted>(std::move(*held), this);
    if (rc == 0) ++live_;
    return rc;
  }
  std::vector<std::string> holds;
  int live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
  }

 private:
  class Counted : public HeldDir {
   public:
    Counted(std::unique_ptr<HeldDir> held, HoldRecorder* by) : held_(std::move(held)), by_(by) {}
    ~Counted() override {
      std::lock_guard<std::mutex> lock(by_->mutex_);
      --by_->live_;
    }

   private:
    std::unique_ptr<HeldDir> held_;
    HoldRecorder* by_;
  };
  std::mutex mutex_;
  int live_ = 0;
};

// The archives of this world are stored zips and ARC archives; `contents[ID]`
// says what archive ID holds, each member a name and its bytes, which for
// an embedded archive are "archive ID" again. Only those unpack. The zip
// program packs the files of a tree into a stored zip; Describe shows what
// an archive holds as text.
class CleanerWorld : public ::testing::Test {
 protected:
  using Members = std::vector<std::pair<std::string, std::string>>;

  void SetUp() override {
    disk_.AddDir(arcs_);
    disk_.AddDir(work_);
    for (const char* p : {"PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"}) Install(p);
    UseSpat(arcs_);

    s_.screen = &screen_;
    s_.disk = &disk_;
    s_.started_in = work_;
    s_.here = {&disk_, work_};
    runner_.cwd = work_;
    s_.clock = &clock_;
    s_.keyboard = &keyboard_;
    s_.speaker = &speaker_;
    s_.runner = &runner_;
    s_.memory = &memory_;
    clock_.now = {1992, 1, 5, 0, 13, 30, 0, 0};
    s_.started = clock_.now;
    runner_.on_run = [this](const ChildCall& c) { return Play(c); };
  }
  // Names relative to the start directory, as the run has them.
  std::string Path(const std::string& name) const {
    return !name.empty() && name.front() == '/' ? name : work_ + "/" + name;
  }
  void File(const std::string& name, const std::string& bytes) { disk_.AddFile(Path(name), bytes); }
  void Dir(const std::string& name) { disk_.AddDir(Path(name)); }
  std::string Read(const std::string& name) const { return disk_.Read(Path(name)); }
  bool Exists(const std::string& name) const { return disk_.Exists(Path(name)); }
  void Remove(const std::string& name) { disk_.Erase("/", Path(name)); }
  std::int64_t MTime(const std::string& name) const { return disk_.ModTime(Path(name)); }
  std::int64_t Mode(const std::string& name) const { return disk_.Mode(Path(name)); }
  // The run back in the start directory, as after a stop in a scratch level.
  void BackToStart() {
    s_.here.path = work_;
    runner_.cwd = work_;
  }

  void Install(const std::string& program) {
    disk_.AddFile(arcs_ + "/" + program, "#!/bin/sh\n", 0755);
  }
  // SPAT as the master environment gives it; empty: not set.
  void UseSpat(const std::string& value) {
    std::string entry = "SPAT=" + value;
    std::vector<char*> envp;
    if (!value.empty()) envp.push_back(entry.data());
    envp.push_back(nullptr);
    memory_ = MemoryImage();
    BuildHostMemory(memory_, envp.data());
  }
  void WriteConfig(const std::string& bytes) { File(arcs_ + "/trovex.cfg", bytes); }
  void WriteDefaultConfig() {
    WriteConfig(
        std::string(" e \r\npkunpak\r\n -eb4 -ea4 \r\n"
                    "╔═══════════════════════════════════╗\r\n"
                    "║   the Quorvinfolks.. Tressby Ov.. ║\r\n"
                    "╚═══════════════════════════════════╝\r\n\r\n"_cp));
  }
  // The state as start-up leaves it for the entry loop, without the files
  // start-up opens.
  void ReadyForEntries() {
    s_.settings.archiver_dir = arcs_ + "/";
    s_.settings.start_dir = work_;
    s_.settings.pak_command = " e ";
    s_.settings.unarchiver_name = "pkunpak";
    s_.settings.zip_command = " -eb4 -ea4 ";
    s_.settings.comment_in_use = true;
    File(arcs_ + "/comment", "\r\r\ncomment\r\n");
    File("/dev/null", "");
    Reset(s_.work_list, s_.here, "/dev/null");
    Rewrite(s_.run_log, s_.here, work_ + "/run.log");
    Dir("lower");
    Dir("lower/0");
  }
  void Entry(const std::string& path, std::uint16_t time = 21440, std::uint16_t date = 5729) {
    s_.entry.archive_path = path;
    s_.entry.time_word = time;
    s_.entry.date_word = date;
    // As the listing found it: a file dated otherwise changed since.
    if (disk_.IsFile(Path(path))) disk_.SetTime(Path(path), UnixFromDos({time, date}));
  }
  std::string RunLog() {
    FlushFile(s_.run_log);
    return Read(work_ + "/run.log");
  }

  void MakeArchive(const std::string& path, const std::string& id, Members members) {
    contents_[id] = std::move(members);
    File(path, Bytes(id, IsArcName(path)));
  }

  // What the archive `bytes` holds, as text: "archive ID" for one of this
  // world's archives, "damaged" for its damaged embedded ones, and for any
  // other zip "zip" and then a line "name=what" a file, in name order, with
  // each member described the same way.
  std::string Describe(const std::string& bytes) const {
    auto known = names_.find(bytes);
    if (known != names_.end()) return known->second;
    if (bytes.rfind("PK\3\4", 0) != 0 && bytes.rfind("PK\5\6", 0) != 0) return bytes;
    std::vector<std::string> entries;
    for (std::size_t at = 0; bytes.compare(at, 4, "PK\3\4") == 0;) {
      auto get = [&](std::size_t off, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
          v = v << 8 | static_cast<unsigned char>(bytes[at + off + i]);
        return v;
      };
      const std::uint32_t size = get(18, 4), name_size = get(26, 2), extra = get(28, 2);
      const std::string name = bytes.substr(at + 30, name_size);
      entries.push_back(name + "=" + Describe(bytes.substr(at + 30 + name_size + extra, size)));
      at += 30 + name_size + extra + size;
    }
    std::sort(entries.begin(), entries.end());
    std::string out = "zip";
    for (const std::string& e : entries) out += "\n" + e;
    return out;
  }
  std::string Shown(const std::string& name) const { return Describe(Read(name)); }

  // The calls seen, each as "PROGRAM|cwd relative to the start|tail|input".
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const ChildCall& c : runner_.calls) {
      std::string prog = c.program.substr(c.program.rfind('/') + 1);
      std::string cwd = c.cwd.size() >= work_.size() ? c.cwd.substr(work_.size()) : c.cwd;
      out.push_back(prog + "|" + (cwd.empty() ? "." : cwd.substr(1)) + "|" + c.tail + "|" +
                    (c.input.empty() ? "" : c.input.substr(c.input.rfind('/') + 1)));
    }
    return out;
  }

  // Answers a start in place of the program, when it gives other than
  // success; `nth` counts the starts of that program.
  std::function<ChildResult(const std::string& program, int nth)> fail_when;
  // Programs that end well having done nothing.
  std::set<std::string> idle_programs;
  // Seen at every start, before the program does anything.
  std::function<void(const ChildCall&)> on_start;

  FakeDisk disk_;
  const std::string arcs_ = "/t/arcs", work_ = "/t/work";
  Transcript transcript_;
  Screen screen_{&transcript_};
  FakeClock clock_;
  FakeKeyboard keyboard_;
  RecordingSpeaker speaker_;
  RecordingChildRunner runner_;
  MemoryImage memory_;
  CleanerState s_;
  std::map<std::string, Members> contents_;
  // Jobs start archivers from several threads at once.
  std::mutex started_mutex_;
  std::map<std::string, int> started_;

 private:
  // A name as a program started in `cwd` has it.
  static std::string In(const std::string& cwd, const std::string& name) {
    std::string path = !name.empty() && name.front() == '/' ? name : cwd + "/" + name;
    for (std::size_t dot; (dot = path.find("/./")) != std::string::npos;) path.erase(dot, 2);
    return path;
  }

  static bool IsArcName(const std::string& name) {
    if (name.size() < 4) return false;
    std::string end = name.substr(name.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".arc" || end == ".pak";
  }

  // Archive `id` as a stored zip, or as an ARC archive; its id after its
  // end (the zip comment, or past ARC's end mark), so that two archives
  // holding the same are still two.
  std::string Bytes(const std::string& id, bool arc) {
    std::string bytes;
    if (arc) {
      std::vector<crafted::ArcMember> members;
      for (const auto& [name, data] : contents_[id])
        members.push_back({name, MemberBytes(name, data)});
      bytes = crafted::Arc(members) + id;
    } else {
      std::vector<crafted::ZipMember> members;
      for (const auto& [name, data] : contents_[id])
        members.push_back({name, MemberBytes(name, data)});
      bytes = crafted::Zip(members);
      bytes[bytes.size() - 2] = static_cast<char>(id.size());
      bytes += id;
    }
    names_[bytes] = "archive " + id;
    return bytes;
  }
  // A member's bytes: "archive ID" is that archive; "damaged" in the place
  // of an embedded archive is an ARC archive whose member list reads but
  // which no unpacker of this world unpacks.
  std::string MemberBytes(const std::string& name, const std::string& data) {
    if (data.rfind("archive ", 0) == 0 && contents_.count(data.substr(8)))
      return Bytes(data.substr(8), IsArcName(name));
    if (data == "damaged" && IsArcName(name)) {
      std::string bytes = crafted::Arc({{"LOST.TXT", "lost", crafted::kStored, true}});
      names_[bytes] = data;
      return bytes;
    }
    return data;
  }

  bool Unpack(const std::string& archive, const std::string& dir) {
    if (!disk_.IsDir(dir)) return false;
    auto known = names_.find(disk_.Read(archive));
    if (known == names_.end() || known->second.rfind("archive ", 0) != 0) return false;
    auto it = contents_.find(known->second.substr(8));
    if (it == contents_.end()) return false;
    for (const auto& [name, data] : it->second)
      disk_.AddFile(dir + "/" + name, MemberBytes(name, data));
    return true;
  }

  bool Pack(const std::string& base, const std::string& pattern) {
    std::string dir = pattern.substr(0, pattern.rfind('/'));
    if (!disk_.IsDir(dir)) return false;
    std::vector<crafted::ZipMember> members;
    for (const std::string& path : disk_.Tree(dir)) {
      if (!disk_.IsFile(path)) continue;
      members.push_back({path.substr(dir.size() + 1), disk_.Read(path)});
    }
    std::sort(
        members.begin(), members.end(),
        [](const crafted::ZipMember& a, const crafted::ZipMember& b) { return a.name < b.name; });
    disk_.AddFile(base + ".ZIP", crafted::Zip(members));
    return true;
  }
  std::map<std::string, std::string> names_;  // an archive's bytes: what Describe says

  ChildResult Play(const ChildCall& c) {
    std::string prog = c.program.substr(c.program.rfind('/') + 1);
    int nth;
    {
      std::lock_guard<std::mutex> lock(started_mutex_);
      nth = ++started_[prog];
    }
    if (on_start) on_start(c);
    if (fail_when) {
      ChildResult r = fail_when(prog, nth);
      if (!r.ok()) return r;
    }
    if (idle_programs.count(prog)) return {};
    std::vector<std::string> a = SplitTail(c.tail);
    auto in = [&](const std::string& name) { return In(c.cwd, name); };
    bool ok = false;
    if (prog == "PKUNZIP.EXE" && a.size() == 2) ok = Unpack(in(a[0]), in(a[1]));
    if (prog == "PAK.EXE" && a.size() == 3 && a[0] == "e") ok = Unpack(in(a[1]), in(a[2]));
    if (prog == "pkunpak.EXE" && a.size() == 3 && a[0] == "-e") ok = Unpack(in(a[1]), in(a[2]));
    if (prog == "PKZIP.EXE" && a.size() >= 2) {
      bool z = a.back() == "-z";
      if (z) a.pop_back();
      ok = a.size() >= 2 && Pack(in(a[a.size() - 2]), in(a.back()));
    }
    return ok ? ChildResult{} : ChildResult{0, 1};
  }
};

}  // namespace cleaner_test

#endif  // TROVEX_TESTING_CLEANER_WORLD_H_
