#!/usr/bin/env bash
# Takes the README's pictures of the Windows window under Wine on a private X display: the main
# window after a speed test of loopback servers, the Set-DNS dialog, About and Help, written as
# docs/windows-*.png. Uses the Windows stage's build folder and set-up (scripts/lib).
#   bash scripts/windows-screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --test
build=${LUMARO_WINDOWS_BUILD:-build-windows}
host_build=${LUMARO_WINDOWS_HOST_BUILD:-build-windows-host}
source scripts/lib/windows-stage.sh
windows_build "$build" "$host_build"

work=$(mktemp -d /tmp/lumaro-shots.XXXXXX)
cleanup() {
    dns_bed_stop
    wine_prefix_cleanup
    rm -rf "$work"
}
trap cleanup EXIT
wine_prefix_setup "$work"
dns_bed_start "$work" 127.0.3.1 127.0.3.2 127.0.3.3 127.0.3.4

mkdir -p "$work/shots"
"${in_locale[@]}" LUMARO_TEST_DNS_PORT="$dns_bed_port" LUMARO_TEST_DNS_SERVERS=127.0.3.1,127.0.3.2,127.0.3.3,127.0.3.4 \
    wine "$build/tests/windows/lumaro_window_shots.exe" "$("${in_locale[@]}" winepath -w "$work/shots")"
for shot in "$work"/shots/*.bmp; do
    name=$(basename "$shot" .bmp)
    convert "$shot" -strip "docs/$name.png"
    echo "docs/$name.png"
done
