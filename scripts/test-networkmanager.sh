#!/usr/bin/env bash
# Connections and DNS writing against a real NetworkManager of its own: the connections listed,
# clear and add at positions in the profile and on the device, a missing connection's error,
# apply, and one-click (`auto`) measuring loopback responders and writing its ten fastest into
# every profile. NetworkManager runs in a network and mount namespace made here, so the
# machine's own network and resolv.conf stay untouched (checked at the end).
#   bash scripts/test-networkmanager.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$(realpath "$build/bin/lumarodns-cli")
bed_program=$(realpath "$build/tests/netconfig/lumaro-dns-bed")
source scripts/lib/private-nm.sh
nm_init test-networkmanager
bed_pid=
nm_cleanup_hook() { [ -n "$bed_pid" ] && kill "$bed_pid" 2>/dev/null && wait "$bed_pid" 2>/dev/null; }

rm -f /tmp/lumaro-pwned # what the hostile name below would make if it ever ran
# Two devices with a profile each, and a third device with none.
nm_start v0:v1 w0:w1 u0:u1
# Whatever the program keeps for the user (the backup of old settings) stays in this test.
export XDG_STATE_HOME="$work/state"
# nmcli's messages in English, so the test can compare them.
export LC_ALL=C.UTF-8 LANGUAGE=

plain='Test wired'
# Blanks, quotes, ';', '$(...)', a leading '-', ':' and '\', Chinese: one argument all the way.
hostile='-x 办公室 "LAN"; $(touch /tmp/lumaro-pwned) a:b\c'
nmcli connection add type ethernet ifname v0 con-name "$plain" ipv4.method manual \
    ipv4.addresses 198.51.100.2/24 ipv4.dns 5.5.5.5 ipv6.method disabled >/dev/null
nmcli connection add type ethernet ifname w0 con-name "$hostile" ipv4.method manual \
    ipv4.addresses 198.51.101.2/24 ipv6.method disabled >/dev/null
# A profile that is active nowhere is no connection of the machine.
nmcli connection add type ethernet ifname u0 con-name "Not active" autoconnect no ipv4.method manual \
    ipv4.addresses 198.51.102.2/24 ipv6.method disabled >/dev/null
nmcli connection up id "$plain" >/dev/null
nmcli connection up id "$hostile" >/dev/null

profile_dns() { nmcli -g ipv4.dns connection show id "$1"; }
device_dns() { nmcli -g IP4.DNS device show "$1"; }
profile_auto() { nmcli -g ipv4.ignore-auto-dns connection show id "$1"; }

# --- the connections are the active test profiles: no lo, no inactive one ---
listed=$("$cli" connections) || fail "connections"
expect_eq "connections" "$(sort <<<"$listed")" "$(printf '%s\n' "$plain" "$hostile" | sort)"

# --- clear, then add at positions: the profile's list and the device's, in order ---
"$cli" dns clear -- "$plain" || fail "dns clear"
expect_eq "profile after clear" "$(profile_dns "$plain")" ""
expect_eq "automatic DNS after clear" "$(profile_auto "$plain")" "yes"
expect_eq "device after clear" "$(device_dns v0)" ""
"$cli" dns add -- "$plain" 9.9.9.9 1 || fail "dns add 1"
"$cli" dns add -- "$plain" 1.1.1.1 1 || fail "dns add 2"
"$cli" dns add -- "$plain" 5.5.5.5 2 || fail "dns add 3"
"$cli" dns add -- "$plain" 8.8.8.8 9 || fail "dns add 4"
expect_eq "profile after adds" "$(profile_dns "$plain")" "1.1.1.1,5.5.5.5,9.9.9.9,8.8.8.8"
expect_eq "device after adds" "$(device_dns v0)" "1.1.1.1 | 5.5.5.5 | 9.9.9.9 | 8.8.8.8"
if "$cli" dns add -- "$plain" 9.9.9.9 1 2>/dev/null; then fail "an address already listed was added again"; fi
expect_eq "profile after the refused add" "$(profile_dns "$plain")" "1.1.1.1,5.5.5.5,9.9.9.9,8.8.8.8"

