# A throw-away Wine for running the Windows outputs headless: a private PulseAudio daemon
# with a few null sinks, and a fresh WINEPREFIX (32-bit by default, or 64-bit) whose audio
# driver is PulseAudio. Sourced by windows-build.sh and windows-test.sh:
#
#   . scripts/wine-env.sh
#   sorbel_wine_start [win32|win64]   # exports WINEPREFIX, WINEARCH, PULSE_SERVER, ...;
#                                     # stops itself at exit
#   sorbel_wine_run 120 prog.exe args...
#   sorbel_wine_stop                  # before starting another one
#
# Everything lives in one temporary folder; sorbel_wine_stop ends the wineserver and the
# PulseAudio daemon that sorbel_wine_start started (by their own ids) and removes the folder.
# The start functions check each of their steps themselves and return non-zero at the first
# that fails, so that they also hold where the caller's errexit is off (a function called on
# the left of "||", or in a subshell that is). set_up, below, is the test scripts' form of
# the same: a set-up step that fails ends the script as a failed case that names it.

# The sinks the Wine tests expect: plain ASCII, non-ASCII letters, a character outside the
# Basic Multilingual Plane, and a name longer than the 511 code units a host buffer holds.
sorbel_wine_sink_descriptions() {
  printf '%s\n' "Studio Monitors"
  printf '%s\n' "Kopfhörer Süd"
  printf '%s\n' "Raum 🎧 Ost"
  local digits="" i
  for i in $(seq 1 60); do digits+="0123456789"; done
  printf '%s\n' "Ausgang mit sehr langem Namen ${digits}"
}

# The description of the one PulseAudio source, the microphone Wine's capture list shows.
sorbel_wine_source_description() {
  printf '%s\n' "Mikrofon Süd"
}

SORBEL_WINE_ROOT=""
SORBEL_PULSE_PID=""

# Whether this machine runs 32-bit programs, and if not, why. Two causes look alike from
# Wine's side, as a failing 32-bit loader, and must not be taken for each other:
#  - the kernel runs no 32-bit programs at all (built or booted with ia32 emulation off):
#    Debian's "wine" then still picks its 32-bit loader, which fails with "Exec format
#    error", so sorbel_wine_environment hands every Wine command to the 64-bit loader, and
#    only 64-bit programs run. Callers skip the 32-bit parts, and say so;
#  - the kernel runs them but the 32-bit Wine install is broken (a missing or mismatched
#    library, no wine32 package): that is a fault of the machine's set-up, which callers
#    report with the loader's own message, so that it can never pass as a skip.
# The kernel is asked directly: a static 32-bit Linux program of 96 bytes, written here,
# which does nothing but exit with 42. Only a kernel without 32-bit support refuses to start
# it, with "Exec format error" (ENOEXEC); it needs no compiler, no 32-bit library and no
# kernel configuration file.
SORBEL_WINE32_LOADER=/usr/lib/wine/wine
SORBEL_WINE32_MESSAGE=""

# sorbel_kernel_runs_32bit: 0 when the probe ran, 1 when the kernel refused it as a format it
# does not run, 2 when it could not be told (the probe could not be written or started for
# another reason). The probe's own message is in SORBEL_KERNEL32_MESSAGE.
SORBEL_KERNEL32_MESSAGE=""
sorbel_kernel_runs_32bit() {
  local dir status=0
  SORBEL_KERNEL32_MESSAGE=""
  dir=$(mktemp -d /tmp/sorbel-ia32.XXXXXX) || { SORBEL_KERNEL32_MESSAGE="mktemp failed"; return 2; }
  # ELF header (i386, ET_EXEC, entry 0x08048054), one PT_LOAD of the whole file at
  # 0x08048000, then: mov eax, 1 (exit); mov ebx, 42; int 0x80.
  if ! printf '%b' '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
      '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
      '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00' \
      '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
      '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
      '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$dir/probe32" ||
     ! chmod +x "$dir/probe32"; then
    rm -rf "$dir"
    SORBEL_KERNEL32_MESSAGE="could not write the probe program into $dir"
    return 2
  fi
  # The locale of the shell that reports the refusal, not only the probe's: the match below
  # is on its English text.
  SORBEL_KERNEL32_MESSAGE=$(export LC_ALL=C; "$dir/probe32" 2>&1) || status=$?
  rm -rf "$dir"
  case "$status" in
    42) return 0 ;;
    126) if grep -q 'Exec format error' <<<"$SORBEL_KERNEL32_MESSAGE"; then return 1; fi ;;
  esac
  SORBEL_KERNEL32_MESSAGE="the probe ended with status $status${SORBEL_KERNEL32_MESSAGE:+: $SORBEL_KERNEL32_MESSAGE}"
  return 2
}

