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
# Each job runs under /usr/bin/time; the table at the end gives its wall time
# and the CPU time (user + system) of everything it ran, so that the cost of a
# job on a machine with fewer cores can be read off.
times=build/ci-times
mkdir -p build
: >"${times}"
job() {  # job NAME COMMAND...
  local name="$1" rc=0
  shift
  echo "=== ${name}"
  /usr/bin/time -f "%e %U %S" -o build/ci-time.last "$@" || rc=$?
  # A failed command adds a line of its own before the figures.
  read -r wall user sys < <(tail -n 1 build/ci-time.last) || true
  echo "${name} ${wall:-0} ${user:-0} ${sys:-0} ${rc}" >>"${times}"
  if [ "${rc}" -ne 0 ]; then
    echo "=== ${name}: FAILED"
    status=1
  fi
}

for preset in plain dev tsan; do
  job "${preset}" cmake --workflow --preset "${preset}" --fresh
done
# The compressor choice changes one source of the library, so the libdeflate
# preset shares dev's build tree: configured again, not afresh, it rebuilds that
# file and relinks, then runs the whole suite once more.
job libdeflate cmake --workflow --preset libdeflate
# After the plain build, whose binaries it runs.
job valgrind bash scripts/run-valgrind.sh
job m32 bash scripts/run-m32.sh
job fuzz bash scripts/run-fuzzers.sh
job style bash scripts/check-tidy.sh build/plain
job package bash scripts/check-package.sh

echo "=== times (minutes)"
awk '{ cpu = ($3 + $4) / 60; total += cpu; wall += $2 / 60
       printf "%-12s wall %6.1f   cpu %6.1f%s\n", $1, $2 / 60, cpu, ($5 == 0 ? "" : "   FAILED") }
     END { printf "%-12s wall %6.1f   cpu %6.1f\n", "all", wall, total }' "${times}"
exit ${status}
