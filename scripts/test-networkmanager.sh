#!/usr/bin/env bash
# Connections and DNS writing against a real NetworkManager of its own, with the kinds of
# connections real desktops have: DHCP (IPv4 and router advertisements from dnsmasq), static
# IPv4 with static IPv6 DNS and an inactive namesake, a hostile name, IPv6 only, a bridge with a
# port, a bridge another program configured. Then: which are listed, both address families each
# into its own list on every kind of profile, repeated writes that must hold on the device,
# restore, one-click (`auto`) measuring loopback responders, writers at once, Ctrl-C of one-click
# at any step, the window's one-click, a hung and a stopped NetworkManager.
# NetworkManager runs in a network and mount namespace made here, so the machine's own network
# and resolv.conf stay untouched (checked at the end).
#   bash scripts/test-networkmanager.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$(realpath "$build/bin/lumarodns-cli")
bed_program=$(realpath "$build/tests/netconfig/lumaro-dns-bed")
window_program=$build/tests/netconfig/lumaro-oneclick-window
source scripts/lib/private-nm.sh
nm_init test-networkmanager dnsmasq setsid
bed_pid=
current_bed_pid=
nm_cleanup_hook() {
    [ -s "$work/nm.pid" ] && kill -CONT "$(cat "$work/nm.pid")" 2>/dev/null
    [ -n "$bed_pid" ] && kill "$bed_pid" 2>/dev/null && wait "$bed_pid" 2>/dev/null
    [ -n "$current_bed_pid" ] && kill "$current_bed_pid" 2>/dev/null && wait "$current_bed_pid" 2>/dev/null
}
started=$(date +%s)

rm -f /tmp/lumaro-pwned # what the hostile name below would make if it ever ran
nm_start v0:v1 w0:w1 x0:x1 u0:u1 p0:p1
nm_dhcp v1
# Whatever the program keeps for the user (the backup of old settings) stays in this test.
export XDG_STATE_HOME="$work/state"
# nmcli's messages in English, so the test can compare them.
export LC_ALL=C.UTF-8 LANGUAGE=
# Should this machine run systemd-resolved, its cache is none of this test's business: the
# program's `resolvectl flush-caches` reaches a stand-in that records it.
mkdir -p "$work/bin"
# Asked for its servers (`dns`), it lists those of $work/resolvectl.dns, as systemd-resolved would.
printf '#!/bin/sh\nif [ "$*" = "--no-pager dns" ]; then cat "%s"; exit 0; fi\necho "$*" >>"%s"\n' \
    "$work/resolvectl.dns" "$work/resolvectl.log" >"$work/bin/resolvectl"
: >"$work/resolvectl.dns"
chmod +x "$work/bin/resolvectl"
export PATH="$work/bin:$PATH"

dhcp='Office DHCP'
wired='Test wired'
# Blanks, quotes, ';', '$(...)', a leading '-', ':' and '\', Chinese: one argument all the way.
hostile='-x 办公室 "LAN"; $(touch /tmp/lumaro-pwned) a:b\c'
v6only='IPv6 only'
add() { nmcli connection add "$@" >/dev/null 2>&1 || fail "nmcli connection add $*"; }
add type ethernet ifname v0 con-name "$dhcp" ipv4.method auto ipv6.method auto
add type ethernet ifname w0 con-name "$wired" ipv4.method manual ipv4.addresses 198.51.100.2/24 ipv4.dns 5.5.5.5 \
    ipv6.method manual ipv6.addresses 2001:db8::2/64 ipv6.dns 2001:db8::53
# A namesake that is active nowhere: never touched.
add type ethernet ifname w0 con-name "$wired" autoconnect no ipv4.method manual ipv4.addresses 198.51.100.3/24 \
    ipv4.dns 7.7.7.7 ipv6.method disabled
add type ethernet ifname x0 con-name "$hostile" ipv4.method manual ipv4.addresses 198.51.101.2/24 ipv6.method disabled
add type ethernet ifname u0 con-name "$v6only" ipv4.method disabled ipv6.method manual ipv6.addresses 2001:db8:1::2/64 \
    ipv6.dns 2001:db8:1::53
add type bridge ifname br0 con-name Bridge ipv4.method manual ipv4.addresses 198.51.105.1/24 ipv6.method disabled \
    bridge.stp no