# --- apply through the window's command templates, into the hostile name ---
"$cli" apply --connection "$hostile" 4.4.4.4 3.3.3.3 2>"$work/apply.err" || fail "apply: $(cat "$work/apply.err")"
expect_eq "hostile profile after apply" "$(profile_dns "$hostile")" "4.4.4.4,3.3.3.3"
expect_eq "hostile device after apply" "$(device_dns w0)" "4.4.4.4 | 3.3.3.3"
[ ! -e /tmp/lumaro-pwned ] || fail "a connection name was run as a command"
expect_eq "plain profile untouched by apply" "$(profile_dns "$plain")" "1.1.1.1,5.5.5.5,9.9.9.9,8.8.8.8"

# --- a missing connection: nmcli's own message reaches the user ---
missing='No such 连接'
nm_message=$(nmcli -g connection.uuid connection show id "$missing" 2>&1 || true)
[ -n "$nm_message" ] || fail "nmcli printed nothing for a missing profile"
if out=$("$cli" dns clear -- "$missing" 2>&1); then fail "clear of a missing connection reported success"; fi
grep -qF "$nm_message" <<<"$out" || fail "nmcli's message [$nm_message] not shown: [$out]"
if out=$("$cli" apply --connection "$missing" 1.1.1.1 2>&1); then fail "apply to a missing connection reported success"; fi
grep -qF "设置中遇到问题。设置停止。" <<<"$out" || fail "apply error report missing: [$out]"
grep -qF "$nm_message" <<<"$out" || fail "apply error report without nmcli's message: [$out]"

# --- one-click: measure loopback responders, write the ten fastest into every connection ---
plans=()
answering=()
for i in $(seq 1 14); do
    delay=$(( (i * 5) % 14 * 30 ))
    address=127.0.47.$i
    if [ "$i" -eq 3 ] || [ "$i" -eq 10 ]; then
        plans+=("$address:silent")
    else
        plans+=("$address:$delay")
        answering+=("$(printf '%05d %s' "$delay" "$address")")
    fi
done
printf '%s\n' "${plans[@]}" | sed 's/:.*/,测试/' >"$work/servers.txt"
"$bed_program" "$work/bed.port" "${plans[@]}" &
bed_pid=$!
for _ in $(seq 100); do
    [ -s "$work/bed.port" ] && break
    sleep 0.05
done
[ -s "$work/bed.port" ] || fail "responders did not start"
fastest=$(printf '%s\n' "${answering[@]}" | sort | head -n 10 | cut -d' ' -f2)
"$cli" auto --servers "$work/servers.txt" --port "$(cat "$work/bed.port")" --count 2 --timeout 800 \
    >"$work/auto.out" 2>"$work/auto.err" || fail "auto: $(cat "$work/auto.err")"
grep -qF "自动设置完成。" "$work/auto.err" || fail "auto's completion message missing: $(cat "$work/auto.err")"
expect_eq "auto's choice" "$(cat "$work/auto.out")" "$fastest"
want_profile=$(paste -sd, <<<"$fastest")
want_device=$(sed -z 's/\n$//; s/\n/ | /g' <<<"$fastest")
for pair in "v0:$plain" "w0:$hostile"; do
    device=${pair%%:*}
    name=${pair#*:}
    expect_eq "profile [$name] after auto" "$(profile_dns "$name")" "$want_profile"
    expect_eq "device $device after auto" "$(device_dns "$device")" "$want_device"
done
expect_eq "inactive profile untouched" "$(profile_dns "Not active")" ""
expect_eq "first server in the private resolv.conf" "$(grep -m1 '^nameserver' "$work/upper/resolv.conf")" \
    "nameserver $(head -n1 <<<"$fastest")"

# --- the machine's own settings are as they were ---
nm_check_host

echo "$nm_me: passed"
