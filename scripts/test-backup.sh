#!/usr/bin/env bash
# The backup of DNS settings against a real NetworkManager of its own: clearing and writing keep
# the profile's settings from before, a second run keeps the first backup, restoring puts back
# exactly what was there and applies it to the device; an inactive namesake is never touched, a
# file an editor saved reads the same, an entry whose profile is gone is said to be and
# forgotten, a restore into a read-only folder says the file stayed. Then ordinary users against
# a real polkit: pkexec granted, refused or cancelled, the one backup of the machine (root's,
# listed alike by all), a command whose starter ended before it could write, two users and root
# writing and restoring in turn, a backup someone else could have changed, a user's backup from
# before taken in once, forget by UUID or asking which, a FIFO where a file belongs.
# NetworkManager and polkit run in a network and mount namespace made here, so the machine's own
# network, resolv.conf and users stay untouched; so does its /var/lib (private-nm.sh).
#   bash scripts/test-backup.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$(realpath "$build/bin/lumarodns-cli")
source scripts/lib/private-nm.sh
nm_init test-backup dnsmasq dig nsenter setpriv useradd flock pkexec /usr/lib/polkit-1/polkitd
dnsmasq_pid=
polkit_pid=
nm_cleanup_hook() {
    [ -n "$dnsmasq_pid" ] && kill "$dnsmasq_pid" 2>/dev/null && wait "$dnsmasq_pid" 2>/dev/null
    [ -n "$polkit_pid" ] && kill "$polkit_pid" 2>/dev/null && wait "$polkit_pid" 2>/dev/null
}
nm_start v0:v1

# The machine's backup, in this stage's own /var/lib. Root's state folder (a run's locks) and the
# INI file are the test's too.
export XDG_STATE_HOME="$work/state"
export LUMARO_CONFIG="$work/lumarodns.ini"
backup=/var/lib/lumarodns/dns-backup
[ ! -e "$backup" ] || fail "a backup before the first change"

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
# Everyone reads it, only root changes it.
expect_eq "owner and mode of the backup" "$(stat -c '%U %a' "$backup")" "root 644"
expect_eq "owner and mode of the backup folder" "$(stat -c '%U %a' "$(dirname "$backup")")" "root 755"
[ ! -e "$XDG_STATE_HOME/lumarodns/dns-backup" ] || fail "a backup in root's own state folder"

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
# It and one-click run in the test's namespace: one-click also measures the server the device
# uses now (5.5.5.5), which must not reach out of it.
for _ in $(seq 10); do
    port=$((20000 + RANDOM % 40000))
    ip netns exec "$ns" dnsmasq --keep-in-foreground --conf-file=/dev/null --pid-file= --no-resolv --no-hosts \
        --bind-interfaces --listen-address=127.0.4.1 -p "$port" --address=/#/192.0.2.1 \
        --log-facility=- 2>>"$work/dnsmasq.log" &
    dnsmasq_pid=$!
    for _ in $(seq 30); do
        ip netns exec "$ns" dig +time=1 +tries=1 -p "$port" @127.0.4.1 example.com A +short 2>/dev/null |
            grep -qx 192.0.2.1 && break 2
        kill -0 "$dnsmasq_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$dnsmasq_pid" 2>/dev/null; wait "$dnsmasq_pid" 2>/dev/null; dnsmasq_pid=
done
[ -n "$dnsmasq_pid" ] || fail "no loopback DNS server: $(cat "$work/dnsmasq.log")"
printf '127.0.4.1,回环\n' >"$work/servers.txt"
one_click() { ip netns exec "$ns" "$cli" auto --servers "$work/servers.txt" --port "$port" --timeout 1000 --count 1 >"$work/auto.log" 2>&1; }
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