add type bridge-slave ifname p0 master br0 con-name 'Bridge port'
# A bridge another program made and addressed: NetworkManager shows it "connected (externally)".
ip -n "$ns" link add xbr0 type bridge
ip -n "$ns" addr add 10.99.0.1/24 dev xbr0
ip -n "$ns" link set xbr0 up
wired_uuid=$(nmcli -g connection.uuid,connection.autoconnect connection show id "$wired" | paste - - - | awk '$2=="yes"{print $1}' | head -n1)
namesake_uuid=$(nmcli -g connection.uuid connection show id "$wired" | grep . | grep -vx "$wired_uuid")
for c in "$dhcp" "$hostile" "$v6only" Bridge 'Bridge port'; do nmcli connection up id "$c" >/dev/null; done
nmcli connection up uuid "$wired_uuid" >/dev/null

profile_dns() { nmcli -g ipv4.dns connection show uuid "$(nmcli -g connection.uuid connection show --active id "$1" | head -n1)"; }
device_dns() { nmcli -e no -g IP4.DNS device show "$1"; }
device_dns6() { nmcli -e no -g IP6.DNS device show "$1"; }
joined() { local IFS=,; echo "$*"; }
shown() { local out= a; for a in "$@"; do out+=${out:+ | }$a; done; echo "$out"; }
resolv_servers() { grep '^nameserver' "$work/upper/resolv.conf" | cut -d' ' -f2 | paste -sd' '; }
# Waits (up to 10 s) until the device shows what is wanted; DHCP and router advertisements
# take a moment after activation.
wait_for() { # what command want
    local i got
    for i in $(seq 100); do
        got=$($2)
        [ "$got" = "$3" ] && return 0
        sleep 0.1
    done
    fail "$1: got [$got], wanted [$3]"
}
wait_for "DHCP's IPv4 DNS at the start" "device_dns v0" 192.0.2.53
wait_for "router advertisement's IPv6 DNS at the start" "device_dns6 v0" fd77::53
external_before=$(ip -n "$ns" -o addr show dev xbr0 | grep -o 'inet [0-9./]*')
files_before=$(ls "$work/nm-etc/system-connections" | sort)
port_before=$(nmcli -g connection.master,ipv4.method connection show id 'Bridge port')

# --- which connections: one table of the kinds above ---
# kind | name | listed
kinds=(
    "DHCP|$dhcp|yes"
    "static IPv4 with static IPv6 DNS (and an inactive namesake)|$wired|yes"
    "hostile name|$hostile|yes"
    "IPv6 only|$v6only|yes"
    "bridge with an address|Bridge|yes"
    "bridge port|Bridge port|no"
    "bridge another program made|xbr0|no"
    "loopback|lo|no"
)
listed=$("$cli" connections) || fail "connections"
want_listed=
for k in "${kinds[@]}"; do
    IFS='|' read -r kind name is <<<"$k"
    [ "$is" = yes ] && want_listed+=$name$'\n'
    if grep -qxF -- "$name" <<<"$listed"; then
        [ "$is" = yes ] || fail "$kind [$name] listed"
    else
        [ "$is" = no ] || fail "$kind [$name] not listed: [$listed]"
    fi
done
expect_eq "connections, each once" "$(sort <<<"$listed")" "$(sort <<<"${want_listed%$'\n'}")"

# --- both families: each into its own list, in order, on every kind of profile; then back ---
# The DHCP profile with router advertisements, where every command waits for the lease to settle,
# takes both families in the window's one-click below.
both=(10.1.0.1 fd00::a 10.1.0.2 fd00::b)
# kind | name | device | in effect before: IPv4, IPv6 | written: IPv4, IPv6 (joined by ',')
families=(
    "dual-stack static|$wired|w0|5.5.5.5|2001:db8::53|10.1.0.1,10.1.0.2|fd00::a,fd00::b"
    "IPv4 only|$hostile|x0|||10.1.0.1,10.1.0.2|"
    "IPv6 only|$v6only|u0||2001:db8:1::53||fd00::a,fd00::b"
)
for f in "${families[@]}"; do
    IFS='|' read -r kind name dev before4 before6 want4 want6 <<<"$f"
    "$cli" apply --connection "$name" "${both[@]}" >/dev/null 2>"$work/both.err" ||
        fail "apply of both families to the $kind profile: $(cat "$work/both.err")"
    expect_eq "$kind device's IPv4 DNS after apply" "$(device_dns $dev)" "$(shown ${want4//,/ })"
    expect_eq "$kind device's IPv6 DNS after apply" "$(device_dns6 $dev)" "$(shown ${want6//,/ })"
    in_effect=$want4${want4:+${want6:+,}}$want6
    grep -qxF "[$name]现在使用的DNS服务器: ${in_effect//,/, }" "$work/both.err" ||
        fail "apply to the $kind profile did not say what is in effect: $(cat "$work/both.err")"
    "$cli" dns restore -- "$name" 2>"$work/both.err" || fail "restore of the $kind profile: $(cat "$work/both.err")"
    wait_for "$kind device's IPv4 DNS after restore" "device_dns $dev" "$before4"
    wait_for "$kind device's IPv6 DNS after restore" "device_dns6 $dev" "$before6"
