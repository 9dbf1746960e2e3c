#!/bin/sh
# The collection over a fleet: the same playbook (Home, Office and Travel on every host, Office current) on
# 50 local hosts with forks 10, against a playbook that runs only `true` on each host, in the same run, so that
# the collection's own cost per host shows beside Ansible's.
#
#     BUILD=build/release sh bench/ansible-fleet.sh [HOSTS] [FORKS]
#
# Each host is a local connection with a root of its own (a copy of the test machine's registry). Prints the
# wall time of each playbook's first run (every location made), second run (nothing changes) and the
# yardstick, and their time per host.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build/release}
netprefs=$(cd "$build" && pwd)/netprefs
hosts=${1:-50}
forks=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ansible-galaxy collection build "$src/ansible" --output-path "$work" >/dev/null
ANSIBLE_COLLECTIONS_PATH="$work/collections" \
  ansible-galaxy collection install -p "$work/collections" "$work"/netprefs-netprefs-*.tar.gz >/dev/null
{
  echo "[fleet]"
  i=1
  while [ "$i" -le "$hosts" ]; do
    mkdir -p "$work/roots/h$i" && cp -r "$src/tests/cli/fixtures/machine/." "$work/roots/h$i"
    echo "h$i netprefs_root=$work/roots/h$i"
    i=$((i + 1))
  done
  echo "[fleet:vars]"
  echo "ansible_connection=local"
  echo "ansible_python_interpreter=/usr/bin/python3"
  echo "netprefs=$netprefs"
} >"$work/hosts"

cat >"$work/fleet.yml" <<'EOF'
- hosts: fleet
  gather_facts: false
  module_defaults:
    group/netprefs.netprefs.all: {netprefs_path: "{{ netprefs }}", root: "{{ netprefs_root }}"}
  tasks:
    - netprefs.netprefs.location:
        name: Home
        services: [{name: Built-in Ethernet, entities: {IPv4: {ConfigMethod: DHCP}}}]
    - netprefs.netprefs.location:
        name: Travel
        services: [{name: ZALTOR Mobile, port: ZALTORMobile-Modem, entities: {PPP: {AuthName: mobile, CommRemoteAddress: "*99#"}}}]
    - netprefs.netprefs.location:
        name: Office
        state: current
        services:
          - name: Built-in Ethernet
            entities: {IPv4: {ConfigMethod: Manual, Addresses: 10.20.0.15, SubnetMasks: 255.255.255.0, Router: 10.20.0.1}}
EOF
cat >"$work/true.yml" <<'EOF'
- hosts: fleet
  gather_facts: false
  tasks:
    - ansible.builtin.command: "true"
    - ansible.builtin.command: "true"
    - ansible.builtin.command: "true"
EOF

export ANSIBLE_COLLECTIONS_PATH="$work/collections" ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_REMOTE_TEMP="$work/tmp"
export ANSIBLE_HOME="$work/home" ANSIBLE_RETRY_FILES_ENABLED=false
timed() {  # name playbook: prints name, seconds, seconds per host
  start=$(date +%s.%N)
  ansible-playbook -i "$work/hosts" --forks "$forks" "$2" >"$work/run.log" 2>&1 || { cat "$work/run.log"; exit 1; }
  end=$(date +%s.%N)
  awk -v name="$1" -v s="$start" -v e="$end" -v n="$hosts" \
    'BEGIN { t = e - s; printf "%-36s %7.2f s  %6.1f ms/host\n", name, t, 1000 * t / n }'
  grep -A"$hosts" "PLAY RECAP" "$work/run.log" | awk '/changed=/ { split($4, c, "="); sum += c[2] } END { print "  changed tasks: " sum }'
}
echo "$hosts hosts, forks $forks, 3 tasks each"
timed "true x3 (yardstick)" "$work/true.yml"
timed "locations, first run" "$work/fleet.yml"
timed "locations, second run (unchanged)" "$work/fleet.yml"
timed "true x3 (yardstick, again)" "$work/true.yml"