# --- a read-only backup folder: restore puts the settings back and says the file is unchanged ---
write_ours 1.1.1.1
kept=$(cat "$backup")
# Root writes through file modes; a read-only mount it cannot. Only this one command sees it.
set +e
out=$(unshare -m --propagation private bash -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "${@:2}"' \
    _ "$(dirname "$backup")" "$cli" dns restore -- "$name" 2>&1)
code=$?
set -e
expect_eq "exit of a restore that could not update the file" "$code" 0
grep -qF "已恢复[$name]原有的DNS设置, 但未能从备份文件中删去这条记录" <<<"$out" || fail "restore into a read-only folder said: $out"
expect_eq "profile after a restore into a read-only folder" "$(profile_dns "$active_uuid")" "5.5.5.5"
expect_eq "device after a restore into a read-only folder" "$(device_dns)" "5.5.5.5"
expect_eq "backup kept by the read-only folder" "$(cat "$backup")" "$kept"
# Restoring again does no harm and takes the entry out.
"$cli" dns restore >/dev/null 2>&1 || fail "restore after the read-only folder"
expect_eq "device after restoring again" "$(device_dns)" "5.5.5.5"
[ ! -e "$backup" ] || fail "backup left after restoring again"

# --- a run killed at each nmcli call: the next command puts every connection right ---
# An nmcli before the real one that never answers its Nth call, so the run is killed at a known
# moment: before its record, between the modify and the reapply, while it waits for the device.
# Then one ordinary command: the profile as before or as written, the device showing the same,
# no record left, and the user told whenever a record was there.
nmcli_real=$(command -v nmcli)
mkdir -p "$work/blocking"
printf '#!/bin/sh\nn=$(cat "%s/count" 2>/dev/null || echo 0)\necho $((n + 1)) >"%s/count"\nprintf "%%s\\n" "$*" >>"%s/calls"\nif [ "$n" -eq "${LUMARO_BLOCK_AT:--1}" ]; then : >"%s/blocked"; [ -n "$LUMARO_RELEASE" ] || exec sleep 60; while [ ! -e "$LUMARO_RELEASE" ]; do sleep 0.05; done; fi\nexec %s "$@"\n' \
    "$work/blocking" "$work/blocking" "$work/blocking" "$work/blocking" "$nmcli_real" >"$work/blocking/nmcli"
chmod 755 "$work/blocking/nmcli"
journal=/var/lib/lumarodns/run-journal
killed_run() { # N COMMAND...: COMMAND with the Nth nmcli call never answered, killed there
    local at=$1
    shift
    rm -f "$work/blocking/count" "$work/blocking/blocked" "$work/blocking/calls"
    LUMARO_BLOCK_AT=$at PATH="$work/blocking:$PATH" setsid "$@" >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 400); do
        [ -e "$work/blocking/blocked" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.02
    done
    kill -9 -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
killed_run -1 "$cli" apply --connection "$name" 1.1.1.1 8.8.8.8
calls=$(cat "$work/blocking/count")
modify_at=$(($(grep -n "connection modify" "$work/blocking/calls" | head -n1 | cut -d: -f1) - 1))
"$cli" dns restore >/dev/null 2>&1 || fail "dns restore after the whole run"
told=0
moments=()
for ((at = 0; at < calls; at++)); do moments+=("$at apply"); done
# One-click first reads the servers in use, so its modify comes later than apply's.
killed_run -1 ip netns exec "$ns" "$cli" auto --servers "$work/servers.txt" --port "$port" --timeout 1000 --count 1
auto_modify_at=$(($(grep -n "connection modify" "$work/blocking/calls" | head -n1 | cut -d: -f1) - 1))
"$cli" dns restore >/dev/null 2>&1 || fail "dns restore after the whole one-click run"
moments+=("$auto_modify_at auto" "$((auto_modify_at + 1)) auto")
for m in "${moments[@]}"; do
    read -r at what <<<"$m"
    if [ "$what" = apply ]; then
        killed_run "$at" "$cli" apply --connection "$name" 1.1.1.1 8.8.8.8
        new_profile=1.1.1.1,8.8.8.8 new_device="1.1.1.1 | 8.8.8.8"
    else
        killed_run "$at" ip netns exec "$ns" "$cli" auto --servers "$work/servers.txt" --port "$port" --timeout 1000 \
            --count 1
        new_profile=127.0.4.1 new_device=127.0.4.1
    fi
    had=0
    [ -e "$journal" ] && had=1
    out=$("$cli" connections 2>&1 >/dev/null) || fail "connections after $what killed at call $at: $out"
    [ ! -e "$journal" ] || fail "the record left after $what killed at call $at was put right: $out"
    state="$(profile_dns "$active_uuid")|$(profile_auto "$active_uuid")|$(device_dns)"
    case $state in
    "5.5.5.5|no|5.5.5.5" | "$new_profile|yes|$new_device") ;;
    *) fail "after $what killed at call $at: profile|automatic|device = $state; told: $out" ;;
    esac
    if [ $had = 1 ]; then
        told=$((told + 1))
        grep -qF "上次设置DNS时程序没有正常结束: [$name]" <<<"$out" || fail "not told after $what killed at call $at: $out"
    fi
    if [ -e "$backup" ]; then "$cli" dns restore >/dev/null 2>&1 || fail "dns restore after $what killed at call $at"; fi