# sorbel_wine_32bit_state: 0 when Wine runs 32-bit programs here; 1 when this kernel runs no
# 32-bit programs (skip, and say so); 2 when the 32-bit Wine loader fails on a kernel that
# runs them, or where that cannot be told (fail). For 1 and 2, SORBEL_WINE32_MESSAGE says
# what was found, the loader's own output included.
sorbel_wine_32bit_state() {
  local output status=0 kernel=0
  SORBEL_WINE32_MESSAGE=""
  if [ -x "$SORBEL_WINE32_LOADER" ]; then
    output=$(timeout 60 "$SORBEL_WINE32_LOADER" --version 2>&1) && return 0
    status=$?
    output="$SORBEL_WINE32_LOADER --version ended with status $status${output:+: $output}"
  else
    output="there is no 32-bit Wine loader $SORBEL_WINE32_LOADER (Debian's wine32:i386)"
  fi
  sorbel_kernel_runs_32bit || kernel=$?
  case "$kernel" in
    1) SORBEL_WINE32_MESSAGE="this machine's kernel runs no 32-bit programs (ia32 emulation is off): a static 32-bit Linux program did not start (${SORBEL_KERNEL32_MESSAGE##*: })"
       return 1 ;;
    0) SORBEL_WINE32_MESSAGE="the 32-bit Wine loader is broken, on a kernel that runs 32-bit programs: $output" ;;
    *) SORBEL_WINE32_MESSAGE="the 32-bit Wine loader failed, and whether this kernel runs 32-bit programs could not be told ($SORBEL_KERNEL32_MESSAGE): $output" ;;
  esac
  return 2
}

# Puts "wine" and "wine-stable" (which Wine's own commands call, wineboot and winepath among
# them) first on the PATH, both the 64-bit loader.
sorbel_wine_use_64bit_loader() {
  local bin="$SORBEL_WINE_ROOT/bin" name
  mkdir -p "$bin" || return 1
  for name in wine wine-stable; do
    printf '#!/bin/sh\nexec /usr/lib/wine/wine64 "$@"\n' >"$bin/$name" && chmod +x "$bin/$name" || return 1
  done
  export WINELOADER=/usr/lib/wine/wine64
  export PATH="$bin:$PATH"
}

sorbel_wine_log() { echo "wine-env: $*" >&2; }

# set_up STEP COMMAND...: one step of a test script's set-up. The command runs; one that
# fails ends the script (through its EXIT trap, which stops the prefix) as one failed case
# that names the step, before anything runs in a half-made prefix or without a screen:
#   [ FAIL ] the set-up step "STEP" failed (status N); SORBEL_SET_UP_NOT_RUN
#   P passed, F+1 failed          (the caller's $passed and $failed so far)
# SORBEL_SET_UP_NOT_RUN says what did not run because of it. It holds where errexit is off,
# as every step checks its own status.
SORBEL_SET_UP_NOT_RUN=""
set_up() {
  local step=$1 status=0
  shift
  "$@" || status=$?
  [ $status -eq 0 ] && return 0
  echo "[ FAIL ] the set-up step \"$step\" failed (status $status)${SORBEL_SET_UP_NOT_RUN:+; $SORBEL_SET_UP_NOT_RUN}"
  echo "${passed:-0} passed, $((${failed:-0} + 1)) failed"
  exit 1
}

sorbel_wine_stop() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "${WINEPREFIX}" ]; then
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    timeout 30 wineserver -w >/dev/null 2>&1 || true
  fi
  sorbel_wine_stop_sim
  if [ -n "$SORBEL_PULSE_PID" ]; then
    kill "$SORBEL_PULSE_PID" 2>/dev/null || true
    wait "$SORBEL_PULSE_PID" 2>/dev/null || true
    SORBEL_PULSE_PID=""
  fi
  if [ -n "$SORBEL_WINE_ROOT" ] && [ -d "$SORBEL_WINE_ROOT" ]; then
    rm -rf "$SORBEL_WINE_ROOT"
  fi
  SORBEL_WINE_ROOT=""
}

