#!/usr/bin/env bash
# Tests the real Sorbel.dll of both architectures and its release: builds them
# (scripts/windows-build.sh --no-demo), checks the release archive, the host guide's
# declarations for other languages and the bindings (check-host-guide.py; the Python binding
# runs against a stand-in, tests/bindings/python_binding_test.py) and that a second
# build from a copy of the source gives the same archive (release-reproducible-test.sh), then for
# x86 and x64, side by side:
#   exports, footprint   the PE tables of the outputs: exports, imports, Sorbel.lib, and the
#                        small DLL's size, import list, no initializer or TLS, unwind data
#                        (with fixture DLLs that the footprint check must refuse)
#   cmake-package        a consumer project configured against the unpacked release with
#                        the architecture's mingw toolchain file, through find_package(Sorbel)
#   Wine (Wine's Core Audio, a throw-away prefix of the architecture, win32 or win64, with a
#   private PulseAudio daemon and its null sinks):
#     sorbel_load_tests.exe         the DLL loaded at run time: exports by name and ordinal,
#                                   unloading, the version resource, x64 unwinding
#     sorbel_integration_tests.exe  every export, through the import library, against what
#                                   the same process reads from Core Audio directly; and
#                                   once more while a PulseAudio sink is loaded and
#                                   unloaded under it (what Wine tells is reported)
#     sorbel_runtime_tests.exe      the block copies, fills and compares that the DLL
#                                   carries in place of the C runtime's
#     sorbel_msvc_host.exe          built for the MSVC ABI with clang and lld-link against
#                                   the release's Sorbel.lib; calls every export
#     sorbel_consumer.exe           the CMake consumer's program
#   the release's test kit (testkit-test.sh): its sample host with the kit's manifest gets
#                                   its change messages from the simulator, the same host
#                                   without it sees Wine's own Core Audio, at the same time
#   the Node.js package (node-test.sh): node.exe from the npm registry, which embeds its
#                                   own manifest, gets the kit through SorbelSimActivate,
#                                   and Wine's own Core Audio without it
#   the C# binding (dotnet-test.sh): a host of Sorbel.cs on .NET Core for Windows from the
#                                   npm registry, against the kit and Wine's Core Audio
#   then, in a prefix of its own whose Core Audio is the simulator (windows-sim-test.sh):
#     sorbel_sim_tests.exe          change messages, linked mode, notification settings,
#                                   a single-fault sweep and teardown of the real DLL
#   and sorbelmixer.exe driven under Wine and Xvfb (mixer-test.sh)
# Each part prints "N passed, N failed"; the last lines name every part that failed and add
# them up. Exits non-zero when anything failed. Every part's whole output stays in
# build-windows/test-results/.
#
# The run stops at the first part that fails, as ./test.sh does: the parts still running, on
# either architecture, are ended (their Wine prefixes, PulseAudio daemons and X servers go
# with them) and the rest do not start, so that a fault costs no more time than a green run.
#
#   scripts/windows-test.sh [--keep-going] [FILTER]
#     --keep-going   run every part to its end whatever fails (so does SORBEL_KEEP_GOING=1
#                    in the environment, which ./test.sh passes on)
#     FILTER         run only the Wine test programs' cases whose name contains it; a program
#                    with no such case is not counted, but one that matches no case anywhere
#                    fails
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
keep_going=${SORBEL_KEEP_GOING:-0}
if [ "${1:-}" = --keep-going ]; then
  keep_going=1
  shift
fi
filter=${1:-}
build_root="$root/build-windows"
architectures="x86 x64"

scripts/windows-build.sh --no-demo

results="$build_root/test-results"
rm -rf "$results"
mkdir -p "$results"

