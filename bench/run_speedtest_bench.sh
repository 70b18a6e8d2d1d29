#!/usr/bin/env bash
# Builds and runs the speed-test benchmarks in their own build folder and prints their figures:
# lumarodns-cli test and dnseval against 300 loopback responders, and the window's main-thread
# lateness during a 100-thread test. Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARO_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" --target bench_speedtest bench_speedtest_window lumarodns-cli
command -v dnseval >/dev/null || { echo "dnseval missing: bash scripts/setup.sh --test"; exit 1; }
"$dir/bench/bench_speedtest" "$dir/bin/lumarodns-cli"
QT_QPA_PLATFORM=offscreen "$dir/bench/bench_speedtest_window"
