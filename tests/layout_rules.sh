#!/bin/sh
# The seams of the layout, checked over the source tree given as $1:
# core/ includes no platform header and nothing of the host; cleaner/ and
# filomend/ include no platform header and no platform file of the host.
# A platform header is a C or system header (<unistd.h>, <sys/stat.h>, ...);
# the C++ standard headers have no ".h". Test files may include gtest; the
# cleaner's member tables use the libraries libzip and zlib.
cd "${1:?usage: layout_rules.sh SOURCE_DIR}" || exit 2
status=0
platform_headers() {
  grep -Hn '^#include <[^>]*\.h>' "$@" | grep -v '<gtest/gtest\.h>\|^cleaner/[a-z_]*\.cc:[0-9]*:#include <\(zip\|zlib\)\.h>'
}
found=$(platform_headers core/*.h core/*.cc; grep -Hn '^#include "host/' core/*.h core/*.cc)
if [ -n "$found" ]; then
  echo "core/ must include no platform header and nothing of host/:"
  echo "$found"
  status=1
fi
found=$(platform_headers cleaner/* filomend/*; grep -Hn '^#include "host/[a-z0-9_]*/' cleaner/* filomend/*)
if [ -n "$found" ]; then
  echo "cleaner/ and filomend/ must include no platform header and no host platform file:"
  echo "$found"
  status=1
fi
[ $status -eq 0 ] && echo "layout: core/ portable, cleaner/ and filomend/ free of the platform"
exit $status
