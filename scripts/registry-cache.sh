# What the Wine test scripts that run a host from the npm registry (node-test.sh,
# dotnet-test.sh) share, sourced after tests/windows/report.sh:
#
#   registry_cache NAME ARCH    # the cache build-windows/NAME and its set-up log of ARCH
#                               # ($cache, $log), and set_up_failed STEP: one failed case
#                               # that names the step, with the log's last lines, and the end
#   registry_integrity FILE     # the file's SHA-512 as the registry's dist.integrity writes it
registry_cache() {  # name, arch
  cache="$root/build-windows/$1"
  log="$cache/set-up-$2.log"
  mkdir -p "$cache"
  : >"$log"
}

set_up_failed() {  # step
  report "$arch: the set-up step \"$1\" succeeds" 1 "$(tail -30 "$log")"
  finish
}

registry_integrity() {  # file
  echo "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"
}