# part_result PART STATUS FILE: reads a part's closing "N passed, N failed" into
# part_passed and part_failed, and why the part failed, if it did, into part_fault. 0: it
# passed; 1: it failed (a part that ended without that line, because it crashed, ran out of
# time or did not build, counts as one failure); 2: it was given the filter and has no case
# of that name (tests/windows/check.h), which is not counted.
part_result() {
  local line
  part_passed=0 part_failed=0 part_fault=""
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$3" 2>/dev/null | tail -1 || true)
  if [ -z "$line" ]; then
    part_failed=1
    if [ "$2" -eq 124 ]; then
      part_fault="ran out of its time, without a result line (its output above says where it was)"
    else
      part_fault="no result line (exit status $2)"
    fi
    return 1
  fi
  part_passed=${line%% passed*}
  part_failed=${line#*passed, }
  part_failed=${part_failed%% failed*}
  if [ -n "$filter" ] && [ "$line" = "0 passed, 0 failed" ] && grep -q '^no case matches the filter ' "$3"; then
    part_fault="no case matches \"$filter\""
    return 2
  fi
  if [ "$part_failed" -gt 0 ]; then
    part_fault="$part_failed failed"
    return 1
  fi
  if [ "$2" -ne 0 ]; then
    part_fault="exit status $2 despite no failed case"
    part_failed=1
    return 1
  fi
  return 0
}

# record PART COMMAND...: runs one part, shows its output (passing cases in brief, failures
# in full) and keeps it with its exit status in the results folder, for the totals.
record() {
  local part=$1
  shift
  local status=0
  "$@" >"$results/$part.txt" 2>&1 || status=$?
  echo "$status" >"$results/$part.status"
  grep -v -E '^\[ RUN  \]' "$results/$part.txt" || true
}

# Builds one thing a later part runs; a failed build counts as a failed part of its own.
build_step() {  # part, command...
  local part=$1
  shift
  if ! "$@" >"$results/$part.txt" 2>&1; then
    echo "$part: the build failed:"
    tail -30 "$results/$part.txt"
    echo 1 >"$results/$part.status"
  fi
}

# The release archive, unpacked for the proofs that build against it.
release_name=$(cat "$build_root/x86/release-name.txt")
archive="$build_root/$release_name.zip"
unpacked="$build_root/unpacked"
release="$unpacked/$release_name"
echo
echo "== release archive $release_name.zip"
record release tests/windows/check_release.sh "$archive" "$unpacked"
echo
echo "== the host guide's declarations and the bindings for C#, Python, Delphi and AutoHotkey against Sorbel.h"
record host-guide-declarations python3 scripts/check-host-guide.py
echo
echo "== bindings/python/sorbel.py run against a stand-in for Sorbel.dll and the window system"
record python-binding python3 tests/bindings/python_binding_test.py
echo
echo "== bindings/delphi/Sorbel.pas built by Free Pascal and run against a stand-in for Sorbel.dll"
record delphi-binding tests/bindings/fpc/names_test.sh
echo
echo "== the Node.js package installed here for Windows by the install line of its README"
record node-install tests/windows/node/install-test.sh "$(ls "$release"/bindings/sorbel-*.tgz | head -1)"
# The release built again from a copy of the source runs alongside the architectures' tests
# below (a build keeps the processors busy while the Wine programs mostly wait); its output
# is shown after theirs.
( record release-reproducible scripts/release-reproducible-test.sh "$archive" ) \
  >"$results/release-reproducible-console.log" 2>&1 &
reproducible_pid=$!

# --- the steps of one architecture --------------------------------------------------------
# Each takes the architecture (x86 or x64). A new step is a function here and one line in
# test_architecture.

wine_prefix_of() {  # the prefix architecture that runs the architecture's programs
  if [ "$1" = "x64" ]; then echo win64; else echo win32; fi
}

test_pe_tables() {
  local arch=$1 build="$build_root/$1"
  echo
  echo "== $arch: export, import and footprint checks"
  record "$arch-exports" tests/windows/check_exports.sh "$build/out" "$arch"
  record "$arch-footprint" tests/windows/check_footprint.sh "$build/out/Sorbel.dll" "$build/Sorbel.map"
  record "$arch-footprint-fixtures" tests/windows/check_footprint_fixtures.sh "$build"
}

build_release_proofs() {
  local arch=$1 proofs="$build_root/$1/proofs"
  echo
  echo "== $arch: proofs against the release (MSVC-ABI host, CMake package)"
  rm -rf "$proofs"
  build_step "$arch-msvc-host-build" tests/windows/build_msvc_host.sh "$arch" "$release" "$proofs/msvc-host"
  record "$arch-cmake-package" tests/windows/build_cmake_consumer.sh "$arch" "$release" "$proofs/cmake-consumer"
}

# run_under_wine ARCH PART DIR PROGRAM [ARGUMENTS...], inside a started Wine prefix.
run_under_wine() {
  local arch=$1 part=$2 dir=$3 program=$4
  shift 4
  echo
  echo "== $arch: $program.exe (Wine, $WINEARCH)"
  record "$arch-$part" sorbel_wine_in "$dir" "./$program.exe" "$@"
}
sorbel_wine_in() {  # dir, program, arguments: the program run from its folder
  local dir=$1
  shift
  (cd "$dir" && sorbel_wine_run 240 "$@")
}

# What Wine's own Core Audio tells a running host when a PulseAudio sink is loaded and then
# unloaded: the integration case of that name runs with SORBEL_HOTPLUG_DIR set, and this
# side loads and unloads the sink between the files the two leave for each other (each wait
# bounded at a minute). Wine's answer is reported by the case, not required.
probe_hot_plug() {
  local arch=$1 out=$2 dir module="" pid
  dir=$(mktemp -d)
  echo
  echo "== $arch: a PulseAudio sink loaded and unloaded under a running host (Wine's Core Audio)"
  (
    status=0
    SORBEL_HOTPLUG_DIR=$dir sorbel_wine_in "$out" ./sorbel_integration_tests.exe \
      wine_tells_of_a_pulseaudio_sink_loaded_and_unloaded >"$results/$arch-hot-plug.txt" 2>&1 || status=$?
    echo "$status" >"$results/$arch-hot-plug.status"
  ) &
  pid=$!
  appears() {  # file: waits for it, at most 60 s
    local tries=0
    until [ -e "$dir/$1" ]; do
      tries=$((tries + 1))
      [ $tries -le 600 ] || return 1
      sleep 0.1
    done
  }
  if appears ready; then
    module=$(timeout 10 pactl load-module module-null-sink sink_name=sorbel_hot_plug \
      sink_properties=device.description=Hot-plugged) || module=""
    touch "$dir/loaded"
    if appears seen-loaded && [ -n "$module" ]; then timeout 10 pactl unload-module "$module" || true; fi
    touch "$dir/unloaded"
  fi
  wait "$pid" || true
  grep -v -E '^\[ RUN  \]' "$results/$arch-hot-plug.txt" || true
  rm -rf "$dir"
}

# Against Wine's own Core Audio, in a subshell: the prefix and its PulseAudio daemon go
# when it ends, and the environment that Wine needs stays out of the other steps. The
# subshell runs as the left side of "||", where errexit is off: each set-up step checks its
# own status, and one that fails ends the part with a message that names it, instead of
# letting the programs run in a half-made prefix.
test_wine_core_audio() {
  local arch=$1 out="$build_root/$1/out" proofs="$build_root/$1/proofs"
  local status=0 session="$results/$arch-wine-session.txt"
  : >"$session"
  (
    set_up_failed() {  # status, step: ends the subshell, never with 0
      echo "$arch: the set-up step \"$2\" failed (status $1); the Wine Core Audio programs did not run" |
        tee -a "$session"
      exit $(($1 == 0 ? 1 : $1))
    }
    local prefix sinks version
    prefix=$(wine_prefix_of "$arch")
    . scripts/wine-env.sh || set_up_failed $? ". scripts/wine-env.sh"
    echo
    echo "== $arch: Wine prefix ($prefix) and PulseAudio sinks"
    sorbel_wine_start "$prefix" || set_up_failed $? "sorbel_wine_start $prefix"
    sinks=$(timeout 10 pactl list sinks) || set_up_failed $? "pactl list sinks"
    sed -n 's/^\tDescription: /  sink: /p' <<<"$sinks" | cut -c1-100
    version=$(timeout 30 wine --version) || set_up_failed $? "wine --version"
    echo "  $version"
    # The load tests run first: they are also the first process in the prefix to list the
    # endpoints, which makes Wine store them, so that the integration tests see them in the
    # stored order and not in creation order (where the default endpoint comes first).
    run_under_wine "$arch" load "$out" sorbel_load_tests ${filter:+"$filter"}
    run_under_wine "$arch" integration "$out" sorbel_integration_tests ${filter:+"$filter"}
    [ -n "$filter" ] || probe_hot_plug "$arch" "$out"
    run_under_wine "$arch" runtime "$out" sorbel_runtime_tests ${filter:+"$filter"}
    run_under_wine "$arch" msvc-host "$proofs/msvc-host" sorbel_msvc_host
    run_under_wine "$arch" cmake-consumer "$proofs/cmake-consumer" sorbel_consumer
  ) || status=$?
  if [ $status -ne 0 ]; then
    echo "$arch: the Wine session ended with status $status"
    echo "$status" >"$results/$arch-wine-session.status"
  fi
}

# The same DLL against the simulated Core Audio, in a prefix of its own.
test_simulated_core_audio() {
  local arch=$1
  echo
  echo "== $arch: sorbel_sim_tests.exe (Wine, simulated Core Audio)"
  record "$arch-sim" scripts/windows-sim-test.sh "$build_root/$arch/out" ${filter:+"$filter"}
}

# sorbelmixer.exe driven under Wine and Xvfb.
test_mixer() {
  local arch=$1
  echo
  echo "== $arch: sorbelmixer.exe (Wine, Xvfb)"
  record "$arch-mixer" scripts/mixer-test.sh "$build_root/$arch/out" "$arch"
}

# The release's test kit as a host developer uses it: a manifest beside the program.
test_testkit() {
  local arch=$1
  echo
  echo "== $arch: the test kit's sample host with and without its manifest (Wine)"
  record "$arch-testkit" scripts/testkit-test.sh "$release" "$arch"
}

# The release's Node.js package in node.exe from the npm registry, against the kit through
# SorbelSimActivate and against Wine's own Core Audio.
test_node() {
  local arch=$1
  echo
  echo "== $arch: the Node.js package in node.exe (Wine, Windows 10 prefix): the test kit and Wine's Core Audio"
  record "$arch-node" scripts/node-test.sh "$release" "$arch"
}

# The C# binding in a .NET Core host from the npm registry, against the kit through
# SorbelSimActivate and against Wine's own Core Audio.
test_dotnet() {
  local arch=$1
  echo
  echo "== $arch: the C# binding in a .NET Core host (Wine): the test kit and Wine's Core Audio"
  record "$arch-dotnet" scripts/dotnet-test.sh "$release" "$arch"
}

# Whether Wine can run this architecture's programs here: 0 yes, 1 this kernel runs no
# 32-bit programs, 2 the 32-bit Wine loader is broken (see sorbel_wine_32bit_state); what
# was found is printed.
wine_runs() {
  [ "$1" = x64 ] && return 0
  (
    . scripts/wine-env.sh || exit 2
    state=0
    sorbel_wine_32bit_state || state=$?
    printf '%s\n' "$SORBEL_WINE32_MESSAGE"
    exit $state
  )
}

test_architecture() {
  local arch=$1 state=0 found
  test_pe_tables "$arch"
  build_release_proofs "$arch"
  found=$(wine_runs "$arch") || state=$?
  if [ $state -eq 1 ]; then
    # Only the kernel's own refusal of 32-bit programs skips the Wine parts.
    echo
    echo "== $arch: NOT RUN under Wine: $found;"
    echo "   the $arch tables, footprint and release checks above ran, its Wine programs did not"
    echo "not run" >"$results/$arch-wine-skipped.txt"
    return 0
  elif [ $state -ne 0 ]; then
    # Anything else that stops Wine's 32-bit loader is a broken set-up, and fails the run.
    echo
    echo "== $arch: the Wine programs cannot run: ${found:-wine-env.sh could not be read}"
    printf '%s\n%s\n' "$arch: Wine cannot run 32-bit programs here: $found" "0 passed, 1 failed" >"$results/$arch-wine32.txt"
    echo 1 >"$results/$arch-wine32.status"
    return 0
  fi
  test_wine_core_audio "$arch"
  test_testkit "$arch"
  test_node "$arch"
  test_dotnet "$arch"
  test_simulated_core_audio "$arch"
  test_mixer "$arch"
}

# --- stopping at the first failed part -----------------------------------------------------
stopped_at="$results/stopped-at"  # the part that stopped the run, once one has
all_ended="$results/all-ended"

# The first part whose status shows a failure, if any has: printed, status 0.
first_failed_part() {
  local status_file part status
  for status_file in "$results"/*.status; do
    [ -e "$status_file" ] || continue
    part=$(basename "$status_file" .status)
    status=$(cat "$status_file")
    [ -n "$status" ] || continue  # still being written
    part_result "$part" "$status" "$results/$part.txt" >/dev/null && continue
    [ $? -eq 1 ] || continue
    echo "$part"
    return 0
  done
  return 1
}

# Every process below the given ones, each after its parent.
process_tree() {
  local pid child
  for pid in "$@"; do
    kill -0 "$pid" 2>/dev/null || continue
    echo "$pid"
    for child in $(pgrep -P "$pid" || true); do process_tree "$child"; done
  done
}

# end_processes PID...: ends these processes and all below them, and waits until every one
# has gone, so that the scripts among them have run their exit traps (which stop their Wine
# prefixes and PulseAudio daemons and remove their folders). The tree is stopped first, until
# no new process appears in it, so that none is started unseen; then each gets SIGTERM.
end_processes() {
  local frozen="" pids pid new tries=0 jobs="" folder
  # Only jobs of this script still running: a job that has ended and been waited for may
  # have left its id to another process.
  for pid in "$@"; do
    [ "$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')" = "$$" ] && jobs+=" $pid"
  done
  [ -n "$jobs" ] || return 0
  while :; do
    # shellcheck disable=SC2086
    pids=$(process_tree $jobs)
    new=""
    for pid in $pids; do
      [[ " $frozen " == *" $pid "* ]] || new+=" $pid"
    done
    [ -n "$new" ] || break
    # shellcheck disable=SC2086
    kill -STOP $new 2>/dev/null || true
    frozen+="$new"
  done
  # The Wine folders of the processes ended (wine-env.sh's /tmp/sorbel-wine.*), to see them go.
  local folders
  folders=$(for pid in $frozen; do tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null; done |
            sed -n 's|^WINEPREFIX=\(/tmp/sorbel-wine\.[^/]*\)/.*|\1|p' | sort -u)
  # shellcheck disable=SC2086
  kill -TERM $frozen 2>/dev/null || true
  # shellcheck disable=SC2086
  kill -CONT $frozen 2>/dev/null || true
  # A trap's wineserver -k and -w are bounded at 30 s each.
  for pid in $frozen; do
    while kill -0 "$pid" 2>/dev/null && [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" != Z ]; do
      tries=$((tries + 1))
      if [ $tries -gt 1800 ]; then
        echo "process $pid did not end within 180 s of SIGTERM; it is killed" >&2
        kill -KILL "$pid" 2>/dev/null || true
        break
      fi
      sleep 0.1
    done
  done
  for folder in $folders; do
    [ -d "$folder" ] || continue
    echo "the Wine folder $folder outlived the processes that used it; it is removed" >&2
    rm -rf "$folder"
  done
}

# stop_watch PID...: in the background while the given jobs run, until all-ended appears:
# at the first failed part, ends them all.
stop_watch() {
  local part
  until [ -e "$all_ended" ]; do
    if part=$(first_failed_part); then
      echo "$part" >"$stopped_at"
      end_processes "$@"
      return 0
    fi
    sleep 0.5
  done
}

# The two architectures run side by side: their Wine programs mostly wait (on messages, on
# the window tests' inputs), so the machine has room for both. Each one's console output is
# kept and shown whole once both are done; a run whose steps ended early counts as failed,
# unless the run was stopped at a failed part.
declare -A arch_pids arch_statuses
if [ "$keep_going" != 1 ] && part=$(first_failed_part); then
  echo "$part" >"$stopped_at"
  end_processes "$reproducible_pid"
else
  for arch in $architectures; do
    ( test_architecture "$arch" ) >"$results/$arch-console.log" 2>&1 &
    arch_pids[$arch]=$!
  done
fi
watch_pid=""
if [ "$keep_going" != 1 ] && [ ! -e "$stopped_at" ]; then
  stop_watch "${arch_pids[@]}" "$reproducible_pid" &
  watch_pid=$!
fi
for arch in "${!arch_pids[@]}"; do
  arch_status=0
  wait "${arch_pids[$arch]}" || arch_status=$?
  arch_statuses[$arch]=$arch_status
done
reproducible_status=0
wait "$reproducible_pid" || reproducible_status=$?
touch "$all_ended"
[ -z "$watch_pid" ] || wait "$watch_pid" || true
stopped_by=$(cat "$stopped_at" 2>/dev/null || true)
for arch in $architectures; do
  [ -n "${arch_pids[$arch]:-}" ] || continue
  cat "$results/$arch-console.log"
  arch_status=${arch_statuses[$arch]}
  if [ "$arch_status" -ne 0 ] && [ -n "$stopped_by" ]; then
    echo "$arch: ended here, as the run stopped at the first failed part, $stopped_by"
  elif [ "$arch_status" -ne 0 ]; then
    echo "$arch: the steps ended early with status $arch_status" | tee "$results/$arch-steps.txt"
    echo "$arch_status" >"$results/$arch-steps.status"
  fi
done
echo
echo "== the release again, from a copy of the source elsewhere (the same archive, byte for byte)"
cat "$results/release-reproducible-console.log"
if [ "$reproducible_status" -ne 0 ] && [ -z "$stopped_by" ]; then
  echo "the reproducibility check ended early with status $reproducible_status" | tee "$results/reproducible-steps.txt"
  echo "$reproducible_status" >"$results/reproducible-steps.status"
fi

# --- totals -------------------------------------------------------------------------------
total_passed=0
total_failed=0
filtered_cases=0  # cases run by the programs that were given the filter
failed_parts=""
# Adds a part's closing "N passed, N failed" to the totals (part_result); a failed part is
# named here and in the last line.
tally() {  # part name, exit status, output file
  local verdict=0
  part_result "$@" || verdict=$?
  case "$1" in
    *-load | *-integration | *-runtime | *-sim) filtered_cases=$((filtered_cases + part_passed + part_failed)) ;;
  esac
  if [ $verdict -eq 2 ]; then
    echo "$1: $part_fault"
    return
  fi
  total_passed=$((total_passed + part_passed))
  total_failed=$((total_failed + part_failed))
  if [ $verdict -ne 0 ]; then
    echo "$1: $part_fault (${3#"$root/"})"
    failed_parts+="${failed_parts:+, }$1"
  fi
}
echo
for status_file in "$results"/*.status; do
  part=$(basename "$status_file" .status)
  tally "$part" "$(cat "$status_file")" "$results/$part.txt"
done
if [ -n "$filter" ] && [ "$filtered_cases" -eq 0 ]; then
  echo "the filter \"$filter\" matches no case of any Wine test program: nothing of it ran"
  total_failed=$((total_failed + 1))
  failed_parts+="${failed_parts:+, }the filter"
fi
if [ -n "$stopped_by" ]; then
  echo "stopped at the first failed part, $stopped_by: the parts still running then were ended, and those after" \
    "them did not run (scripts/windows-test.sh --keep-going, or SORBEL_KEEP_GOING=1, runs every part)"
fi
not_run=""
for skipped in "$results"/*-wine-skipped.txt; do
  [ -f "$skipped" ] && not_run+=" $(basename "$skipped" -wine-skipped.txt)"
done
echo "windows: $total_passed passed, $total_failed failed${failed_parts:+, in: $failed_parts}${not_run:+ (not run under Wine, as this machine runs no 32-bit programs:$not_run)}"
[ "$total_failed" -eq 0 ]
