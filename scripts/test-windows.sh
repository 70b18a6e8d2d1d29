#!/usr/bin/env bash
# The Windows build: cross-compiled with MinGW-w64, its tests and the command-line program run
# under Wine in a fresh, private prefix with a Chinese locale (the code pages of the users'
# systems), the window program on a private X display. What Wine lacks is seeded by the tests
# themselves (registry keys, a fake netsh).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
# Anything Wine writes into this machine's desktop from now on (menu entries, icons, file types)
# is newer than this mark.
desktop_mark=$(mktemp /tmp/lumaro-desktop-mark.XXXXXX)

bash scripts/setup.sh --test
for tool in x86_64-w64-mingw32-g++-posix wine wineboot wineserver dnsmasq localedef Xvfb xdotool makensis unzip; do
    command -v "$tool" >/dev/null || { echo "test-windows: $tool is missing after set-up" >&2; exit 1; }
done

build=${LUMARO_WINDOWS_BUILD:-build-windows}
host_build=${LUMARO_WINDOWS_HOST_BUILD:-build-windows-host}
jobs=$(nproc)
source scripts/lib/windows-stage.sh
source scripts/lib/encrypted-bed.sh
windows_build "$build" "$host_build"
built=$SECONDS

work=$(mktemp -d /tmp/lumaro-wine.XXXXXX)
cleanup() {
    dns_bed_stop
    encrypted_bed_stop
    wine_prefix_cleanup
    rm -rf "$work"
    rm -f "$desktop_mark"
}
trap cleanup EXIT

wine_prefix_setup "$work"
prefix_ready=$SECONDS

# Real DNS servers on loopback addresses, for the window's speed test and the command-line
# program.
dns_bed_start "$work" 127.0.3.1 127.0.3.2
port=$dns_bed_port
# DNS over TLS and over HTTPS on 127.0.0.1 with a test CA, for the encrypted session's tests.
encrypted_bed_start "$work"
encrypted_env=(LUMARO_TEST_TLS_PORT="$encrypted_bed_tls_port" LUMARO_TEST_HTTPS_PORT="$encrypted_bed_https_port"
    LUMARO_TEST_TLS_NAME="$encrypted_bed_name" LUMARO_TEST_CA_FILE="$(winepath -w "$encrypted_bed_ca" 2>/dev/null)"
    LUMARO_TEST_OTHER_CA_FILE="$(winepath -w "$encrypted_bed_other_ca" 2>/dev/null)")

# The window test measures the two servers of the bed (and a silent third address).
"${in_locale[@]}" LUMARO_TEST_DNS_PORT="$port" LUMARO_TEST_DNS_SERVERS=127.0.3.1,127.0.3.2 "${encrypted_env[@]}" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
tested=$SECONDS

# The command-line program itself, against the same servers.
cli=$(realpath "$build/bin/lumarodns-cli.exe")
failures=0
passes=0
check() { # check NAME EXPECTED-PATTERN OUTPUT
    if grep -qE -- "$2" <<<"$3"; then
        echo "ok: $1"
        passes=$((passes + 1))
    else
        echo "FAILED: $1: expected /$2/ in:" >&2
        echo "$3" >&2
        failures=$((failures + 1))
    fi
}
out=$("${in_locale[@]}" wine "$cli" query 127.0.3.1 --port "$port" 2>&1) || out="exit $?: $out"
check "cli query under Wine" '1\.2\.3\.4' "$out"
out=$("${in_locale[@]}" wine "$cli" connections 2>&1; echo "exit $?")
check "cli connections under Wine" 'exit 0$' "$out"
# Two servers answer, the third address has none: done, done, no_response.
printf '127.0.3.1,回环 一\n127.0.3.2,回环 二\n127.0.3.3,无人应答\n' >"$work/bed.txt"
servers=$("${in_locale[@]}" winepath -w "$work/bed.txt")
out=$("${in_locale[@]}" wine "$cli" test --servers "$servers" --port "$port" --timeout 300 --count 2 --json 2>/dev/null) ||
    out="exit $?: $out"
