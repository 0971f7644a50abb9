#!/usr/bin/env bash
# Runs the examples and the core tree and save/load test binaries of the plain
# build (build/plain, made by scripts/run-tests.sh) under valgrind memcheck.
# Fails on any memory error and on any definite leak.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/plain
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
  --show-leak-kinds=definite)
status=0
run() {
  echo "=== valgrind $*"
  if ! "${memcheck[@]}" "$@" >build/valgrind.log 2>&1; then
    echo "=== valgrind $*: FAILED"
    tail -60 build/valgrind.log
    status=1
  fi
}
run "${build}/examples/object_model_demo"
run "${build}/examples/world_demo"
# The million-level depth tests take a quarter of a minute each natively and
# run under the sanitizers; under memcheck they would take hours. The races
# of many threads belong to ThreadSanitizer: memcheck runs one thread at a
# time and makes them crawl. The bomb past the default inflate limit is
# counted through a gibibyte of output, minutes under memcheck; the bomb past
# a small limit runs the same code there.
skip_deep=--gtest_filter=-*AMillion*:*Threads.*:*InflateBomb*PastTheDefault*
run "${build}/tests/Core/core_tests" "${skip_deep}"
run "${build}/tests/Serialize/serialize_tests" "${skip_deep}"
run "${build}/tests/golden_save_tests"
exit ${status}
