#!/usr/bin/env bash
# Installs the Debian packages a profile needs, when any is missing, and says
# which: run (build the programs and libraries: scripts/run), package (also
# make the Debian packages: scripts/package) or test (also build and run every
# test, benchmark and fuzz harness: scripts/test; the default).
# As root apt-get runs as it is; otherwise through sudo.
# Its words go to standard error: standard output is the caller's.
set -euo pipefail

profile=${1:-test}
build=(g++ cmake ninja-build pkg-config libicu-dev libpugixml-dev libcli11-dev nlohmann-json3-dev libsystemd-dev nettle-dev)
packaging=(dpkg-dev debhelper)
# gtest and benchmark for the test programs; python3 for the include check and
# the plist tests; clang for the fuzz harnesses; ppp, systemd, dbus and
# iproute2 for the dialling and apply tests; network-manager (and
# dnsmasq-base, its DHCP helper) for the NetworkManager apply tests, which
# run it in a namespace of their own; wpasupplicant for the Wi-Fi tests,
# which run it on a veth device in a namespace of their own; ansible-core for
# the collection; lintian for the package test.
testing=(libgtest-dev libgmock-dev googletest libbenchmark-dev python3 clang libclang-rt-14-dev ppp ansible-core
         systemd dbus iproute2 network-manager dnsmasq-base wpasupplicant lintian)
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
  # Engines installed for the tests are never started nor enabled on this
  # machine: a policy-rc.d that refuses every start while apt-get runs. One
  # already there, which may allow starts, is set aside and put back after.
  policy=/usr/sbin/policy-rc.d
  aside=$policy.netprefs-aside
  # a run cut off before it put the machine's back: that one is the machine's
  if [ -e "$aside" ]; then "${sudo[@]}" mv -f "$aside" "$policy"; fi
  if [ -e "$policy" ]; then
    "${sudo[@]}" mv "$policy" "$aside"
    trap '"${sudo[@]}" mv -f "$aside" "$policy"' EXIT
  else
    trap '"${sudo[@]}" rm -f "$policy"' EXIT
  fi
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  # ... nor left enabled for the next boot, when this run installed it
  if [[ " ${missing[*]} " == *" network-manager "* ]] && command -v systemctl >/dev/null; then
    "${sudo[@]}" systemctl disable NetworkManager.service NetworkManager-wait-online.service \
      NetworkManager-dispatcher.service >/dev/null 2>&1 || true
  fi
  if [[ " ${missing[*]} " == *" wpasupplicant "* ]] && command -v systemctl >/dev/null; then
    "${sudo[@]}" systemctl disable wpa_supplicant.service >/dev/null 2>&1 || true
  fi
  echo "netprefs: installed ${missing[*]}"
} >&2
