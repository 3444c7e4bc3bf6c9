#!/bin/sh
# Stand-in for the archiver programs in whole-program tests. The tests copy
# it into an archiver directory as "PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE" and
# the .arc unpacker ("pkunpak.EXE"); it acts by the name it was started as.
# Every ".arc" and ".pak" it meets is a zip under that name, so Info-ZIP's
# zip and unzip do the real work.
#
# Each start is recorded in $FAKE_LOG:
#   call N NAME / cwd DIR / arg A (one per argument) / stdin WHAT / end
# and with -z the comment read from standard input goes to $FAKE_LOG.stdin.N.
#
# $FAKE_CUE holds blank-separated cues:
#   fail=NAME      every start of NAME ends with exit code 1 (NAME#K: its K-th)
#   crash=NAME     NAME ends by SIGSEGV (NAME#K as above)
#   kill=N         the N-th start of any program kills its parent with SIGKILL
#   term=N         the N-th start sends its parent SIGTERM and lingers a moment
#   disable=NAME   after its work, this start makes $SPAT/NAME not executable
#   breakcomment   after its work, $SPAT/comment becomes a directory
#   waitfor=FILE   the first start waits (up to 20 s) until FILE exists
#   exit=NAME:CODE   every start of NAME (NAME#K: its K-th) ends with CODE
#                    at once, having done nothing (3 does not fit, 4 disk
#                    full, 128 + a signal: stopped by it), saying so on the
#                    status channel as the project's archiver program does
#   foreign        the codes above are not said on the status channel, as
#                  another archiver program's would not be
#   signal=NAME:SIG  NAME (or NAME#K) ends by the signal SIG (INT, TERM)
#   full=NAME      NAME (or NAME#K) unpacks onto a disk that fills: unzip runs
#                  with the fault library $FAKE_SHIM failing its writes with
#                  ENOSPC, and its "disk full" (50) becomes exit code 4
#   drop=MEMBER    PKZIP.EXE leaves MEMBER (a path in the tree it packs) out
#   alter=MEMBER   PKZIP.EXE packs MEMBER with one byte more
#   redate=MEMBER  PKZIP.EXE packs MEMBER with another date
#   hold=NAME      NAME (NAME#K as above) writes a line to the FIFO
#                  $FAKE_HOLD.held, then waits for a line on $FAKE_HOLD.go,
#                  before its work: the run is held there until the test
#                  lets it go (tests/held_run.h)

me=$(basename "$0")
log=${FAKE_LOG:-/dev/null}
n=1
if [ -f "$log" ]; then
  n=$(( $(grep -c '^call ' "$log") + 1 ))
fi
k=1
if [ -f "$log" ]; then
  k=$(( $(grep -c "^call [0-9]* $me\$" "$log") + 1 ))
fi

{
  echo "call $n $me"
  echo "cwd $(pwd)"
  for a in "$@"; do echo "arg $a"; done
  if [ -r /proc/$$/fd/0 ]; then
    echo "stdin $(readlink /proc/$$/fd/0)"
  else
    echo "stdin -"
  fi
  echo "end"
} >> "$log"

cued() {  # cued KIND: true when FAKE_CUE names this start for KIND
  for c in $FAKE_CUE; do
    case "$c" in
      "$1=$me" | "$1=$me#$k") return 0 ;;
    esac
  done
  return 1
}

for c in $FAKE_CUE; do
  case "$c" in
    "kill=$n") kill -KILL "$PPID"; exit 1 ;;
    "term=$n")
      kill -TERM "$PPID"
      sleep 0.5
      exit 1 ;;
    waitfor=*)
      if [ "$n" = 1 ]; then
        f=${c#waitfor=}
        i=0
        while [ ! -e "$f" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
      fi ;;
  esac
done

# The line the project's archiver program writes on $TROVEX_STATUS_FD for
# an exit code that is no plain success or damage.
say() {
  case " $FAKE_CUE " in *" foreign "*) return ;; esac
  [ -n "$TROVEX_STATUS_FD" ] || return
  case $1 in
    3) echo does-not-fit ;;
    4) echo disk-full ;;
    *) [ "$1" -gt 128 ] && echo "signal $(($1 - 128))" ;;
  esac >&"$TROVEX_STATUS_FD"
}

if cued hold; then
  echo held > "$FAKE_HOLD.held"
  read -r _ < "$FAKE_HOLD.go"
