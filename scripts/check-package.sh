#!/usr/bin/env bash
# Builds the library the way a distribution would (release, libraries and
# tool only), shared and static, installs each into a prefix of its own and
# builds a small consumer (tests/package/consumer) against it in every way a
# user takes the library:
#   - find_package(orvanKernel) against the installed package;
#   - a plain g++ command line with pkg-config (and, shared, with
#     --as-needed, which drops libraries nothing refers to);
#   - add_subdirectory of the source tree;
#   - the Debian package made by `cpack -G DEB`: its declared dependencies
#     must be installed here, and the consumer is built against its unpacked
#     contents with find_package and with pkg-config.
# Each consumer saves compressed and loads again. Also checks that the shared
# libraries export only the public API (scripts/check-exports.sh).
# Exits non-zero on the first failure. WORK=dir keeps the builds there (and
# reuses them); without it they go to a temporary directory, removed after a
# run that passed and kept for a look after one that failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -n "${WORK:-}" ]; then
  work="${WORK}"
  mkdir -p "${work}"
else
  work="$(mktemp -d /tmp/orvan-package.XXXXXX)"
  trap 'status=$?; if [ ${status} -eq 0 ]; then rm -rf "${work}"; else echo "builds kept in ${work}"; fi' EXIT
fi
jobs="${JOBS:-8}"
consumer="${root}/tests/package/consumer"
echo "=== package check in ${work}"

step() { echo "--- $*"; }

run_consumer() {  # run_consumer PROGRAM [LIBDIR]
  local program="$1" libdir="${2:-}"
  LD_LIBRARY_PATH="${libdir}" "${program}" "${work}/consumer.sav"
  rm -f "${work}/consumer.sav"
}

for kind in shared static; do
  shared=ON
  [ "${kind}" = static ] && shared=OFF
  build="${work}/build-${kind}"
  prefix="${work}/prefix-${kind}"
  step "${kind}: configure, build, install into ${prefix}"
  cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DORVAN_KERNEL_SHARED=${shared} -DORVAN_KERNEL_BUILD_TESTS=OFF \
    -DORVAN_KERNEL_BUILD_BENCHMARKS=OFF -DORVAN_KERNEL_BUILD_EXAMPLES=ON >/dev/null
  cmake --build "${build}" -j "${jobs}" >/dev/null
  rm -rf "${prefix}"
  cmake --install "${build}" --prefix "${prefix}" >/dev/null
  libdir="$(dirname "$(find "${prefix}" -name orvan-kernel.pc)")/.."
  libdir="$(cd "${libdir}" && pwd)"
  "${prefix}/bin/orvan-save" --help >/dev/null

  step "${kind}: find_package"
  cmake -S "${consumer}" -B "${work}/find-${kind}" -G Ninja -DCMAKE_PREFIX_PATH="${prefix}" >/dev/null
  cmake --build "${work}/find-${kind}" >/dev/null
  run_consumer "${work}/find-${kind}/package_consumer" "${libdir}"

  step "${kind}: g++ with pkg-config"
  flags="$(PKG_CONFIG_PATH="${libdir}/pkgconfig" pkg-config --cflags --libs orvan-kernel)"
  # shellcheck disable=SC2086 # the flags are words
  g++ -std=c++20 -o "${work}/pc-${kind}" "${consumer}/main.cpp" ${flags}
  run_consumer "${work}/pc-${kind}" "${libdir}"
  if [ "${kind}" = shared ]; then
    # shellcheck disable=SC2086
    g++ -std=c++20 -Wl,--as-needed -o "${work}/pc-as-needed" "${consumer}/main.cpp" ${flags}
    run_consumer "${work}/pc-as-needed" "${libdir}"
    # A host that names nothing of the streams library (the consumer names
    # cl_FileStream) must still find cl_MemStream under --as-needed.
    # shellcheck disable=SC2086
    g++ -std=c++20 -Wl,--as-needed -o "${work}/pc-as-needed-probe" \
      "${root}/tests/streams/registration_probe.cpp" ${flags}
    LD_LIBRARY_PATH="${libdir}" "${work}/pc-as-needed-probe"
    step "shared: exported symbols"
    bash "${root}/scripts/check-exports.sh" "${libdir}/liborvan_kernel.so" "${libdir}/liborvan_streams.so"
  else
    # Nothing of the library may be left to load at run time.
    if readelf -d "${work}/pc-static" | grep -q 'liborvan'; then
      echo "the static consumer needs a shared orvan library"; exit 1
    fi
  fi
done

step "add_subdirectory"
cmake -S "${consumer}" -B "${work}/subdir" -G Ninja -DORVAN_KERNEL_SOURCE_DIR="${root}" >/dev/null
cmake --build "${work}/subdir" -j "${jobs}" >/dev/null
run_consumer "${work}/subdir/package_consumer" "${work}/subdir/orvan-kernel/SourceCode:${work}/subdir/orvan-kernel/streams"

step "Debian package"
(cd "${work}/build-shared" && cpack -G DEB >/dev/null)
deb="$(ls "${work}"/build-shared/orvan-kernel_*.deb)"
dpkg-deb -I "${deb}"
depends="$(dpkg-deb -f "${deb}" Depends)"
[ -n "${depends}" ] || { echo "the package declares no dependencies"; exit 1; }
# Every dependency is a package of this system (alternatives: any one of them).
IFS=',' read -ra entries <<<"${depends}"
for entry in "${entries[@]}"; do
  found=0
  IFS='|' read -ra alternatives <<<"${entry}"
  for alternative in "${alternatives[@]}"; do
    name="$(echo "${alternative}" | sed 's/(.*)//; s/ //g')"
    if dpkg-query -W -f='${Status}' "${name}" 2>/dev/null | grep -q "install ok installed"; then found=1; fi
  done
  [ "${found}" = 1 ] || { echo "dependency not installed: ${entry}"; exit 1; }
done
unpacked="${work}/deb-root"
rm -rf "${unpacked}"
dpkg-deb -x "${deb}" "${unpacked}"
for path in usr/bin/orvan-save usr/include/orvan/Kernel.h; do
  [ -e "${unpacked}/${path}" ] || { echo "the package lacks /${path}"; exit 1; }
done
debpc="$(find "${unpacked}" -name orvan-kernel.pc)"
deblib="$(cd "$(dirname "${debpc}")/.." && pwd)"
cmake -S "${consumer}" -B "${work}/find-deb" -G Ninja -DCMAKE_PREFIX_PATH="${unpacked}/usr" >/dev/null
cmake --build "${work}/find-deb" >/dev/null
run_consumer "${work}/find-deb/package_consumer" "${deblib}"
flags="$(PKG_CONFIG_PATH="$(dirname "${debpc}")" pkg-config --cflags --libs orvan-kernel)"
# shellcheck disable=SC2086
g++ -std=c++20 -o "${work}/pc-deb" "${consumer}/main.cpp" ${flags}
run_consumer "${work}/pc-deb" "${deblib}"
LD_LIBRARY_PATH="${deblib}" "${unpacked}/usr/bin/orvan-save" --help >/dev/null
echo "=== package check passed"