# Starts PulseAudio with the sinks; prints its log and fails if it never answers.
sorbel_pulse_start() {
  local pulse="$SORBEL_WINE_ROOT/pulse"
  mkdir -p "$pulse" || { sorbel_wine_log "could not make $pulse"; return 1; }
  export PULSE_SERVER="unix:$pulse/native"
  # -n: no default script, so nothing but what is named here (no hardware, no dbus).
  pulseaudio -n --daemonize=no --system=false --use-pid-file=no --exit-idle-time=-1 \
    --realtime=no --high-priority=no --log-target=stderr \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$pulse/native" \
    >"$pulse/daemon.log" 2>&1 &
  SORBEL_PULSE_PID=$!

  local tries=0
  until timeout 5 pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$SORBEL_PULSE_PID" 2>/dev/null; then
      sorbel_wine_log "PulseAudio did not start:"
      cat "$pulse/daemon.log" >&2
      return 1
    fi
    sleep 0.1
  done

  local n=0 description
  while IFS= read -r description; do
    n=$((n + 1))
    # Module arguments: the proplist is quoted as a whole, the description inside it.
    timeout 10 pactl load-module module-null-sink "sink_name=sorbel_sink$n" \
      "sink_properties=\"device.description='$description'\"" >/dev/null || {
      sorbel_wine_log "could not create the sink \"$description\""
      return 1
    }
  done < <(sorbel_wine_sink_descriptions)
  timeout 10 pactl set-default-sink sorbel_sink1 || { sorbel_wine_log "could not make sorbel_sink1 the default sink"; return 1; }
  # A microphone: Wine lists PulseAudio's sources as its capture endpoints, after a
  # "PulseAudio" endpoint of its own (its default) and the sinks' monitors.
  # (module-null-source takes its description as an argument of its own.)
  timeout 10 pactl load-module module-null-source "source_name=sorbel_source1" \
    "description='$(sorbel_wine_source_description)'" >/dev/null || {
    sorbel_wine_log "could not create the source \"$(sorbel_wine_source_description)\""
    return 1
  }
  timeout 10 pactl set-default-source sorbel_source1 ||
    { sorbel_wine_log "could not make sorbel_source1 the default source"; return 1; }
}

# The temporary folder, cleared at exit, and an environment of its own in which Wine runs
# headless and quiet.
sorbel_wine_environment() {
  SORBEL_WINE_ROOT=$(mktemp -d /tmp/sorbel-wine.XXXXXX) || { sorbel_wine_log "mktemp failed"; return 1; }
  trap sorbel_wine_stop EXIT
  trap 'sorbel_wine_stop; exit 130' INT TERM

  # Wine converts the sink names from the Unix character set: make it UTF-8 whatever the
  # caller's locale, or the non-ASCII names arrive as question marks.
  export LC_ALL=C.UTF-8 LANG=C.UTF-8
  # A home, runtime folder and prefix of our own: nothing of the user's is read or changed.
  export HOME="$SORBEL_WINE_ROOT/home"
  export XDG_RUNTIME_DIR="$SORBEL_WINE_ROOT/runtime"
  export XDG_CONFIG_HOME="$HOME/.config"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR" || {
    sorbel_wine_log "could not make the home and runtime folders in $SORBEL_WINE_ROOT"
    return 1
  }
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  unset DISPLAY WAYLAND_DISPLAY
  # Only a kernel without 32-bit programs gets the 64-bit loader for everything; a broken
  # 32-bit loader stays as it is, and fails where it is used.
  local runs32=0
  sorbel_wine_32bit_state || runs32=$?
  if [ $runs32 -eq 1 ]; then
    sorbel_wine_use_64bit_loader || { sorbel_wine_log "could not put the 64-bit loader first on the PATH"; return 1; }
  fi
}

# Wine's own fonts (Debian's fonts-wine: Marlett for the caption buttons, Tahoma, the System
# and MS Sans Serif faces) lie in /usr/share/wine/fonts, but Debian's Wine looks for them in
# its data folder's "../fonts", which is /usr/share/fonts and holds only subfolders, so a
# prefix has none of them and draws the caption buttons as Marlett's letters "0 1 r". They
# go into the prefix's Fonts folder, where Wine loads whatever lies there, as Windows would.
sorbel_wine_fonts() {
  local fonts=/usr/share/wine/fonts
  if [ ! -d "$fonts" ] || [ -z "$(ls -A "$fonts")" ]; then
    sorbel_wine_log "no fonts in $fonts (the package fonts-wine)"
    return 1
  fi
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts" && cp "$fonts"/* "$WINEPREFIX/drive_c/windows/Fonts/" || {
    sorbel_wine_log "could not copy Wine's fonts into the prefix"
    return 1
  }
}