check "cli test under Wine: two servers answer" '("state": ?"done".*){2}' "$out"
check "cli test under Wine: the silent one" '"address": ?"127\.0\.3\.3"[^}]*"state": ?"no_response"' "$out"
check "cli test under Wine: the fastest" '"fastest": ?\[ ?"127\.0\.3\.[12]", ?"127\.0\.3\.[12]" ?\]' "$out"
# The performance counter's microseconds, not a tick of 10-16 ms: the first time has a fraction.
check "cli test under Wine: attempts timed finer than a millisecond" '"times_ms": ?\[[0-9]+\.[0-9]' "$out"
out=$("${in_locale[@]}" wine "$cli" test --servers "$servers" --port "$port" --timeout 300 --count 1 2>/dev/null) ||
    out="exit $?: $out"
check "cli test under Wine: table" '回环 一' "$out"
# The report page under a Chinese file name, which must reach the system as UTF-16.
out=$("${in_locale[@]}" wine "$cli" test --servers "$servers" --port "$port" --timeout 300 --count 1 \
    --report "$("${in_locale[@]}" winepath -w "$work")\\测速报告.html" 2>&1 >/dev/null; echo "exit $?")
check "cli test --report under Wine" 'exit 0$' "$out"
check "cli test --report under Wine: the page" '<svg' "$(cat "$work/测速报告.html" 2>/dev/null)"
# The server list under a Chinese file name, opened as UTF-16 like the report.
cp "$work/bed.txt" "$work/备选服务器.txt"
out=$("${in_locale[@]}" wine "$cli" test --servers "$("${in_locale[@]}" winepath -w "$work/备选服务器.txt")" \
    --port "$port" --timeout 300 --count 1 --json 2>&1; echo "exit $?")
check "cli test --servers under a Chinese file name" '("state": ?"done".*){2}' "$out"
check "cli test --servers under a Chinese file name: exit" 'exit 0$' "$out"

# dns clear/add from a shell, through the CLI, to netsh: a copy of the CLI with the fake netsh
# beside it, where the command templates look first. The name must arrive as one word.
mkdir -p "$work/bin"
cp "$cli" "$build/tests/windows/netsh.exe" "$work/bin/"
name='本地连接 "办公室" \2\'
# The connection as Windows keeps it (each change saves its settings first): a .reg file is
# UTF-16 with a byte-order mark, quotes and backslashes escaped.
guid='{6C1B0E3A-0002-4C2B-9D4E-000000000001}'
interface_key="HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\$guid"
interface6_key="HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\$guid"
{
    printf '\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\%s\\Connection]\r\n' "$guid"
    printf '"Name"="%s"\r\n\r\n' "$(sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' <<<"$name")"
    printf '[%s]\r\n"NameServer"="8.8.8.8,1.1.1.1"\r\n\r\n' "$interface_key"
    printf '[%s]\r\n"NameServer"="2001:4860:4860::8888,2606:4700:4700::1111"\r\n' "$interface6_key"
} | iconv -f UTF-8 -t UTF-16LE >"$work/connection.reg"
"${in_locale[@]}" wine reg import "$(winepath -w "$work/connection.reg")" >/dev/null 2>&1
log=$("${in_locale[@]}" winepath -w "$work/netsh.log")
fake=("${in_locale[@]}" LUMARO_FAKE_NETSH_LOG="$log" LUMARO_FAKE_NETSH_REGISTRY=1 wine "$work/bin/lumarodns-cli.exe")
out=$("${fake[@]}" dns clear "$name" 2>&1; echo "exit $?")
check "cli dns clear under Wine" '^exit 0$' "$out"
out=$("${fake[@]}" dns add "$name" 223.5.5.5 2 2>&1; echo "exit $?")
check "cli dns add under Wine" '^exit 0$' "$out"
out=$("${fake[@]}" dns add "$name" 2400:3200::1 1 2>&1; echo "exit $?")
check "cli dns add of an IPv6 address under Wine" '^exit 0$' "$out"
out=$(tr '\037\036' '|\n' <"$work/netsh.log")
check "the name reaches netsh as one word" \
    "^interface\|ip\|set\|dns\|name=本地连接 \"办公室\" \\\\2\\\\\|source=static\|addr=none\|$" "$out"
check "netsh is given the address and position" \
    "^interface\|ip\|add\|dns\|name=本地连接 \"办公室\" \\\\2\\\\\|addr=223\.5\.5\.5\|index=2\|$" "$out"