done
# The IPv6-only profile takes no IPv4 server, and says why.
if out=$("$cli" dns add -- "$v6only" 10.1.0.1 1 2>&1); then fail "an IPv4 server added to the IPv6-only profile"; fi
grep -qF "没有启用IPv4" <<<"$out" || fail "IPv6-only refusal without its reason: [$out]"
expect_eq "IPv6-only profile after the refusal" "$(nmcli -e no -g ipv6.dns,ipv4.dns connection show id "$v6only" | paste -sd' ')" "2001:db8:1::53 "

# --- ten applies in a row on the DHCP profile: the device shows each list, in order ---
runs=0
apply_start=$(date +%s%N)
for run in $(seq 1 ${LUMARO_RUNS:-10}); do
    list=(10.0.$run.1 10.0.$run.2 9.9.9.$run)
    "$cli" apply --connection "$dhcp" "${list[@]}" >/dev/null 2>"$work/apply.err" || fail "apply run $run: $(cat "$work/apply.err")"
    expect_eq "DHCP device after apply run $run" "$(device_dns v0)" "$(shown "${list[@]}")"
    expect_eq "DHCP device's IPv6 DNS after apply run $run" "$(device_dns6 v0)" ""
    # The other connections' servers follow, as NetworkManager orders them by device.
    expect_eq "resolv.conf after apply run $run" "$(resolv_servers | cut -d' ' -f1-3)" "${list[*]}"
    runs=$((runs + 1))
done
apply_ms=$(( ($(date +%s%N) - apply_start) / 1000000 ))
expect_eq "DHCP profile after the applies" "$(profile_dns "$dhcp")" "$(joined "${list[@]}")"
"$cli" dns restore -- "$dhcp" 2>"$work/restore.err" || fail "restore of the DHCP profile: $(cat "$work/restore.err")"
expect_eq "DHCP device after restore" "$(device_dns v0)" 192.0.2.53
wait_for "router advertisement's IPv6 DNS after restore" "device_dns6 v0" fd77::53

# --- static IPv4 and IPv6: our servers only, then back; the namesake untouched ---
"$cli" apply --connection "$wired" 4.4.4.4 3.3.3.3 >/dev/null 2>&1 || fail "apply to [$wired]"
expect_eq "wired device after apply" "$(device_dns w0)" "4.4.4.4 | 3.3.3.3"
expect_eq "wired device's IPv6 DNS after apply" "$(device_dns6 w0)" ""
expect_eq "inactive namesake after apply" "$(nmcli -g ipv4.dns connection show uuid "$namesake_uuid")" 7.7.7.7
"$cli" dns restore -- "$wired" 2>/dev/null || fail "restore of [$wired]"
expect_eq "wired device after restore" "$(device_dns w0)" 5.5.5.5
expect_eq "wired device's IPv6 DNS after restore" "$(device_dns6 w0)" 2001:db8::53

# --- an encrypted endpoint: this NetworkManager runs without systemd-resolved, so it is refused
# with the reason before anything changes ---
profile_before=$(nmcli -e no -g ipv4.dns,ipv4.ignore-auto-dns,connection.dns-over-tls connection show uuid "$wired_uuid")
for target in 223.5.5.5#tls://dns.alidns.com tls://localhost; do
    if out=$("$cli" apply --connection "$wired" 4.4.4.4 "$target" 2>&1); then fail "apply $target without systemd-resolved reported success"; fi
    grep -qF "加密DNS需要systemd-resolved" <<<"$out" || fail "apply $target: no reason given: [$out]"
    grep -qF "此次没有进行任何设置。" <<<"$out" || fail "apply $target: not told that nothing changed: [$out]"