done
# NetworkManager restarted while the run waits for its reapply: the run goes on against the new
# one (the bus is dbus-daemon's, which stays), and whatever it leaves, the next command puts right.
nm_bus_from_dbus
for at in "$((modify_at + 1))" "$((modify_at + 2))"; do
    rm -f "$work/blocking/count" "$work/blocking/blocked" "$work/blocking/calls" "$work/blocking/release"
    LUMARO_BLOCK_AT=$at LUMARO_RELEASE="$work/blocking/release" PATH="$work/blocking:$PATH" \
        "$cli" apply --connection "$name" 1.1.1.1 8.8.8.8 >"$work/restart.log" 2>&1 &
    pid=$!
    for _ in $(seq 400); do [ -e "$work/blocking/blocked" ] && break; sleep 0.02; done
    [ -e "$work/blocking/blocked" ] || fail "apply never reached call $at: $(cat "$work/restart.log")"
    old_nm=$(cat "$work/nm.pid")
    kill "$old_nm"
    for _ in $(seq 200); do kill -0 "$old_nm" 2>/dev/null || break; sleep 0.05; done
    nsenter -t "$(cat "$work/dbus.pid")" -m -n sh -c 'NetworkManager --no-daemon >>"$1/nm.log" 2>&1 & echo $! >"$1/nm.pid"' \
        _ "$work"
    nm-online -s -q -t 30 || fail "NetworkManager did not come back: $(tail -5 "$work/nm.log")"
    : >"$work/blocking/release"
    wait "$pid" || true
    out=$("$cli" connections 2>&1 >/dev/null) || fail "connections after NetworkManager restarted at call $at: $out"
    [ ! -e "$journal" ] || fail "the record left after NetworkManager restarted at call $at: $out"
    for _ in $(seq 50); do [ -n "$(device_dns)" ] && break; sleep 0.1; done
    state="$(profile_dns "$active_uuid")|$(profile_auto "$active_uuid")|$(device_dns)"
    case $state in
    "5.5.5.5|no|5.5.5.5" | "1.1.1.1,8.8.8.8|yes|1.1.1.1 | 8.8.8.8") ;;
    *) fail "after NetworkManager restarted at call $at: profile|automatic|device = $state; run: $(cat "$work/restart.log"); told: $out" ;;
    esac
    if [ -e "$backup" ]; then "$cli" dns restore >/dev/null 2>&1 || fail "dns restore after the restart at call $at"; fi
done
[ "$told" -gt 1 ] || fail "no moment fell inside a recorded run"
echo "test-backup: runs killed at ${#moments[@]} moments, $told of them inside a recorded run"
expect_eq "device after the killed runs" "$(device_dns)" "5.5.5.5"

# --- ordinary users: a real polkit on the private bus, pkexec for every writing command ---
# Users exist in the private /etc only; the program a user runs is a copy they can reach, and
# the polkit action names that copy. Writing takes two rights of NetworkManager: lumaro-holds has
# both, lumaro-half only the one to modify profiles, the others neither; the machine's backup is
# root's whatever they hold. pkexec of our action is granted to all but lumaro-refused.
nm_pid=$(cat "$work/nm.pid")
in_ns() { nsenter -t "$nm_pid" -m -n "$@"; }
chmod 755 "$work"
mkdir -p "$work/bin" "$work/home" "$work/actions" "$work/upper/polkit-1/rules.d"
user_cli=$work/bin/lumarodns-cli
install -m 755 "$cli" "$user_cli"
# pkexec says why in English on stderr, as the real one does when its dialog is dismissed.
printf '#!/bin/sh\necho "Error executing command as another user: Request dismissed" >&2\nexit 126\n' \
    >"$work/bin/pkexec-cancelled"