sorbel_wine_start() {  # [win32|win64]: the prefix's architecture, else SORBEL_WINEARCH, else win32
  local arch=${1:-${SORBEL_WINEARCH:-win32}}
  case "$arch" in
    win32 | win64) ;;
    *) sorbel_wine_log "unknown prefix architecture \"$arch\" (win32 or win64)"; return 2 ;;
  esac
  if [ "$arch" = win32 ] && ! sorbel_wine_32bit_state; then
    sorbel_wine_log "a win32 prefix needs 32-bit programs, which do not run here: $SORBEL_WINE32_MESSAGE"
    return 1
  fi
  sorbel_wine_environment || return 1
  sorbel_pulse_start || return 1

  export WINEPREFIX="$SORBEL_WINE_ROOT/prefix"
  # A win64 prefix runs 64-bit programs (with wine64) and 32-bit ones; a win32 prefix only
  # 32-bit ones.
  export WINEARCH=$arch
  if ! { timeout 180 wineboot -i && timeout 120 wineserver -w; } >"$SORBEL_WINE_ROOT/wineboot.log" 2>&1; then
    sorbel_wine_log "wineboot failed:"
    tail -20 "$SORBEL_WINE_ROOT/wineboot.log" >&2
    return 1
  fi
  sorbel_wine_fonts || return 1
  # Wine picks its first working audio driver; name PulseAudio so that a failure to reach
  # the daemon shows as no endpoints instead of another driver's endpoints.
  if ! timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d pulse /f \
    >>"$SORBEL_WINE_ROOT/wineboot.log" 2>&1; then
    sorbel_wine_log "could not choose the PulseAudio driver:"
    tail -20 "$SORBEL_WINE_ROOT/wineboot.log" >&2
    return 1
  fi
}

# sorbel_wine_run SECONDS program.exe [arguments...]: the program's output with DOS line
# ends turned into Unix ones, line by line as it comes; its exit code (124 when it ran out of
# time, which it then says, with the case of the test programs' "[ RUN  ]" lines that it was
# in and the last line it printed).
sorbel_wine_run() {
  local seconds=$1
  shift
  local status=0 copy
  copy=$(mktemp "$SORBEL_WINE_ROOT/run.XXXXXX") || { sorbel_wine_log "mktemp failed"; return 1; }
  set -o pipefail
  timeout "$seconds" wine "$@" 2>>"$SORBEL_WINE_ROOT/wine-stderr.log" | stdbuf -oL tr -d '\r' | tee "$copy" ||
    status=$?
  if [ $status -eq 124 ]; then
    local running last
    running=$(awk '/^\[ RUN  \] / { c = substr($0, 10) } /^\[  OK  \] |^\[ FAIL \] / { c = "" } END { print c }' "$copy")
    last=$(grep -v '^[[:space:]]*$' "$copy" | tail -1)
    echo "$1 ran out of its time ($seconds s)${running:+, in the case \"$running\"}${last:+; the last it printed: \"$last\"}"
  fi
  rm -f "$copy"
  return $status
}

# --- a prefix whose Core Audio is the simulator ---------------------------------------------
# sorbel_wine_start_sim SORBELSIM_DLL: a throw-away prefix of its own (beside the PulseAudio
# one, which stays as it is) in which the device enumerator's class is the simulated Core
# Audio: the DLL is copied to C:\sorbelsim\ and registered as the class's in-process server
# (ThreadingModel Both). Exports WINEPREFIX for it, and SORBEL_SIM_DLL_WINPATH, the
# registered path by which a test program loads the same copy. With --unregistered nothing
# is registered: the prefix's Core Audio stays Wine's, and a program with the test kit's
# manifest and the DLL beside it gets the simulator. The prefix is 32-bit or 64-bit as the
# DLL is. sorbel_wine_stop (at exit) removes it with the rest. Like sorbel_wine_start
# it runs Wine headless (DISPLAY unset); a windowed test exports DISPLAY afterwards.
SORBEL_SIM_PREFIX=""
SORBEL_SIM_CLSID='{BCDE0395-E52F-467C-8E3D-C4579291692E}'

