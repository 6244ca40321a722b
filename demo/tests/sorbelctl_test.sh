#!/bin/sh
# Runs the native sorbelctl against its simulated demo system and checks what it prints
# and its exit status: the endpoint list (UTF-8 names), get, set/get round trips in a
# script, change messages in both modes, and failures reported by result-code name.
#
#   sorbelctl_test.sh PATH/TO/sorbelctl PATH/TO/demo
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 SORBELCTL DEMO_DIR" >&2
    exit 2
fi
CTL=$1
DEMO=$2
# Byte-wise matching: the names are checked as UTF-8 bytes.
LC_ALL=C
export LC_ALL

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
checks=0

fail() {
    failures=$((failures + 1))
    echo "FAIL: $*"
    echo "--- stdout"
    cat "$WORK/out"
    echo "--- stderr"
    cat "$WORK/err"
    echo "---"
}

# run NAME EXPECTED_STATUS ARGS...: stdout into $WORK/out, stderr into $WORK/err.
run() {
    name=$1
    expected=$2
    shift 2
    "$CTL" "$@" >"$WORK/out" 2>"$WORK/err"
    status=$?
    checks=$((checks + 1))
    [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected"
}

# script NAME EXPECTED_STATUS, with the script's text on standard input.
script() {
    cat >"$WORK/script.txt"
    run "$1" "$2" --script "$WORK/script.txt"
}

# has NAME out|err LINE: the stream has LINE as a whole line.
has() {
    checks=$((checks + 1))
    grep -qxF -- "$3" "$WORK/$2" || fail "$1: no line \"$3\" on std$2"
}

# mentions NAME out|err TEXT: the stream contains TEXT somewhere.
mentions() {
    checks=$((checks + 1))
    grep -qF -- "$3" "$WORK/$2" || fail "$1: \"$3\" missing on std$2"
}

# lacks NAME out|err TEXT: the stream does not contain TEXT.
lacks() {
    checks=$((checks + 1))
    if grep -qF -- "$3" "$WORK/$2"; then fail "$1: unexpected \"$3\" on std$2"; fi
}

# quiet NAME: nothing on standard error (natively this includes the report of anything the
# library left behind in the simulated system).
quiet() {
    checks=$((checks + 1))
    [ ! -s "$WORK/err" ] || fail "$1: unexpected output on stderr"
}

# same NAME: standard output is exactly the text on standard input.
same() {
    cat >"$WORK/expected"
    checks=$((checks + 1))
    diff -u "$WORK/expected" "$WORK/out" >"$WORK/diff" || {
        cat "$WORK/diff"
        fail "$1: standard output differs from the expected text (diff above)"
    }
}

# in_order NAME LINE...: standard output has these whole lines in this order.
in_order() {
    name=$1
    shift
    checks=$((checks + 1))
    for line in "$@"; do printf '%s\n' "$line"; done >"$WORK/wanted"
    awk 'BEGIN { n = 0; i = 0 } NR == FNR { want[n++] = $0; next } i < n && $0 == want[i] { i++ }
         END { if (i < n) { print "missing, in order: " want[i]; exit 1 } }' \
        "$WORK/wanted" "$WORK/out" >"$WORK/order" || fail "$name: $(cat "$WORK/order")"
}

KOPFHOERER=$(printf 'Kopfh\303\266rer')          # U+00F6
LG_TV=$(printf 'LG TV \360\237\223\272')          # U+1F4FA, a surrogate pair in UTF-16
NOTE=$(printf '\360\237\216\265')                  # U+1F3B5, a surrogate pair in UTF-16
ELLIPSIS=$(printf '\342\200\246')                   # U+2026
UE=$(printf '\303\274')                              # U+00FC
# 73 characters: more than an 80-column line has room for beside its interface name.
SPDIF=$(printf 'Digitaler Ausgang %sber die optische Buchse %s des Empf\303\244ngers im Wohnzimmer' "$UE" "$NOTE")

# at_most NAME COLUMNS: no line of standard output takes more than COLUMNS terminal columns
# (a character beyond the BMP, an emoji here, takes two).
at_most() {
    checks=$((checks + 1))
    awk -v limit="$2" '{ line = $0; gsub(/[\360-\364][\200-\277][\200-\277][\200-\277]/, "WW", line)
                         gsub(/[\200-\277]/, "", line)
                         if (length(line) > limit) { print "line " NR " has " length(line) " characters"; bad = 1 } }
                       END { exit bad }' "$WORK/out" >"$WORK/width" || fail "$1: $(cat "$WORK/width")"
}

