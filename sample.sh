#!/usr/bin/env bash
# Builds the programs and shows the main job on a sample file area made in a
# scratch directory: the listing before and after FILOMEND, and the run log.
set -euo pipefail
cd "$(dirname "$0")"
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target FILOMEND cleaner >/dev/null
bin=$(cd "$build" && pwd)

area=$(mktemp -d "${TMPDIR:-/tmp}/trovex-sample-XXXXXX")
mkdir -p "$area/arcs" "$area/files"
printf '%s\r\n' \
  'GAMES.ARC    48213  Twelve door games for the board' \
  'util.pak     12034  Disk utilities, shareware' \
  '  NOTES.ARC         (sysop notes, kept from 1991)' \
  'README.TXT    2201  Read this first' \
  'Mixed.Arc     3300  mixed case: left as it is' \
  'NEWS.ZIP      9120  already a zip' >"$area/files/files.bbs"

show() { printf '\n== %s ==\n' "$1"; sed 's/\r$//' "$2"; }
show "files.bbs before" "$area/files/files.bbs"
printf '\n== FILOMEND %s ==\n' "$area/files/files.bbs"
SPAT="$area/arcs" "$bin/FILOMEND" "$area/files/files.bbs" | cat
show "files.bbs after" "$area/files/files.bbs"
show "run log (trovex.log)" "$area/arcs/trovex.log"
printf '\nThe sample area stays in %s\n' "$area"
