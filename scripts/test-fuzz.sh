#!/usr/bin/env bash
# Fuzzes the DNS reply decoder: a clang build with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, the seed corpus replayed, then about a minute of
# fuzzing. Any crash, leak, sanitizer report or hang fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMARO_FUZZ=ON -DLUMARO_BUILD_GUI=OFF -DLUMARO_BUILD_TESTS=OFF -DLUMARO_BUILD_BENCH=OFF
cmake --build build-fuzz --target fuzz_reply

fuzzer=build-fuzz/fuzz/fuzz_reply
seeds=fuzz/corpus/reply
# New inputs go to a scratch folder, so the checked-in corpus stays as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/artifacts

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
common=(-max_len=8192 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/artifacts/)

echo "== replaying $(ls "$seeds" | wc -l) seeds"
"$fuzzer" "${common[@]}" -runs=0 "$seeds"
echo "== fuzzing for 60 s"
"$fuzzer" "${common[@]}" -max_total_time=60 -print_final_stats=1 "$work" "$seeds"