done
expect_eq "wired profile after the refused encrypted apply" \
    "$(nmcli -e no -g ipv4.dns,ipv4.ignore-auto-dns,connection.dns-over-tls connection show uuid "$wired_uuid")" "$profile_before"
expect_eq "wired device after the refused encrypted apply" "$(device_dns w0)" 5.5.5.5

# --- positions and refusals on the hostile name ---
"$cli" dns clear -- "$hostile" || fail "dns clear"
for a in "9.9.9.9 1" "1.1.1.1 1" "5.5.5.5 2" "8.8.8.8 9"; do
    "$cli" dns add -- "$hostile" $a || fail "dns add $a"
done
expect_eq "device after adds at positions" "$(device_dns x0)" "1.1.1.1 | 5.5.5.5 | 9.9.9.9 | 8.8.8.8"
[ ! -e /tmp/lumaro-pwned ] || fail "a connection name was run as a command"
if "$cli" dns add -- "$hostile" 9.9.9.9 1 2>/dev/null; then fail "an address already listed was added again"; fi
for bad in 0.0.0.0 255.255.255.255 224.0.0.251 240.1.2.3 0.1.2.3; do
    set +e
    "$cli" dns add -- "$hostile" "$bad" 1 2>/dev/null
    code=$?
    "$cli" apply --connection "$hostile" 1.2.3.4 "$bad" 2>/dev/null
    code2=$?
    set -e
    expect_eq "dns add $bad" "$code" 2
    expect_eq "apply $bad" "$code2" 2
done
expect_eq "device after the refused adds" "$(device_dns x0)" "1.1.1.1 | 5.5.5.5 | 9.9.9.9 | 8.8.8.8"
missing='No such 连接'
if out=$("$cli" apply --connection "$missing" 1.1.1.1 2>&1); then fail "apply to a missing connection reported success"; fi
grep -qF "设置中遇到问题。设置停止。" <<<"$out" || fail "apply error report missing: [$out]"
grep -qF "[$missing]" <<<"$out" || fail "apply error report does not name the connection: [$out]"

# --- writers at once: eight adds at position 1 keep all eight ---
"$cli" dns clear -- "$wired" || fail "clear before the concurrent adds"
pids=()
for i in $(seq 1 8); do
    "$cli" dns add -- "$wired" "10.8.0.$i" 1 2>>"$work/adds.err" &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || fail "a concurrent add failed: $(cat "$work/adds.err")"; done
got=$(profile_dns "$wired" | tr , '\n' | sort | paste -sd,)
expect_eq "eight concurrent adds" "$got" "$(printf '10.8.0.%s\n' 1 2 3 4 5 6 7 8 | sort | paste -sd,)"
expect_eq "device after the concurrent adds" "$(device_dns w0 | tr -d ' ' | tr '|' ',')" "$(profile_dns "$wired")"

# --- one-click: loopback responders, the ten fastest into every connection ---
plans=()
answering=()
for i in $(seq 1 14); do
    delay=$(( (i * 5) % 14 * 30 ))
    if [ "$i" -eq 3 ] || [ "$i" -eq 10 ]; then
        plans+=("127.0.47.$i:silent")
    else
        plans+=("127.0.47.$i:$delay")
        answering+=("$(printf '%05d %s' "$delay" "127.0.47.$i")")
    fi
done
for i in $(seq 1 6); do plans+=("127.0.48.$i:$((i * 20))"); done
printf '%s\n' "${plans[@]:0:14}" | sed 's/:.*/,测试/' >"$work/servers.txt"
printf '%s\n' "${plans[@]:14}" | sed 's/:.*/,测试/' >"$work/servers-b.txt"
# The responders, and every run that measures, live in the test's namespace: one-click also
# measures the servers the devices use now, which must not reach out of it.
ip netns exec "$ns" "$bed_program" "$work/bed.port" "${plans[@]}" &
bed_pid=$!
for _ in $(seq 100); do
    [ -s "$work/bed.port" ] && break
    sleep 0.05
