#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
#   scripts/test.sh            full run: release build + tests, then the ThreadSanitizer tests
#   ZENTROVA_SKIP_TSAN=1 ...   skip the ThreadSanitizer tree (faster local runs)
#   ZENTROVA_SKIP_ASAN=1 ...   skip the AddressSanitizer + UndefinedBehaviorSanitizer tree
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh tests

jobs="$(nproc)"
export CCACHE_BASEDIR="$root"
# The sanitizer trees carry debug information, whose working folder ccache would otherwise hash:
# without this, a checkout in another folder (as CI makes) could never reuse their objects.
export CCACHE_NOHASHDIR=1
export CTEST_OUTPUT_ON_FAILURE=1

# Anything that opens a window needs a display; a headless machine gets a virtual one.
run_with_display() {
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run > /dev/null; then
        xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
    else
        "$@"
    fi
}

start=$(date +%s)

if [ "${ZENTROVA_SKIP_TSAN:-0}" != "1" ]; then
    echo "== ThreadSanitizer build (unit tests only)"
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTROVA_TSAN=ON -DZENTROVA_BUILD_TESTS=ON -DZENTROVA_BUILD_BENCH=OFF > /dev/null
    cmake --build build-tsan --target zentrova_unit_tests -j "$jobs"
    echo "== ThreadSanitizer tests (every unit test; the ...Threads suites are the ones built for it)"
    # Out-of-memory tests expect a null from a huge allocation, not the sanitizer's abort.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 allocator_may_return_null=1 suppressions=$root/tests/tsan.supp" \
        run_with_display ctest --test-dir build-tsan -j "$jobs" --timeout 600
fi

if [ "${ZENTROVA_SKIP_ASAN:-0}" != "1" ]; then
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (unit and deliverable tests)"
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTROVA_ASAN=ON -DZENTROVA_BUILD_TESTS=ON -DZENTROVA_BUILD_BENCH=OFF > /dev/null
    cmake --build build-asan --target zentrova_unit_tests deliverable_tests core_file_tests editor_component_tests -j "$jobs"
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer tests (the deliverables load into sanitized hosts)"
    # Any report ends the process with a failure, leaks included; out-of-memory tests expect a
    # null from a huge allocation, not the sanitizer's abort.
    ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 allocator_may_return_null=1 exitcode=86" \
    LSAN_OPTIONS="exitcode=86 suppressions=$root/tests/lsan.supp" \
    UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 exitcode=86" \
        run_with_display ctest --test-dir build-asan -j "$jobs" --timeout 900
fi

echo "== Release build"
# The options are given because scripts/demo.sh configures the same tree without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTROVA_BUILD_TESTS=ON -DZENTROVA_BUILD_BENCH=ON > /dev/null
cmake --build build -j "$jobs"

echo "== Build took $(( $(date +%s) - start )) s; running the tests"
run_with_display ctest --test-dir build -j "$jobs" --timeout 600
