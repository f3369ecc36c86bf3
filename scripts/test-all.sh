#!/bin/bash
# Builds and runs every test: a normal build, an ASan+UBSan build, a ThreadSanitizer build of
# the portable code (no Qt) and short libFuzzer runs of the pure parsers.
# Usage: scripts/test-all.sh [normal] [asan] [tsan] [fuzz]   (default: all four)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${TOLM3_BUILD_ROOT:-$top/build}
jobs=${TOLM3_JOBS:-$(nproc)}
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(normal asan tsan fuzz)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:suppressions=$top/tests/sanitizers/asan.supp
export LSAN_OPTIONS=suppressions=$top/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$top/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1

build() {  # name, target, cmake args...
  local dir=$out/$1 target=$2; shift 2
  # Every switch is given, so a build directory configured by another script is put right.
  cmake -S "$top" -B "$dir" -G Ninja -DTOLM3_WERROR=ON -DTOLM3_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
}

passed=0
run_ctest() {  # dir, ctest args...
  local dir=$1; shift
  (cd "$dir" && "$top/scripts/test-session.sh" ctest --output-on-failure --no-tests=error -j "$jobs" "$@") \
    | tee "$dir/ctest.log"
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.log" | tail -n 1)
  passed=$((passed + ${n:-0}))
}

for v in "${variants[@]}"; do
  echo "=== $v ==="
  case $v in
    normal) build normal all -DTOLM3_BUILD_UI=ON -DTOLM3_ASAN=OFF -DTOLM3_TSAN=OFF && run_ctest "$out/normal" ;;
    asan)   build asan all -DTOLM3_ASAN=ON -DTOLM3_BUILD_BENCH=OFF && run_ctest "$out/asan" ;;
    tsan)   build tsan all -DTOLM3_TSAN=ON -DTOLM3_BUILD_UI=OFF -DTOLM3_BUILD_BENCH=OFF && run_ctest "$out/tsan" ;;
    fuzz)
      build fuzz fuzzers -DTOLM3_BUILD_FUZZ=ON -DTOLM3_BUILD_UI=OFF -DTOLM3_BUILD_BENCH=OFF \
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
      shopt -s nullglob
      for f in "$out"/fuzz/tests/fuzz/*_fuzz; do
        echo "--- $(basename "$f") ---"
        corpus=$(mktemp -d); "$f" -max_total_time="${TOLM3_FUZZ_SECONDS:-20}" -print_final_stats=0 "$corpus" 2>&1 | tail -2
        rm -rf "$corpus"
      done
      ;;
    *) echo "unknown variant $v" >&2; exit 2 ;;
  esac
done
echo "all test variants passed: ${variants[*]}"
echo "tests: $passed passed, 0 failed"
