#!/usr/bin/env bash
# Tests the real Sorbel.dll: builds it (scripts/windows-build.sh --no-demo), checks the PE
# tables of the outputs, then runs the Windows test programs under Wine against Wine's Core
# Audio, in a throw-away prefix with a private PulseAudio daemon and its null sinks:
#   sorbel_load_tests.exe         the DLL loaded at run time: exports by name and ordinal,
#                                 unloading, the version resource
#   sorbel_integration_tests.exe  every export, through the import library, against what
#                                 the same process reads from Core Audio directly
# and then, in a prefix of its own whose Core Audio is the simulator (windows-sim-test.sh):
#   sorbel_sim_tests.exe          change messages, linked mode, notification settings,
#                                 a single-fault sweep and teardown of the real DLL
# Each part prints "N passed, N failed"; the last line adds them up. Exits non-zero when
# anything failed.
#
#   scripts/windows-test.sh [FILTER]   FILTER: run only the Wine cases whose name contains it
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
filter=${1:-}
out_dir="$root/build-windows/out"

scripts/windows-build.sh --no-demo

total_passed=0
total_failed=0
# Adds a part's closing "N passed, N failed" to the totals; a part that ended without one
# (it crashed or ran out of time) counts as one failure.
tally() {  # part name, exit status, output file
  local line passed failed
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$3" | tail -1 || true)
  if [ -z "$line" ]; then
    echo "$1: no result line (exit status $2)"
    total_failed=$((total_failed + 1))
    return
  fi
  passed=${line%% passed*}
  failed=${line#*passed, }
  failed=${failed%% failed*}
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  if [ "$2" -ne 0 ] && [ "$failed" -eq 0 ]; then
    echo "$1: exit status $2 despite no failed case"
    total_failed=$((total_failed + 1))
  fi
}

# Each part's whole output stays here for a look after the run.
results="$root/build-windows/test-results"
rm -rf "$results"
mkdir -p "$results"

echo
echo "== export and import tables"
status=0
tests/windows/check_exports.sh "$out_dir" | tee "$results/exports.txt" || status=$?
tally exports "$status" "$results/exports.txt"

echo
echo "== Wine: prefix and PulseAudio sinks"
. scripts/wine-env.sh
sorbel_wine_start  # stops itself when this script ends
timeout 10 pactl list sinks | sed -n 's/^\tDescription: /  sink: /p' | cut -c1-100
echo "  $(timeout 30 wine --version)"

# The load tests run first: they are also the first process in the prefix to list the
# endpoints, which makes Wine store them, so that the integration tests see them in the
# stored order and not in creation order (where the default endpoint comes first).
for program in sorbel_load_tests sorbel_integration_tests; do
  echo
  echo "== $program.exe (Wine)"
  status=0
  (cd "$out_dir" && sorbel_wine_run 240 "./$program.exe" ${filter:+"$filter"}) >"$results/$program.txt" || status=$?
  # Passing cases in brief, failures in full.
  grep -v -E '^\[ RUN  \]' "$results/$program.txt" || true
  tally "$program" "$status" "$results/$program.txt"
done

# The same DLL against the simulated Core Audio, in a prefix of its own.
echo
echo "== sorbel_sim_tests.exe (Wine, simulated Core Audio)"
status=0
scripts/windows-sim-test.sh "$out_dir" ${filter:+"$filter"} >"$results/sorbel_sim_tests.txt" 2>&1 || status=$?
grep -v -E '^\[ RUN  \]' "$results/sorbel_sim_tests.txt" || true
tally sorbel_sim_tests "$status" "$results/sorbel_sim_tests.txt"

# sorbelmixer.exe driven under Wine and Xvfb (scripts/mixer-test.sh OUT_DIR ARCH).
status=0; scripts/mixer-test.sh "$out_dir" x86 >"$results/mixer.txt" 2>&1 || status=$?; grep -v -E '^\[ RUN  \]' "$results/mixer.txt" || true; tally mixer "$status" "$results/mixer.txt"

echo
echo "windows: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
