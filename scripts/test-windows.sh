#!/usr/bin/env bash
# The Windows build: cross-compiled with MinGW-w64, its tests and the command-line program run
# under Wine in a fresh, private prefix with a Chinese locale (the code pages of the users'
# systems). What Wine lacks is seeded by the tests themselves (registry keys, a fake netsh).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

bash scripts/setup.sh --test
for tool in x86_64-w64-mingw32-g++-posix wine wineboot wineserver dnsmasq localedef; do
    command -v "$tool" >/dev/null || { echo "test-windows: $tool is missing after set-up" >&2; exit 1; }
done

build=${LUMARO_WINDOWS_BUILD:-build-windows}
host_build=${LUMARO_WINDOWS_HOST_BUILD:-build-windows-host}
jobs=$(nproc)

# The text scrambler runs at build time, so it is built for this machine.
cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLUMARO_BUILD_GUI=OFF -DLUMARO_BUILD_TESTS=OFF -DLUMARO_BUILD_BENCH=OFF >/dev/null
cmake --build "$host_build" --target hidegen
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DLUMARO_BUILD_GUI=OFF -DLUMARO_BUILD_BENCH=OFF \
    -DLUMARO_HIDEGEN="$PWD/$host_build/tools/hidegen" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v wine)" >/dev/null
cmake --build "$build" -j "$jobs"
built=$SECONDS