done
[ -s "$work/bed.port" ] || fail "responders did not start"
port=$(cat "$work/bed.port")
auto() { ip netns exec "$ns" "$cli" auto --servers "$1" --port "$port" --count 1 --timeout 800; }
fastest=$(printf '%s\n' "${answering[@]}" | sort | head -n 10 | cut -d' ' -f2)
auto "$work/servers.txt" >"$work/auto.out" 2>"$work/auto.err" || fail "auto: $(cat "$work/auto.err")"
grep -qF "自动设置完成。" "$work/auto.err" || fail "auto's completion message missing: $(cat "$work/auto.err")"
expect_eq "auto's choice" "$(cat "$work/auto.out")" "$fastest"
want=$(shown $fastest)
# The IPv6-only profile, listed before the bridge, takes none of these IPv4 servers: it is left
# alone with a word, and the run goes on to the bridge.
for dev in v0 w0 x0 br0; do expect_eq "device $dev after auto" "$(device_dns $dev)" "$want"; done
expect_eq "IPv6-only device after auto" "$(device_dns6 u0)" 2001:db8:1::53
grep -qxF "[$v6only]没有启用IPv4, 用不了这次的DNS地址, 没有修改它。" "$work/auto.err" ||
    fail "auto did not say it left the IPv6-only profile alone: $(cat "$work/auto.err")"
grep -qxF "[Bridge]现在使用的DNS服务器: $(echo $fastest | sed 's/ /, /g')" "$work/auto.err" ||
    fail "auto did not say what is in effect on the bridge: $(cat "$work/auto.err")"
expect_eq "inactive namesake after auto" "$(nmcli -g ipv4.dns connection show uuid "$namesake_uuid")" 7.7.7.7
expect_eq "first server in the private resolv.conf" "$(resolv_servers | cut -d' ' -f1)" "$(head -n1 <<<"$fastest")"
expect_eq "external bridge's address after auto" "$(ip -n "$ns" -o addr show dev xbr0 | grep -o 'inet [0-9./]*')" "$external_before"
ip -n "$ns" link show xbr0 | grep -q 'state UP\|,UP' || fail "external bridge went down"
expect_eq "profile files after auto" "$(ls "$work/nm-etc/system-connections" | sort)" "$files_before"
expect_eq "port profile after auto" "$(nmcli -g connection.master,ipv4.method connection show id 'Bridge port')" "$port_before"

# --- two one-clicks at once: every connection ends with one run's list, whole and in order ---
fastest_b=$(printf '%s\n' "${plans[@]:14}" | cut -d: -f1)
auto "$work/servers.txt" >/dev/null 2>"$work/auto-a.err" &
a_pid=$!
auto "$work/servers-b.txt" >/dev/null 2>"$work/auto-b.err" &
b_pid=$!
wait "$a_pid" || fail "first of two one-clicks: $(cat "$work/auto-a.err")"
wait "$b_pid" || fail "second of two one-clicks: $(cat "$work/auto-b.err")"
for dev in v0 w0 x0 br0; do
    got=$(device_dns $dev)
    [ "$got" = "$want" ] || [ "$got" = "$(shown $fastest_b)" ] || fail "device $dev after two one-clicks: [$got]"
done

# --- Ctrl-C of one-click at any step: each connection as before or as written ---
"$cli" dns restore >/dev/null 2>&1 || fail "restore before the interrupted runs"
declare -A before
for dev in v0 w0 x0 br0; do before[$dev]=$(device_dns $dev); done
for delay in 0.5 1.2 2.0 3.0 4.5 6.5; do
    setsid ip netns exec "$ns" "$cli" auto --servers "$work/servers-b.txt" --port "$port" --count 1 --timeout 800 \
        >/dev/null 2>"$work/interrupted.err" &
    pid=$!
    sleep "$delay"
    kill -INT -- "-$pid" 2>/dev/null || true
    wait "$pid" || true
    for dev in v0 w0 x0 br0; do
        got=$(device_dns $dev)
        [ "$got" = "${before[$dev]}" ] || [ "$got" = "$(shown $fastest_b)" ] ||
            fail "device $dev after Ctrl-C at ${delay}s: [$got] ($(cat "$work/interrupted.err"))"
    done
    "$cli" dns restore >/dev/null 2>&1 || fail "restore after Ctrl-C at ${delay}s"
done

# --- test --current: the servers the devices use now, measured beside the list as rows marked
# current; a listed one is one row, one that two connections use is one row, and systemd-resolved's
# stub is replaced by its upstream servers of that link (resolvectl's stand-in lists them) ---
ip netns exec "$ns" "$bed_program" "$work/bed-current.port" 127.0.49.1:0 127.0.49.2:60 127.0.49.3:20 127.0.49.4:40 &
current_bed_pid=$!
for _ in $(seq 100); do
    [ -s "$work/bed-current.port" ] && break
    sleep 0.05
