#!/usr/bin/env bash
# The Linux twin of Sorbel.dll must show exactly the twenty exports, with C linkage.
set -euo pipefail
library=$1
expected="GetAppMute GetAppVolume GetCountEndpoint GetDefaultEndpointIndex GetEndPointName GetMainMute GetMainVolume Initialize InitializeEndPoint ResetNotifyParam ResetNotifyParamForApp SetAppMute SetAppVolume SetMainMute SetMainVolume SetNotifyGUID SetNotifyParam SetNotifyParamForApp Uninitialize UninitializeEndPoint"
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exports differ:"; echo " expected: $expected"; echo " actual:   $actual"
  exit 1
fi
echo "20 exports, nothing else"