work=$(mktemp -d /tmp/lumaro-wine.XXXXXX)
dnsmasq_pids=()
cleanup() {
    local pid
    for pid in "${dnsmasq_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    # Ends the prefix's wineserver and every Wine process of the prefix, nothing else.
    [ -d "$work/prefix" ] && WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: nothing here needs them, and their installers would wait for a click.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine takes its code pages from the locale: zh_CN gives the GBK (936) console of a Chinese
# Windows. The locale is compiled into the work folder; the machine's own stay as they are.
# It goes to Wine's processes only (through env), not to this shell.
mkdir -p "$work/locale"
localedef -i zh_CN -f UTF-8 "$work/locale/zh_CN.UTF-8" 2>/dev/null || true
if [ -f "$work/locale/zh_CN.UTF-8/LC_CTYPE" ]; then
    in_locale=(env LOCPATH="$work/locale" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8)
else
    echo "test-windows: no zh_CN locale, Wine runs with the C locale's code pages" >&2
    in_locale=(env)
fi
"${in_locale[@]}" wineboot -i >/dev/null 2>&1
"${in_locale[@]}" wineserver -w
"${in_locale[@]}" wineserver -p
"${in_locale[@]}" wine cmd /c exit 0
prefix_ready=$SECONDS

"${in_locale[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

# The command-line program itself, against real DNS servers on loopback addresses.
cli=$(realpath "$build/bin/lumarodns-cli.exe")
# Two dnsmasq on loopback addresses; a port some other program holds means another try.
start_bed() {
    local address pid
    dnsmasq_pids=()
    for address in 127.0.3.1 127.0.3.2; do
        dnsmasq --keep-in-foreground --conf-file=/dev/null --pid-file= --no-resolv --no-hosts \
            --bind-interfaces --listen-address="$address" -p "$port" \
            --address=/www.baidu.com/1.2.3.4 --log-facility=- 2>>"$work/dnsmasq.log" &
        dnsmasq_pids+=($!)
    done
    # dnsmasq binds before it answers; ask until it does (bounded).
    for address in 127.0.3.1 127.0.3.2; do
        for _ in $(seq 50); do
            dig +time=1 +tries=1 -p "$port" @"$address" www.baidu.com A +short 2>/dev/null | grep -qx 1.2.3.4 && continue 2
            sleep 0.1
        done
        for pid in "${dnsmasq_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
        wait "${dnsmasq_pids[@]}" 2>/dev/null || true
        return 1
    done
}
for _ in 1 2 3; do
    port=$((20000 + RANDOM % 20000))
    start_bed && break
    port=
done
[ -n "$port" ] || { echo "test-windows: dnsmasq did not start:" >&2; cat "$work/dnsmasq.log" >&2; exit 1; }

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

# dns clear/add from a shell, through the CLI, to netsh: a copy of the CLI with the fake netsh
# beside it, where the command templates look first. The name must arrive as one word.
mkdir -p "$work/bin"
cp "$cli" "$build/tests/windows/netsh.exe" "$work/bin/"
name='本地连接 "办公室" \2\'
# The connection as Windows keeps it (each change saves its settings first): a .reg file is
# UTF-16 with a byte-order mark, quotes and backslashes escaped.
guid='{6C1B0E3A-0002-4C2B-9D4E-000000000001}'
interface_key="HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\$guid"
{
    printf '\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\%s\\Connection]\r\n' "$guid"
    printf '"Name"="%s"\r\n\r\n' "$(sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' <<<"$name")"
    printf '[%s]\r\n"NameServer"="8.8.8.8,1.1.1.1"\r\n' "$interface_key"
} | iconv -f UTF-8 -t UTF-16LE >"$work/connection.reg"
"${in_locale[@]}" wine reg import "$(winepath -w "$work/connection.reg")" >/dev/null 2>&1
log=$("${in_locale[@]}" winepath -w "$work/netsh.log")
fake=("${in_locale[@]}" LUMARO_FAKE_NETSH_LOG="$log" LUMARO_FAKE_NETSH_REGISTRY=1 wine "$work/bin/lumarodns-cli.exe")
out=$("${fake[@]}" dns clear "$name" 2>&1; echo "exit $?")
check "cli dns clear under Wine" '^exit 0$' "$out"
out=$("${fake[@]}" dns add "$name" 223.5.5.5 2 2>&1; echo "exit $?")
check "cli dns add under Wine" '^exit 0$' "$out"
out=$(tr '\037\036' '|\n' <"$work/netsh.log")
check "the name reaches netsh as one word" \
    "^interface\|ip\|set\|dns\|name=本地连接 \"办公室\" \\\\2\\\\\|source=static\|addr=none\|$" "$out"
check "netsh is given the address and position" \
    "^interface\|ip\|add\|dns\|name=本地连接 \"办公室\" \\\\2\\\\\|addr=223\.5\.5\.5\|index=2\|$" "$out"
out=$(LUMARO_FAKE_NETSH_FAIL="name=$name" "${fake[@]}" dns clear "$name" 2>&1; echo "exit $?")
check "a refused clear shows netsh's text and fails" 'The interface is unknown\.' "$out"
check "a refused clear exits 1" '^exit 1$' "$out"
# The first change saved what the connection had; restoring puts it back through netsh.
name_server() {
    "${in_locale[@]}" wine reg query "$interface_key" /v NameServer 2>/dev/null | iconv -f GBK -t UTF-8 | tr -d '\r'
}
check "netsh's change reached the registry" 'REG_SZ[[:space:]]+223\.5\.5\.5$' "$(name_server)"
out=$("${fake[@]}" dns backup 2>&1; echo "exit $?")
check "dns backup lists the servers from before" 'DNS服务器: 8\.8\.8\.8, 1\.1\.1\.1; 自动获取DNS: 否' "$out"
out=$("${fake[@]}" dns restore 2>&1; echo "exit $?")
check "dns restore under Wine" '^exit 0$' "$out"
check "the servers from before are back" 'REG_SZ[[:space:]]+8\.8\.8\.8,1\.1\.1\.1$' "$(name_server)"
out=$("${fake[@]}" dns backup 2>&1; echo "exit $?")
check "a restored backup is gone" '没有保存的DNS设置' "$out"

echo "test-windows: build $((built - started)) s, Wine prefix $((prefix_ready - built)) s, tests $((SECONDS - prefix_ready)) s, total $((SECONDS - started)) s"
echo "test-windows: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