done
[ -s "$work/bed-current.port" ] || fail "responders for test --current did not start"
printf '127.0.49.1,测试 甲\n127.0.49.2,测试 乙\n' >"$work/servers-current.txt"
"$cli" apply --connection "$wired" 127.0.49.2 127.0.49.3 >/dev/null 2>&1 || fail "apply before test --current"
"$cli" apply --connection "$hostile" 127.0.49.3 127.0.0.53 >/dev/null 2>&1 || fail "apply of the stub before test --current"
printf 'Global:\nLink 4 (x0): 127.0.49.4 127.0.0.53\nLink 3 (w0): 127.0.49.2 127.0.49.3\n' >"$work/resolvectl.dns"
# In the test's namespace, beside the responders: the other devices' servers are measured too,
# and must not reach out of it.
ip netns exec "$ns" "$cli" test --current --json --servers "$work/servers-current.txt" --port "$(cat "$work/bed-current.port")" \
    --count 1 --timeout 800 >"$work/current.json" 2>"$work/current.err" || fail "test --current: $(cat "$work/current.err")"
kill "$current_bed_pid" && wait "$current_bed_pid" 2>/dev/null || true
server_json() { grep -o "{\"address\":\"$1\"[^}]*}" "$work/current.json" || true; }
for a in 127.0.49.1 127.0.49.2 127.0.49.3 127.0.49.4; do
    expect_eq "rows of $a in test --current" "$(server_json "$a" | wc -l)" 1
done
grep -q '"current":false' <<<"$(server_json 127.0.49.1)" || fail "a listed server not in use marked current: $(server_json 127.0.49.1)"
grep -q '"location":"测试 乙".*"current":true' <<<"$(server_json 127.0.49.2)" ||
    fail "a listed server in use is not its list row marked current: $(server_json 127.0.49.2)"
grep -q "\"location\":\"当前 (Test wired、-x 办公室 .*\"state\":\"done\".*\"current\":true" <<<"$(server_json 127.0.49.3)" ||
    fail "the server both connections use is not one measured current row: $(server_json 127.0.49.3)"
grep -q '"location":"当前 (-x 办公室 .*systemd-resolved的上游".*"state":"done".*"current":true' <<<"$(server_json 127.0.49.4)" ||
    fail "the stub's upstream is not a measured current row: $(server_json 127.0.49.4)"
[ -z "$(server_json 127.0.0.53)" ] || fail "the stub itself was measured: $(server_json 127.0.0.53)"
grep -qxF "127.0.0.53 是本机的systemd-resolved, 改测它的上游服务器。" "$work/current.err" ||
    fail "test --current did not name the stub: $(cat "$work/current.err")"
grep -qF '"fastest":["127.0.49.1","127.0.49.2"]' "$work/current.json" ||
    fail "test --current's fastest: $(grep -o '"fastest":[^]]*]' "$work/current.json")"
: >"$work/resolvectl.dns"
"$cli" dns restore >/dev/null 2>&1 || fail "restore after test --current"

