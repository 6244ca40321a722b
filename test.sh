#!/usr/bin/env bash
# Builds and runs every test: the native suite plain, under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then the fuzzer, then the Windows
# tests of both architectures (tables, footprint, release archive, the MSVC-ABI and CMake
# proofs, and the integration tests under Wine).
#
# Each part's whole output goes to a log of its own in build-logs/; what is printed here is
# a line that names the part, its summary, and every failing case in full. The last line
# is the Windows tests' "windows: N passed, N failed", or the one that names the part that
# failed; the exit status is the first failing part's, and the run stops there (the Windows
# tests at their own first failed part, unless SORBEL_KEEP_GOING=1).
set -euo pipefail
cd "$(dirname "$0")"

# googletest's variables that choose which cases run, or whether any does (a filter,
# sharding, a listing instead of a run, no repetition, a flag file that may hold any of
# these): with one of them set, ctest counts as passed every test whose program ran no
# case ("445 of 445 passed" with nothing run). The run refuses them, naming each.
skipping=""
for name in GTEST_FILTER GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX GTEST_SHARD_STATUS_FILE GTEST_LIST_TESTS \
            GTEST_REPEAT GTEST_FAIL_FAST GTEST_FLAGFILE GTEST_ALSO_RUN_DISABLED_TESTS \
            GTEST_INTERNAL_RUN_DEATH_TEST TESTBRIDGE_TEST_ONLY TESTBRIDGE_TEST_RUNNER_FAIL_FAST; do
  [ -z "${!name+set}" ] || skipping+=" $name=${!name}"
done
if [ -n "$skipping" ]; then
  echo "test.sh: the environment sets$skipping, which makes the test programs run some of their" \
    "cases or none while ctest counts them passed; unset it to run the tests" >&2
  exit 2
fi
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
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --no-tests=error --timeout 120 >>"$log" 2>&1 || status=$?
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
if [ "$windows_status" -ne 0 ]; then
  # The parts that failed, as the Windows tests' last line names them.
  in=$(sed -n 's/^windows: [0-9]* passed, [0-9]* failed, in: \([^(]*\).*/\1/p' "$logs/windows.log" | tail -1)
  echo
  echo "test.sh: the Windows tests failed${in:+ in: ${in% }} (exit status $windows_status; whole output: $logs/windows.log)"
fi
exit "$windows_status"
