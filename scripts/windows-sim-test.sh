#!/usr/bin/env bash
# Runs sorbel_sim_tests.exe under Wine: the real Sorbel.dll of OUTPUT_DIR against the
# simulated Core Audio (sorbelsim.dll), in a throw-away prefix of its own where the
# simulator is registered as the device enumerator's class. The simulator and the test
# program are test outputs and live beside the output folder, in OUTPUT_DIR/../sim.
# Prints the program's output; its last line is "N passed, N failed". Exits non-zero when
# anything failed.
#
#   scripts/windows-sim-test.sh OUTPUT_DIR [FILTER]
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=$(cd "${1:?usage: $0 OUTPUT_DIR [FILTER]}" && pwd)
filter=${2:-}
sim_dir="$(dirname "$out_dir")/sim"

for file in "$out_dir/Sorbel.dll" "$sim_dir/sorbelsim.dll" "$sim_dir/sorbel_sim_tests.exe"; do
  if [ ! -f "$file" ]; then
    echo "missing $file"
    exit 1
  fi
done

. scripts/wine-env.sh
sorbel_wine_start_sim "$sim_dir/sorbelsim.dll"  # stops itself when this script ends
# Sorbel.dll comes from the output folder, through the search path.
export WINEPATH
WINEPATH=$(winepath -w "$out_dir" 2>/dev/null)
status=0
(cd "$sim_dir" && sorbel_wine_run 300 ./sorbel_sim_tests.exe ${filter:+"$filter"}) || status=$?
exit $status
