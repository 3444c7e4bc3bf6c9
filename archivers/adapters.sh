# Shared by the archiver adapters (sourced from the directory they run
# from, never run by itself). POSIX sh.
#
# Every unpacker works the same way: unpack into a fresh, empty directory
# inside the target (the real tools write through links that already exist
# where they unpack), check what came out, then move it into the target.

me=${0##*/}
work=

fail() {  # fail CODE TEXT: the reason on standard error, exit CODE
  code=$1
  shift
  printf '%s: %s\n' "$me" "$*" >&2
  exit "$code"
}

absolute() {  # absolute PATH: REPLY is PATH from the root (never an option)
  case $1 in
    /*) REPLY=$1 ;;
    *) REPLY=$PWD/$1 ;;
  esac
}

count() {  # count FIND-ARGS...: how many paths find lists (any names)
  REPLY=$(($(find "$@" -exec printf '%.0s.' {} + | wc -c)))
}

# open_folders DIR: every folder under DIR may be entered, listed and
# changed by its owner (-exec ... \; opens each before find goes into it).
open_folders() {
  find "$1" -type d -exec chmod u+rwx,u-s,g-s {} \;
}

cleanup() {
  if [ -n "$work" ]; then
    open_folders "$work" 2>/dev/null
    rm -rf -- "$work"
  fi
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# begin_unpack ARCHIVE TARGET: checks the archive, makes TARGET when it is
# missing and the fresh directory $work inside it. Sets archive (from the
# root) and target.
begin_unpack() {
  [ -f "$1" ] || fail 1 "$1: no such archive"
  [ -r "$1" ] || fail 1 "$1: cannot be read"
  absolute "$1"
  archive=$REPLY
  target=$2
  if [ ! -d "$target" ]; then
    mkdir -- "$target" || fail 1 "$target: cannot make the directory"
  fi
  work=$(mktemp -d -- "$target/.unpack.XXXXXX") ||
    fail 1 "$target: cannot make a directory in it"
}

# restart_unpack: empties $work for another try with another tool.
restart_unpack() {
  open_folders "$work"
  rm -rf -- "$work"
  mkdir -- "$work" || fail 1 "$target: cannot make a directory in it"
}

# finish_unpack MEMBERS: MEMBERS is how many files and links the archive
# lists. Refuses what an upload must never leave on disk, and a count that
# does not match (two members landed on one name, or one was skipped: the
# archive would lose it when it is erased). Then moves everything into the
# target, which must not hold any of the names yet.
finish_unpack() {
  # Folders and files stay readable so that the scratch directory can be
  # packed and emptied again; set-id bits never land.
  open_folders "$work"
  find "$work" -type f -exec chmod u+r,u-s,g-s {} +
  count "$work" ! -type f ! -type d ! -type l
  [ "$REPLY" -eq 0 ] || fail 1 "refused: the archive holds a device, fifo or socket"
  count "$work" ! -type d
  [ "$REPLY" -eq "$1" ] ||
    fail 1 "$archive: $1 members, but $REPLY came out (names clash or a member was skipped)"
  for f in "$work"/* "$work"/.[!.]* "$work"/..?*; do
    if [ -e "$f" ] || [ -L "$f" ]; then
      n=${f##*/}
      if [ -e "$target/$n" ] || [ -L "$target/$n" ]; then
        fail 1 "$target/$n exists already"
      fi
    fi
  done
  for f in "$work"/* "$work"/.[!.]* "$work"/..?*; do
    if [ -e "$f" ] || [ -L "$f" ]; then
      mv -- "$f" "$target/${f##*/}" || fail 1 "$target: cannot move ${f##*/} into it"
    fi
  done
}

# unpack_arc: unpacks the ARC or PAK archive $archive into $work with
# nomarch, which decodes ARC's stored, packed, squeezed, crunched and
# squashed members and keeps the names' case (-U). PAK's crushed and
# distilled members only unar decodes; it is asked only for an archive that
# holds them, and only when every name is a plain file name, because it
# writes names with .. or \ outside its target.
unpack_arc() {
  (cd -- "$work" && nomarch -U "$archive") </dev/null
  rc=$?
  if [ "$rc" -eq 0 ]; then
    finish_unpack "$(nomarch -l "$archive" </dev/null | wc -l)"
    return
  fi
  command -v lsar >/dev/null && command -v unar >/dev/null &&
    listing=$(lsar -j "$archive" </dev/null) &&
    printf '%s\n' "$listing" | grep -q '"ARCMethod": 1[01],' ||
    fail "$rc" "$archive: damaged or cannot be unpacked"
  names=$(printf '%s\n' "$listing" | grep '"XADFileName":')
  if printf '%s\n' "$names" | grep -q -e '\\' -e '/' -e '": "\.\.*",$' ||
    printf '%s\n' "$listing" | grep -q '"XADIsDirectory"'; then
    fail 1 "$archive: refused: a member name is not a plain file name"
  fi
  restart_unpack
  unar -q -f -D -nr -o "$work" "$archive" </dev/null ||
    fail 1 "$archive: damaged or cannot be unpacked"
  finish_unpack "$(printf '%s\n' "$names" | wc -l)"
}
