#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer,
# UndefinedBehaviorSanitizer, LeakSanitizer) and runs each of them for a
# bounded time on a copy of its seed corpus. Fails on any crash, failed
# check, leak, input slower than the per-input time-out, or memory use above
# the limit; the input that did it is left in build/fuzz/findings.
#
#   scripts/run-fuzzers.sh [SECONDS_PER_TARGET] [JOBS_PER_TARGET]
#
# Defaults: 25 seconds and one process per target, as CI runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-25}
jobs=${2:-1}
# Well below the machine's memory: a load that needs more is a finding.
rss_limit_mb=2048
# Every seed loads in milliseconds; an input that takes this long hangs.
timeout_s=10
max_len=65536

cmake --preset fuzz --fresh >/dev/null
cmake --build build/fuzz -j8

fuzz_dir=tests/fuzz
work=build/fuzz/runs
findings=build/fuzz/findings
rm -rf "${work}"
mkdir -p "${work}" "${findings}"

corpus_of() {
  case "$1" in
    load | core | holder | metadata | save_view) echo saves ;;
    initext | numbers) echo strings ;;
    tokenizer) echo tokens ;;
  esac
}

status=0
passed=0
failed=0
for target in load core holder metadata save_view initext numbers tokenizer; do
  seeds=${fuzz_dir}/corpus/$(corpus_of "${target}")
  corpus=${work}/${target}
  mkdir -p "${corpus}"
  cp "${seeds}"/* "${corpus}/"
  dict=()
  if [ "$(corpus_of "${target}")" = saves ]; then dict=(-dict="${fuzz_dir}/save.dict"); fi
  log=${work}/${target}.log
  echo "=== fuzz ${target}: ${seconds} s x ${jobs}"
  args=(-max_total_time="${seconds}" -timeout="${timeout_s}" -rss_limit_mb="${rss_limit_mb}"
    -malloc_limit_mb="${rss_limit_mb}" -max_len="${max_len}" -detect_leaks=1 -print_final_stats=1
    -artifact_prefix="${findings}/${target}-" "${dict[@]}")
  if [ "${jobs}" -gt 1 ]; then
    args+=(-fork="${jobs}" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
  fi
  # handle_abort: a failed check aborts, and libFuzzer keeps the input only
  # when AddressSanitizer reports the abort as it reports a crash.
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:handle_abort=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/tests/fuzz/${target}_fuzzer" "${args[@]}" "${corpus}" >"${log}" 2>&1; then
    runs=$(grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "${log}" | tail -1 || true)
    echo "    passed: ${runs}"
    passed=$((passed + 1))
  else
    echo "=== fuzz ${target}: FAILED (log ${log}, inputs in ${findings})"
    tail -40 "${log}"
    status=1
    failed=$((failed + 1))
  fi
done
echo "fuzz: ${passed} passed, ${failed} failed"
exit ${status}
