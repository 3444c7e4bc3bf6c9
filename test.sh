#!/usr/bin/env bash
# Builds the programs and the tests, then runs every test.
set -euo pipefail
cd "$(dirname "$0")"
# What sample.sh needs, and the tests' own tools.
tools/need-packages g++ cmake ninja-build pkgconf libzip-dev libdeflate-dev zlib1g-dev libncurses-dev \
  zip unzip nomarch arc unar \
  googletest libgtest-dev python3 tmux util-linux time lintian
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTROVEX_TESTS=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
