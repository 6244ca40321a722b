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
# the left of "||", or in a subshell that is).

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

SORBEL_WINE_ROOT=""
SORBEL_PULSE_PID=""

# Whether this machine runs 32-bit programs. A kernel can be built or booted without them
# (ia32 emulation off): Debian's "wine" then still picks its 32-bit loader, which fails with
# "Exec format error", so sorbel_wine_environment hands every Wine command to the 64-bit
# loader, and only 64-bit programs run. Callers skip the 32-bit parts, and say so.
sorbel_wine_runs_32bit() {
  [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1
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
  mkdir -p "$pulse" || return 1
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
  timeout 10 pactl set-default-sink sorbel_sink1
}

# The temporary folder, cleared at exit, and an environment of its own in which Wine runs
# headless and quiet.
sorbel_wine_environment() {
  SORBEL_WINE_ROOT=$(mktemp -d /tmp/sorbel-wine.XXXXXX) || return 1
  trap sorbel_wine_stop EXIT
  trap 'sorbel_wine_stop; exit 130' INT TERM

  # Wine converts the sink names from the Unix character set: make it UTF-8 whatever the
  # caller's locale, or the non-ASCII names arrive as question marks.
  export LC_ALL=C.UTF-8 LANG=C.UTF-8
  # A home, runtime folder and prefix of our own: nothing of the user's is read or changed.
  export HOME="$SORBEL_WINE_ROOT/home"
  export XDG_RUNTIME_DIR="$SORBEL_WINE_ROOT/runtime"
  export XDG_CONFIG_HOME="$HOME/.config"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR" || return 1
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  unset DISPLAY WAYLAND_DISPLAY
  if ! sorbel_wine_runs_32bit; then
    sorbel_wine_use_64bit_loader || return 1
  fi
}

# Wine's own fonts (Debian's fonts-wine: Marlett for the caption buttons, Tahoma, the System
# and MS Sans Serif faces) lie in /usr/share/wine/fonts, but Debian's Wine looks for them in
# its data folder's "../fonts", which is /usr/share/fonts and holds only subfolders, so a
# prefix has none of them and draws the caption buttons as Marlett's letters "0 1 r". They
# go into the prefix's Fonts folder, where Wine loads whatever lies there, as Windows would.
sorbel_wine_fonts() {
  local fonts=/usr/share/wine/fonts
  [ -d "$fonts" ] || { sorbel_wine_log "no $fonts (the package fonts-wine)"; return 1; }
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp "$fonts"/* "$WINEPREFIX/drive_c/windows/Fonts/"
}

sorbel_wine_start() {  # [win32|win64]: the prefix's architecture, else SORBEL_WINEARCH, else win32
  local arch=${1:-${SORBEL_WINEARCH:-win32}}
  case "$arch" in
    win32 | win64) ;;
    *) sorbel_wine_log "unknown prefix architecture \"$arch\" (win32 or win64)"; return 2 ;;
  esac
  if [ "$arch" = win32 ] && ! sorbel_wine_runs_32bit; then
    sorbel_wine_log "a win32 prefix needs 32-bit programs, which this machine does not run"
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
# ends turned into Unix ones; its exit code (124 when it ran out of time).
sorbel_wine_run() {
  local seconds=$1
  shift
  local status=0
  set -o pipefail
  timeout "$seconds" wine "$@" 2>>"$SORBEL_WINE_ROOT/wine-stderr.log" | tr -d '\r' || status=$?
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
  mkdir -p "$WINEPREFIX/drive_c/sorbelsim" && cp "$dll" "$WINEPREFIX/drive_c/sorbelsim/sorbelsim.dll" || return 1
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
