#!/usr/bin/env python3
"""Every C++ source of the tree is built: the build names its sources one
by one, and a file left out of the lists would be neither compiled nor, if
it holds tests, run.

usage: sources_listed.py SOURCE_DIR

Looks at the .cc files of core/ host/ cleaner/ filomend/ testing/ (with
their subfolders) and tests/ (without: its subfolders hold their own
builds' files), and at the words of cmake/sources.cmake and CMakeLists.txt;
exit code 1 when a file is named in neither, or a named one is missing.
"""

import os
import re
import sys

_FOLDERS = ("core", "host", "cleaner", "filomend", "testing")
_LISTS = ("cmake/sources.cmake", "CMakeLists.txt")


def tree_sources(root):
    found = set()
    for top in _FOLDERS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            found.update(
                os.path.relpath(os.path.join(folder, n), root) for n in names if n.endswith(".cc"))
    tests = os.path.join(root, "tests")
    found.update(f"tests/{n}" for n in os.listdir(tests) if n.endswith(".cc"))
    return found


def listed_sources(root):
    named = set()
    for name in _LISTS:
        with open(os.path.join(root, name), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        named.update(w for w in re.findall(r"[A-Za-z0-9_./${}-]+\.cc\b", text) if "$" not in w)
    return named


def main(argv):
    if len(argv) != 2:
        print("usage: sources_listed.py SOURCE_DIR", file=sys.stderr)
        return 2
    root = argv[1]
    tree, named = tree_sources(root), listed_sources(root)
    unlisted = sorted(tree - named)
    missing = sorted(p for p in named if not os.path.exists(os.path.join(root, p)))
    for path in unlisted:
        print(f"{path}: in the tree, in no list of cmake/sources.cmake")
    for path in missing:
        print(f"{path}: listed, not in the tree")
    if unlisted or missing:
        return 1
    print(f"sources: all {len(tree)} C++ sources of the tree are built")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
