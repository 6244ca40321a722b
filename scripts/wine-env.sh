# A throw-away Wine for running the Windows outputs headless: a private PulseAudio daemon
# with a few null sinks, and a fresh 32-bit WINEPREFIX whose audio driver is PulseAudio.
# Sourced by windows-build.sh and windows-test.sh:
#
#   . scripts/wine-env.sh
#   sorbel_wine_start           # exports WINEPREFIX, PULSE_SERVER, ...; stops itself at exit
#   sorbel_wine_run 120 prog.exe args...
#
# Everything lives in one temporary folder; sorbel_wine_stop ends the wineserver and the
# PulseAudio daemon that sorbel_wine_start started (by their own ids) and removes the folder.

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

sorbel_wine_log() { echo "wine-env: $*" >&2; }

sorbel_wine_stop() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "${WINEPREFIX}" ]; then
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    timeout 30 wineserver -w >/dev/null 2>&1 || true
  fi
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
  mkdir -p "$pulse"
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

sorbel_wine_start() {
  SORBEL_WINE_ROOT=$(mktemp -d /tmp/sorbel-wine.XXXXXX)
  trap sorbel_wine_stop EXIT
  trap 'sorbel_wine_stop; exit 130' INT TERM

  # Wine converts the sink names from the Unix character set: make it UTF-8 whatever the
  # caller's locale, or the non-ASCII names arrive as question marks.
  export LC_ALL=C.UTF-8 LANG=C.UTF-8
  # A home, runtime folder and prefix of our own: nothing of the user's is read or changed.
  export HOME="$SORBEL_WINE_ROOT/home"
  export XDG_RUNTIME_DIR="$SORBEL_WINE_ROOT/runtime"
  export XDG_CONFIG_HOME="$HOME/.config"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  sorbel_pulse_start

  export WINEPREFIX="$SORBEL_WINE_ROOT/prefix"
  export WINEARCH=${SORBEL_WINEARCH:-win32}
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  unset DISPLAY WAYLAND_DISPLAY
  if ! { timeout 180 wineboot -i && timeout 120 wineserver -w; } >"$SORBEL_WINE_ROOT/wineboot.log" 2>&1; then
    sorbel_wine_log "wineboot failed:"
    tail -20 "$SORBEL_WINE_ROOT/wineboot.log" >&2
    return 1
  fi
  # Wine picks its first working audio driver; name PulseAudio so that a failure to reach
  # the daemon shows as no endpoints instead of another driver's endpoints.
  timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d pulse /f \
    >>"$SORBEL_WINE_ROOT/wineboot.log" 2>&1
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
