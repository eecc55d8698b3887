// A simulated camera in the test's own process that the SDK under test has logged in to.
#pragma once

#include "CamSim.h"
#include "DeviceDirectory.h"
#include "LumoraInstance.h"
#include "SdkTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace sdktest {

// Starts a camera with the options into `camera`, waits until it has published its address in
// `devices`, and logs the SDK in to it with the camera's password under request tag 4003. Fails
// the test at the first step that does not succeed.
inline void startCameraAndLogIn(const camsim::CamSimOptions& options, const std::filesystem::path& devices,
                                LumoraInstance& sdk, ResultRecorder& results,
                                std::unique_ptr<camsim::CamSim>& camera)
{
    camera = std::make_unique<camsim::CamSim>(options);
    std::string error;
    ASSERT_TRUE(camera->start(error)) << error;
    ASSERT_TRUE(lumora::test::waitPublished(devices, options.uid));
    ASSERT_GE(sdk.LoginDev(options.uid, options.password, results.callback(4003)), 0);
    ASSERT_TRUE(results.wait(4003));
    ASSERT_EQ(results.calls(4003).back().result, 0);
}

} // namespace sdktest
