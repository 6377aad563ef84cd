#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
#   scripts/test.sh            full run: release build + tests, then the ThreadSanitizer tests
#   ZENTROVA_SKIP_TSAN=1 ...   skip the ThreadSanitizer tree (faster local runs)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

jobs="$(nproc)"
export CCACHE_BASEDIR="$root"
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
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTROVA_TSAN=ON -DZENTROVA_BUILD_BENCH=OFF > /dev/null
    cmake --build build-tsan --target zentrova_unit_tests -j "$jobs"
    echo "== ThreadSanitizer tests (every unit test; the ...Threads suites are the ones built for it)"
    # Out-of-memory tests expect a null from a huge allocation, not the sanitizer's abort.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 allocator_may_return_null=1 suppressions=$root/tests/tsan.supp" \
        run_with_display ctest --test-dir build-tsan -j "$jobs" --timeout 600
fi

echo "== Release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j "$jobs"

echo "== Build took $(( $(date +%s) - start )) s; running the tests"
run_with_display ctest --test-dir build -j "$jobs" --timeout 600
