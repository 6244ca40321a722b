#!/usr/bin/env bash
# Builds and runs every test: the native suite plain, under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then the Windows tests of both
# architectures (tables, footprint, release archive, the MSVC-ABI and CMake proofs, and
# the integration tests under Wine).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

scripts/native-deps.sh

run_native() {  # build dir, sanitizers
  local dir=$1 sanitize=$2
  echo "== native tests${sanitize:+ ($sanitize)}"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DSORBEL_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 120
}

run_native build-test ""
run_native build-asan "address,undefined"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_native build-tsan "thread"
scripts/fuzz.sh  # the fuzzer, for a bounded number of executions from fuzz/corpus

# Always: a missing or broken script fails the run instead of skipping the Windows tests.
scripts/windows-test.sh
