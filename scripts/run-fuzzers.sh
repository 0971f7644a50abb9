#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer,
# UndefinedBehaviorSanitizer, LeakSanitizer) and runs each of them for a
# bounded time on a copy of its seed corpus. Fails on any crash, failed
# check, leak, input slower than the per-input time-out, or memory use above
# the limit; the input that did it is left in build/fuzz/findings.
#
#   scripts/run-fuzzers.sh [SECONDS_PER_TARGET] [JOBS_PER_TARGET]
#
# Defaults: 25 seconds and one process per target, as CI runs them; the
# targets that read whole saves get 12/5 of the time (60 s by default).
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

# The targets, their corpora and their times: tests/fuzz/targets.txt, which
# the build reads too, so that every target built is run.
declare -A corpus_of=() time_of=()
targets=()
while read -r name corpus time; do
  case "${name}" in "" | "#"*) continue ;; esac
  targets+=("${name}")
  corpus_of[${name}]=${corpus}
  # The targets that read whole saves get more time than the string targets:
  # their input space is far larger, and a header case once took the
  # metadata target 120 s to reach from the seeds.
  if [ "${time}" = long ]; then time_of[${name}]=$((seconds * 12 / 5)); else time_of[${name}]=${seconds}; fi
done <"${fuzz_dir}/targets.txt"

run_target() {  # run_target TARGET; its output goes to its log
  local target="$1" time
  time=${time_of[${target}]}
  local seeds=${fuzz_dir}/corpus/${corpus_of[${target}]}
  local corpus=${work}/${target}
  mkdir -p "${corpus}"
  cp "${seeds}"/* "${corpus}/"
  local dict=()
  if [ "${corpus_of[${target}]}" = saves ]; then dict=(-dict="${fuzz_dir}/save.dict"); fi
  local args=(-max_total_time="${time}" -timeout="${timeout_s}" -rss_limit_mb="${rss_limit_mb}"
    -malloc_limit_mb="${rss_limit_mb}" -max_len="${max_len}" -detect_leaks=1 -print_final_stats=1
    -artifact_prefix="${findings}/${target}-" "${dict[@]}")
  if [ "${jobs}" -gt 1 ]; then
    args+=(-fork="${jobs}" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
  fi
  echo "=== fuzz ${target}: ${time} s x ${jobs}"
  # handle_abort: a failed check aborts, and libFuzzer keeps the input only
  # when AddressSanitizer reports the abort as it reports a crash.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:handle_abort=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/tests/fuzz/${target}_fuzzer" "${args[@]}" "${corpus}" >"${work}/${target}.log" 2>&1
}

# Targets run side by side, as many at once as the machine has cores (at most
# four: each may take rss_limit_mb); the CPU time is the same either way.
parallel=$(nproc)
[ "${parallel}" -gt 4 ] && parallel=4
declare -A pids=()
status=0
passed=0
failed=0
report() {  # report TARGET EXIT_STATUS
  local target="$1" rc="$2" log=${work}/$1.log
  if [ "${rc}" -eq 0 ]; then
    runs=$(grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "${log}" | tail -1 || true)
    echo "    ${target} passed: ${runs}"
    passed=$((passed + 1))
  else
    echo "=== fuzz ${target}: FAILED (log ${log}, inputs in ${findings})"
    tail -40 "${log}"
    status=1
    failed=$((failed + 1))
  fi
}
next=0
while [ "${next}" -lt "${#targets[@]}" ] || [ "${#pids[@]}" -gt 0 ]; do
  while [ "${next}" -lt "${#targets[@]}" ] && [ "${#pids[@]}" -lt "${parallel}" ]; do
    target=${targets[${next}]}
    run_target "${target}" &
    pids[${target}]=$!
    next=$((next + 1))
  done
  wait -n || true
  for target in "${!pids[@]}"; do
    if ! kill -0 "${pids[${target}]}" 2>/dev/null; then
      rc=0
      wait "${pids[${target}]}" || rc=$?
      unset "pids[${target}]"
      report "${target}" "${rc}"
    fi
  done
done
echo "fuzz: ${passed} passed, ${failed} failed"
exit ${status}
