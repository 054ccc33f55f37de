#!/usr/bin/env bash
# Installs what is missing, checks the layout and the licences, builds, and runs every test:
# once in a GCC build with warnings as errors, once in a clang build with AddressSanitizer,
# UndefinedBehaviorSanitizer and the lock analysis (with the fuzzers), and the server's tests
# once more under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The layout is settled by .clang-format, not by review. CI must check it; a developer's
# machine without clang-format (or outside git) skips it and says so.
if command -v clang-format >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
else
  why="clang-format is not installed"
  command -v clang-format >/dev/null && why="this is not a git checkout"
  if [ -n "${CI:-}" ] && [ "$CI" != "false" ]; then
    echo "test.sh: the format check cannot run in CI: $why" >&2
    exit 1
  fi
  echo "test.sh: format check skipped: $why" >&2
fi

# Every file has a declared licence, and debian/copyright and the AppStream data say the same.
python3 scripts/check_licences.py

# The browser test of the server's pages drives Chromium through puppeteer-core, pinned by its
# lock file.
(cd tests/server/site/pages && npm ci --no-audit --no-fund --loglevel=error)

jobs=${TALO_JOBS:-$(nproc 2>/dev/null || echo 2)}
run_suite() {
  local dir=$1
  shift
  bash scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALO_WERROR=ON "$@"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

run_suite build/test
# Clang builds the sanitizer suite, so its lock analysis runs too; a directory of its own keeps
# a tree configured with GCC from being reused. The suite runs the fuzz targets too (ctest label
# "fuzz", cmake/Fuzz.cmake): each for TALO_FUZZ_SECONDS on its seed corpus under the same
# sanitizers, where any crash or report fails it.
run_suite build/asan-clang -DCMAKE_CXX_COMPILER=clang++ -DTALO_SANITIZE=ON -DTALO_BUILD_BENCH=OFF \
  -DTALO_FUZZ=ON

# The server's threads under ThreadSanitizer: the server's tests only (ctest -L server), in a
# build of their own, as TSan cannot share one with ASan. A report ends the test that shows it;
# tests/tsan.supp lists the reports that are not the project's races, each with its reason.
tsan=build/tsan-clang
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALO_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DTALO_TSAN=ON -DTALO_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan" -j "$jobs" --target tests_server
(cd "$tsan" && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
  ctest -L server --output-on-failure -j "$jobs" --timeout 600)
echo "test.sh: all suites passed"
