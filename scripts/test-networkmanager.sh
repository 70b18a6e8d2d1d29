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
me=test-networkmanager

if [ "$(id -u)" -ne 0 ]; then
    echo "$me: skipped (needs root for a private NetworkManager)"
    exit 0
fi
for tool in nmcli NetworkManager dbus-daemon nm-online ip unshare sha256sum; do
    command -v "$tool" >/dev/null || { echo "$me: $tool missing (scripts/setup.sh --test installs it)" >&2; exit 1; }
done
cli=$(realpath "$build/src/lumarodns-cli")
bed_program=$(realpath "$build/tests/netconfig/lumaro-dns-bed")

rm -f /tmp/lumaro-pwned # what the hostile name below would make if it ever ran
work=$(mktemp -d /tmp/lumaro-nm.XXXXXX)
ns=lumaro-nm-$$
inner_pid=
bed_pid=
host_resolv_before=$(sha256sum /etc/resolv.conf 2>/dev/null || echo none)
host_links_before=$(ip -o link show | cut -d: -f2 | sort)
cleanup() {
    set +e
    [ -n "$bed_pid" ] && kill "$bed_pid" 2>/dev/null && wait "$bed_pid" 2>/dev/null
    for f in nm.pid dbus.pid; do
        [ -s "$work/$f" ] && kill "$(cat "$work/$f")" 2>/dev/null
    done
    [ -n "$inner_pid" ] && wait "$inner_pid" 2>/dev/null
    if ip netns list | grep -qw "$ns"; then
        ip netns pids "$ns" | xargs -r kill 2>/dev/null
        ip netns del "$ns"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "$me: FAILED: $*" >&2
    exit 1
}
expect_eq() { # what got wanted
    [ "$2" = "$3" ] || fail "$1: got [$2], wanted [$3]"
}

# --- a private NetworkManager (testing-networkmanager notes) ---
# Two devices with a profile each, and a third device with none.
ip netns add "$ns"
ip -n "$ns" link set lo up
for pair in "v0 v1" "w0 w1" "u0 u1"; do
    set -- $pair
    ip -n "$ns" link add "$1" type veth peer name "$2"
    ip -n "$ns" link set "$1" up
    ip -n "$ns" link set "$2" up
done
mkdir -p "$work/nm-etc/system-connections" "$work/upper" "$work/owork" "$work/state"
chmod 700 "$work/nm-etc/system-connections"
cat >"$work/nm-etc/NetworkManager.conf" <<'EOF'
[main]
plugins=keyfile
dns=default
rc-manager=file
no-auto-default=*
[keyfile]
unmanaged-devices=interface-name:v1;interface-name:w1;interface-name:u1
[connectivity]
enabled=false
EOF
ip netns exec "$ns" unshare -m --propagation private bash -c '
    set -e
    work=$1
    mount -t tmpfs tmpfs /run
    mkdir -p /run/dbus /run/NetworkManager
    mount -t tmpfs tmpfs /var/lib/NetworkManager
    mount -o remount,bind,ro /sys
    mount -t overlay overlay -o lowerdir=/etc,upperdir=$work/upper,workdir=$work/owork /etc
    rm -f /etc/resolv.conf
    : >/etc/resolv.conf
    mount --bind "$work/nm-etc" /etc/NetworkManager
    dbus-daemon --system --fork --print-pid >"$work/dbus.pid"
    NetworkManager --no-daemon >"$work/nm.log" 2>&1 &
    echo $! >"$work/nm.pid"
    wait
' _ "$work" &
inner_pid=$!
for _ in $(seq 100); do
    [ -s "$work/nm.pid" ] && [ -S "/proc/$(cat "$work/nm.pid")/root/run/dbus/system_bus_socket" ] && break
    sleep 0.1
done
[ -s "$work/nm.pid" ] || fail "NetworkManager did not start"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=/proc/$(cat "$work/nm.pid")/root/run/dbus/system_bus_socket"
nm-online -s -q -t 30 || fail "NetworkManager not ready: $(cat "$work/nm.log")"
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
specs=()
answering=()
for i in $(seq 1 14); do
    delay=$(( (i * 5) % 14 * 30 ))
    address=127.0.47.$i
    if [ "$i" -eq 3 ] || [ "$i" -eq 10 ]; then
        specs+=("$address:silent")
    else
        specs+=("$address:$delay")
        answering+=("$(printf '%05d %s' "$delay" "$address")")
    fi
done
printf '%s\n' "${specs[@]}" | sed 's/:.*/,测试/' >"$work/servers.txt"
"$bed_program" "$work/bed.port" "${specs[@]}" &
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
expect_eq "host resolv.conf" "$(sha256sum /etc/resolv.conf 2>/dev/null || echo none)" "$host_resolv_before"
expect_eq "host links" "$(ip -o link show | cut -d: -f2 | sort)" "$host_links_before"

echo "$me: passed"
