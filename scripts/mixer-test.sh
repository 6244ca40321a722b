#!/usr/bin/env bash
# Tests sorbelmixer.exe as a person would use it: under Wine, on a virtual X screen (Xvfb), in
# a Wine virtual desktop (so that windows get Wine's own frames), driven by
# sorbelmixer_driver.exe, which finds the window's controls by id, types at them and reads
# what they show. Takes a screenshot with a non-ASCII endpoint bound and checks it is not blank.
#
#   scripts/mixer-test.sh OUT_DIR ARCH [SCENARIO]
#
# OUT_DIR holds sorbelmixer.exe, sorbelmixer_driver.exe, sorbelctl.exe and Sorbel.dll of one
# architecture; ARCH is x86 or x64 (the prefix is made to match). The screenshots go to
# OUT_DIR/../mixer-test/. SCENARIO (wine-audio, high-dpi, no-endpoint or simulated) runs that one
# alone (high-dpi with a start of the window at 96 DPI, for the width it compares against).
# Prints each scenario's cases and a last line "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 OUT_DIR ARCH (x86 or x64) [SCENARIO]" >&2
  exit 2
fi
only=${3:-}
scenarios="wine-audio high-dpi no-endpoint simulated"
if [ -n "$only" ] && ! [[ " $scenarios " == *" $only "* ]]; then
  echo "$0: no scenario \"$only\"; the scenarios are: $scenarios" >&2
  echo "0 passed, 1 failed"
  exit 2
fi
wanted() { [ -z "$only" ] || [ "$only" = "$1" ]; }
out_dir=$(cd "$1" && pwd)
arch=$2
case "$arch" in
  x86) export SORBEL_WINEARCH=win32 ;;
  x64) export SORBEL_WINEARCH=win64 ;;
  *) echo "$0: ARCH must be x86 or x64, not \"$arch\"" >&2; exit 2 ;;
esac
for program in sorbelmixer.exe sorbelmixer_driver.exe sorbelctl.exe Sorbel.dll; do
  if [ ! -f "$out_dir/$program" ]; then
    echo "$0: $out_dir/$program is missing" >&2
    echo "0 passed, 1 failed"
    exit 1
  fi
