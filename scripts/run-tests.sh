#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite four
# times: a plain build, a build under AddressSanitizer and
# UndefinedBehaviorSanitizer, one under ThreadSanitizer, and the sanitizer
# build again with save bodies compressed by libdeflate instead of zlib.
# Warnings are errors in all of them. Then: the examples and the core save/load
# tests under valgrind, the whole suite as 32-bit code, every fuzzer for a
# bounded time, the style check (clang-format and clang-tidy,
# scripts/check-tidy.sh, on the plain build) and the package check (install,
# pkg-config, Debian package and their consumers, scripts/check-package.sh).
# Exits non-zero if anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh

status=0
for preset in plain dev tsan libdeflate; do
  echo "=== ${preset}: configure, build, test"
  if ! cmake --workflow --preset "${preset}" --fresh; then
    echo "=== ${preset}: FAILED"
    status=1
  fi
done
# After the plain build, whose binaries it runs.
echo "=== valgrind"
bash scripts/run-valgrind.sh || { echo "=== valgrind: FAILED"; status=1; }
echo "=== m32"
bash scripts/run-m32.sh || { echo "=== m32: FAILED"; status=1; }
echo "=== fuzz"
bash scripts/run-fuzzers.sh || { echo "=== fuzz: FAILED"; status=1; }
echo "=== style: clang-format and clang-tidy"
if ! bash scripts/check-tidy.sh build/plain; then
  echo "=== style: FAILED"
  status=1
fi
echo "=== package: install, pkg-config, Debian package, consumers"
if ! bash scripts/check-package.sh; then
  echo "=== package: FAILED"
  status=1
fi
exit ${status}
