// The SDK's timers for tests that drive it through its exports: replies are polled every 10 ms
// instead of 100, pictures every 50 ms and lost devices looked at every 10 ms, so that no test
// waits for a timer period. Tests change single fields from here.
#pragma once

#include "DeploymentSettings.h"

namespace lumora::test {

inline deployment::SdkTimings quickSdkTimings()
{
    deployment::SdkTimings timings;
    timings.pollIntervalMs = 10;
    timings.snapIntervalMs = 50;
    timings.reconnectScanMs = 10;
    timings.replayRetryMs = 20;
    return timings;
}

} // namespace lumora::test
