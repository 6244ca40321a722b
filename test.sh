#!/usr/bin/env bash
# Builds and runs every test: the native suite plain, under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then the fuzzer, then the Windows
# tests of both architectures (tables, footprint, release archive, the MSVC-ABI and CMake
# proofs, and the integration tests under Wine).
#
# Each part's whole output goes to a log of its own in build-logs/; what is printed here is
# a line that names the part, its summary, and every failing case in full. The last line
# is the Windows tests' "windows: N passed, N failed"; the exit status is the first failing
# part's, and the run stops there.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"

scripts/native-deps.sh

part() {  # title, log
  echo
  echo "=== $1 (whole output: $2)"
}

# A ctest run's failing tests, each with all it printed (--output-on-failure puts that right
# after the test's status line), then ctest's closing lines: the count, the time and the
# list of the tests that failed.
ctest_summary() {  # log
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { failing = ($0 ~ /\*\*\*/) }
    /^ *Start +[0-9]+: / { failing = 0 }
    /tests passed, [0-9]+ tests? failed out of/ { failing = 0; closing = 1 }
    failing || closing' "$1"
}

run_native() {  # build dir, sanitizers
  local dir=$1 sanitize=$2 log=$logs/$1.log status=0
  part "native tests${sanitize:+ ($sanitize)}" "$log"
  if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DSORBEL_SANITIZE="$sanitize" &&
         cmake --build "$dir" -j"$jobs"; } >"$log" 2>&1; then
    echo "the build failed; its last lines:"
    tail -40 "$log"
    return 1
  fi
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 120 >>"$log" 2>&1 || status=$?
  ctest_summary "$log"
  [ "$status" -eq 0 ] || echo "native tests${sanitize:+ ($sanitize)}: ctest exit status $status"
  return "$status"
}

run_native build-test ""
run_native build-asan "address,undefined"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_native build-tsan "thread"

# The fuzzer prints only its jobs' counts, and a failing job's steps.
part "fuzzer" "$logs/fuzz.log"
fuzz_status=0
scripts/fuzz.sh >"$logs/fuzz.log" 2>&1 || fuzz_status=$?
cat "$logs/fuzz.log"
[ "$fuzz_status" -eq 0 ] || exit "$fuzz_status"

# The Windows tests print a line for every case: here each section's heading and count,
# every failing case with its detail, and whatever else a program printed, but not the
# passing cases. A case that passed shows as "[  OK  ] ..." (the checks' own form) or as
# gtest's "[       OK ]"/"[ RUN      ]".
# Always: a missing or broken script fails the run instead of skipping the Windows tests.
part "Windows tests" "$logs/windows.log"
windows_status=0
scripts/windows-test.sh >"$logs/windows.log" 2>&1 || windows_status=$?
grep -v -E '^\[  OK  \] |^\[ (RUN|      OK) +\] ' "$logs/windows.log" || true
exit "$windows_status"
