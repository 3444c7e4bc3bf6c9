#!/bin/sh
# Stands in the archiver directory under an archiver program's name, as
# root's own file. At one known start it has the board's account (uid
# $ROOTSAFE_AS, through setpriv) swap a name for a link to $ROOTSAFE_TARGET,
# and runs the real program of its name from $ROOTSAFE_REAL. $ROOTSAFE_STATE
# is a root-only directory for the count of starts and a "swapped" note.
#   ROOTSAFE_SWAP=upload   PKUNZIP.EXE's first start: the upload it is to
#                          unpack, before the unpacker opens it
#   ROOTSAFE_SWAP=lower    PKUNZIP.EXE's second start: the scratch tree
#                          (lower, the first part of the level it unpacks
#                          into) is renamed aside
#   ROOTSAFE_SWAP=rebuilt  PKZIP.EXE's first start, once the packer made it:
#                          the rebuilt zip
me=${0##*/}
state=$ROOTSAFE_STATE
# Jobs start archivers at once: the count is taken under a lock.
{
  flock 9
  n=$(( $(cat "$state/$me.starts" 2>/dev/null || echo 0) + 1 ))
  echo "$n" > "$state/$me.starts"
} 9>> "$state/$me.lock"

# swap NAME: the account's own shell renames NAME aside and puts a link to
# $ROOTSAFE_TARGET in its place.
# shellcheck disable=SC2016 # expanded by that shell, not this one
swap() {
  setpriv --reuid="$ROOTSAFE_AS" --regid="$ROOTSAFE_AS" --clear-groups /bin/sh -c \
    'mv -f -- "$1" "$1.was" && ln -s -- "$2" "$1"' swap "$1" "$ROOTSAFE_TARGET" &&
    echo "$1" >> "$state/swapped"
}

case ${ROOTSAFE_SWAP-}:$me:$n in
  upload:PKUNZIP.EXE:1)
    swap "$1"
    ;;
  lower:PKUNZIP.EXE:2)
    # The level is ./lower/0, or ./lower/jN/0 with jobs: lower itself goes.
    level=${2#./}
    swap "${level%%/*}"
    ;;
  rebuilt:PKZIP.EXE:1)
    "$ROOTSAFE_REAL/$me" "$@"
    rc=$?
    for a in "$@"; do
      case $a in -*) ;; *) out=$a; break ;; esac
    done
    case $out in *.ZIP | *.zip) ;; *) out=$out.ZIP ;; esac
    [ "$rc" -eq 0 ] && [ -f "$out" ] && swap "$out"
    exit "$rc"
    ;;
esac
exec "$ROOTSAFE_REAL/$me" "$@"
