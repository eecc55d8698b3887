// The SDK core's timers for tests that make a LumoraInstance of their own: the periods of
// quickSdkTimings(), no pause in the first login, and the test's clock.
#pragma once

#include "FakeClock.h"
#include "LumoraInstance.h"

namespace sdktest {

inline LumoraInstance::Options quickInstanceOptions(lumora::test::FakeClock& clock)
{
    LumoraInstance::Options options;
    options.clock = clock.function();
    options.pollIntervalMs = 10;
    options.snapIntervalMs = 50;
    options.reconnectScanMs = 10;
    options.firstLoginPauseMs = 0;
    return options;
}

} // namespace sdktest
