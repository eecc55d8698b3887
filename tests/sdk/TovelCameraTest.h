// The fixture of the tests that restart a camera: the SDK core in this process, logged in to one
// camsim process on libTovel (met through a tovel-rendezvous process) that streams real H.264
// pictures. The SDK's clock is the test's; libTovel runs in real time, and a killed camera's link
// is found dead in a second and a half.
#pragma once

#include "CameraProcess.h"
#include "DeploymentSettings.h"
#include "DeviceCommands.h"
#include "LumoraInstance.h"
#include "LumoraInstanceTestHooks.h"
#include "QuickInstanceOptions.h"
#include "SdkTestSupport.h"
#include "VideoTestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace sdktest {

class TovelCameraTest : public ::testing::Test {
protected:
    // `name`: the camera's UID is made of it; `options` may change the instance's options.
    TovelCameraTest(std::string name, std::string password) : m_name(std::move(name)), m_password(std::move(password)) {}

    void SetUp() override
    {
        deployment::setTovelLinkTimeoutMs(1500);
        ASSERT_TRUE(m_rendezvous.start());
        LumoraInstance::Options options = quickInstanceOptions(clock);
        adjustOptions(options);
        sdk = std::make_unique<LumoraInstance>(options);
        sdk->InitLib(m_rendezvous.serverString().c_str(), 0);
        sdk->SetMSGCallBack(messages.callback());
        uid = uidFor("tovel", m_name);
        ASSERT_TRUE(startCamera());
        ASSERT_EQ(login(), 0);
    }

    void TearDown() override
    {
        sdk.reset();
        m_camera.reset();
    }

    virtual void adjustOptions(LumoraInstance::Options&) {}

    // Starts the camera (again).
    bool startCamera()
    {
        m_camera = std::make_unique<CameraProcess>(CameraProcess::Settings{uid, m_password, "tovel", m_rendezvous.serverString(), 0});
        // Real pictures, so that a window counts what was decoded.
        m_camera->setMedia(videotest::EncodedFixture("h264", 320, 240, 50));
        return m_camera->start();
    }

    // Logs in under the login's reply code as tag; the callback's result (-999 when none came).
    int login()
    {
        return loginWithRetries(results, devicecommands::replyOf(DeviceCommand::Login),
                                [&](auto callback) { sdk->LoginDev(uid, m_password, callback); });
    }

    // Sends a line to the camera and returns once the camera has carried it out: the lines are
    // taken in order, and the listing word that follows says when it is done.
    bool tellCamera(const std::string& line)
    {
        ++m_told;
        return m_camera->send(line) && m_camera->send("listing 0 0") && m_camera->waitLines("done listing 0 0", m_told);
    }

    // Messages of this camera with that number so far.
    size_t messagesFor(int message)
    {
        size_t n = 0;
        for (const auto& call : messages.calls())
            n += call.message == message && call.uid == uid ? 1 : 0;
        return n;
    }

    // The device's reconnect is armed: the clock may be moved past its delay.
    bool lossArmed() { return LumoraInstanceTestHooks::ReconnectEntryOf(*sdk, uid).delay != -1; }

    lumora::test::FakeClock clock;
    ResultRecorder results;
    MessageRecorder messages;
    std::unique_ptr<LumoraInstance> sdk;
    std::string uid;
    std::unique_ptr<CameraProcess> m_camera;

private:
    std::string m_name;
    std::string m_password;
    RendezvousProcess m_rendezvous;
    size_t m_told = 0;
};

} // namespace sdktest
