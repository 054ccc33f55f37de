#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a GCC build with warnings as
# errors, once in a clang build with AddressSanitizer, UndefinedBehaviorSanitizer and the lock
# analysis.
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
# a tree configured with GCC from being reused.
run_suite build/asan-clang -DCMAKE_CXX_COMPILER=clang++ -DTALO_SANITIZE=ON -DTALO_BUILD_BENCH=OFF
echo "test.sh: all suites passed"
