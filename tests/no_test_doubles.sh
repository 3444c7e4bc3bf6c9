#!/bin/sh
# The programs given after the source directory hold no test double: no
# symbol of a class or function of testing/, the test-only library, is
# linked into them.
src=${1:?usage: no_test_doubles.sh SOURCE_DIR PROGRAM...}
shift
names=$( (sed -n 's/^\(class\|struct\) \([A-Za-z_][A-Za-z0-9_]*\).*/\2/p' "$src"/testing/*.h
          sed -n 's/^[A-Za-z_:<>]* \([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$src"/testing/*.h) |
        sort -u | tr '\n' '|' | sed 's/|$//')
[ -n "$names" ] || { echo "no names found in $src/testing"; exit 2; }
status=0
for program in "$@"; do
  found=$(nm -C "$program" | grep -E "(^|[^A-Za-z0-9_])($names)([^A-Za-z0-9_]|$)")
  if [ -n "$found" ]; then
    echo "$program holds test doubles:"
    echo "$found" | head -20
    status=1
  else
    echo "$program: no test double"
  fi
done
exit $status
