#!/usr/bin/env bash
# Proves the release's test kit as a host developer uses it, for one architecture, under
# Wine with its own Core Audio (PulseAudio) and nothing registered: from the unpacked
# release, the sample host goes into one folder with Sorbel.dll, sorbelsim.dll and its
# manifest, and into another with the same two DLLs and no manifest. Both run at once in
# one prefix: the one with the manifest must get its change messages from the simulator
# (another program's master change, the mixer's change to its session folded in linked
# mode) and leave nothing behind in it, the other must see Wine's own endpoints. The
# release's sorbelctl.exe with the kit's manifest must run its demo session against the
# simulator too, and the prefix's registration of the device enumerator must not name it.
#
#   scripts/testkit-test.sh RELEASE_DIR ARCH   (RELEASE_DIR: the unpacked
#                                              Sorbel-<version>-windows; ARCH: x86 or x64)
# Prints one line per case and "N passed, N failed" last; exits non-zero on a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
release=$(cd "${1:?usage: $0 RELEASE_DIR ARCH}" && pwd)
arch=${2:?usage: $0 RELEASE_DIR ARCH}
. tests/windows/report.sh || { printf '%s\n' "cannot read tests/windows/report.sh" "0 passed, 1 failed"; exit 1; }
. scripts/wine-env.sh || { printf '%s\n' "cannot read scripts/wine-env.sh" "0 passed, 1 failed"; exit 1; }

case "$arch" in
  x86) prefix_arch=win32 ;;
  x64) prefix_arch=win64 ;;
  *) echo "unknown architecture $arch (x86 or x64)" >&2; exit 2 ;;
esac
kit="$release/testkit"
for file in "$kit/$arch/kit_host.exe" "$kit/$arch/kit_host.exe.manifest" "$kit/$arch/sorbelsim.dll" \
            "$release/$arch/Sorbel.dll"; do
  if [ ! -f "$file" ]; then
    report "the release holds the $arch test kit" 1 "missing $file"
    finish
  fi
done

# Every set-up step goes through set_up (wine-env.sh): this script runs without errexit
# (each case reports its own status).
SORBEL_SET_UP_NOT_RUN="no program of the $arch kit ran after it"
set_up "sorbel_wine_start $prefix_arch" sorbel_wine_start "$prefix_arch"  # stops itself when this script ends
hosts="$SORBEL_WINE_ROOT/hosts"
copy_hosts() {
  mkdir -p "$hosts/with-manifest" "$hosts/without-manifest" &&
    cp "$kit/$arch/kit_host.exe" "$kit/$arch/kit_host.exe.manifest" "$kit/$arch/sorbelsim.dll" \
      "$release/$arch/Sorbel.dll" "$hosts/with-manifest/" &&
    cp "$kit/$arch/kit_host.exe" "$kit/$arch/sorbelsim.dll" "$release/$arch/Sorbel.dll" "$hosts/without-manifest/"
}
set_up "copy the sample host into a folder with the manifest and one without" copy_hosts

# beside_its_manifest MANIFEST: each file the manifest names, and whether it lies beside it. A
# program whose manifest names a DLL that is not there gets the system's Core Audio, and
# says no more than that.
beside_its_manifest() {
  local folder file
  folder=$(dirname "$1")
  while IFS= read -r file; do
    if [ -f "$folder/$file" ]; then
      echo "$1 names $file, which lies beside it"
    else
      echo "$1 names $file, which is not there: $folder/$file"
    fi
  done < <(sed -n 's/.*<file name="\([^"]*\)".*/\1/p' "$1")
}

# Both processes at once: the manifest acts on its own program only.
(cd "$hosts/with-manifest" && sorbel_wine_run 180 ./kit_host.exe) >"$hosts/with.txt" 2>&1 &
with_pid=$!
without_status=0
(cd "$hosts/without-manifest" && sorbel_wine_run 180 ./kit_host.exe) >"$hosts/without.txt" 2>&1 ||
  without_status=$?
with_status=0
wait "$with_pid" || with_status=$?
with=$(cat "$hosts/with.txt")
without=$(cat "$hosts/without.txt")

[ $with_status -eq 0 ] && grep -q '^Core Audio: the simulator' <<<"$with" &&
  grep -q '^  \* 0  Speakers (Realtek(R) Audio)$' <<<"$with"
report "$arch: with the manifest, the host's Core Audio is the simulator" $? "exit status $with_status:
$with
$(beside_its_manifest "$hosts/with-manifest/kit_host.exe.manifest")"
grep -qx 'change message after another program set the master volume to 40: master volume 40' <<<"$with" &&
  grep -qx "change message after the mixer set this program's session to 50: master volume 20" <<<"$with" &&
  grep -qx 'session level after the fold: 1.00' <<<"$with"
report "$arch: the host gets its change messages from the simulator, the fold included" $? "$with"
grep -qx 'left in the simulator: 0 objects, 0 strings, 0 registrations' <<<"$with" && grep -qx done <<<"$with"
report "$arch: the library leaves nothing in the simulator" $? "$with"

[ $without_status -eq 0 ] && grep -qx "Core Audio: the system's" <<<"$without" &&
  grep -q 'Studio Monitors' <<<"$without" && ! grep -q 'Speakers (Realtek' <<<"$without"
report "$arch: another process without the manifest keeps Wine's own Core Audio" $? "exit status $without_status:
$without"

# The kit works for any program that has no manifest of its own: the release's sorbelctl.exe
# with the kit's manifest beside it runs demo/session.txt's linked-mode fold against the
# simulator (master 80 x 50 % = 40, with one change message).
copy_sorbelctl() {
  mkdir -p "$hosts/sorbelctl" &&
    cp "$release/$arch/sorbelctl.exe" "$release/$arch/Sorbel.dll" "$kit/$arch/sorbelsim.dll" "$hosts/sorbelctl/" &&
    cp "$kit/$arch/sorbelsim.manifest" "$hosts/sorbelctl/sorbelctl.exe.manifest"
}
set_up "copy sorbelctl.exe with the kit's manifest" copy_sorbelctl
ctl_status=0
session="$(pwd)/demo/session.txt"
ctl=$(cd "$hosts/sorbelctl" && sorbel_wine_run 180 ./sorbelctl.exe --script - <"$session" 2>&1) || ctl_status=$?
[ $ctl_status -eq 0 ] && grep -q '^mixer: sorbelctl.s session volume 50 of Speakers$' <<<"$ctl" &&
  grep -A1 -x '1 change message:' <<<"$ctl" | grep -q '^master  40 '
report "$arch: sorbelctl.exe with the kit's manifest folds the mixer's change against the simulator" $? \
  "exit status $ctl_status:
$ctl
$(beside_its_manifest "$hosts/sorbelctl/sorbelctl.exe.manifest")"

# The query has to answer (the class is Wine's own, registered in every prefix) for its
# answer to prove anything.
query_status=0
registered=$(timeout 60 wine reg query "HKCR\\CLSID\\$SORBEL_SIM_CLSID\\InprocServer32" /ve 2>&1 | tr -d '\r') ||
  query_status=$?
[ $query_status -eq 0 ] && grep -qi 'REG_SZ' <<<"$registered" && ! grep -qi sorbelsim <<<"$registered"
report "$arch: the prefix's registration of the device enumerator is untouched" $? "exit status $query_status:
$registered"
finish