# --- list ------------------------------------------------------------------------------
# Not a console: the table fits 80 columns, and a long name ends in an ellipsis after whole
# characters: with one column left the two-column U+1F3B5 goes whole, not in half. A wide
# character takes two columns in the padding too.
run list 0 list
quiet list
same list <<EOF
 #   device description                             interface name
 0 * Speakers                                       Realtek(R) Audio
 1   $KOPFHOERER                                      USB Audio Device
 2   $LG_TV                                       NVIDIA High Definition Audio
 3   Digitaler Ausgang ${UE}ber die optische Buchse$ELLIPSIS    Realtek(R) Digital Output
* default endpoint
EOF
lacks list out "Line Out"
at_most list 80

# --full: the names as the library gives them.
run "list --full" 0 list --full
quiet "list --full"
has "list --full" out " 3   $SPDIF  Realtek(R) Digital Output"
same "list --full" <<EOF
 #   device description                                                          interface name
 0 * Speakers                                                                    Realtek(R) Audio
 1   $KOPFHOERER                                                                   USB Audio Device
 2   $LG_TV                                                                    NVIDIA High Definition Audio
 3   $SPDIF  Realtek(R) Digital Output
* default endpoint
EOF
lacks "list --full" out "$ELLIPSIS"

# On a console the table fits its width; both columns are cut when neither fits half of it.
if command -v script >/dev/null && command -v stty >/dev/null; then
    command script -qc "stty cols 60; \"$CTL\" list" /dev/null 2>"$WORK/err" | tr -d '\r' >"$WORK/out"
    same "list on a 60-column console" <<EOF
 #   device description          interface name
 0 * Speakers                    Realtek(R) Audio
 1   $KOPFHOERER                   USB Audio Device
 2   $LG_TV                    NVIDIA High Definition Aud$ELLIPSIS
 3   Digitaler Ausgang ${UE}ber di$ELLIPSIS  Realtek(R) Digital Output
* default endpoint
EOF
    at_most "list on a 60-column console" 60
else
    echo "note: no script(1) here; the console width case did not run"
fi

