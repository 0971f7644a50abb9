#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, skipping what is
# already there. Runs apt-get as root, or through sudo for other users.
set -euo pipefail

# graphviz: the save inspector's tests draw its DOT output with dot;
# gcc-multilib, g++-multilib and lib32z1-dev: the 32-bit (-m32) build; valgrind:
# the memcheck run; clang also brings libFuzzer for the fuzz build.
# clang-tidy: scripts/check-tidy.sh. dpkg-dev: cpack's DEB generator finds the
# package's run-time dependencies with dpkg-shlibdeps (scripts/check-package.sh).
# time: /usr/bin/time, which measures each job of scripts/run-tests.sh.
packages=(cmake ninja-build g++ clang zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev locales
  clang-format libcereal-dev libboost-serialization-dev pkg-config libdw-dev lldb-14 python3-lldb-14
  graphviz libdeflate-dev time gcc-multilib g++-multilib lib32z1-dev valgrind clang-tidy dpkg-dev)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The string tests run under a locale whose decimal point is a comma, to show
# that the library's text and number routines never depend on the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "Generating the de_DE.UTF-8 locale"
  as_root sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen >/dev/null
fi
