#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy (naming rules and a few
# bug-prone checks) on the sources of the library and the streams, and
# clang-format in check mode on the library, streams, tools, tests,
# benchmarks and examples (tools/check_format.cmake, as the CTest
# SourceFormatting). Needs a build
# directory with compile_commands.json (every preset writes one).
#   check-tidy.sh [BUILD_DIR]        (default: build/plain)
# Exits non-zero when either finds anything.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${root}/build/plain}"
jobs="${JOBS:-8}"
cd "${root}"
[ -f "${build}/compile_commands.json" ] || {
  echo "no ${build}/compile_commands.json: configure a preset first"; exit 2; }

status=0
echo "--- clang-format"
cmake -DROOT="${root}" -DCLANG_FORMAT="$(command -v clang-format)" -P tools/check_format.cmake ||
  status=1
git ls-files 'examples/*.cpp' 'examples/*.h' | xargs clang-format --dry-run --Werror || status=1

echo "--- clang-tidy"
# The sources this build compiles (a platform's other files have no compile
# command here), one per run, in parallel; --quiet keeps a clean run silent.
sources="$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "${build}/compile_commands.json" |
  grep -E "^${root}/(SourceCode|streams)/" | sort -u)"
[ -n "${sources}" ] || { echo "no library sources in ${build}/compile_commands.json"; exit 2; }
if ! xargs -P "${jobs}" -n 1 clang-tidy --quiet -p "${build}" <<<"${sources}" \
  2> >(grep -v '^[0-9]* warnings\? generated\.$' >&2); then
  status=1
fi
exit ${status}