done
shots="$(dirname "$out_dir")/mixer-test"
mkdir -p "$shots"
rm -f "$shots"/*.png

passed=0
failed=0
# Adds a run's closing "N passed, N failed" to the totals; a run without one counts as failed.
add_result() {  # name, exit status, output file
  local line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$3" | tail -1 || true)
  if [ -z "$line" ] && [ "$2" -eq 124 ]; then
    echo "$1: ran out of its time ($driver_limit s), without a result line"
    failed=$((failed + 1))
    return
  elif [ -z "$line" ]; then
    echo "$1: no result line (exit status $2)"
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + ${line%% passed*}))
  local f=${line#*passed, }
  failed=$((failed + ${f%% failed*}))
  if [ "$2" -ne 0 ] && [ "${f%% failed*}" -eq 0 ]; then
    echo "$1: exit status $2 despite no failed case"
    failed=$((failed + 1))
  fi
}
fail_check() {
  echo "    FAILED: $*"
  failed=$((failed + 1))
}
. scripts/wine-env.sh || { printf '%s\n' "cannot read scripts/wine-env.sh" "0 passed, 1 failed"; exit 1; }
# A set-up step that fails ends the run, named, as a failure (set_up, wine-env.sh): the
# scenarios after it would run in a half-made prefix or without a screen.
SORBEL_SET_UP_NOT_RUN="the scenarios after it did not run"
set_up "sorbel_wine_start $SORBEL_WINEARCH" sorbel_wine_start
# wine_reg KEY ARGUMENTS...: wine reg add KEY ARGUMENTS /f, its output in the prefix's log,
# shown when it fails.
wine_reg() {
  local log="$SORBEL_WINE_ROOT/wineboot.log"
  timeout 60 wine reg add "$@" /f >>"$log" 2>&1 && return 0
  local status=$?
  echo "wine reg add $1 failed (status $status):"
  tail -5 "$log"
  return $status
}

# --- the X screen ------------------------------------------------------------------------
xvfb_pid=""
stop_all() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
  sorbel_wine_stop
}
trap stop_all EXIT
trap 'stop_all; exit 130' INT TERM

display_file="$SORBEL_WINE_ROOT/display"
# -displayfd: the server picks a free display number and writes it, so that parallel runs
# never meet.
start_xvfb() {
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$display_file" 2>"$SORBEL_WINE_ROOT/xvfb.log" &
  xvfb_pid=$!
  local tries=0
  until [ -s "$display_file" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 1200 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "Xvfb did not start:"
      cat "$SORBEL_WINE_ROOT/xvfb.log"
      return 1
    fi
    sleep 0.05
  done
  export DISPLAY=":$(head -1 "$display_file")"
}
set_up "start Xvfb" start_xvfb

# Every program in one Wine virtual desktop, which draws the window frames itself.
use_virtual_desktop() {
  wine_reg 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default &&
    wine_reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1200x900
}
set_up "a Wine virtual desktop" use_virtual_desktop

# A program that crashes ends with Wine's backtrace on its standard error instead of a crash
# dialog that would wait for a person, so that the driver sees it gone.
no_crash_dialog() {
  wine_reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
}
set_up "no crash dialog" no_crash_dialog

# The first process in a prefix that lists the endpoints makes Wine store them; the window and
# the driver then both see them in the stored order.
echo "== sorbelctl.exe list ($arch, Wine's Core Audio)"
list_out="$SORBEL_WINE_ROOT/list.txt"
# run_list [--full]: sorbelctl.exe list, its output in $list_out; a failed run is a failed check.
run_list() {
  local status=0
  (cd "$out_dir" && sorbel_wine_run 120 ./sorbelctl.exe list "$@") >"$list_out" || status=$?
  if [ "$status" -ne 0 ]; then
    fail_check "sorbelctl.exe list${*:+ $*}: exit status $status"
    sed 's/^/      /' "$list_out"
  fi
  return "$status"
}
run_list || true
cat "$list_out"
# Not a console: the table keeps to 80 columns, the 511-unit name cut with an ellipsis; with
# --full the names are whole (the library's 511 units).
check_list() {
  local longest
  # Terminal columns: a character beyond the BMP (an emoji here) takes two.
  longest=$(LC_ALL=C awk '{ line = $0; gsub(/[\360-\364][\200-\277][\200-\277][\200-\277]/, "WW", line)
                            gsub(/[\200-\277]/, "", line); if (length(line) > n) n = length(line) }
                          END { print n + 0 }' "$list_out")
  if [ "$longest" -gt 80 ] || ! grep -q "Ausgang mit sehr langem Namen 0123.*$(printf '\342\200\246')" "$list_out" ||
     ! grep -q "Kopfh$(printf '\303\266')rer S$(printf '\303\274')d" "$list_out"; then
    fail_check "sorbelctl.exe list: the table is $longest columns wide, or a name is wrong"
  else
    passed=$((passed + 1))
  fi
  run_list --full || return 0
  if ! grep -q "Ausgang mit sehr langem Namen $(printf '0123456789%.0s' $(seq 1 48))0" "$list_out" ||
     grep -q "$(printf '\342\200\246')" "$list_out"; then
    fail_check "sorbelctl.exe list --full: the long name is not whole"
  else
    passed=$((passed + 1))
  fi
}
check_list
# The microphones: Wine lists PulseAudio's sources (the sinks' monitors among them) as capture
# endpoints, with a default one, apart from the playback list.
check_capture_list() {
  run_list --capture || return 0
  sed 's/^/    /' "$list_out"
  if grep -q '^ *[0-9]* \* ' "$list_out" && grep -qx '\* default capture endpoint' "$list_out" &&
     ! grep -q "^ *[0-9]* [* ] Kopfh$(printf '\303\266')rer S$(printf '\303\274')d " "$list_out"; then
    passed=$((passed + 1))
  else
    fail_check "sorbelctl.exe list --capture: no default capture endpoint marked, or a playback endpoint listed"
  fi
}
check_capture_list

# run_driver SCENARIO [--shot] [DRIVER ARGUMENTS...]: one scenario. With --shot each
# screenshot the driver offers is taken: sorbelmixer-ARCH-SCENARIO-NAME.png.
run_driver() {
  local scenario=$1 shot=""
  shift
  if [ "${1:-}" = --shot ]; then
    shot=1
    shift
  fi
  local output="$SORBEL_WINE_ROOT/$scenario.txt" shot_base="$SORBEL_WINE_ROOT/$scenario-shot"
  local arguments=("$scenario" "$@") shot_path
  if [ -n "$shot" ]; then
    set_up "winepath -w $shot_base" windows_path shot_path "$shot_base"
    arguments+=(--shot "$shot_path")
  fi
  echo
  echo "== sorbelmixer.exe: $scenario ($arch, Wine and Xvfb)"
  local status=0 wine_log="$SORBEL_WINE_ROOT/wine-stderr.log" wine_log_start
  wine_log_start=$(stat -c %s "$wine_log" 2>/dev/null || echo 0)
  # A bound for a hang the driver's own watchdog missed: a green scenario takes well under a
  # minute here, and its waits end as soon as they see their effect.
  (cd "$out_dir" && sorbel_wine_run "$driver_limit" ./sorbelmixer_driver.exe "${arguments[@]}") >"$output" &
  local driver=$!
  if [ -n "$shot" ]; then
    local rect name
    while kill -0 "$driver" 2>/dev/null; do
      for rect in "$shot_base"-*.rect; do
        [ -f "$rect" ] && [ ! -f "$rect.done" ] || continue
        name=${rect#"$shot_base"-}
        name=${name%.rect}
        take_screenshot "$rect" "$shots/sorbelmixer-$arch-$scenario-$name.png"
        touch "$rect.done"
      done
      sleep 0.1
    done
  fi
  wait "$driver" || status=$?
  grep -v -E '^\[ RUN  \]' "$output" || true
  add_result "$scenario" "$status" "$output"
  # What Wine said meanwhile (a crash's backtrace among it), for a run that failed.
  if [ "$status" -ne 0 ] && [ -f "$wine_log" ] && [ "$(stat -c %s "$wine_log")" -gt "$wine_log_start" ]; then
    tail -c +$((wine_log_start + 1)) "$wine_log" | tail -15 | sed 's/^/      wine: /'
  fi
  # Without its X server nothing after this can run: the scenario fails by that name, and
  # the run ends here.
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "    FAILED: the display went away: the X server (Xvfb on $DISPLAY) ended during the scenario" \
      "\"$scenario\" (the driver's exit status $status)"
    sed 's/^/      xvfb: /' "$SORBEL_WINE_ROOT/xvfb.log" | tail -5
    echo
    echo "$passed passed, $((failed + 1)) failed"
    exit 1
  fi
}
driver_limit=600

# windows_path VARIABLE UNIX_PATH: the path as Windows programs in the prefix name it.
windows_path() {
  local path
  path=$(winepath -w "$2" 2>/dev/null) && [ -n "$path" ] || return 1
  printf -v "$1" '%s' "$path"
}

# take_screenshot RECTANGLE_FILE PNG: the whole screen, and the rectangle cut out of it.
take_screenshot() {
  local left top width height
  read -r left top width height <"$1"
  local screen="$SORBEL_WINE_ROOT/screen.png"
  if ! timeout 60 import -window root "$screen" 2>"$SORBEL_WINE_ROOT/import.log"; then
    fail_check "import -window root failed: $(head -3 "$SORBEL_WINE_ROOT/import.log")"
    return
  fi
  convert "$screen" -crop "${width}x${height}+${left}+${top}" +repage "$2"
  echo "screenshot: $2 (${width}x${height})"
}

# A screenshot that shows a window has many colours (text, frame, slider) and contrast; a
# blank or one-colour capture has neither.
check_screenshot() {  # PNG
  if [ ! -f "$1" ]; then
    fail_check "no screenshot $1"
    return
  fi
  local colours deviation
  colours=$(convert "$1" -format '%k' info:)
  deviation=$(convert "$1" -colorspace Gray -format '%[fx:int(standard_deviation*1000)]' info:)
  echo "screenshot check: $colours colours, grey standard deviation $deviation/1000"
  if [ "$colours" -lt 16 ] || [ "$deviation" -lt 50 ]; then
    fail_check "the screenshot $1 looks blank"
  else
    passed=$((passed + 1))
  fi
}

if wanted wine-audio; then
  run_driver wine-audio --shot
  check_screenshot "$shots/sorbelmixer-$arch-wine-audio-window.png"
fi

# 144 DPI (150 %): the window, aware of its monitor's DPI, is laid out and drawn for it, so it
# comes out half as big again as at 96 DPI, not stretched from a 96-DPI bitmap.
if wanted high-dpi; then
  # Alone, it starts the window at 96 DPI first, for the width to compare with.
  if [ "$only" = high-dpi ]; then run_driver window; fi
  set_dpi() {  # the next programs start at this DPI: the running desktop keeps the old one
    wine_reg 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" || return 1
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    timeout 60 wineserver -w >/dev/null 2>&1 || { echo "the wineserver did not end"; return 1; }
  }
  set_up "144 DPI" set_dpi 144
  run_driver high-dpi --shot
  check_screenshot "$shots/sorbelmixer-$arch-high-dpi-window.png"
  set_up "96 DPI" set_dpi 96
  size_at() {  # scenario, dpi: the window's width there, empty when that scenario did not run
    [ -f "$SORBEL_WINE_ROOT/$1.txt" ] || return 0
    sed -n "s/^    window \([0-9]*\) x [0-9]* at $2 dpi\$/\1/p" "$SORBEL_WINE_ROOT/$1.txt" | head -1
  }
  normal=$(size_at "$([ -f "$SORBEL_WINE_ROOT/wine-audio.txt" ] && echo wine-audio || echo window)" 96)
  high=$(size_at high-dpi 144)
  if [ -n "$normal" ] && [ -n "$high" ]; then
    echo "window width: $normal at 96 dpi, $high at 144 dpi"
    if [ $((high * 100)) -ge $((normal * 140)) ] && [ $((high * 100)) -le $((normal * 160)) ]; then
      passed=$((passed + 1))
    else
      fail_check "at 144 dpi the window is $high wide, at 96 dpi $normal: not scaled by 1.5"
    fi
  else
    fail_check "no window width to compare: \"${normal:-none}\" at 96 dpi, \"${high:-none}\" at 144 dpi"
  fi
fi

# No driver at all: Wine's Core Audio lists no playback endpoint.
if wanted no-endpoint; then
  set_up "no audio driver" wine_reg 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d ""
  run_driver no-endpoint
fi

# The simulated Core Audio, in a prefix of its own: the relay that lets the driver reach the
# simulator inside the mixer's process is registered as the device enumerator's class, and
# hands every request on to sorbelsim.dll beside it.
sim_dir="$(dirname "$out_dir")/sim"
if ! wanted simulated; then
  :
elif [ -f "$sim_dir/sorbelsim.dll" ] && [ -f "$sim_dir/sorbelmixer_simlink.dll" ]; then
  set_up "sorbel_wine_start_sim $sim_dir/sorbelsim.dll" sorbel_wine_start_sim "$sim_dir/sorbelsim.dll"
  set_up "copy sorbelmixer_simlink.dll into the prefix" cp "$sim_dir/sorbelmixer_simlink.dll" "$WINEPREFIX/drive_c/sorbelsim/"
  # The registry view of the window's own bitness (a 64-bit prefix has both).
  view=(/reg:32)
  [ "$arch" = x64 ] && view=(/reg:64)
  server_key="HKCR\\CLSID\\$SORBEL_SIM_CLSID\\InprocServer32"
  set_up "register sorbelmixer_simlink.dll" wine_reg "$server_key" /ve /t REG_SZ /d 'C:\sorbelsim\sorbelmixer_simlink.dll' "${view[@]}"
  set_up "its threading model" wine_reg "$server_key" /v ThreadingModel /t REG_SZ /d Both "${view[@]}"
  set_up "a Wine virtual desktop (simulator's prefix)" use_virtual_desktop
  set_up "no crash dialog (simulator's prefix)" no_crash_dialog
  report="$SORBEL_WINE_ROOT/simulated-report.txt"
  set_up "winepath -w $report" windows_path report_path "$report"
  run_driver simulated --shot --report "$report_path"
  check_screenshot "$shots/sorbelmixer-$arch-simulated-window.png"
  check_screenshot "$shots/sorbelmixer-$arch-simulated-endpoints.png"
else
  fail_check "no simulated Core Audio in $sim_dir (sorbelsim.dll, sorbelmixer_simlink.dll)"
fi

echo
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
