#!/usr/bin/env bash
# The sanitizer pass of the test command: one build with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++, -DZELVO_SANITIZE=ON) that holds the whole test suite and the
# fuzz targets as replay programs; then every committed corpus (fuzz/corpus/<target>) is
# replayed once and the test suite runs. Then a ThreadSanitizer build of the unit tests runs
# the loader's and the photo loader's tests, whose load pipeline spreads each panorama over
# worker threads (a photo's faces are projected while it still decodes). Any
# sanitizer report fails it.
#
#   bash fuzz/replay-and-sanitize.sh [replay|tests|threads|all]        (default all)
#
# The builds go to $ZELVO_SANITIZE_BUILD_DIR (default build-sanitize) and
# $ZELVO_TSAN_BUILD_DIR (default build-tsan). Tests that open windows
# need DISPLAY (the test command starts Xvfb); without one, the display and viewer tests are
# left out and the rest runs.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZELVO_SANITIZE_BUILD_DIR:-$here/build-sanitize}
tsan_build=${ZELVO_TSAN_BUILD_DIR:-$here/build-tsan}
jobs=$(nproc 2>/dev/null || echo 2)
what=${1:-all}

# -O1 with line tables: half the compile time of -O2 -g, stack traces with lines, and the
# assertions left in.
build_asan() {
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DZELVO_SANITIZE=ON -DZELVO_BUILD_FUZZ=ON -DZELVO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
}

# Reports stop the program; leaks inside system libraries (D-Bus, the OpenGL driver) are not
# ours to free.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/fuzz/lsan.supp:print_suppressions=0}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

replay() {
  local failed=0 source name
  for source in "$here"/fuzz/*_fuzzer.cpp; do
    name=$(basename "$source" _fuzzer.cpp)
    "$build/bin/${name}_replay" "$here/fuzz/corpus/$name" || {
      echo "replay of fuzz/corpus/$name failed" >&2
      failed=1
    }
  done
  return "$failed"
}

run_tests() {
  # The end-to-end tests wait for windows and frames on a clock: under the sanitizers the
  # programs run several times slower and those waits would measure the sanitizer, not the
  # program. They run in the plain build; here the unit and pixel tests run.
  local exclude=(-LE e2e)
  if [ -z "${DISPLAY:-}" ]; then
    echo "no DISPLAY: the display tests are left out" >&2
    exclude=(-LE 'e2e|display')
  fi
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "${exclude[@]}"
}

# The loader's tests under ThreadSanitizer: only the unit-test program is built (the tests run
# on the graphics double, no display needed). A report ends the run with its failure.
run_thread_tests() {
  cmake -S "$here" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DZELVO_SANITIZE_THREADS=ON -DZELVO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$tsan_build" -j "$jobs" --target zelvo_unit_tests
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    "$tsan_build/test-bin/zelvo_unit_tests" --gtest_filter='PanoramaLoader.*:PhotoLoader.*' || {
    echo "the loader's tests failed under ThreadSanitizer (a report or a test above)" >&2
    return 1
  }
}

case "$what" in
  replay) build_asan && replay ;;
  tests) build_asan && run_tests ;;
  threads) run_thread_tests ;;
  all) build_asan && replay && run_tests && run_thread_tests ;;
  *)
    echo "usage: bash fuzz/replay-and-sanitize.sh [replay|tests|threads|all]" >&2
    exit 2
    ;;
esac