# --- one-click in the window over IPv4 responders and ::1: the DHCP profile takes both families,
# the IPv6-only one only ::1, the bridge after it only the IPv4 ones ---
# The window writes every connection it lists; these three are the cases that matter. It runs in
# the test's namespace, whose loopback has ::1 whatever the machine's own has.
if [ -x "$window_program" ]; then
    others=("uuid|$wired_uuid" "id|$hostile")
    for c in "${others[@]}"; do nmcli connection down "${c%%|*}" "${c#*|}" >/dev/null; done
    in_window=$("$cli" connections)
    expect_eq "connections the window finds" "$(sort <<<"$in_window")" "$(printf '%s\n' "$dhcp" "$v6only" Bridge | sort)"
    [ "$(grep -nxF -- "$v6only" <<<"$in_window" | cut -d: -f1)" -lt "$(grep -nx Bridge <<<"$in_window" | cut -d: -f1)" ] ||
        fail "the IPv6-only profile is not listed before the bridge: [$in_window]"
    families_of() { case "$1" in "$dhcp") echo 46 ;; "$v6only") echo 6 ;; *) echo 4 ;; esac; }
    targets=$(while IFS= read -r c; do echo "$(families_of "$c") $c"; done <<<"$in_window")
    written=$(LUMARO_ONECLICK_CONNECTIONS="$targets" ip netns exec "$ns" "$window_program" 2>"$work/window.err") ||
        fail "the window's one-click: $(cat "$work/window.err")"
    written4=$(grep -v : <<<"$written")
    grep -qx ::1 <<<"$written" || fail "::1 was not among the servers the window wrote: [$written]"
    expect_eq "DHCP device after the window's one-click" "$(device_dns v0)" "$(shown $written4)"
    expect_eq "DHCP device's IPv6 DNS after the window's one-click" "$(device_dns6 v0)" ::1
    expect_eq "IPv6-only device after the window's one-click" "$(device_dns u0),$(device_dns6 u0)" ,::1
    expect_eq "bridge after the window's one-click" "$(device_dns br0)" "$(shown $written4)"
    expect_eq "resolv.conf after the window's one-click" "$(resolv_servers | cut -d' ' -f1-$(wc -w <<<"$written4"))" "$(echo $written4)"
    "$cli" dns restore >/dev/null 2>&1 || fail "restore after the window's one-click"
    expect_eq "DHCP device after restoring the window's one-click" "$(device_dns v0)" 192.0.2.53
    wait_for "router advertisement's IPv6 DNS after restoring the window's one-click" "device_dns6 v0" fd77::53
    wait_for "IPv6-only device after restoring the window's one-click" "device_dns6 u0" 2001:db8:1::53
    for c in "${others[@]}"; do nmcli connection up "${c%%|*}" "${c#*|}" >/dev/null; done
else
    echo "$nm_me: the window's one-click skipped (built without the window)"
fi

# --- NetworkManager hung: every command ends within seconds, with a message ---
"$cli" apply --connection "$hostile" 1.1.1.1 >/dev/null 2>&1 || fail "apply before the hang" # something to restore
nm_pid=$(cat "$work/nm.pid")
kill -STOP "$nm_pid"
hung_times=
# All at once, on different connections so that none waits for another's lock: each must end
# within its own time limit.
hung_cmds=("connections" "dns|clear|--|$wired" "dns|add|--|$dhcp|1.2.3.4|1" "apply|1.2.3.4" "dns|restore")
hung_pids=()
for i in "${!hung_cmds[@]}"; do
    IFS='|' read -r -a words <<<"${hung_cmds[$i]}"
    (
        t0=$(date +%s%N)
        timeout 60 "$cli" "${words[@]}" >"$work/hung.$i.out" 2>&1 && code=0 || code=$?
        echo "$code $(( ($(date +%s%N) - t0) / 1000000 ))" >"$work/hung.$i.end"
    ) &
    hung_pids+=($!)
done
for p in "${hung_pids[@]}"; do wait "$p" || true; done
for i in "${!hung_cmds[@]}"; do
    IFS='|' read -r -a words <<<"${hung_cmds[$i]}"
    cmd=${words[*]}
    read -r code ms <"$work/hung.$i.end"
    out=$(cat "$work/hung.$i.out")
    [ "$code" -ne 0 ] || { kill -CONT "$nm_pid"; fail "[$cmd] succeeded with NetworkManager hung"; }
    hung_times+="$cmd: ${ms} ms; "
    [ "$ms" -lt 15000 ] || { kill -CONT "$nm_pid"; fail "[$cmd] took $ms ms with NetworkManager hung"; }
    grep -q "NetworkManager" <<<"$out" || { kill -CONT "$nm_pid"; fail "[$cmd] with NetworkManager hung said [$out]"; }
done
kill -CONT "$nm_pid"
echo "$nm_me: with NetworkManager hung: $hung_times"

# --- NetworkManager stopped: connections exits 1 and says so ---
nm_bus_from_dbus
kill "$nm_pid"
for _ in $(seq 50); do kill -0 "$nm_pid" 2>/dev/null || break; sleep 0.1; done
set +e
out=$("$cli" connections 2>&1)
code=$?
set -e
expect_eq "connections without NetworkManager" "$code" 1
grep -q "NetworkManager" <<<"$out" || fail "connections without NetworkManager said [$out]"
if out=$("$cli" apply 1.2.3.4 2>&1); then fail "apply without NetworkManager reported success"; fi
grep -q "NetworkManager" <<<"$out" || fail "apply without NetworkManager said [$out]"

# --- the machine's own settings are as they were ---
nm_check_host
echo "$nm_me: $runs applies in a row on DHCP held ($apply_ms ms); stage took $(( $(date +%s) - started )) s"
echo "$nm_me: passed"
