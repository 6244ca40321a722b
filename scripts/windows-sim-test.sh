#!/usr/bin/env bash
# Runs sorbel_sim_tests.exe under Wine: the real Sorbel.dll of OUTPUT_DIR against the
# simulated Core Audio (sorbelsim.dll), in a throw-away prefix of its own where nothing is
# registered: the test kit's manifest beside each program names the simulator as the device
# enumerator's class, as a host developer uses the release's kit. The simulator and the test
# program are test outputs and live beside the output folder, in OUTPUT_DIR/../sim.
# Checks that the simulator imports system DLLs only, runs the program twice (the host thread
# in the multithreaded apartment, then in a single-threaded one), then sorbelctl.exe's demo
# session and its mixer commands' -e in the same prefix; the last line is "N passed, N
# failed" for all of it. Exits non-zero when anything failed, or when nothing ran (a FILTER
# that matches no case).
#
#   scripts/windows-sim-test.sh OUTPUT_DIR [FILTER]   (after a Windows build, e.g. windows-build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out_dir=$(cd "${1:?usage: $0 OUTPUT_DIR [FILTER]}" && pwd)
filter=${2:-}
sim_dir="$(dirname "$out_dir")/sim"

passed=0
failed=0
. scripts/wine-env.sh || { printf '%s\n' "cannot read scripts/wine-env.sh" "0 passed, 1 failed"; exit 1; }
# A set-up step that fails ends the run, named, as a failure (set_up, wine-env.sh).
SORBEL_SET_UP_NOT_RUN="the simulator's test programs did not run"

for file in "$out_dir/Sorbel.dll" "$sim_dir/sorbelsim.dll" "$sim_dir/sorbel_sim_tests.exe"; do
  set_up "find $file" test -f "$file"
done

# The simulator imports Windows system DLLs only: its C++ and thread runtime are linked in.
imports_case=sorbelsim_imports_system_dlls_only
imports_passed=0
imports_failed=0
if [ -z "$filter" ] || [[ "$imports_case" == *"$filter"* ]]; then
  case "$(sorbel_pe_machine "$sim_dir/sorbelsim.dll")" in
    x86_64) objdump=x86_64-w64-mingw32-objdump ;;
    *) objdump=i686-w64-mingw32-objdump ;;
  esac
  others=$("$objdump" -p "$sim_dir/sorbelsim.dll" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' |
           grep -v -x -E 'kernel32.dll|msvcrt.dll|ole32.dll|user32.dll|advapi32.dll' || true)
  if [ -z "$others" ]; then
    echo "[  OK  ] $imports_case"
    imports_passed=1
  else
    echo "    FAILED: sorbelsim.dll imports $others"
    echo "[ FAIL ] $imports_case"
    imports_failed=1
  fi
fi

# As a host developer uses the release's test kit: nothing registered, the kit's manifest
# beside each program, with sorbelsim.dll (the simulator's build puts the test program
# beside it; sorbelctl.exe runs from a copy there).
passed=$imports_passed
failed=$imports_failed
# stops itself when this script ends
set_up "sorbel_wine_start_sim $sim_dir/sorbelsim.dll --unregistered" \
  sorbel_wine_start_sim "$sim_dir/sorbelsim.dll" --unregistered
set_up "the kit's manifest beside sorbel_sim_tests.exe" \
  cp "$root/testkit/sorbelsim.manifest" "$sim_dir/sorbel_sim_tests.exe.manifest"
