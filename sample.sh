#!/usr/bin/env bash
# Builds the programs and shows the main job on a sample file area made in a
# scratch directory with the Debian tools: each zip's members before and after
# cleaner, the listing before and after FILOMEND, and the logs.
set -euo pipefail
cd "$(dirname "$0")"
# The build tools (pkg-config too: Debian's libdeflate has no CMake
# package), the libraries the archiver program links and the archivers'
# Debian tools.
tools/need-packages g++ cmake ninja-build pkgconf libzip-dev libdeflate-dev zlib1g-dev libncurses-dev \
  zip unzip nomarch arc unar
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target programs >/dev/null
bin=$(cd "$build" && pwd)

area=$(mktemp -d "${TMPDIR:-/tmp}/trovex-sample-XXXXXX")
archivers/make-sample-area "$area"
archivers/install "$area/arcs"
export SPAT="$area/arcs"
files="$area/files"

show() { printf '\n== %s ==\n' "$1"; iconv -f CP437 -t UTF-8 "$2" | sed 's/\r$//'; }
zips() {  # each zip's members, and the members of the zips inside it
  printf '\n== %s ==\n' "$1"
  for z in "$files"/*.zip; do
    printf '%s (%s)\n' "${z##*/}" "$(date -r "$z" '+%Y-%m-%d %H:%M')"
    unzip -Z1 "$z" 2>/dev/null | while IFS= read -r m; do
      printf '    %s\n' "$m"
      case $m in
        *.ZIP)
          unzip -p "$z" "$m" >"$area/inner.zip"
          unzip -Z1 "$area/inner.zip" | sed 's/^/        /'
          ;;
      esac
    done || true
  done
  rm -f "$area/inner.zip"
}

zips "zips before"
show "files.bbs before" "$files/files.bbs"
printf '\n== cleaner, first run: writes its configuration ==\n'
(cd "$files" && "$bin/cleaner" </dev/null | cat)
printf '\n== cleaner ==\n'
(cd "$files" && "$bin/cleaner" </dev/null | cat)
printf '\n== FILOMEND %s ==\n' "$files/files.bbs"
"$bin/FILOMEND" "$files/files.bbs" </dev/null | cat
zips "zips after"
printf '\n== zip comment of texts.zip ==\n'
unzip -z "$files/texts.zip" | tail -n +2 | iconv -f CP437 -t UTF-8
show "files.bbs after" "$files/files.bbs"
show "run log (trovex.log)" "$SPAT/trovex.log"
show "bad-file log (badfile.log)" "$SPAT/badfile.log"
printf '\nThe sample area stays in %s\n' "$area"
