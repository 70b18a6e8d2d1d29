#!/usr/bin/env bash
# The backup of DNS settings against a real NetworkManager of its own: clearing and writing keep
# the profile's settings from before, a second run keeps the first backup, restoring puts back
# exactly what was there and applies it to the device; an inactive namesake is never touched, a
# file an editor saved reads the same, an entry whose profile is gone is said to be and forgotten. NetworkManager runs in a network and mount
# namespace made here, so the machine's own network and resolv.conf stay untouched.
#   bash scripts/test-backup.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$(realpath "$build/bin/lumarodns-cli")
source scripts/lib/private-nm.sh
nm_init test-backup dnsmasq dig
dnsmasq_pid=
nm_cleanup_hook() { [ -n "$dnsmasq_pid" ] && kill "$dnsmasq_pid" 2>/dev/null && wait "$dnsmasq_pid" 2>/dev/null; }
nm_start v0:v1

# The backup goes to a state folder of this test, never root's own; so does the INI file.
export XDG_STATE_HOME="$work/state"
export LUMARO_CONFIG="$work/lumarodns.ini"
backup="$XDG_STATE_HOME/lumarodns/dns-backup"

# A name with blanks, quotes, '=', brackets and Chinese; DNS 5.5.5.5 with DHCP's servers on.
name='办公室 "LAN" = [1]'
nmcli connection add type ethernet ifname v0 con-name "$name" ipv4.method manual \
    ipv4.addresses 198.51.100.2/24 ipv4.dns 5.5.5.5 ipv4.ignore-auto-dns no ipv6.method disabled >/dev/null
# A second, inactive profile of the same name with settings of its own: never touched.
nmcli connection add type ethernet ifname v0 con-name "$name" autoconnect no ipv4.method manual \
    ipv4.addresses 198.51.100.3/24 ipv4.dns 7.7.7.7,7.7.4.4 ipv4.ignore-auto-dns yes ipv6.method disabled >/dev/null
