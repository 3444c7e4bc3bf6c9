#!/bin/sh
# Stand-in that runs the real archiver program of the same name from
# $HOLD_REAL (an archiver directory archivers/install filled), with the
# same arguments, input and output; but the unpack of the archive whose
# path ends in $HOLD_NAME first waits until a line can be read from the
# FIFO $HOLD_FIFO, so that the archives after it are done first; and
# the zip program, when an argument holds $HOLD_FAIL, fails (exit code 1)
# without doing anything.
#
# Each start and end is added to $HOLD_LOG, one line each:
#   start NAME ARG... / end NAME ARG... / held ARCHIVE
me=$(basename "$0")
log=${HOLD_LOG:-/dev/null}
echo "start $me $*" >> "$log"
if [ "$me" = PKUNZIP.EXE ] && [ -n "${HOLD_NAME:-}" ] && [ -n "${HOLD_FIFO:-}" ]; then
  for a in "$@"; do
    case "$a" in
      *"$HOLD_NAME")
        echo "held $a" >> "$log"
        read -r _ < "$HOLD_FIFO" ;;
    esac
  done
fi
if [ "$me" = PKZIP.EXE ] && [ -n "${HOLD_FAIL:-}" ]; then
  for a in "$@"; do
    case "$a" in
      *"$HOLD_FAIL"*)
        echo "end $me $*" >> "$log"
        echo "$me: failing on cue"
        exit 1 ;;
    esac
  done
fi
"$HOLD_REAL/$me" "$@"
rc=$?
echo "end $me $*" >> "$log"
exit $rc