check "the clear empties the IPv6 list too" \
    "^interface\|ipv6\|set\|dnsservers\|name=本地连接 \"办公室\" \\\\2\\\\\|source=static\|address=none\|$" "$out"
check "an IPv6 address goes into the IPv6 list" \
    "^interface\|ipv6\|add\|dnsservers\|name=本地连接 \"办公室\" \\\\2\\\\\|address=2400:3200::1\|index=1\|$" "$out"
out=$(LUMARO_FAKE_NETSH_FAIL="name=$name" "${fake[@]}" dns clear "$name" 2>&1; echo "exit $?")
check "a refused clear shows netsh's text and fails" 'The interface is unknown\.' "$out"
check "a refused clear exits 1" '^exit 1$' "$out"
# The first change saved what the connection had; restoring puts it back through netsh.
name_server() { # name_server [KEY]: the interface's static list as reg prints it
    "${in_locale[@]}" wine reg query "${1:-$interface_key}" /v NameServer 2>/dev/null | iconv -f GBK -t UTF-8 |
        tr -d '\r'
}
check "netsh's change reached the registry" 'REG_SZ[[:space:]]+223\.5\.5\.5$' "$(name_server)"
out=$("${fake[@]}" dns backup 2>&1; echo "exit $?")
check "dns backup lists the servers from before" 'DNS服务器: 8\.8\.8\.8, 1\.1\.1\.1; 自动获取DNS: 否' "$out"
check "dns backup lists the IPv6 servers from before" \
    'IPv6 DNS服务器: 2001:4860:4860::8888, 2606:4700:4700::1111; 自动获取IPv6 DNS: 否' "$out"
check "netsh's IPv6 change reached the registry" 'REG_SZ[[:space:]]+2400:3200::1$' "$(name_server "$interface6_key")"
# Wine's DnsFlushResolverCache is a stub that says so on its debug channel.
out=$(WINEDEBUG=fixme+dnsapi "${fake[@]}" dns restore 2>&1; echo "exit $?")
check "dns restore under Wine" '^exit 0$' "$out"
check "dns restore empties the system's DNS cache" 'DnsFlushResolverCache' "$out"
check "the servers from before are back" 'REG_SZ[[:space:]]+8\.8\.8\.8,1\.1\.1\.1$' "$(name_server)"
check "the IPv6 servers from before are back" 'REG_SZ[[:space:]]+2001:4860:4860::8888,2606:4700:4700::1111$' \
    "$(name_server "$interface6_key")"
out=$("${fake[@]}" dns backup 2>&1; echo "exit $?")
check "a restored backup is gone" '没有保存的DNS设置' "$out"

# The backup is the machine's, in the program data folder; what an older version kept in the
# user's local application data is taken in by the first change, and never read again.
machine_data="$WINEPREFIX/drive_c/ProgramData/lumarodns"
local_data="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/lumarodns"
check "the backup is the machine's" '^taken-in$' "$(ls "$machine_data" 2>&1)"
"${in_locale[@]}" wine reg add "$interface_key" /v NameServer /d 9.9.9.9 /f >/dev/null 2>&1
mkdir -p "$local_data"
printf 'LumaroDNS DNS backup 2\n[%s]\nuuid=%s\nipv4.dns=8.8.8.8,1.1.1.1\nipv4.ignore-auto-dns=yes\nend 1\n' \
    "$(sed 's/\\/\\\\/g' <<<"$name")" "$(tr -d '{}' <<<"$guid")" >"$local_data/dns-backup"
rm -f "$machine_data/taken-in" # as if this user had not written since the upgrade
out=$("${fake[@]}" dns backup 2>&1; echo "exit $?")
check "dns backup lists what an older version kept" 'DNS服务器: 8\.8\.8\.8, 1\.1\.1\.1; 自动获取DNS: 否' "$out"
out=$("${fake[@]}" dns restore 2>&1; echo "exit $?")
check "dns restore puts back what an older version kept" '^exit 0$' "$out"
check "what an older version kept is back" 'REG_SZ[[:space:]]+8\.8\.8\.8,1\.1\.1\.1$' "$(name_server)"
check "what an older version kept is set aside" '^dns-backup\.merged$' "$(ls "$local_data" 2>&1)"
printf 'LumaroDNS DNS backup 2\n[x]\nuuid=%s\nipv4.dns=6.6.6.6\nipv4.ignore-auto-dns=yes\nend 1\n' \
    "$(tr -d '{}' <<<"$guid")" >"$local_data/dns-backup"