# --- get -------------------------------------------------------------------------------
run get 0 get
quiet get
same get <<'EOF'
endpoint 0: Speakers (Realtek(R) Audio), separate mode
master  80 [################....]  muted: no
app    100 [####################]  muted: no
EOF

run "get --endpoint 1" 0 get --endpoint 1
quiet "get --endpoint 1"
has "get --endpoint 1" out "endpoint 1: $KOPFHOERER (USB Audio Device), separate mode"
has "get --endpoint 1" out "master  50 [##########..........]  muted: no"

# --- set/get round trips in one process ------------------------------------------------
script "round trip" 0 <<'EOF'
set 30
get
mute on
get -e 1
get
set +15
app-set 25
app-mute on
get
mute toggle
set -50
app-set +100
EOF
quiet "round trip"
same "round trip" <<EOF
> set 30
master  30 [######..............]  muted: no
> get
endpoint 0: Speakers (Realtek(R) Audio), separate mode
master  30 [######..............]  muted: no
app    100 [####################]  muted: no
> mute on
master  30 [######..............]  muted: yes
> get -e 1
endpoint 1: $KOPFHOERER (USB Audio Device), separate mode
master  50 [##########..........]  muted: no
app    100 [####################]  muted: no
> get
endpoint 0: Speakers (Realtek(R) Audio), separate mode
master  30 [######..............]  muted: yes
app    100 [####################]  muted: no
> set +15
master  45 [#########...........]  muted: yes
> app-set 25
app     25 [#####...............]  muted: no
(sorbelctl's own audio session on this endpoint; another program's session is not reachable)
> app-mute on
app     25 [#####...............]  muted: yes
> get
endpoint 0: Speakers (Realtek(R) Audio), separate mode
master  45 [#########...........]  muted: yes
app     25 [#####...............]  muted: yes
> mute toggle
master  45 [#########...........]  muted: no
> set -50
master   0 [....................]  muted: no
> app-set +100
app    100 [####################]  muted: yes
EOF

# Each process has a simulated system of its own: a set does not outlive its process.
run "set alone" 0 set 10
has "set alone" out "master  10 [##..................]  muted: no"
run "get after set alone" 0 get
has "get after set alone" out "master  80 [################....]  muted: no"

# --- change messages -------------------------------------------------------------------
# Separate mode: the mixer's session change comes as a session message, an endpoint change
# as a master message; events takes each message once.
script "separate-mode messages" 0 <<'EOF'
bind
mixer-app 30
mixer-master 60
wait
events
events
mixer-mute on
watch --seconds 0
unbind
EOF
quiet "separate-mode messages"
same "separate-mode messages" <<'EOF'
> bind
bound endpoint 0: Speakers (Realtek(R) Audio), separate mode; master messages 0x8001, session messages 0x8002 to window 0x5C7
> mixer-app 30
mixer: sorbelctl's session volume 30 of Speakers
> mixer-master 60
mixer: master volume 60 of Speakers
> wait
> events
2 change messages:
app     30 [######..............]  muted: no
master  60 [############........]  muted: no
> events
no change messages
> mixer-mute on
mixer: master mute on of Speakers
> watch --seconds 0
watching endpoint 0: Speakers (Realtek(R) Audio), separate mode, for 0 s
master  60 [############........]  muted: yes
app     30 [######..............]  muted: no
master  60 [############........]  muted: yes
watch: 1 change message
> unbind
unbound
EOF

# A watch of its own binds with a window and ends with nothing bound.
run "watch alone" 0 watch --seconds 0 --endpoint 1
quiet "watch alone"
has "watch alone" out "watching endpoint 1: $KOPFHOERER (USB Audio Device), separate mode, for 0 s"
has "watch alone" out "watch: 0 change messages"

# The shipped session: a linked-mode fold of the mixer's change into the master volume.
run "session.txt" 0 --script "$DEMO/session.txt"
quiet "session.txt"
in_order "session.txt" \
    "> bind --linked" \
    "> get" \
    "master  80 [################....]  muted: no" \
    "app    100 [####################]  muted: no" \
    "> mixer-app 50" \
    "> wait" \
    "> events" \
    "1 change message:" \
    "master  40 [########............]  muted: no" \
    "> get" \
    "master  40 [########............]  muted: no" \
    "app    100 [####################]  muted: no"

# --- failures: result codes by name, non-zero exit -------------------------------------
# An index beyond the list is a usage error that names the valid ones, for every command
# that takes -e; nothing is bound.
for command in get "set 10" "mute on" "app-set 10" "app-mute on"; do
    # shellcheck disable=SC2086 # the command's words
    run "endpoint out of range: $command" 2 $command --endpoint 7
    has "endpoint out of range: $command" err "sorbelctl: there is no endpoint 7: the endpoints are 0..3 (sorbelctl list)"
    lacks "endpoint out of range: $command" out "master"
    lacks "endpoint out of range: $command" out "app "
done
run "last endpoint in range" 0 get --endpoint 3
quiet "last endpoint in range"

run "session setting in linked mode" 1 app-set 50 --linked
mentions "session setting in linked mode" err "SetAppVolume: SORBEL_RESULT_APP_MODE_OFF (0x1008): a session setting asked for in linked mode"
lacks "session setting in linked mode" out "app "

# A failing platform call stops the script at its line; the master volume stays.
script "platform failure" 1 <<'EOF'
fail EndpointSetMasterLevel
set 10
get
EOF
mentions "platform failure" err "SetMainVolume: SORBEL_RESULT_FAILED (0x0010): a call on the endpoint or the session failed"
mentions "platform failure" err "script.txt:2: the script stops here"
lacks "platform failure" out "> get"

script "tolerated failure" 0 <<'EOF'
fail EndpointSetMasterLevel
- set 10
get
EOF
mentions "tolerated failure" err "SetMainVolume: SORBEL_RESULT_FAILED (0x0010)"
has "tolerated failure" out "master  80 [################....]  muted: no"

# A failed lookup of the default endpoint (its names cannot be read) is reported; the list
# is still printed, with no endpoint marked.
script "default lookup failure" 1 <<'EOF'
fail GetValue
list
EOF
mentions "default lookup failure" err "GetDefaultEndpointIndex: failed (-1)"
has "default lookup failure" out " 0   Speakers                                       Realtek(R) Audio"
lacks "default lookup failure" out "* default endpoint"

# --- endpoints that come and go ----------------------------------------------------------
run "list with ids" 0 list --ids
in_order "list with ids" " 1   $KOPFHOERER                                      USB Audio Device" "     id headphones"
has "list with ids" out "     id spdif"

# -e takes an index, an id or a name: exactly, then the start of only one endpoint's name.
for endpoint in 1 headphones "$KOPFHOERER" "USB Audio Device" Kopf head; do
    run "-e $endpoint" 0 get -e "$endpoint"
    has "-e $endpoint" out "endpoint 1: $KOPFHOERER (USB Audio Device), separate mode"
done
run "-e ambiguous" 2 get -e Realtek
mentions "-e ambiguous" err "-e \"Realtek\" fits more than one endpoint:"
has "-e ambiguous" err "  0  Speakers (Realtek(R) Audio), id speakers"
lacks "-e ambiguous" err "  1  $KOPFHOERER (USB Audio Device), id headphones"
run "-e unknown" 2 get -e nowhere
mentions "-e unknown" err "-e \"nowhere\" is no endpoint's index, id or name; the endpoints:"
has "-e unknown" err "  2  $LG_TV (NVIDIA High Definition Audio), id hdmi"

# The mixer commands' -e finds the simulated system's endpoint by the same rules: an index,
# an id or a name exactly, then the start of only one endpoint's id or name.
for endpoint in 1 headphones "$KOPFHOERER" "USB Audio Device" Kopf head USB; do
    run "mixer -e $endpoint" 0 mixer-master 40 -e "$endpoint"
    quiet "mixer -e $endpoint"
    same "mixer -e $endpoint" <<EOF
mixer: master volume 40 of $KOPFHOERER
EOF
done
# Each mixer command acts on the endpoint it names, and only on that one.
script "mixer commands on the endpoint -e names" 0 <<'EOF'
mixer-master 40 -e headphones
mixer-mute on --endpoint NVIDIA
mixer-app 30 -e 3
bind -e Kopf
get
unbind
bind -e hdmi
get
unbind
bind -e spdif
get
unbind
bind
get
unbind
EOF
quiet "mixer commands on the endpoint -e names"
in_order "mixer commands on the endpoint -e names" \
    "mixer: master volume 40 of $KOPFHOERER" \
    "mixer: master mute on of $LG_TV" \
    "mixer: sorbelctl's session volume 30 of $SPDIF" \
    "> bind -e Kopf" "> get" "master  40 [########............]  muted: no" \
    "app    100 [####################]  muted: no" \
    "> bind -e hdmi" "> get" "master 100 [####################]  muted: yes" \
    "app    100 [####################]  muted: no" \
    "> bind -e spdif" "> get" "master  60 [############........]  muted: no" \
    "app     30 [######..............]  muted: no" \
    "> bind" "> get" "master  80 [################....]  muted: no" \
    "app    100 [####################]  muted: no"
# -e names the endpoints there are now: one plugged in since, indexes after an unplug, and
# an exact name ahead of a longer one that starts with it.
script "mixer -e after a plug and an unplug" 0 <<'EOF'
plug left Speakers Left
mixer-mute on -e Speakers
mixer-mute on -e left
unplug headphones
mixer-app-mute on -e 1
- mixer-mute off -e Speak
- mixer-mute off -e Kopf
EOF
in_order "mixer -e after a plug and an unplug" \
    "mixer: master mute on of Speakers" "mixer: master mute on of Speakers Left" \
    "mixer: sorbelctl's session mute on of $LG_TV"
mentions "mixer -e after a plug and an unplug" err "mixer-mute: -e \"Speak\" fits more than one endpoint:"
has "mixer -e after a plug and an unplug" err "  3  Speakers Left (USB Audio Device), id left"
mentions "mixer -e after a plug and an unplug" err "mixer-mute: -e \"Kopf\" is no endpoint's index, id or name"
lacks "mixer -e after a plug and an unplug" err "id headphones"
# What does not name one active endpoint is a usage error of each mixer command that lists
# the candidates, and changes nothing: the ambiguous, the unknown (a disabled endpoint
# included), an index beyond the list, an empty -e and a missing one.
for command in "mixer-app 30" "mixer-app-mute on" "mixer-master 40" "mixer-mute on"; do
    mixer=${command%% *}  # (run sets $mixer)
    # shellcheck disable=SC2086 # the command's words
    run "$mixer -e ambiguous" 2 $command -e Realtek
    mentions "$mixer -e ambiguous" err "sorbelctl: $mixer: -e \"Realtek\" fits more than one endpoint:"
    has "$mixer -e ambiguous" err "  0  Speakers (Realtek(R) Audio), id speakers"
    has "$mixer -e ambiguous" err "  3  $SPDIF (Realtek(R) Digital Output), id spdif"
    lacks "$mixer -e ambiguous" err "id headphones"
    lacks "$mixer -e ambiguous" out "mixer:"
    for unknown in nowhere line-out "Line Out"; do
        # shellcheck disable=SC2086
        run "$mixer -e $unknown" 2 $command -e "$unknown"
        mentions "$mixer -e $unknown" err \
            "sorbelctl: $mixer: -e \"$unknown\" is no endpoint's index, id or name; the simulated system's active endpoints:"
        has "$mixer -e $unknown" err "  1  $KOPFHOERER (USB Audio Device), id headphones"
        has "$mixer -e $unknown" err "  2  $LG_TV (NVIDIA High Definition Audio), id hdmi"
        lacks "$mixer -e $unknown" err "id line-out"
        lacks "$mixer -e $unknown" out "mixer:"
    done
    # shellcheck disable=SC2086
    run "$mixer -e beyond the list" 2 $command -e 4
    has "$mixer -e beyond the list" err "sorbelctl: $mixer: there is no endpoint 4; the simulated system's active endpoints:"
    has "$mixer -e beyond the list" err "  0  Speakers (Realtek(R) Audio), id speakers"
    lacks "$mixer -e beyond the list" out "mixer:"
    # shellcheck disable=SC2086
    run "$mixer -e empty" 2 $command -e ""
    has "$mixer -e empty" err "sorbelctl: $mixer: -e needs an endpoint's index, id or name"
    # shellcheck disable=SC2086
    run "$mixer -e missing" 2 $command -e
    has "$mixer -e missing" err "sorbelctl: $mixer: -e needs an endpoint's index, id or name"
done

# A binding's window hears of endpoints coming and going, each message by its name; list
# then shows the endpoints there are now.
script "endpoint messages" 0 <<'EOF'
bind -e headphones --linked
plug usb USB Headset
wait
events
unplug headphones
wait
events
unbind
EOF
in_order "endpoint messages" "mixer: plugged in USB Headset (usb)" "1 change message:" \
    "endpoints: SORBEL_ENDPOINTS_CHANGED (a playback endpoint came or went, or was enabled or disabled)" \
    "mixer: unplugged headphones" "2 change messages:" \
    "endpoints: SORBEL_BOUND_ENDPOINT_LOST (the bound endpoint is no longer active)"
# A lost binding is undone and made again on the endpoint of the same id: a replug (the
# loss waits until the id is listed again), the audio service restarted with the sessions
# told, and a crashed one, which a failing call finds out; each time the levels read again.
script "a lost binding bound again by its id" 0 <<'EOF'
bind -e headphones --linked
unplug headphones
wait
events
plug headphones Headphones Again
wait
events
set 40
service-restart announced
wait
events
get
service-restart crashed
- set 30
wait
events
get
mixer-app 50 -e headphones
wait
events
unbind
EOF
in_order "a lost binding bound again by its id" \
    "mixer: unplugged headphones" \
    "the binding is lost: endpoint 1: $KOPFHOERER (USB Audio Device), linked mode; it is undone" \
    "the bound endpoint is not listed; waiting for its id to come back" \
    "mixer: plugged in Headphones Again (headphones)" \
    "bound again by its id: endpoint 3: Headphones Again (USB Audio Device), linked mode" \
    "mixer: the audio service stopped (announced) and started again" \
    "the binding is lost: endpoint 3: Headphones Again (USB Audio Device), linked mode; it is undone" \
    "bound again by its id: endpoint 3: Headphones Again (USB Audio Device), linked mode" \
    "master  40 [########............]  muted: no" \
    "mixer: the audio service stopped (crashed) and started again" \
    "> - set 30" \
    "endpoints: SORBEL_BOUND_ENDPOINT_LOST (the bound endpoint is no longer active)" \
    "the binding is lost: endpoint 3: Headphones Again (USB Audio Device), linked mode; it is undone" \
    "bound again by its id: endpoint 3: Headphones Again (USB Audio Device), linked mode" \
    "master  40 [########............]  muted: no" \
    "mixer: sorbelctl's session volume 50 of Headphones Again" \
    "master  20 [####................]  muted: no"
has "a lost binding bound again by its id" err "sorbelctl: SetMainVolume: SORBEL_RESULT_FAILED (0x0010): a call on the endpoint or the session failed"
script "list after a plug" 0 <<'EOF'
bind
plug usb USB Headset
list --ids
unbind
EOF
has "list after a plug" out "     id usb"

# --- usage -----------------------------------------------------------------------------
run "no arguments" 2
mentions "no arguments" err "usage: sorbelctl COMMAND [OPTIONS]"
run help 0 help
mentions help out "usage: sorbelctl COMMAND [OPTIONS]"
mentions help out "mixer-app N"
run "volume above 100" 2 set 101
mentions "volume above 100" err "set: the volume must be 0..100"
run "bad mute word" 2 mute maybe
# --json: one line of JSON, the names as UTF-8.
run "list --json" 0 list --json
quiet "list --json"
same "list --json" <<EOF
{"default": 0, "endpoints": [{"index": 0, "default": true, "deviceDesc": "Speakers", "interfaceName": "Realtek(R) Audio"}, {"index": 1, "default": false, "deviceDesc": "$KOPFHOERER", "interfaceName": "USB Audio Device"}, {"index": 2, "default": false, "deviceDesc": "$LG_TV", "interfaceName": "NVIDIA High Definition Audio"}, {"index": 3, "default": false, "deviceDesc": "$SPDIF", "interfaceName": "Realtek(R) Digital Output"}]}
EOF
run "get --json" 0 get --json -e 1
quiet "get --json"
same "get --json" <<EOF
{"endpoint": {"index": 1, "deviceDesc": "$KOPFHOERER", "interfaceName": "USB Audio Device", "mode": "separate"}, "master": {"volume": 50, "muted": false}, "app": {"volume": 100, "muted": false}}
EOF
# (binding in linked mode puts the session's mute in step with the endpoint's)
script "get --json after changes" 0 <<'EOF'
set 30
mute on
app-set 25
get --json --linked
EOF
has "get --json after changes" out '{"endpoint": {"index": 0, "deviceDesc": "Speakers", "interfaceName": "Realtek(R) Audio", "mode": "linked"}, "master": {"volume": 30, "muted": true}, "app": {"volume": 25, "muted": true}}'
# --value: the master volume alone, for a script's variable.
run "get --value" 0 get --value
quiet "get --value"
same "get --value" <<'EOF'
80
EOF
run "get --value of another endpoint" 0 get --value -e 1
has "get --value of another endpoint" out "50"
run "--json with --value" 2 get --json --value
mentions "--json with --value" err "--json and --value exclude each other"
run "--json beyond list and get" 2 set 10 --json
run "--value beyond get" 2 list --value

# app-set and app-mute say whose session they set.
run "app-set says whose session" 0 app-set 40
has "app-set says whose session" out "(sorbelctl's own audio session on this endpoint; another program's session is not reachable)"
run "app-mute says whose session" 0 app-mute on
has "app-mute says whose session" out "(sorbelctl's own audio session on this endpoint; another program's session is not reachable)"
run "set says nothing of sessions" 0 set 40
lacks "set says nothing of sessions" out "session"

run "unknown command" 2 frobnicate
mentions "unknown command" err "unknown command \"frobnicate\""
run "option that does not apply" 2 list --endpoint 1
run "--ids beyond list" 2 get --ids
run "--full beyond list" 2 get --full
run "bind outside a script" 2 bind
mentions "bind outside a script" err "bind: only in a script"
script "events without bind" 1 <<'EOF'
events
EOF
mentions "events without bind" err "events: nothing is bound"

run codes 0 codes
has codes out "4097  0x1001  SORBEL_RESULT_NOT_READY           not initialised, or no endpoint bound"
has codes out "   7  SORBEL_BOUND_CAPTURE_ENDPOINT_LOST             the bound capture endpoint is no longer active"
has codes out "  10  SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED  the default capture endpoint for communications changed"

# --- the microphone ----------------------------------------------------------------------
WEBCAM=$(printf 'Webcam-Mikrofon \360\237\216\245')   # U+1F3A5, a surrogate pair in UTF-16
# The capture endpoints are a list of their own: the disabled line in is never listed, and
# no microphone is among the playback endpoints.
run "list --capture" 0 list --capture
quiet "list --capture"
same "list --capture" <<EOF
 #   device description  interface name
 0 * Headset-Mikrofon    USB Audio Device
 1   $WEBCAM  USB Video Device
* default capture endpoint
EOF
run "list --capture --json --ids" 0 list --capture --json --ids
same "list --capture --json --ids" <<EOF
{"default": 0, "endpoints": [{"index": 0, "default": true, "deviceDesc": "Headset-Mikrofon", "interfaceName": "USB Audio Device", "id": "headset-mic"}, {"index": 1, "default": false, "deviceDesc": "$WEBCAM", "interfaceName": "USB Video Device", "id": "webcam-mic"}]}
EOF
run "list without --capture" 0 list --full
lacks "list without --capture" out "Mikrofon"

# mic get on the default capture endpoint, or the one -e names among the capture endpoints
# by the rules of the render -e; every form of the answer.
# (run sets name and expected: the cases' own words are mic_*)
while IFS='|' read -r mic_case mic_endpoint mic_form mic_line; do
    run "mic get $mic_case" 0 mic get ${mic_endpoint:+-e "$mic_endpoint"} $mic_form
    quiet "mic get $mic_case"
    has "mic get $mic_case" out "$mic_line"
done <<EOF
default||--json|{"endpoint": {"index": 0, "deviceDesc": "Headset-Mikrofon", "interfaceName": "USB Audio Device"}, "mic": {"volume": 70, "muted": false}}
by index|1|--value|50
by id|webcam-mic||capture endpoint 1: $WEBCAM (USB Video Device)
by name prefix|Webcam|--value|50
by interface name|USB Video Device|--value|50
text|0||mic     70 [##############......]  muted: no
EOF
# A playback endpoint's name is no capture endpoint's; each usage error says what is valid.
while IFS='|' read -r mic_case mic_error mic_args; do
    run "mic $mic_case" 2 mic $mic_args
    mentions "mic $mic_case" err "$mic_error"
done <<'EOF'
-e beyond the capture list|there is no capture endpoint 2: the capture endpoints are 0..1 (sorbelctl list --capture)|get -e 2
-e a playback endpoint|-e "speakers" is no endpoint's index, id or name; the capture endpoints:|get -e speakers
-e two prefixes|-e "USB" fits more than one endpoint:|get -e USB
set above 100|mic set: the volume must be 0..100, or +N / -N to change it, not "101"|set 101
bad mute word|mic mute: on, off or toggle, not "maybe"|mute maybe
unknown word|mic: get, set, mute or watch, not "louder"|louder
--seconds beyond watch|mic get: option --seconds does not apply|get --seconds 1
--json beyond get|mic set: option --json does not apply|set 10 --json
--json with --value|--json and --value exclude each other|get --json --value
missing value|usage: sorbelctl mic set N|set
EOF

# mic set (also relative, kept within 0..100) and mic mute change the capture endpoint only.
script "mic set and mute" 0 <<'EOF'
mic set 30
mic set +15
mic set -60
mic mute on
mic mute toggle
mic get -e 1
get
EOF
quiet "mic set and mute"
in_order "mic set and mute" "mic     30 [######..............]  muted: no" "mic     45 [#########...........]  muted: no" \
    "mic      0 [....................]  muted: no" "mic      0 [....................]  muted: yes" \
    "mic      0 [....................]  muted: no" "mic     50 [##########..........]  muted: no" \
    "master  80 [################....]  muted: no"
run "mic set alone ends clean" 0 mic set 20 -e webcam
quiet "mic set alone ends clean"
has "mic set alone ends clean" out "mic     20 [####................]  muted: no"

# A capture binding beside the render one: the headset's button and another program are
# heard on the capture messages, and a capture default change by its own kind; render
# messages stay render ones, and the render watch reads a capture message as one.
script "capture messages" 0 <<'EOF'
bind
bind-mic
mic-button on
mixer-mic 40
wait
events
mixer-master 60
wait
events
mic-default webcam
wait
events
mic watch --seconds 0
mic-button off -e headset-mic
watch --seconds 0
unbind-mic
mic-button on -e headset-mic
wait
events
unbind
EOF
quiet "capture messages"
in_order "capture messages" \
    "bound capture endpoint 0: Headset-Mikrofon (USB Audio Device); capture messages 0x8004 to window 0x5C7" \
    "mic     70 [##############......]  muted: no" \
    "mixer: the headset's mute button on of Headset-Mikrofon" "mixer: capture volume 40 of Headset-Mikrofon" \
    "2 change messages:" "mic     40 [########............]  muted: yes" "mic     40 [########............]  muted: yes" \
    "mixer: master volume 60 of Speakers" "1 change message:" "master  60 [############........]  muted: no" \
    "mixer: the default capture endpoint is now $WEBCAM" "1 change message:" \
    "endpoints: SORBEL_CAPTURE_DEFAULT_CHANGED (the default capture endpoint changed)" \
    "watching capture endpoint 0: Headset-Mikrofon (USB Audio Device), for 0 s" "mic watch: 0 change messages" \
    "watching endpoint 0: Speakers (Realtek(R) Audio), separate mode, for 0 s" \
    "mic     40 [########............]  muted: no" "watch: 1 change message" "capture unbound" "mixer: the headset's mute button on of Headset-Mikrofon" "no change messages"
lacks "capture messages" out "endpoints: SORBEL_DEFAULT_CHANGED"
lacks "capture messages" out "endpoints: SORBEL_ENDPOINTS_CHANGED"

# The lost capture binding is undone and made again on the capture endpoint of its id: a
# replug of the headset (the loss waits until the id is listed again) and the audio service
# restarted; the render binding is followed alongside.
script "a lost capture binding bound again by its id" 0 <<'EOF'
bind
bind-mic -e headset-mic
unplug headset-mic
wait
events
- mic get
plug-mic headset-mic Headset-Mikrofon
wait
events
mic set 35
service-restart announced
wait
events
mic get
unbind
EOF
in_order "a lost capture binding bound again by its id" \
    "endpoints: SORBEL_CAPTURE_ENDPOINTS_CHANGED (a capture endpoint came or went, or was enabled or disabled)" \
    "the capture binding is lost: capture endpoint 0: Headset-Mikrofon (USB Audio Device); it is undone" \
    "the bound capture endpoint is not listed; waiting for its id to come back" \
    "endpoints: SORBEL_BOUND_CAPTURE_ENDPOINT_LOST (the bound capture endpoint is no longer active)" \
    "mixer: plugged in the microphone Headset-Mikrofon (headset-mic)" \
    "bound again by its id: capture endpoint 1: Headset-Mikrofon (USB Audio Device)" \
    "mic     35 [#######.............]  muted: no" \
    "the capture binding is lost: capture endpoint 1: Headset-Mikrofon (USB Audio Device); it is undone" \
    "bound again by its id: capture endpoint 1: Headset-Mikrofon (USB Audio Device)" \
    "capture endpoint 1: Headset-Mikrofon (USB Audio Device)" "mic     35 [#######.............]  muted: no"
has "a lost capture binding bound again by its id" err \
    "sorbelctl: the capture binding is lost (capture endpoint 0: Headset-Mikrofon (USB Audio Device)); it is bound again once its id is listed"
# A failure in the capture exports is reported by its result code and fails the command.
script "a capture failure by name" 1 <<'EOF'
fail ActivateEndpointVolume
mic get
EOF
has "a capture failure by name" err \
    "sorbelctl: InitializeCaptureEndPoint: SORBEL_RESULT_NO_ENDPOINT_VOLUME (0x1006): the endpoint's volume control cannot be activated"
script "bind-mic needs bind" 1 <<'EOF'
bind-mic
EOF
mentions "bind-mic needs bind" err "bind-mic: bind first"
while IFS='|' read -r mic_case mic_error mic_args; do
    run "$mic_case" 2 $mic_args
    mentions "$mic_case" err "$mic_error"
done <<'EOF'
mixer-mic -e a playback endpoint|mixer-mic: -e "speakers" is no endpoint's index, id or name; the simulated system's active capture endpoints:|mixer-mic 30 -e speakers
mixer-mic above 100|mixer-mic: the volume must be 0..100, not "101"|mixer-mic 101
mic-button bad word|mic-button: on or off, not "maybe"|mic-button maybe
mic-default unknown|mic-default: -e "nowhere" is no endpoint's index, id or name|mic-default nowhere
EOF
run "help lists the mic commands" 0 help
for line in "mic set N|+N|-N [-e E]" "mic watch [-e E] [--seconds S]" "mic-button on|off [-e E]" "bind-mic [-e E]"; do
    mentions "help lists the mic commands" out "$line"
done

echo "$checks checks, $failures failed"
[ "$failures" -eq 0 ]