# The real pkexec, noting that it ran where any user may.
mkdir -m 1777 "$work/marks"
printf '#!/bin/sh\ntouch "%s"\nexec /usr/bin/pkexec "$@"\n' "$work/marks/pkexec-ran" >"$work/bin/pkexec-noted"
chmod 755 "$work/bin/pkexec-cancelled" "$work/bin/pkexec-noted"
for u in lumaro-asks lumaro-refused lumaro-holds lumaro-half lumaro-old; do in_ns useradd -m -l -d "$work/home/$u" -s /bin/sh "$u"; done
cp /usr/share/polkit-1/actions/*.policy "$work/actions/"
sed "s|\(exec.path\">\)[^<]*<|\1$user_cli<|" "$build/org.lumarodns.policy" >"$work/actions/org.lumarodns.policy"
grep -qF ">$user_cli<" "$work/actions/org.lumarodns.policy" || fail "the polkit action names no program"
cat >"$work/upper/polkit-1/rules.d/50-lumaro-test.rules" <<'RULES'
polkit.addRule(function(action, subject) {
    if (action.id == "org.freedesktop.NetworkManager.settings.modify.system")
        return subject.user == "lumaro-holds" || subject.user == "lumaro-half" ? polkit.Result.YES
                                                                              : polkit.Result.AUTH_ADMIN;
    if (action.id == "org.freedesktop.NetworkManager.network-control")
        return subject.user == "lumaro-holds" ? polkit.Result.YES : polkit.Result.AUTH_ADMIN;
    if (action.id == "org.lumarodns.write-dns")
        return subject.user == "lumaro-refused" ? polkit.Result.NO : polkit.Result.YES;
});
RULES
in_ns mount --bind "$work/actions" /usr/share/polkit-1/actions
in_ns /usr/lib/polkit-1/polkitd --no-debug >"$work/polkit.log" 2>&1 &
polkit_pid=$!
as_user() { # USER [VAR=VALUE...] COMMAND...: in the private namespaces, with a login's environment
    local u=$1
    shift
    in_ns setpriv --reuid="$u" --regid="$u" --init-groups env -i PATH=/usr/bin:/bin HOME="$work/home/$u" \
        LC_ALL=C.UTF-8 DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket "$@"
}
permission() { as_user "$1" nmcli -t -f PERMISSION,VALUE general permissions | grep -F settings.modify.system: | cut -d: -f2; }
for _ in $(seq 50); do [ "$(permission lumaro-asks 2>/dev/null)" = auth ] && break; sleep 0.1; done
expect_eq "lumaro-asks's right to modify system profiles" "$(permission lumaro-asks)" auth
expect_eq "lumaro-holds's right to modify system profiles" "$(permission lumaro-holds)" yes
expect_eq "lumaro-half's right to modify system profiles" "$(permission lumaro-half)" yes
root_state=$(ls -lR /root/.local/state/lumarodns 2>&1 || true)
user_backup() { echo "$work/home/$1/.local/state/lumarodns/dns-backup"; }
# USER COMMAND...: the user's command, what it printed in $work/user.err; fails the stage unless it succeeds
as_user_ok() {
    local u=$1
    shift
    as_user "$u" "$user_cli" "$@" 2>"$work/user.err" >/dev/null || fail "$* as $u: $(cat "$work/user.err")"
}
write_as() { # USER ADDRESS: one connection's clear and add, as the window runs them for that user
    as_user_ok "$1" dns clear -- "$name"
    as_user_ok "$1" dns add -- "$name" "$2" 1
}
[ ! -e "$backup" ] || fail "the backup left before the users' part"
# From here on the only connection written is $name: one lock file of a command's.
rm -f /var/lib/lumarodns/write-*.lock

# Refused or cancelled: our message alone (the window shows whatever the command prints, and
# pkexec's own English would stand in its Chinese box), nothing changed, no backup.
# user | pkexec in its place ("" the system's) | message
refusals=(
    "lumaro-refused||没有得到修改网络设置的管理员授权, 没有修改任何设置。"
    "lumaro-refused|$work/bin/pkexec-cancelled|管理员授权已取消, 没有修改任何设置。"
    "lumaro-asks|$work/bin/pkexec-cancelled|管理员授权已取消, 没有修改任何设置。"
)
# Something to restore, so that a restore asks for the password too.
write_ours 1.1.1.1
kept=$(cat "$backup")
for r in "${refusals[@]}"; do
    IFS='|' read -r u stand_in message <<<"$r"
    for cmd in "dns clear" "dns restore"; do
        set +e
        out=$(as_user "$u" ${stand_in:+LUMARO_PKEXEC=$stand_in} "$user_cli" $cmd -- "$name" 2>&1)
        code=$?
        set -e
        expect_eq "exit of [$cmd] for $u, pkexec [${stand_in:-system}]" "$code" 1
        expect_eq "what [$cmd] for $u, pkexec [${stand_in:-system}] said" "$out" "$message"
        expect_eq "profile after [$cmd] refused to $u" "$(profile_dns "$active_uuid")" "1.1.1.1"
        expect_eq "backup after [$cmd] refused to $u" "$(cat "$backup")" "$kept"
        [ ! -e "$(user_backup "$u")" ] || fail "a backup made for $u"
    done
done
"$cli" dns restore >/dev/null 2>&1 || fail "dns restore after the refusals"

# One run, one authorisation: apply over three servers runs pkexec once, in one writer; a cancel
# at that one prompt changes nothing, asks no more and says so.
printf '#!/bin/sh\necho ran >>"%s"\nexec /usr/bin/pkexec "$@"\n' "$work/marks/pkexec-count" >"$work/bin/pkexec-counted"
printf '#!/bin/sh\necho ran >>"%s"\necho "Error executing command as another user: Request dismissed" >&2\nexit 126\n' \
    "$work/marks/pkexec-count" >"$work/bin/pkexec-cancel-counted"
chmod 755 "$work/bin/pkexec-counted" "$work/bin/pkexec-cancel-counted"
rm -f "$work/marks/pkexec-count"
as_user lumaro-asks LUMARO_PKEXEC="$work/bin/pkexec-counted" "$user_cli" apply --connection "$name" 1.0.0.1 1.0.0.2 1.0.0.3 \
    2>"$work/user.err" >/dev/null || fail "apply as lumaro-asks: $(cat "$work/user.err")"
expect_eq "pkexec runs for one apply" "$(wc -l <"$work/marks/pkexec-count")" 1
expect_eq "device after one apply" "$(device_dns)" "1.0.0.1 | 1.0.0.2 | 1.0.0.3"
grep -qxF "正在向[$name]中写入DNS地址[1.0.0.3]。" "$work/user.err" || fail "the steps of apply: $(cat "$work/user.err")"
[ ! -e /var/lib/lumarodns/run-journal ] || fail "a journal left after a whole run"
"$cli" dns restore >/dev/null 2>&1 || fail "dns restore after one apply"
rm -f "$work/marks/pkexec-count"
set +e
out=$(as_user lumaro-asks LUMARO_PKEXEC="$work/bin/pkexec-cancel-counted" "$user_cli" apply --connection "$name" \
    1.0.0.1 1.0.0.2 2>&1)
code=$?
set -e
expect_eq "exit of apply cancelled" "$code" 1
expect_eq "pkexec runs for a cancelled apply" "$(wc -l <"$work/marks/pkexec-count")" 1
expect_eq "what apply cancelled said" "$out" "管理员授权已取消, 没有修改任何设置。"
expect_eq "device after apply cancelled" "$(device_dns)" "5.5.5.5"
expect_eq "profile after apply cancelled" "$(profile_dns "$active_uuid")" "5.5.5.5"
# A run cut off between modify and reapply, then a user's listing: it asks once, as the writer
# puts the run right, and says what it did.
killed_run "$((modify_at + 1))" "$cli" apply --connection "$name" 1.1.1.1 8.8.8.8
[ -e "$journal" ] || fail "no record of the run cut off before the users' listing"
rm -f "$work/marks/pkexec-count"
out=$(as_user lumaro-asks LUMARO_PKEXEC="$work/bin/pkexec-counted" "$user_cli" dns backup 2>&1 >/dev/null) ||
    fail "dns backup as lumaro-asks after a run cut off: $out"
expect_eq "pkexec runs for putting a run right" "$(wc -l <"$work/marks/pkexec-count")" 1
expect_eq "what the user was told" "$out" "上次设置DNS时程序没有正常结束: [$name]已恢复这次设置之前的DNS设置。"
expect_eq "device after the user's listing" "$(device_dns)" "5.5.5.5"
expect_eq "profile after the user's listing" "$(profile_dns "$active_uuid")" "5.5.5.5"
[ ! -e "$journal" ] || fail "the record left after the user's listing"
"$cli" dns restore >/dev/null 2>&1 || fail "dns restore after the user's listing"

# Granted through pkexec, which runs for everyone, lumaro-holds too, who could change the profile
# without it: the backup is the machine's, root's alone, and every user lists the same.
for u in lumaro-asks lumaro-half lumaro-holds; do
    rm -f "$work/marks/pkexec-ran"
    write_as "$u" 1.0.0.1
    as_user "$u" LUMARO_PKEXEC="$work/bin/pkexec-noted" "$user_cli" dns add -- "$name" 1.0.0.2 2 2>"$work/user.err" ||
        fail "dns add as $u: $(cat "$work/user.err")"
    [ -e "$work/marks/pkexec-ran" ] || fail "no pkexec for $u, though only root writes the backup"
    expect_eq "device after writing as $u" "$(device_dns)" "1.0.0.1 | 1.0.0.2"
    expect_eq "owner and mode of the backup $u made" "$(stat -c '%U %a' "$backup")" "root 644"
    [ ! -e "$(user_backup "$u")" ] || fail "a backup of $u's own"
    for lister in "$u" lumaro-refused; do
        expect_eq "the backup as $lister lists it after $u wrote" "$(as_user "$lister" "$user_cli" dns backup)" "$listed"
    done
    expect_eq "the backup as root lists it after $u wrote" "$("$cli" dns backup)" "$listed"
    expect_eq "root's own state folder" "$(ls -lR /root/.local/state/lumarodns 2>&1 || true)" "$root_state"
    as_user_ok "$u" dns restore
    # What the command run through pkexec printed still reaches its caller.
    grep -qxF "正在恢复[$name]原有的DNS设置。" "$work/user.err" || fail "dns restore as $u said: $(cat "$work/user.err")"
    expect_eq "device after restoring as $u" "$(device_dns)" "5.5.5.5"
    expect_eq "automatic DNS after restoring as $u" "$(profile_auto "$active_uuid")" "no"
    [ ! -e "$backup" ] || fail "the backup left after $u's restore"
done

# A command run through pkexec whose starter ends while it waits for the connection's lock
# writes nothing once it gets the lock: the change is no longer wanted.
u=lumaro-asks
home=$work/home/$u
lock_file=$(ls /var/lib/lumarodns/write-*.lock)
exec 9<"$lock_file"
flock -x 9
as_user "$u" sh -c 'echo $$ >"$2"; "$0" dns add -- "$1" 9.9.9.9 1 & wait' "$user_cli" "$name" "$home/starter.pid" \
    2>"$work/orphan.err" &
starter_chain=$!
elevated() { # the pid of our program running as root, once pkexec started it
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/exe" 2>/dev/null)" = "$user_cli" ] && grep -q '^Uid:[[:space:]]0[[:space:]]' "$p/status" 2>/dev/null &&
            { echo "${p#/proc/}"; return; }
    done
}
for _ in $(seq 100); do [ -n "$(elevated)" ] && break; sleep 0.05; done
root_pid=$(elevated)
[ -n "$root_pid" ] || fail "no elevated command waiting for the lock: $(cat "$work/orphan.err")"
kill -KILL "$(cat "$home/starter.pid")"
wait "$starter_chain" 2>/dev/null || true
exec 9<&-
for _ in $(seq 100); do kill -0 "$root_pid" 2>/dev/null || break; sleep 0.05; done
! kill -0 "$root_pid" 2>/dev/null || fail "the elevated command still runs after its starter ended"
grep -qF "启动这个命令的程序已经结束, 没有修改任何设置。" "$work/orphan.err" || fail "the orphaned command said: $(cat "$work/orphan.err")"
expect_eq "profile after the orphaned command" "$(profile_dns "$active_uuid")" "5.5.5.5"
expect_eq "device after the orphaned command" "$(device_dns)" "5.5.5.5"
[ ! -e "$backup" ] || fail "the orphaned command made a backup"

# --- two users and root write in turn, the first restores: the settings from before are back ---
write_as lumaro-asks 1.0.0.1
write_as lumaro-half 2.0.0.2
write_ours 3.0.0.3
for u in lumaro-asks lumaro-half lumaro-holds; do
    expect_eq "the backup as $u lists it after three writers" "$(as_user "$u" "$user_cli" dns backup)" "$listed"
done
as_user_ok lumaro-half dns restore
expect_eq "device after the second writer restored" "$(device_dns)" "5.5.5.5"
expect_eq "automatic DNS after the second writer restored" "$(profile_auto "$active_uuid")" "no"
expect_eq "the first writer's restore after that" "$(as_user lumaro-asks "$user_cli" dns restore 2>&1)" "没有保存的DNS设置。"
expect_eq "device after both restored" "$(device_dns)" "5.5.5.5"
# Root's own write, restored by a user.
write_ours 9.9.9.9
as_user_ok lumaro-asks dns restore
expect_eq "device after a user restored root's write" "$(device_dns)" "5.5.5.5"
[ ! -e "$backup" ] || fail "the backup left after a user restored root's write"

# --- a backup someone else could have changed is not used: no restore, nothing listed ---
write_ours 9.9.9.9
asks_uid=$(in_ns id -u lumaro-asks)
# what is changed | how | how it is put back
tamperings=(
    "file writable by everyone|chmod 666 $backup|chmod 644 $backup"
    "file of a user|chown $asks_uid $backup|chown 0 $backup"
    "folder writable by everyone|chmod 777 ${backup%/*}|chmod 755 ${backup%/*}"
)
for t in "${tamperings[@]}"; do
    IFS='|' read -r what tamper untamper <<<"$t"
    $tamper
    for who in lumaro-asks root; do
        for cmd in restore backup; do
            set +e
            if [ "$who" = root ]; then out=$("$cli" dns $cmd 2>&1); else out=$(as_user "$who" "$user_cli" dns $cmd 2>&1); fi
            code=$?
            set -e
            expect_eq "exit of [dns $cmd] by $who with a $what" "$code" 1
            grep -qF "不信任DNS设置备份文件 $backup" <<<"$out" || fail "[dns $cmd] by $who with a $what said: $out"
        done
    done
    expect_eq "profile after restores of a $what" "$(profile_dns "$active_uuid")" "9.9.9.9"
    $untamper
done
as_user_ok lumaro-asks dns restore
expect_eq "device after the backup was put right" "$(device_dns)" "5.5.5.5"

# --- a user's backup from before the machine had one: taken in once, and only once ---
# The version before kept lumaro-old's backup in their home and wrote 4.4.4.4; root has written
# since, so the machine's entry holds 4.4.4.4.
nmcli connection modify uuid "$active_uuid" ipv4.dns 4.4.4.4 ipv4.ignore-auto-dns yes
nmcli device reapply v0 >/dev/null
write_ours 9.9.9.9
old_file=$(user_backup lumaro-old)
in_ns setpriv --reuid=lumaro-old --regid=lumaro-old --init-groups sh -c \
    'umask 077; mkdir -p "${1%/*}" && printf "%s" "$2" >"$1"' _ "$old_file" \
    "$(printf 'LumaroDNS DNS backup 2\n[%s]\nuuid=%s\nipv4.dns=5.5.5.5\nipv4.ignore-auto-dns=no\nend 1\n' \
        "$(sed 's/=/\\x3D/g; s/\[/\\x5B/g; s/\]/\\x5D/g' <<<"$name")" "$active_uuid")"
old_text=$(cat "$old_file")
expect_eq "the backup as lumaro-old lists it before taking theirs in" "$(as_user lumaro-old "$user_cli" dns backup)" "$listed"
expect_eq "the backup as root lists it before" "$("$cli" dns backup)" "[$name] DNS服务器: 4.4.4.4; 自动获取DNS: 否"
write_as lumaro-old 8.8.8.8
expect_eq "the backup as root lists it once taken in" "$("$cli" dns backup)" "$listed"
[ ! -e "$old_file" ] || fail "lumaro-old's old backup is still in place"
expect_eq "lumaro-old's old backup, set aside" "$(cat "$old_file.merged")" "$old_text"
expect_eq "owner of lumaro-old's old backup, set aside" "$(in_ns stat -c %U "$old_file.merged")" lumaro-old
# An entry put into the user's file after that is never read: here one for the inactive namesake.
in_ns setpriv --reuid=lumaro-old --regid=lumaro-old --init-groups sh -c 'printf "%s" "$2" >"$1"' _ "$old_file" \
    "$(printf 'LumaroDNS DNS backup 2\n[x]\nuuid=%s\nipv4.dns=6.6.6.6\nipv4.ignore-auto-dns=no\nend 1\n' "$other_uuid")"
expect_eq "the backup as lumaro-old lists it with a forged file" "$(as_user lumaro-old "$user_cli" dns backup)" "$listed"
as_user_ok lumaro-old dns restore
expect_eq "device after lumaro-old restored" "$(device_dns)" "5.5.5.5"
expect_eq "automatic DNS after lumaro-old restored" "$(profile_auto "$active_uuid")" "no"
expect_eq "inactive namesake after the forged entry" "$(profile_dns "$other_uuid")" "7.7.7.7,7.7.4.4"
[ ! -e "$backup" ] || fail "the backup left after lumaro-old's restore"

# --- forget: a UUID names one profile, a name of two asks which ---
write_ours 9.9.9.9
# Root may add to the backup by hand: here an entry for the inactive namesake.
sed -i "s/^end 1\$//" "$backup"
printf '[x]\nuuid=%s\nipv4.dns=7.7.7.7\nipv4.ignore-auto-dns=yes\nend 2\n' "$other_uuid" >>"$backup"
sed -i "s/^\[x\]\$/$(head -n3 "$backup" | tail -n1 | sed 's/[\\&/]/\\&/g')/" "$backup"
two=$(cat "$backup")
set +e
out=$(as_user lumaro-asks LUMARO_PKEXEC="$work/bin/pkexec-cancelled" "$user_cli" dns forget "$name" 2>&1)
code=$?
set -e
expect_eq "exit of forget by a name of two" "$code" 1
for uuid in "$active_uuid" "$other_uuid"; do
    grep -qF "lumarodns-cli dns forget $uuid" <<<"$out" || fail "forget by a name of two did not name $uuid: $out"
done
expect_eq "backup after forget by a name of two" "$(cat "$backup")" "$two"
as_user_ok lumaro-asks dns forget "$other_uuid"
expect_eq "the backup after forget by UUID" "$(as_user lumaro-asks "$user_cli" dns backup)" "$listed"
as_user_ok lumaro-asks dns restore
expect_eq "inactive namesake after forget and restore" "$(profile_dns "$other_uuid")" "7.7.7.7,7.7.4.4"

# --- a FIFO where the backup or a lock belongs: refused at once, root's command does not hang ---
write_ours 9.9.9.9
cp "$backup" "$work/good-backup"
write_lock=$(ls /var/lib/lumarodns/write-*.lock)
for fifo in "$backup" "$backup.lock" "$write_lock"; do
    rm -f "$fifo"
    mkfifo -m 600 "$fifo"
    for who in lumaro-asks root; do
        set +e
        # The limit keeps a hanging command from hanging the stage; what counts is the message.
        if [ "$who" = root ]; then
            out=$(timeout 30 "$cli" dns clear -- "$name" 2>&1)
        else
            out=$(timeout 30 nsenter -t "$nm_pid" -m -n setpriv --reuid=lumaro-asks --regid=lumaro-asks --init-groups \
                env -i PATH=/usr/bin:/bin HOME="$work/home/lumaro-asks" LC_ALL=C.UTF-8 \
                DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket "$user_cli" dns clear -- "$name" 2>&1)
        fi
        code=$?
        set -e
        expect_eq "exit of dns clear by $who with a FIFO at $fifo" "$code" 1
        grep -qF "$fifo: 这不是一个普通文件" <<<"$out" || fail "dns clear by $who with a FIFO at $fifo said: $out"
    done
    expect_eq "profile after a FIFO at $fifo" "$(profile_dns "$active_uuid")" "9.9.9.9"
    rm -f "$fifo"
    [ "$fifo" = "$backup" ] && cp "$work/good-backup" "$backup"
done
"$cli" dns restore >/dev/null 2>&1 || fail "dns restore after the FIFOs"
expect_eq "device after the FIFOs" "$(device_dns)" "5.5.5.5"

nm_check_host
! grep -q '^lumaro-' /etc/passwd || fail "a test user was made on this machine"
echo "test-backup: passed"