# The machine of a PE file: i386 or x86_64.
sorbel_pe_machine() {
  local offset machine
  offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j$((offset + 4)) -N2 "$1" | tr -d ' ')
  case "$machine" in
    014c) echo i386 ;;
    8664) echo x86_64 ;;
    *) echo "unknown ($machine)" ;;
  esac
}

sorbel_wine_start_sim() {
  local dll=${1:?usage: sorbel_wine_start_sim SORBELSIM_DLL [--unregistered]} register=1
  [ "${2:-}" = "--unregistered" ] && register=0
  if [ ! -f "$dll" ]; then
    sorbel_wine_log "no simulator DLL at $dll"
    return 1
  fi
  if [ -z "$SORBEL_WINE_ROOT" ]; then
    # Nothing started yet: a root, home and environment of our own, without PulseAudio.
    sorbel_wine_environment || return 1
  elif [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    # The PulseAudio prefix is done with: its wineserver goes before the switch.
    timeout 30 wineserver -k >/dev/null 2>&1 || true
  fi
  # The registry view of the DLL's own bitness (a 64-bit prefix has both).
  local view
  case "$(sorbel_pe_machine "$dll")" in
    i386) export WINEARCH=win32; view=/reg:32 ;;
    x86_64) export WINEARCH=win64; view=/reg:64 ;;
    *) sorbel_wine_log "$dll is not a Windows DLL"; return 1 ;;
  esac
  SORBEL_SIM_PREFIX="$SORBEL_WINE_ROOT/sim-prefix-$WINEARCH"
  export WINEPREFIX="$SORBEL_SIM_PREFIX"
  local log="$SORBEL_WINE_ROOT/sim-wineboot.log"
  if ! { timeout 180 wineboot -i && timeout 120 wineserver -w; } >"$log" 2>&1; then
    sorbel_wine_log "wineboot failed for the simulator's prefix:"
    tail -20 "$log" >&2
    return 1
  fi
  sorbel_wine_fonts || return 1
  # Without the registration, a program reaches the simulator only through a manifest
  # beside it, as the release's test kit has it.
  [ $register -eq 1 ] || return 0
  mkdir -p "$WINEPREFIX/drive_c/sorbelsim" && cp "$dll" "$WINEPREFIX/drive_c/sorbelsim/sorbelsim.dll" || {
    sorbel_wine_log "could not copy the simulator into the prefix"
    return 1
  }
  export SORBEL_SIM_DLL_WINPATH='C:\sorbelsim\sorbelsim.dll'
  local key="HKCR\\CLSID\\$SORBEL_SIM_CLSID\\InprocServer32"
  if ! { timeout 60 wine reg add "$key" /ve /t REG_SZ /d "$SORBEL_SIM_DLL_WINPATH" /f "$view" &&
         timeout 60 wine reg add "$key" /v ThreadingModel /t REG_SZ /d Both /f "$view" &&
         timeout 120 wineserver -w; } >>"$log" 2>&1; then
    sorbel_wine_log "could not register the simulator:"
    tail -20 "$log" >&2
    return 1
  fi
}

sorbel_wine_stop_sim() {
  if [ -n "$SORBEL_SIM_PREFIX" ] && [ -d "$SORBEL_SIM_PREFIX" ]; then
    WINEPREFIX="$SORBEL_SIM_PREFIX" timeout 30 wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$SORBEL_SIM_PREFIX" timeout 30 wineserver -w >/dev/null 2>&1 || true
  fi
  SORBEL_SIM_PREFIX=""
}

# --- the Windows version a prefix reports ---------------------------------------------------
# sorbel_wine_set_version VERSION (win7, win10, ...), after sorbel_wine_start or
# sorbel_wine_start_sim: Debian's Wine 8 makes prefixes that report Windows 7, which modern
# runtimes refuse (Node.js 22 among them).
sorbel_wine_set_version() {
  local version=${1:?usage: sorbel_wine_set_version VERSION}
  if ! { timeout 120 wine winecfg /v "$version" && timeout 120 wineserver -w; } \
    >>"$SORBEL_WINE_ROOT/winecfg.log" 2>&1; then
    sorbel_wine_log "winecfg /v $version failed:"
    tail -20 "$SORBEL_WINE_ROOT/winecfg.log" >&2
    return 1
  fi
}
