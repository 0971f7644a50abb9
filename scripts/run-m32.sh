#!/usr/bin/env bash
# Builds and runs the whole test suite as 32-bit x86 code (-m32), where object
# IDs in save streams are addresses. GoogleTest is built for i386 first, from
# the sources that libgtest-dev ships in /usr/src/googletest. Exits non-zero if
# anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

deps=build/m32-deps
if [ ! -f "${deps}/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "=== m32: GoogleTest for i386"
  cmake -S /usr/src/googletest -B "${deps}/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_INSTALL_PREFIX="${PWD}/${deps}/install" >/dev/null
  cmake --build "${deps}/build" -j8 >/dev/null
  cmake --install "${deps}/build" >/dev/null
fi

# The preset names the target processor (i686), so that what the build
# chooses by processor is chosen for the 32-bit code, not for the machine.
echo "=== m32: configure, build, test"
cmake --preset m32 --fresh >/dev/null
cmake --build build/m32 -j8
ctest --preset m32 -j8
