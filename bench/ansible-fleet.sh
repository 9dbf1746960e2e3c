#!/bin/sh
# The collection over a fleet: the README's playbook (Home, Office and Travel on every host; here every host is
# on the office subnet, so each switches to Office with a 60-second try that the task confirms) on 50 local
# hosts with forks 10, against a playbook that runs only `true` as often on each host, in the same run, so that
# the collection's own cost per host shows beside Ansible's.
#
#     BUILD=build/release sh bench/ansible-fleet.sh [HOSTS] [FORKS] [ROUNDS]
#
# Each host is a local connection with a root of its own (a copy of the test machine's registry). Each round
# makes the roots afresh and times the yardstick, the first run (every location made, the switch tried and
# confirmed) and the second run (nothing changes); prints each time per host, then the medians over the rounds.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build/release}
netprefs=$(cd "$build" && pwd)/netprefs
hosts=${1:-50}
forks=${2:-10}
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ansible-galaxy collection build "$src/ansible" --output-path "$work" >/dev/null
ANSIBLE_COLLECTIONS_PATH="$work/collections" \
  ansible-galaxy collection install -p "$work/collections" "$work"/netprefs-netprefs-*.tar.gz >/dev/null
fresh_roots() {
  rm -rf "$work/roots"
  i=1
  while [ "$i" -le "$hosts" ]; do
    mkdir -p "$work/roots/h$i" && cp -r "$src/tests/cli/fixtures/machine/." "$work/roots/h$i"
    i=$((i + 1))
  done
}
{
  echo "[fleet]"
  i=1
  while [ "$i" -le "$hosts" ]; do
    echo "h$i netprefs_root=$work/roots/h$i office_address=10.20.0.$((i % 250 + 2))"
    i=$((i + 1))
  done
  echo "[fleet:vars]"
  echo "ansible_connection=local"
  echo "ansible_python_interpreter=/usr/bin/python3"
  echo "netprefs=$netprefs"
  echo "vault_mobile_password=fleet-secret"
} >"$work/hosts"

cat >"$work/fleet.yml" <<'EOF'
- name: Network locations of the laptops
  hosts: fleet
  gather_facts: false
  module_defaults:
    group/netprefs.netprefs.all: {netprefs_path: "{{ netprefs }}", root: "{{ netprefs_root }}"}
  tasks:
    - netprefs.netprefs.location:
        name: Home
        services: [{name: Built-in Ethernet, port: en0, entities: {IPv4: {ConfigMethod: DHCP}}}]
    - netprefs.netprefs.location:
        name: Office
        services:
          - name: Built-in Ethernet
            port: en0
            entities:
              IPv4: {ConfigMethod: Manual, Addresses: "{{ office_address }}", SubnetMasks: 255.255.255.0, Router: 10.20.0.1}
              DNS: {ServerAddresses: [10.20.0.53], SearchDomains: [office.example]}
        order: [Built-in Ethernet]
    - netprefs.netprefs.location:
        name: Travel
        services:
          - name: ZALTOR Mobile
            port: ZALTORMobile-Modem
            entities: {PPP: {AuthName: mobile, CommRemoteAddress: "*99#", CommRedialCount: 3}}
            password: "{{ vault_mobile_password }}"
    - netprefs.netprefs.location: {name: Office, state: current, try_seconds: 60}
EOF
cat >"$work/true.yml" <<'EOF'
- hosts: fleet
  gather_facts: false
  tasks:
    - ansible.builtin.command: "true"
    - ansible.builtin.command: "true"
    - ansible.builtin.command: "true"
    - ansible.builtin.command: "true"
EOF

export ANSIBLE_COLLECTIONS_PATH="$work/collections" ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_REMOTE_TEMP="$work/tmp"
export ANSIBLE_HOME="$work/home" ANSIBLE_RETRY_FILES_ENABLED=false TMPDIR="$work/tmp"
mkdir -p "$work/tmp"
timed() {  # name playbook: prints the time per host and adds it to the results
  start=$(date +%s.%N)
  ansible-playbook -i "$work/hosts" --forks "$forks" "$2" >"$work/run.log" 2>&1 || { cat "$work/run.log"; exit 1; }
  end=$(date +%s.%N)
  changed=$(grep -A"$hosts" "PLAY RECAP" "$work/run.log" | awk '/changed=/ { split($4, c, "="); sum += c[2] } END { print sum + 0 }')
  awk -v name="$1" -v s="$start" -v e="$end" -v n="$hosts" -v c="$changed" \
    'BEGIN { t = e - s; printf "  %-34s %7.2f s  %6.1f ms/host  (%d tasks changed)\n", name, t, 1000 * t / n, c }'
  awk -v name="$1" -v s="$start" -v e="$end" -v n="$hosts" 'BEGIN { printf "%s\t%.1f\n", name, 1000 * (e - s) / n }' \
    >>"$work/results"
}
echo "$hosts hosts, forks $forks, 4 tasks each, $rounds rounds"
r=1
while [ "$r" -le "$rounds" ]; do
  echo "round $r"
  fresh_roots
  timed "true x4 (yardstick)" "$work/true.yml"
  timed "locations, first run" "$work/fleet.yml"
  timed "locations, second run (unchanged)" "$work/fleet.yml"
  r=$((r + 1))
done
echo "medians over $rounds rounds, ms per host:"
for name in "true x4 (yardstick)" "locations, first run" "locations, second run (unchanged)"; do
  awk -F'\t' -v name="$name" '$1 == name { print $2 }' "$work/results" | sort -n |
    awk -v name="$name" '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                          printf "  %-34s %6.1f\n", name, m }'
done
