#!/usr/bin/env bash
# Installs the Debian packages a profile needs, when any is missing, and says
# which: run (build the programs and libraries: scripts/run), package (also
# make the Debian packages: scripts/package) or test (also build and run every
# test, benchmark and fuzz harness: scripts/test; the default).
# As root apt-get runs as it is; otherwise through sudo.
# Its words go to standard error: standard output is the caller's.
set -euo pipefail

profile=${1:-test}
build=(g++ cmake ninja-build pkg-config libicu-dev libpugixml-dev libcli11-dev nlohmann-json3-dev libsystemd-dev)
packaging=(dpkg-dev debhelper)
# gtest and benchmark for the test programs; python3 for the include check and
# the plist tests; clang for the fuzz harnesses; ppp, systemd, dbus and
# iproute2 for the dialling and apply tests; ansible-core for the collection;
# lintian for the package test.
testing=(libgtest-dev libgmock-dev googletest libbenchmark-dev python3 clang libclang-rt-14-dev ppp ansible-core
         systemd dbus iproute2 lintian)
case $profile in
  run) packages=("${build[@]}") ;;
  package) packages=("${build[@]}" "${packaging[@]}") ;;
  test) packages=("${build[@]}" "${packaging[@]}" "${testing[@]}") ;;
  *) echo "usage: scripts/deps.sh [run|package|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

{
  echo "netprefs: the $profile needs ${#missing[@]} Debian packages that are not installed:"
  echo "  ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    sudo=()
  elif command -v sudo >/dev/null; then
    sudo=(sudo)
    echo "netprefs: installing them with sudo (it may ask for your password)"
  else
    echo "netprefs: installing them takes root, and sudo is not installed: run this as root, or install them" >&2
    exit 1
  fi
  echo "netprefs: apt-get update"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  echo "netprefs: apt-get install ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  echo "netprefs: installed ${missing[*]}"
} >&2