set_up "sorbelctl.exe beside the simulator" cp "$out_dir/sorbelctl.exe" "$sim_dir/sorbelctl.exe"
set_up "the kit's manifest beside sorbelctl.exe" cp "$root/testkit/sorbelsim.manifest" "$sim_dir/sorbelctl.exe.manifest"
# Sorbel.dll comes from the output folder, through the search path.
output_dir_in_wine() {
  WINEPATH=$(winepath -w "$out_dir" 2>/dev/null) && [ -n "$WINEPATH" ] && export WINEPATH
}
set_up "winepath -w $out_dir" output_dir_in_wine
# The line the test program prints when no case of its own matches the filter (check.h).
no_case_matches="no case matches the filter "
# Runs the test program once (its arguments before the filter) and adds its count. A whole
# run takes some ten seconds here; the bound is for a hang, which sorbel_wine_run names by
# the case it was in.
run_tests() {
  local status=0 log line p f
  log=$(mktemp)
  (cd "$sim_dir" && sorbel_wine_run 150 ./sorbel_sim_tests.exe "$@" ${filter:+"$filter"}) | tee "$log" || status=$?
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1 || true)
  if [ -z "$line" ]; then
    rm -f "$log"
    if [ "$status" -eq 124 ]; then
      echo "sorbel_sim_tests.exe${*:+ $*} ran out of its time, without a result line"
    else
      echo "sorbel_sim_tests.exe${*:+ $*} ended without a result line (exit status $status)"
    fi
    failed=$((failed + 1))
    return
  fi
  p=${line%% passed*}
  f=${line#*passed, }
  f=${f%% failed*}
  # A filter that matches none of its cases makes it say so and answer 1 with nothing
  # failed: the other cases of this script may still match. Any other exit status without a
  # failed case is a failure.
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ] && ! { [ "$p" -eq 0 ] && grep -q "^$no_case_matches" "$log"; }; then
    echo "sorbel_sim_tests.exe $*: exit status $status despite no failed case"
    f=1
  fi
  rm -f "$log"
  passed=$((passed + p))
  failed=$((failed + f))
}
# The host thread in the multithreaded apartment, then in a single-threaded one.
run_tests
run_tests --sta

# sorbelctl.exe, the demo host, in the same prefix: demo/session.txt's linked-mode fold
# through the real DLL (master 80 x 50 % = 40, one master message), and nothing left over.
case_name=sorbelctl_session_folds_the_mixer_change
if [ -z "$filter" ] || [[ "$case_name" == *"$filter"* ]]; then
  echo "[ RUN  ] $case_name"
  ctl_status=0
  ctl_output=$(cd "$sim_dir" && sorbel_wine_run 120 ./sorbelctl.exe --script - <"$root/demo/session.txt") || ctl_status=$?
  if [ $ctl_status -eq 0 ] && grep -q '^mixer: sorbelctl.s session volume 50 of Speakers$' <<<"$ctl_output" &&
     grep -A1 -x '1 change message:' <<<"$ctl_output" | grep -q '^master  40 '; then
    echo "[  OK  ] $case_name"
    passed=$((passed + 1))
  else
    printf '%s
' "$ctl_output" | sed 's/^/    /'
    echo "    FAILED: exit status $ctl_status, or no fold to 40 with one change message"
    echo "[ FAIL ] $case_name"
    failed=$((failed + 1))
  fi
fi
# The mixer commands find the simulator's endpoint that -e names: by id, and by the start of
# its interface name (read through the simulator's control functions); one that names none
# changes nothing. Bound to that endpoint, the window hears each change.
case_name=sorbelctl_mixer_commands_act_on_the_endpoint_e_names
if [ -z "$filter" ] || [[ "$case_name" == *"$filter"* ]]; then
  echo "[ RUN  ] $case_name"
  ctl_status=0
  ctl_output=$(cd "$sim_dir" && printf '%s\n' "bind -e headphones" "mixer-master 40 -e headphones" "wait" "events" \
                 "mixer-mute on -e USB" "wait" "events" "- mixer-master 10 -e nowhere" "get" "unbind" |
               sorbel_wine_run 120 ./sorbelctl.exe --script -) || ctl_status=$?
  if [ $ctl_status -eq 0 ] && grep -q '^mixer: master volume 40 of Kopfh.*rer$' <<<"$ctl_output" &&
     grep -q '^mixer: master mute on of Kopfh.*rer$' <<<"$ctl_output" &&
     grep -A1 -x '1 change message:' <<<"$ctl_output" | grep -q '^master  40 .*muted: no$' &&
     grep -A1 -x '1 change message:' <<<"$ctl_output" | grep -q '^master  40 .*muted: yes$' &&
     grep -A2 -x '> get' <<<"$ctl_output" | grep -q '^master  40 .*muted: yes$' &&
     ! grep -q '^mixer: master volume 10' <<<"$ctl_output"; then
    echo "[  OK  ] $case_name"
    passed=$((passed + 1))
  else
    printf '%s\n' "$ctl_output" | sed 's/^/    /'
    echo "    FAILED: exit status $ctl_status, or the mixer's changes did not reach the endpoint -e named"
    echo "[ FAIL ] $case_name"
    failed=$((failed + 1))
  fi
fi
# A run that executed nothing proved nothing: it fails, with the line that tells
# windows-test.sh that this part merely had no case of the filter's name.
if [ $((passed + failed)) -eq 0 ]; then
  if [ -n "$filter" ]; then echo "$no_case_matches\"$filter\""; else echo "no case ran"; fi
  echo "0 passed, 0 failed"
  exit 1
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
