#!/usr/bin/env bash
# The Linux twin of Sorbel.dll must show exactly the thirty-nine exports, with C linkage.
set -euo pipefail
library=$1
expected="GetAppMute GetAppVolume GetBoundCaptureEndpointIndex GetBoundEndpointIndex GetCaptureEndPointId GetCaptureEndPointName GetCaptureMute GetCaptureVolume GetCountCaptureEndpoint GetCountEndpoint GetDefaultCaptureEndpointIndex GetDefaultCommunicationsCaptureEndpointIndex GetDefaultCommunicationsEndpointIndex GetDefaultEndpointIndex GetEndPointId GetEndPointName GetMainMute GetMainVolume Initialize InitializeCaptureEndPoint InitializeEndPoint RefreshEndpoints ResetNotifyParam ResetNotifyParamForApp ResetNotifyParamForCapture SetAppMute SetAppVolume SetCaptureMute SetCaptureVolume SetMainMute SetMainVolume SetNotifyGUID SetNotifyParam SetNotifyParamForApp SetNotifyParamForCapture SetNotifyParamForEndpoints Uninitialize UninitializeCaptureEndPoint UninitializeEndPoint"
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exports differ:"; echo " expected: $expected"; echo " actual:   $actual"
  exit 1
fi
echo "39 exports, nothing else"