fi
if cued crash; then kill -SEGV $$; fi
for c in $FAKE_CUE; do
  case "$c" in
    "exit=$me:"* | "exit=$me#$k:"*)
      echo "$me: ending with ${c##*:} on cue"
      say "${c##*:}"
      exit "${c##*:}" ;;
    "signal=$me:"* | "signal=$me#$k:"*)
      kill -s "${c##*:}" $$
      sleep 5
      exit 1 ;;
  esac
done
if cued fail; then echo "$me: failing on cue"; exit 1; fi

# A name that begins with "-" must never be taken for an option.
safe() {
  case "$1" in
    -*) printf './%s' "$1" ;;
    *) printf '%s' "$1" ;;
  esac
}

unpack() {  # unpack ARCHIVE DIR
  [ -d "$2" ] || { echo "$me: no directory $2"; exit 1; }
  if cued full; then
    LD_PRELOAD=$FAKE_SHIM TROVEX_FAULT=write:1:ENOSPC:short TROVEX_FAULT_FILES=1 \
      unzip -qq -o "$(safe "$1")" -d "$2" </dev/null
    rc=$?
    [ $rc -eq 50 ] && { say 4; exit 4; }
    exit 1
  fi
  unzip -qq -o "$(safe "$1")" -d "$2" || exit 1
}

case "$me" in
  PKUNZIP.EXE)
    [ $# -eq 2 ] || { echo "usage: PKUNZIP.EXE archive dir"; exit 1; }
    unpack "$1" "$2" ;;
  PAK.EXE)
    [ $# -eq 3 ] && [ "$1" = e ] || { echo "usage: PAK.EXE e archive dir"; exit 1; }
    unpack "$2" "$3" ;;
  PKZIP.EXE)
    comment=
    for last in "$@"; do :; done
    if [ "$last" = -z ]; then comment=yes; fi
    if [ -n "$comment" ]; then need=3; else need=2; fi
    [ $# -ge $need ] || { echo "usage: PKZIP.EXE [-e...] base pattern [-z]"; exit 1; }
    i=1
    opts=$(( $# - need ))
    for a in "$@"; do
      if [ $i -le $opts ]; then
        case "$a" in -e*) ;; *) echo "usage: PKZIP.EXE: unknown option $a"; exit 1 ;; esac
      elif [ $i -eq $((opts + 1)) ]; then base=$a
      elif [ $i -eq $((opts + 2)) ]; then pattern=$a
      fi
      i=$((i + 1))
    done
    case "$pattern" in */\*.\*) dir=${pattern%/\*.\*} ;; *) echo "$me: bad pattern $pattern"; exit 1 ;; esac
    case "$base" in /*) target="$base.ZIP" ;; *) target="$(pwd)/$base.ZIP" ;; esac
    tmp="$target.fake-$$"
    rm -f "$tmp"
    [ -d "$dir" ] || { echo "$me: no directory $dir"; exit 1; }
    said=${FAKE_LOG:+$FAKE_LOG.stdin.$n}
    said=${said:-$tmp.comment}
    if [ -n "$comment" ]; then cat > "$said"; fi
    for c in $FAKE_CUE; do
      case "$c" in
        alter=*) [ -f "$dir/${c#alter=}" ] && printf '+' >> "$dir/${c#alter=}" ;;
        redate=*) [ -f "$dir/${c#redate=}" ] && touch -d '2001-02-03 04:05:06' "$dir/${c#redate=}" ;;
      esac
    done
    if [ -z "$(ls -A "$dir")" ]; then
      # zip will not make an archive of nothing; this is what it would hold.
      printf 'PK\005\006\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' > "$tmp"
    elif [ -n "$comment" ]; then
      (cd "$dir" && zip -q -r -X -y -z "$tmp" . < "$said") || exit 1
    else
      (cd "$dir" && zip -q -r -X -y "$tmp" .) || exit 1
    fi
    for c in $FAKE_CUE; do
      case "$c" in
        drop=*) [ -e "$dir/${c#drop=}" ] && { zip -q -d "$tmp" "${c#drop=}" || exit 1; } ;;
      esac
    done
    [ -n "$FAKE_LOG" ] || rm -f "$said"
    mv -f "$tmp" "$target" || exit 1 ;;
  *.EXE)
    [ $# -eq 3 ] && [ "$1" = -e ] || { echo "usage: $me -e archive dir"; exit 1; }
    unpack "$2" "$3" ;;
  *) echo "fake archiver: unknown name $me"; exit 1 ;;
esac

for c in $FAKE_CUE; do
  case "$c" in
    disable=*) chmod a-x "$SPAT/${c#disable=}" ;;
    breakcomment) rm -f "$SPAT/comment"; mkdir "$SPAT/comment" ;;
  esac
done
exit 0