active_uuid=$(nmcli -g connection.uuid connection show id "$name" | grep . | head -n1)
nmcli connection up uuid "$active_uuid" >/dev/null
# With several matches nmcli puts an empty line between their values.
mapfile -t uuids < <(nmcli -g connection.uuid connection show id "$name" | grep .)
[ ${#uuids[@]} -eq 2 ] || fail "two profiles named [$name] expected"
other_uuid=${uuids[0]}
[ "$other_uuid" = "$active_uuid" ] && other_uuid=${uuids[1]}

profile_dns() { nmcli -g ipv4.dns connection show uuid "$1"; }
profile_auto() { nmcli -g ipv4.ignore-auto-dns connection show uuid "$1"; }
device_dns() { nmcli -g IP4.DNS device show v0; }
expect_eq "device before" "$(device_dns)" "5.5.5.5"

write_ours() { # ADDRESS...: what the window's two commands do for one connection
    "$cli" dns clear -- "$name" || fail "dns clear"
    local i=1
    for a in "$@"; do
        "$cli" dns add -- "$name" "$a" "$i" || fail "dns add $a"
        i=$((i + 1))
    done
}

# --- clear and add write ours; the old settings are saved ---
write_ours 1.1.1.1 8.8.8.8
expect_eq "profile after writing" "$(profile_dns "$active_uuid")" "1.1.1.1,8.8.8.8"
expect_eq "automatic DNS after writing" "$(profile_auto "$active_uuid")" "yes"
expect_eq "device after writing" "$(device_dns)" "1.1.1.1 | 8.8.8.8"
expect_eq "inactive namesake after writing" "$(profile_dns "$other_uuid")" "7.7.7.7,7.7.4.4"
listed=$("$cli" dns backup)
expect_eq "backup listing" "$listed" "[$name] DNS服务器: 5.5.5.5; 自动获取DNS: 是"
[ "$(stat -c %a "$backup")" = 600 ] || fail "backup file mode $(stat -c %a "$backup")"
[ "$(stat -c %a "$XDG_STATE_HOME/lumarodns")" = 700 ] || fail "backup folder mode"

# --- a second run keeps the first backup ---
first=$(cat "$backup")
write_ours 9.9.9.9
expect_eq "device after the second run" "$(device_dns)" "9.9.9.9"
expect_eq "backup after the second run" "$(cat "$backup")" "$first"

# --- a damaged backup stops clearing before anything changes ---
cp "$backup" "$work/good-backup"
head -c 40 "$work/good-backup" >"$backup"
if out=$("$cli" dns clear -- "$name" 2>&1); then fail "clear went on with a damaged backup"; fi
grep -qF "$backup" <<<"$out" || fail "damage message does not name the file: $out"
expect_eq "profile untouched by the refused clear" "$(profile_dns "$active_uuid")" "9.9.9.9"
if "$cli" dns restore >/dev/null 2>&1; then fail "restore went on with a damaged backup"; fi
expect_eq "damaged backup kept as it was" "$(cat "$backup")" "$(head -c 40 "$work/good-backup")"
cp "$work/good-backup" "$backup"

# --- a file an editor saved with CRLF and blank lines reads the same ---
sed -i 's/$/\r/' "$backup"
printf '\r\n\r\n' >>"$backup"
expect_eq "listing of the edited backup" "$("$cli" dns backup)" "$listed"

# --- restore puts back exactly what was there, applied to the device ---
"$cli" dns restore || fail "dns restore"
expect_eq "profile after restore" "$(profile_dns "$active_uuid")" "5.5.5.5"
expect_eq "automatic DNS after restore" "$(profile_auto "$active_uuid")" "no"
expect_eq "device after restore" "$(device_dns)" "5.5.5.5"
expect_eq "inactive namesake after restore" "$(profile_dns "$other_uuid")" "7.7.7.7,7.7.4.4"
expect_eq "inactive namesake's automatic DNS after restore" "$(profile_auto "$other_uuid")" "yes"
[ ! -e "$backup" ] || fail "backup left after a full restore"
expect_eq "nothing left to restore" "$("$cli" dns restore)" "没有保存的DNS设置。"
expect_eq "nothing listed" "$("$cli" dns backup)" "没有保存的DNS设置。"

# --- one-click on a loopback server: the same backup, kept over a second run, restored ---
# dnsmasq answers every name on 127.0.4.1; a port some other program holds means another try.
for _ in $(seq 10); do
    port=$((20000 + RANDOM % 40000))
    dnsmasq --keep-in-foreground --conf-file=/dev/null --pid-file= --no-resolv --no-hosts \
        --bind-interfaces --listen-address=127.0.4.1 -p "$port" --address=/#/192.0.2.1 \
        --log-facility=- 2>>"$work/dnsmasq.log" &
    dnsmasq_pid=$!
    for _ in $(seq 30); do
        dig +time=1 +tries=1 -p "$port" @127.0.4.1 example.com A +short 2>/dev/null | grep -qx 192.0.2.1 && break 2
        kill -0 "$dnsmasq_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$dnsmasq_pid" 2>/dev/null; wait "$dnsmasq_pid" 2>/dev/null; dnsmasq_pid=
done
[ -n "$dnsmasq_pid" ] || fail "no loopback DNS server: $(cat "$work/dnsmasq.log")"
printf '127.0.4.1,回环\n' >"$work/servers.txt"
one_click() { "$cli" auto --servers "$work/servers.txt" --port "$port" --timeout 1000 --count 1 >"$work/auto.log" 2>&1; }
one_click || fail "one-click run: $(cat "$work/auto.log")"
expect_eq "device after one-click" "$(device_dns)" "127.0.4.1"
expect_eq "automatic DNS after one-click" "$(profile_auto "$active_uuid")" "yes"
expect_eq "backup after one-click" "$(sort <<<"$("$cli" dns backup)")" "$(sort <<<"$listed")"
first=$(cat "$backup")
one_click || fail "second one-click run"
expect_eq "backup after the second one-click" "$(cat "$backup")" "$first"
"$cli" dns restore >/dev/null 2>&1 || fail "dns restore after one-click"
expect_eq "device after restoring one-click" "$(device_dns)" "5.5.5.5"
expect_eq "automatic DNS after restoring one-click" "$(profile_auto "$active_uuid")" "no"
expect_eq "inactive namesake after one-click" "$(profile_dns "$other_uuid")" "7.7.7.7,7.7.4.4"
[ ! -e "$backup" ] || fail "backup left after restoring one-click"

# --- an entry whose profile is gone: restore says so and goes on; dns forget drops it ---
write_ours 1.1.1.1
gone=0d5e1f2a-0000-4000-8000-00000000dead
sed -i "s/^end 1\$//" "$backup"
printf '[Gone]\nuuid=%s\nipv4.dns=6.6.6.6\nipv4.ignore-auto-dns=no\nend 2\n' "$gone" >>"$backup"
out=$("$cli" dns restore 2>&1) || fail "restore with a gone profile failed: $out"
grep -qF "[Gone]这个网络连接已不存在" <<<"$out" || fail "gone profile not named: $out"
grep -qF "dns forget $gone" <<<"$out" || fail "no way out named: $out"
expect_eq "the restorable profile is restored" "$(profile_dns "$active_uuid")" "5.5.5.5"
expect_eq "device after restoring past a gone profile" "$(device_dns)" "5.5.5.5"
grep -qF "uuid=$gone" "$backup" || fail "the gone profile's entry was dropped without being asked"
"$cli" dns forget "$gone" >/dev/null || fail "dns forget"
[ ! -e "$backup" ] || fail "backup left after forgetting its last entry"

nm_check_host
echo "test-backup: passed"
