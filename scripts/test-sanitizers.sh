#!/usr/bin/env bash
# The tests again with the sanitizers, each build in a folder of its own that nothing else uses:
# - build-asan, AddressSanitizer with UndefinedBehaviorSanitizer: every GoogleTest program
#   (ctest -L unit, the CLI's end-to-end programs among them), the QtTest programs that drive
#   lumarodns-cli, and the window's speed test (closing the window while measurements run).
# - build-tsan, ThreadSanitizer: the programs whose code runs threads: the speed test's engine,
#   the hijack probe, the window's test, lumarodns-cli test, the window model and the writer's
#   worker.
# Each builds only what it runs: no benchmarks, and of the Qt side only what those few link.
# A sanitizer report fails the stage wherever it comes from, a test or a lumarodns-cli a test
# started, whatever that program's exit code: every report goes to a file under
# <build>/sanitizer-reports, and the stage fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

asan_qt_tests=(test_cli_test test_cli_test_output test_report_browser test_speedtest_window)
tsan_targets=(test_speedtest_engine test_hijack test_speedtest_encrypted test_speedtest_window test_cli_test
    test_cli_test_output test_velmor_model test_applydns lumarodns-cli)
tsan_programs=(tests/speedtest/test_speedtest_engine tests/speedtest/test_hijack tests/speedtest/test_speedtest_encrypted
    tests/speedtest/test_speedtest_window tests/speedtest/test_cli_test tests/speedtest/test_cli_test_output
    tests/model/test_velmor_model tests/netconfig/test_applydns)

# configure DIR FLAGS
# clang rather than GCC: GCC keeps UndefinedBehaviorSanitizer in a runtime of its own that writes
# its reports to standard error only, where a test that ran lumarodns-cli may never look; clang's
# one runtime writes them to the report files too, and builds these in half the time. -O1 and
# line tables only: what the sanitizers need for their reports, at a fraction of the build.
configure() {
    local dir=$1 flags=$2
    mkdir -p "$dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARO_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
    rm -rf "$dir/sanitizer-reports"
    mkdir -p "$dir/sanitizer-reports"
}

# reports DIR: prints the reports the run left and fails when it left any.
reports() {
    local dir=$1 found=0 f
    for f in "$dir"/sanitizer-reports/*; do
        [ -e "$f" ] || continue
        echo "== sanitizer report $f"
        cat "$f"
        found=1
    done
    [ $found -eq 0 ]
}

asan_stage() {
    local dir=build-asan failed=0
    configure "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=all" || return 1
    cmake --build "$dir" --target lumaro_unit_tests "${asan_qt_tests[@]}" || return 1
    local log="log_path=$PWD/$dir/sanitizer-reports/report"
    # halt_on_error: the first report ends the program.
    export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1 $log"
    export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 $log"
    ctest --test-dir "$dir" -L unit --no-tests=error --output-on-failure -j "$(nproc)" --timeout 900 || failed=1
    local names
    names=$(IFS='|' && echo "${asan_qt_tests[*]}")
    ctest --test-dir "$dir" -R "^($names)\$" --no-tests=error --output-on-failure --timeout 900 || failed=1
    unset ASAN_OPTIONS UBSAN_OPTIONS
    reports "$dir" || failed=1
    return $failed
}

tsan_stage() {
    local dir=build-tsan failed=0 t
    configure "$dir" "-fsanitize=thread" || return 1
    cmake --build "$dir" --target "${tsan_targets[@]}" || return 1
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp log_path=$PWD/$dir/sanitizer-reports/report"
    for t in "${tsan_programs[@]}"; do
        echo "== $dir: $t"
        if ! (cd "$dir" && QT_QPA_PLATFORM=offscreen timeout 900 "./$t"); then
            echo "FAILED under $dir: $t"
            failed=1
        fi
    done
    unset TSAN_OPTIONS
    reports "$dir" || failed=1
    return $failed
}

status=0
tsan_stage || status=1
asan_stage || status=1
if [ $status -eq 0 ]; then
    echo "sanitizers: 2 passed, 0 failed"
else
    echo "sanitizers: some stage failed"
fi
exit $status