out=$("${fake[@]}" dns backup 2>&1; echo "exit $?")
check "a file put there later is not read" '没有保存的DNS设置' "$out"
rm -f "$local_data/dns-backup"
# A backup others may change is not used; a FIFO where the backup or its lock belongs is refused
# at once (the limit only keeps a hanging program from hanging the stage).
"${fake[@]}" dns clear "$name" >/dev/null 2>&1
chmod o+w "$machine_data/dns-backup"
out=$("${fake[@]}" dns restore 2>&1; echo "exit $?")
check "a backup others may change is not restored" '不信任DNS设置备份文件 .*dns-backup' "$out"
check "a backup others may change: exit 1" '^exit 1$' "$out"
check "a backup others may change changes nothing" 'REG_SZ[[:space:]]*$' "$(name_server)"
chmod o-w "$machine_data/dns-backup"
cp "$machine_data/dns-backup" "$work/good-backup"
for fifo in dns-backup dns-backup.lock; do
    rm -f "$machine_data/$fifo"
    mkfifo "$machine_data/$fifo"
    out=$(timeout 60 "${fake[@]}" dns clear "$name" 2>&1; echo "exit $?")
    check "a FIFO at $fifo is refused at once" "$fifo: 这不是一个普通文件" "$out"
    check "a FIFO at $fifo: exit 1" '^exit 1$' "$out"
    rm -f "$machine_data/$fifo"
done
cp "$work/good-backup" "$machine_data/dns-backup"
out=$("${fake[@]}" dns restore 2>&1; echo "exit $?")
check "dns restore after the FIFOs" '^exit 0$' "$out"
check "the servers from before are back after the FIFOs" 'REG_SZ[[:space:]]+8\.8\.8\.8,1\.1\.1\.1$' "$(name_server)"
# A run cut off: `apply` killed while the fake netsh waits at one of its commands (until the
# program that started it ends), then one ordinary command. Cut off before its last add the
# connection gets what it had back; after it, it keeps the list it was given. Either way the user
# is told, and the journal in the machine's folder goes.
lists() { # both static lists on one line, IPv4|IPv6
    echo "$(name_server | awk '$1 == "NameServer" {print $3}')|$(name_server "$interface6_key" | awk '$1 == "NameServer" {print $3}')"
}
literal() { sed 's/[.|]/\\&/g' <<<"$1"; } # lists as a pattern
before=$(lists)
hung="$work/netsh-hung"
cut_off() { # cut_off WORD COMMAND...: the command killed once netsh has done WORD's command
    rm -f "$hung"
    LUMARO_FAKE_NETSH_HANG="$1" LUMARO_FAKE_NETSH_HUNG="$("${in_locale[@]}" winepath -w "$hung")" \
        "${fake[@]}" "${@:2}" >/dev/null 2>&1 &
    local pid=$! _
    for _ in $(seq 300); do
        [ -e "$hung" ] && break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -e "$hung" ] && [ -e "$machine_data/run-journal" ]
}
while read -r word moment expected told; do
    [ "$expected" = before ] && expected=$before
    if cut_off "$word" apply --connection "$name" 223.5.5.5 119.29.29.29 2400:3200::1; then out="cut off"; else out="not cut off"; fi
    check "apply killed $moment: cut off with its journal" '^cut off$' "$out"
    out=$("${fake[@]}" dns backup 2>&1; echo "exit $?")
    check "apply killed $moment: the next command tells" "^上次设置DNS时程序没有正常结束: \[本地连接 \"办公室\" \\\\2\\\\\]$told" "$out"
    check "apply killed $moment: the next command runs" '^exit 0$' "$out"
    check "apply killed $moment: the lists" "^$(literal "$expected")\$" "$(lists)"
    check "apply killed $moment: the journal is gone" '^gone$' "$([ -e "$machine_data/run-journal" ] && echo there || echo gone)"
