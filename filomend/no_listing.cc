// What FILOMEND leaves alone: a listing is a regular file to be read and
// written back, so a FIFO, a device or a terminal is refused (written to,
// one would hang the run or lose the text), and so is a file that begins
// as an archive or a program (its line ends made CR LF, it would be
// ruined). Decided without blocking: the name's target first, then the
// file opened without waiting, and its head.
#include <memory>
#include <string>

#include "filomend/filomend.h"
#include "filomend/signatures.h"
#include "host/accounts.h"
#include "host/halt.h"
#include "host/links.h"
#include "host/stop_note.h"

namespace {

constexpr int kLightRed = 12, kWhite = 15;

[[noreturn]] void Refuse(FilomendState& st, std::string_view why) {
  const std::string line = st.listing_name + " " + std::string(why) + ": left as it is";
  st.screen->TextColor(kLightRed);
  st.screen->WriteLn(line);
  st.screen->TextColor(kWhite);
  WriteLine(st.log, line);
  NoteStop("FILOMEND", {line});
  Close(st.log);
  Halt(1);
}

constexpr std::string_view kNoFile =
    "is no regular file but a FIFO, a device or a terminal: a listing must be a file that can "
    "be read and written back";

}  // namespace

void RefuseWhatIsNoFile(FilomendState& st) {
  FileInfo info;
  // A missing name, or a directory, the existence test reports as it did.
  if (st.disk->StatTarget(st.here.path, st.listing_path, &info) != kDosOk) return;
  if (info.kind != FileKind::kRegular && info.kind != FileKind::kDirectory) Refuse(st, kNoFile);
}

void RefuseWhatIsNoListing(FilomendState& st) {
  std::unique_ptr<DiskFile> file;
  // What the existence test opened opens again; should it not, the
  // rewrite pass says why.
  if (st.disk->Open(st.here.path, st.listing_path, OpenMode::kRead, &file) != kDosOk) return;
  FileInfo info;
  // The file itself decides, should its name have been given to another.
  if (file->Info(&info) != kDosOk || info.kind != FileKind::kRegular) Refuse(st, kNoFile);
  std::string head(kSignatureHead, '\0');
  std::size_t have = 0, got = 0;
  while (have < head.size() && file->Read(head.data() + have, head.size() - have, &got) == kDosOk &&
         got > 0)
    have += got;
  head.resize(have);
  file.reset();
  if (const std::string_view kind = NoListingKind(head); !kind.empty())
    Refuse(st, "is " + std::string(kind) + ", not a listing");
}

void RefuseAnotherAccountsLink(FilomendState& st) {
  FileInfo file;
  const std::string& name = st.listing_name;
  // The file the run acts on, in its held directory: a link turned
  // elsewhere since its real name was found still leads to this one here.
  if (name.empty() || st.disk->StatTarget(st.here.path, st.listing_path, &file) != kDosOk) return;
  const std::uint32_t self = st.disk->RunningUser();
  // Each link on the way, those the links' texts lead through too: the
  // last of them is what another account changes at will.
  for (const LinkOnTheWay& link : LinksOnTheWay(*st.disk, st.links, st.here.path, name)) {
    const std::uint32_t owner = link.owner.user;
    if (owner != 0 && owner != self && !MayWrite(st.accounts, owner, file))
      Refuse(st, "is reached through " + link.path + ", a link owned by " +
                     AccountName(st.accounts, owner) + ", to a file that account could not write");
  }
}
