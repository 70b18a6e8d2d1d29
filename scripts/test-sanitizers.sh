#!/usr/bin/env bash
# Runs the speed test's engine, window and CLI tests and the window model's tests under
# ThreadSanitizer and under AddressSanitizer with UndefinedBehaviorSanitizer, each in a build
# folder of its own (build-tsan, build-asan). Closing the window while measurements run is among
# the window tests.
# Only these programs are built, to keep the stage short.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(test_speedtest_engine test_hijack test_speedtest_window test_cli_test test_velmor_model lumarodns-cli)

run_stage() {
    local dir=$1 flags=$2
    mkdir -p "$dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARO_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
    cmake --build "$dir" --target "${targets[@]}"
    local failed=0
    for t in tests/speedtest/test_speedtest_engine tests/speedtest/test_hijack tests/speedtest/test_speedtest_window \
        tests/speedtest/test_cli_test tests/model/test_velmor_model; do
        echo "== $dir: $t"
        if ! (cd "$dir" && QT_QPA_PLATFORM=offscreen timeout 900 "./$t"); then
            echo "FAILED under $dir: $t"
            failed=1
        fi
    done
    return $failed
}

# halt_on_error: a report fails the program, not just prints.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"

status=0
run_stage build-tsan "-fsanitize=thread" || status=1
run_stage build-asan "-fsanitize=address,undefined -fno-sanitize-recover=undefined" || status=1
if [ $status -eq 0 ]; then
    echo "sanitizers: 2 passed, 0 failed"
else
    echo "sanitizers: some stage failed"
fi
exit $status