done <<'TABLE'
addr=none after-the-IPv4-clear before 已恢复这次设置之前的DNS设置。
address=none after-the-clear before 已恢复这次设置之前的DNS设置。
addr=223.5.5.5 after-the-first-add before 已恢复这次设置之前的DNS设置。
address=2400:3200::1 after-the-last-add 223.5.5.5,119.29.29.29|2400:3200::1 的新DNS设置已写入并生效,
TABLE
# A restore cut off half-way: the next command puts back what the restore found, and the saved
# settings stay for the restore to be done again.
written=$(lists)
cut_off addr=8.8.8.8 dns restore "$name" || true
out=$("${fake[@]}" connections 2>&1; echo "exit $?")
check "dns restore killed: the next command tells" '已恢复这次设置之前的DNS设置。' "$out"
check "dns restore killed: the lists the restore found" "^$(literal "$written")\$" "$(lists)"
out=$("${fake[@]}" dns restore "$name" 2>&1; echo "exit $?")
check "dns restore killed: restored again" '^exit 0$' "$out"
check "dns restore killed: restored again, the lists" "^$(literal "$before")\$" "$(lists)"
# A journal others may change is not trusted; the connection stays as the run left it, and the
# next command after that is put right.
cut_off addr=none apply --connection "$name" 223.5.5.5 || true
chmod o+w "$machine_data/run-journal"
out=$("${fake[@]}" dns backup 2>&1; echo "exit $?")
check "a journal others may change is not used" 'run-journal: .*也可以修改' "$out"
check "a journal others may change changes nothing" "^[|]$(literal "${before#*|}")\$" "$(lists)"
chmod o-w "$machine_data/run-journal"
out=$("${fake[@]}" dns backup 2>&1; echo "exit $?")
check "a journal put right once it is trusted" '已恢复这次设置之前的DNS设置。' "$out"
check "a journal put right once it is trusted: the lists" "^$(literal "$before")\$" "$(lists)"
# A FIFO where the journal or its lock belongs is refused at once, nothing changed.
for fifo in run-journal run-journal.lock; do
    rm -f "$machine_data/$fifo"
    mkfifo "$machine_data/$fifo"
    out=$(timeout 60 "${fake[@]}" apply --connection "$name" 223.5.5.5 2>&1; echo "exit $?")
    check "a FIFO at $fifo is refused at once" "$fifo: 这不是一个普通文件" "$out"
    check "a FIFO at $fifo: exit 1" '^exit 1$' "$out"
    check "a FIFO at $fifo changes nothing" "^$(literal "$before")\$" "$(lists)"
    rm -f "$machine_data/$fifo"
done
# A run through `apply` on an adapter Wine really lists in GetAdaptersAddresses: its loopback,
# which Wine names after its interface index 1 ({0000000N-...-4E6574446576}, "NetDev") and which
# GetAdaptersInfo, and so `connections`, leaves out. Both lists are written; the
# servers in effect then come from Wine's adapter table, which shows the host's resolv.conf
# servers whatever netsh wrote, so the run fails the connection and names both lists.
loop_guid='{00000001-0000-0000-0000-4E6574446576}'
{
    printf '\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\%s\\Connection]\r\n' "$loop_guid"
    printf '"Name"="回环连接"\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\%s]\r\n"NameServer"=""\r\n\r\n' "$loop_guid"
    printf '[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\%s]\r\n"NameServer"=""\r\n' "$loop_guid"
} | iconv -f UTF-8 -t UTF-16LE >"$work/loopback.reg"
"${in_locale[@]}" wine reg import "$(winepath -w "$work/loopback.reg")" >/dev/null 2>&1
out=$("${fake[@]}" apply --connection 回环连接 223.5.5.5 2400:3200::1 2>&1; echo "exit $?")
check "apply under Wine: the read-back names what was written" \
    '\[回环连接\]的DNS设置没有生效: 写入的是\[223\.5\.5\.5, 2400:3200::1\]' "$out"
check "apply under Wine: a setting not in effect fails" '^exit 1$' "$out"
check "apply under Wine: both lists were written" 'REG_SZ[[:space:]]+223\.5\.5\.5$' \
    "$(name_server "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\$loop_guid")"
check "apply under Wine: the IPv6 list too" 'REG_SZ[[:space:]]+2400:3200::1$' \
    "$(name_server "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\$loop_guid")"
# Wine's error channel is on for this one command: it has been seen to end with 1 and nothing
# printed (rarely, not reproduced on purpose), which only a failure inside Wine itself explains.
out=$(WINEDEBUG=-all,err+all "${fake[@]}" dns restore 回环连接 2>&1; echo "exit $?")
check "the loopback's settings are restored" '^exit 0$' "$out"

# The window program itself opens its window (no DLL beside it: the runtime is linked in).
window_title='LumaroDNS优化(网页加速)器'
program_window() { # program_window EXE: the id of its visible main window, waiting up to 20 s
    local _ id
    for _ in $(seq 100); do
        # The name is a pattern: its start, without the parentheses, finds the window.
        id=$(xdotool search --onlyvisible --name '^LumaroDNS优化' 2>/dev/null | head -n1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    return 1
}
close_program() { # close_program WINDOW-ID PID: Alt+F4 as a user would, then wait for the end
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool key --window "$1" alt+F4 2>/dev/null || true
    local _
    for _ in $(seq 50); do
        kill -0 "$2" 2>/dev/null || return 0
        sleep 0.2
    done
    return 1
}

# The zip and the installer, made from this build by the one packaging target.
rm -rf "$build/packages"
cmake --build "$build" --target package >/dev/null
zip_file=$(ls "$build"/packages/lumarodns-*-windows-x64.zip)
out=$(unzip -Z1 "$zip_file")
check "the zip holds the window" '^lumarodns-[0-9.]+-windows-x64/lumarodns\.exe$' "$out"
check "the zip holds the command line" '^lumarodns-[0-9.]+-windows-x64/lumarodns-cli\.exe$' "$out"
check "the zip holds the README" '^lumarodns-[0-9.]+-windows-x64/README\.txt$' "$out"
check "the zip holds nothing else" '^3$' "$(grep -c . <<<"$out")"
installer=$(ls "$build"/packages/lumarodns-*-windows-x64.exe)
# Silent: the installer ends when it has installed (the wineserver stays, it is persistent).
"${in_locale[@]}" wine "$installer" /S >/dev/null 2>&1 || true
installed="$WINEPREFIX/drive_c/Program Files/LumaroDNS"
out=$(ls "$installed" 2>&1)
check "the installer puts the window into Program Files" '^lumarodns\.exe$' "$out"
check "the installer puts the command line beside it" '^lumarodns-cli\.exe$' "$out"
check "the installer adds an uninstaller" '^Uninstall\.exe$' "$out"
out=$(find "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" -name '*.lnk' 2>&1)
check "the installer adds a Start-menu entry" '/LumaroDNS/LumaroDNS优化\(网页加速\)器\.lnk$' "$out"
out=$("${in_locale[@]}" wine "$installed/lumarodns-cli.exe" --version 2>&1; echo "exit $?")
check "the installed command line runs" '^exit 0$' "$out"

# Started as a user starts it: from its installed folder, with nothing beside it but the CLI.
("${in_locale[@]}" wine "$installed/lumarodns.exe" >/dev/null 2>&1) &
window_pid=$!
if wid=$(program_window); then
    check "lumarodns.exe opens its window" . "$wid"
    if close_program "$wid" "$window_pid"; then out="closed"; else out="still running"; fi
    check "Alt+F4 closes the window and ends the program" '^closed$' "$out"
else
    check "lumarodns.exe opens its window" . ""
fi
kill "$window_pid" 2>/dev/null || true

# Uninstalling: the DNS settings the program saved are put back first, then what it made goes.
# A saved backup from the installed command line, through the fake netsh put beside it (where
# the command templates look first), and an INI file beside the program.
cp "$build/tests/windows/netsh.exe" "$installed/"
vendor_key='HKLM\Software\LumaroDNS'
installed_fake=("${in_locale[@]}" LUMARO_FAKE_NETSH_LOG="$log" LUMARO_FAKE_NETSH_REGISTRY=1)
rm -f "$work/netsh.log"
out=$("${installed_fake[@]}" wine "$installed/lumarodns-cli.exe" dns clear "$name" 2>&1; echo "exit $?")
check "the installed command line saves the settings it changes" '^exit 0$' "$out"
check "a backup is saved" '^dns-backup$' "$(ls "$machine_data" 2>&1)"
printf '[Config]\r\nTimeOut=900\r\n' >"$installed/lumarodns.ini"
out=$("${in_locale[@]}" wine reg query "$vendor_key" >/dev/null 2>&1; echo "exit $?")
check "the installer keeps its folder in the registry" '^exit 0$' "$out"
installed_files() { ls "$installed" 2>/dev/null | grep -vx netsh.exe | LC_ALL=C sort | tr '\n' ' '; }
uninstalled() { # waits until the uninstaller (a copy of itself that Wine does not wait for) is done
    local _
    for _ in $(seq 150); do
        [ -e "$installed/Uninstall.exe" ] || return 0
        sleep 0.2
    done
    return 1
}
# An upgrade removes the old version silently first and keeps all of that.
"${installed_fake[@]}" wine "$installer" /S >/dev/null 2>&1 || true
check "an upgrade keeps the saved settings" '^dns-backup$' "$(ls "$machine_data" 2>&1)"
check "an upgrade keeps the INI file" 'TimeOut=900' "$(cat "$installed/lumarodns.ini" 2>&1)"
check "an upgrade leaves the DNS settings alone" 'REG_SZ[[:space:]]*$' "$(name_server)"
check "an upgrade restores nothing" '^$' "$(tr '\037\036' '|\n' <"$work/netsh.log" | grep 'addr=8\.8\.8\.8')"
check "an upgrade installs again" '^README\.txt Uninstall\.exe lumarodns-cli\.exe lumarodns\.exe lumarodns\.ini $' \
    "$(installed_files)"
# netsh refuses the restore: the program goes, the saved settings stay for another try.
LUMARO_FAKE_NETSH_FAIL="name=$name" "${installed_fake[@]}" wine "$installed/Uninstall.exe" /S >/dev/null 2>&1 || true
if uninstalled; then out="done"; else out="still running"; fi
check "an uninstall whose restore fails ends" '^done$' "$out"
check "an uninstall whose restore fails keeps the saved settings" '^dns-backup$' "$(ls "$machine_data" 2>&1)"
check "an uninstall whose restore fails still removes the program" '^$' "$(installed_files)"
"${in_locale[@]}" wine "$installer" /S >/dev/null 2>&1 || true
rm -f "$work/netsh.log"
"${installed_fake[@]}" wine "$installed/Uninstall.exe" /S >/dev/null 2>&1 || true
if uninstalled; then out="done"; else out="still running"; fi
check "the silent uninstall ends" '^done$' "$out"
out=$({ tr '\037\036' '|\n' <"$work/netsh.log"; } 2>&1) || true
check "the uninstaller restores the saved DNS settings through netsh" \
    "^interface\|ip\|set\|dns\|name=本地连接 \"办公室\" \\\\2\\\\\|source=static\|addr=8\.8\.8\.8\|$" "$out"
check "the servers from before the change are back" 'REG_SZ[[:space:]]+8\.8\.8\.8,1\.1\.1\.1$' "$(name_server)"
check "the uninstaller removes the programs, the uninstaller and the INI file" '^$' "$(installed_files)"
check "the uninstaller removes the machine's saved settings" '^gone$' "$([ -e "$machine_data" ] && echo there || echo gone)"
check "the uninstaller removes the program's local data" '^gone$' "$([ -e "$local_data" ] && echo there || echo gone)"
out=$("${in_locale[@]}" wine reg query "$vendor_key" >/dev/null 2>&1; echo "exit $?")
check "the uninstaller removes the empty registry key" '^exit 1$' "$out"
out=$(find "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" -name '*.lnk' 2>&1)
check "the uninstaller removes the Start-menu entry" '^$' "$out"

# Wine's menu builder is off in the prefix: installing wrote nothing into this machine's menus.
# Its entries name the prefix they start in, which tells this stage's from those of other runs.
out=$(find "${XDG_DATA_HOME:-$HOME/.local/share}/applications" "${XDG_CONFIG_HOME:-$HOME/.config}/menus" \
    -type f -newer "$desktop_mark" -exec grep -lF "$WINEPREFIX" {} + 2>/dev/null) || true
check "installing under Wine writes no menu entries onto this machine" '^$' "$out"

echo "test-windows: build $((built - started)) s, Wine prefix $((prefix_ready - built)) s, ctest $((tested - prefix_ready)) s, programs $((SECONDS - tested)) s, total $((SECONDS - started)) s"
echo "test-windows: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
