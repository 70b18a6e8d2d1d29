#!/usr/bin/env bash
# The backup of DNS settings against a real NetworkManager of its own: clearing and writing keep
# the profile's settings from before, a second run keeps the first backup, restoring puts back
# exactly what was there and applies it to the device; an inactive namesake is never touched, a
# file an editor saved reads the same, an entry whose profile is gone is said to be and
# forgotten, a restore into a read-only folder says the file stayed. Then ordinary users against
# a real polkit: pkexec granted, refused or cancelled, whose backup it is, and a command whose
# starter ended before it could write. NetworkManager and polkit run in a network and mount
# namespace made here, so the machine's own network, resolv.conf and users stay untouched.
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

# --- ordinary users: a real polkit on the private bus, pkexec for who lacks the right ---
# Users exist in the private /etc only; the program a user runs is a copy they can reach, and
# the polkit action names that copy. Writing takes two rights of NetworkManager: lumaro-holds has
# both, lumaro-half only the one to modify profiles, the others neither. pkexec of our action is
# granted to lumaro-asks and lumaro-half, refused to lumaro-refused.
nm_pid=$(cat "$work/nm.pid")
in_ns() { nsenter -t "$nm_pid" -m -n "$@"; }
chmod 755 "$work"
mkdir -p "$work/bin" "$work/home" "$work/actions" "$work/upper/polkit-1/rules.d"
user_cli=$work/bin/lumarodns-cli
install -m 755 "$cli" "$user_cli"
# pkexec says why in English on stderr, as the real one does when its dialog is dismissed.
printf '#!/bin/sh\necho "Error executing command as another user: Request dismissed" >&2\nexit 126\n' \
    >"$work/bin/pkexec-cancelled"
printf '#!/bin/sh\ntouch "%s"\nexit 127\n' "$work/pkexec-ran" >"$work/bin/pkexec-marker"
chmod 755 "$work/bin/pkexec-cancelled" "$work/bin/pkexec-marker"
for u in lumaro-asks lumaro-refused lumaro-holds lumaro-half; do in_ns useradd -m -l -d "$work/home/$u" -s /bin/sh "$u"; done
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

# Refused or cancelled: our message alone (the window shows whatever the command prints, and
# pkexec's own English would stand in its Chinese box), nothing changed, no backup.
# user | pkexec in its place ("" the system's) | message
refusals=(
    "lumaro-refused||没有得到修改网络设置的管理员授权, 没有修改任何设置。"
    "lumaro-refused|$work/bin/pkexec-cancelled|管理员授权已取消, 没有修改任何设置。"
    "lumaro-asks|$work/bin/pkexec-cancelled|管理员授权已取消, 没有修改任何设置。"
)
for r in "${refusals[@]}"; do
    IFS='|' read -r u stand_in message <<<"$r"
    for cmd in "dns clear" "dns restore"; do
        set +e
        out=$(as_user "$u" ${stand_in:+LUMARO_PKEXEC=$stand_in} "$user_cli" $cmd -- "$name" 2>&1)
        code=$?
        set -e
        expect_eq "exit of [$cmd] for $u, pkexec [${stand_in:-system}]" "$code" 1
        expect_eq "what [$cmd] for $u, pkexec [${stand_in:-system}] said" "$out" "$message"
        expect_eq "profile after [$cmd] refused to $u" "$(profile_dns "$active_uuid")" "5.5.5.5"
        expect_eq "automatic DNS after [$cmd] refused to $u" "$(profile_auto "$active_uuid")" "no"
        [ ! -e "$(user_backup "$u")" ] || fail "a backup made for $u though nothing was changed"
    done
done

# Granted through pkexec (lumaro-asks, lumaro-half) or held (lumaro-holds, pkexec never run): the
# change is made, and the backup is the user's own: in their home, theirs, what they list.
for u in lumaro-asks lumaro-half lumaro-holds; do
    rm -f "$work/pkexec-ran"
    stand_in=()
    [ "$u" = lumaro-holds ] && stand_in=(LUMARO_PKEXEC="$work/bin/pkexec-marker")
    as_user "$u" "${stand_in[@]}" "$user_cli" dns clear -- "$name" 2>"$work/user.err" || fail "dns clear as $u: $(cat "$work/user.err")"
    as_user "$u" "${stand_in[@]}" "$user_cli" dns add -- "$name" 1.0.0.1 1 2>"$work/user.err" || fail "dns add as $u: $(cat "$work/user.err")"
    expect_eq "device after writing as $u" "$(device_dns)" "1.0.0.1"
    [ ! -e "$work/pkexec-ran" ] || fail "pkexec run for $u, who holds the right"
    f=$(user_backup "$u")
    expect_eq "owner and mode of $u's backup" "$(in_ns stat -c '%U %a' "$f" 2>&1)" "$u 600"
    expect_eq "owner and mode of $u's backup folder" "$(in_ns stat -c '%U %a' "$(dirname "$f")")" "$u 700"
    expect_eq "files in $u's backup folder not theirs" "$(in_ns find "$(dirname "$f")" ! -user "$u")" ""
    expect_eq "$u's backup as they list it" "$(as_user "$u" "$user_cli" dns backup)" "$listed"
    [ ! -e "$backup" ] || fail "the backup of $u written to root's state folder"
    expect_eq "root's own state folder" "$(ls -lR /root/.local/state/lumarodns 2>&1 || true)" "$root_state"
    as_user "$u" "${stand_in[@]}" "$user_cli" dns restore 2>"$work/user.err" || fail "dns restore as $u: $(cat "$work/user.err")"
    # What the command run through pkexec printed still reaches its caller.
    grep -qxF "正在恢复[$name]原有的DNS设置。" "$work/user.err" || fail "dns restore as $u said: $(cat "$work/user.err")"
    expect_eq "device after restoring as $u" "$(device_dns)" "5.5.5.5"
    expect_eq "automatic DNS after restoring as $u" "$(profile_auto "$active_uuid")" "no"
    [ ! -e "$f" ] || fail "$u's backup left after their restore"
done

# A command run through pkexec whose starter ends while it waits for the connection's lock
# writes nothing once it gets the lock: the change is no longer wanted.
u=lumaro-asks
home=$work/home/$u
lock_file=$(ls "$home"/.local/state/lumarodns/write-*.lock)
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
[ ! -e "$home/.local/state/lumarodns/dns-backup" ] || fail "the orphaned command made a backup"

nm_check_host
! grep -q '^lumaro-' /etc/passwd || fail "a test user was made on this machine"
echo "test-backup: passed"
