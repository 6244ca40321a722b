#!/usr/bin/env bash
# The Linux twin of Sorbel.dll must show exactly the twenty-four exports, with C linkage.
set -euo pipefail
library=$1
expected="GetAppMute GetAppVolume GetBoundEndpointIndex GetCountEndpoint GetDefaultEndpointIndex GetEndPointId GetEndPointName GetMainMute GetMainVolume Initialize InitializeEndPoint RefreshEndpoints ResetNotifyParam ResetNotifyParamForApp SetAppMute SetAppVolume SetMainMute SetMainVolume SetNotifyGUID SetNotifyParam SetNotifyParamForApp SetNotifyParamForEndpoints Uninitialize UninitializeEndPoint"
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exports differ:"; echo " expected: $expected"; echo " actual:   $actual"
  exit 1
fi
echo "24 exports, nothing else"
