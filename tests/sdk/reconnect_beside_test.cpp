// Reconnection of a camera that comes back while another device cannot be reached: the SDK core
// against camsim processes and tovel-rendezvous on libTovel, whose connect to a device nobody can
// reach waits for its own long time-out. The SDK's clock is the test's; libTovel runs in real time.
#include "CameraProcess.h"
#include "DeploymentSettings.h"
#include "DeviceCommands.h"
#include "LumoraInstance.h"
#include "LumoraInstanceTestHooks.h"
#include "QuickInstanceOptions.h"
#include "ScratchFolder.h"
#include "SdkTestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace {

using Hooks = LumoraInstanceTestHooks;
using sdktest::CameraProcess;
using sdktest::FakeClock;
using sdktest::MessageRecorder;
using sdktest::RendezvousProcess;
using sdktest::ResultRecorder;
using sdktest::waitUntil;

constexpr const char* kBesidePassword = "beside-secret";
constexpr int kLoginTag = devicecommands::replyOf(DeviceCommand::Login);
constexpr int kPlaceholderTag = 7001;
// What the device list stores for a row added by hand before its UID is typed in.
constexpr const char* kPlaceholderUid = "UID";
// The camera is back within this long of its return (the delay of its reconnect is the test's
// clock; the rest is real time: the connect and the login on loopback).
constexpr int kBackWithinMs = 20000;

class ReconnectBeside : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir.open("lumora-beside");
        // A killed camera's link is found dead in a second and a half, not after libTovel's own
        // link time-out.
        deployment::setTovelLinkTimeoutMs(1500);
        ASSERT_TRUE(m_rendezvous.start());

        sdk = std::make_unique<LumoraInstance>(sdktest::quickInstanceOptions(clock));
        sdk->InitLib(m_rendezvous.serverString().c_str(), 0);
        sdk->SetMSGCallBack(messages.callback());

        returning = sdktest::uidFor("tovel", "BACK");
        m_returning = startCamera(returning);
        ASSERT_TRUE(m_returning);
        ASSERT_EQ(login(returning), 0);
    }

    void TearDown() override
    {
        // The placeholder's first login has ended by now (its result was waited for), or the clock
        // passed the connect limit. The instance itself ends the reconnect that still waits for
        // the unreachable device.
        if (m_placeholderLogin.joinable()) {
            clock.advance(sdktest::quickInstanceOptions(clock).loginConnectLimitMs + 1000);
            m_placeholderLogin.join();
        }
        sdk.reset();
        m_returning.reset();
        m_switchedOff.reset();
        m_dir.close();
    }

    std::unique_ptr<CameraProcess> startCamera(const std::string& uid)
    {
        auto camera = std::make_unique<CameraProcess>(
            CameraProcess::Settings{uid, kBesidePassword, "tovel", m_rendezvous.serverString(), 0});
        if (!camera->start())
            return nullptr;
        return camera;
    }

    int login(const std::string& uid)
    {
        return sdktest::loginWithRetries(results, kLoginTag, [&](auto callback) { sdk->LoginDev(uid, kBesidePassword, callback); });
    }

    bool messageFor(int message, const std::string& uid)
    {
        for (const auto& call : messages.calls())
            if (call.message == message && call.uid == uid)
                return true;
        return false;
    }

    bool loginRunning(const std::string& uid)
    {
        bool running = false;
        sdk->withDevice(uid, [&](DeviceEntry& e) { running = e.loginRunning.load(); });
        return running;
    }

    // The device's loss is reported and its reconnect armed by the reply poll.
    void waitLossArmed(const std::string& uid)
    {
        ASSERT_TRUE(waitUntil([&] { return messageFor(1, uid) && Hooks::ReconnectEntryOf(*sdk, uid).delay != -1; }))
            << "loss of " << uid << " not seen";
    }

    // Lets the armed reconnect of `uid` fire (the clock moved on by `advanceMs`, past its delay)
    // and waits until its attempt is inside its connect.
    void fireReconnectIntoConnect(const std::string& uid, uint32_t advanceMs = (LumoraInstance::kPollLossDelay + 1) * 1000)
    {
        const int before = Hooks::LoginAttempts(*sdk, uid);
        clock.advance(advanceMs);
        ASSERT_TRUE(waitUntil([&] { return Hooks::LoginAttempts(*sdk, uid) > before && loginRunning(uid); }))
            << "no reconnect of " << uid << " started";
    }

    // The placeholder row logs in as the client does, on a thread of its own; its first connect
    // is broken off at the connect limit, after which it is armed like any other failed login.
    // The step counts itself once it has read the clock its limit runs from: a clock advanced
    // before that would leave the limit for ever ahead.
    void loginPlaceholder()
    {
        m_placeholderLogin = std::thread([this] { sdk->LoginDev(kPlaceholderUid, "", results.callback(kPlaceholderTag)); });
        ASSERT_TRUE(waitUntil([&] { return Hooks::LoginAttempts(*sdk, kPlaceholderUid) > 0 && loginRunning(kPlaceholderUid); }));
    }

    void switchOffForGood()
    {
        switchedOff = sdktest::uidFor("tovel", "GONE");
        m_switchedOff = startCamera(switchedOff);
        ASSERT_TRUE(m_switchedOff);
        ASSERT_EQ(login(switchedOff), 0);
        m_switchedOff->kill();
        waitLossArmed(switchedOff);
    }

    FakeClock clock;
    ResultRecorder results;
    MessageRecorder messages;
    std::unique_ptr<LumoraInstance> sdk;
    std::string returning;
    std::string switchedOff;
    std::unique_ptr<CameraProcess> m_returning;

private:
    lumora::test::ScratchFolder m_dir;
    RendezvousProcess m_rendezvous;
    std::unique_ptr<CameraProcess> m_switchedOff;
    std::thread m_placeholderLogin;
};

// The login step of a device that cannot be reached ends at the connect limit, not after
// libTovel's own two minutes, and the device is then retried as after any failed login.
TEST_F(ReconnectBeside, AConnectThatNeverComesThroughEndsAtTheLimitAndIsRetried)
{
    loginPlaceholder();
    clock.advance(sdktest::quickInstanceOptions(clock).loginConnectLimitMs + 1000);
    ASSERT_TRUE(results.wait(kPlaceholderTag, 1, kBackWithinMs)) << "the connect was not broken off";
    EXPECT_EQ(results.calls(kPlaceholderTag)[0].result, -1);
    waitLossArmed(kPlaceholderUid);
    EXPECT_EQ(Hooks::ReconnectEntryOf(*sdk, kPlaceholderUid).delay, LumoraInstance::kPollLossDelay);
    // The retry runs into the same wait, and is broken off in its turn.
    fireReconnectIntoConnect(kPlaceholderUid);
    clock.advance(sdktest::quickInstanceOptions(clock).loginConnectLimitMs + 1000);
    ASSERT_TRUE(waitUntil([&] { return !loginRunning(kPlaceholderUid); }, kBackWithinMs));
    EXPECT_TRUE(waitUntil([&] { return Hooks::ReconnectsInFlight(*sdk) == 0; }));
}

enum class Unreachable { PlaceholderUid, SwitchedOffCamera };

void PrintTo(Unreachable u, std::ostream* os)
{
    *os << (u == Unreachable::PlaceholderUid ? "PlaceholderUid" : "SwitchedOffCamera");
}

class ReconnectBesideUnreachable : public ReconnectBeside, public ::testing::WithParamInterface<Unreachable> {
protected:
    // Makes the unreachable device's reconnect armed, due to fire on the next move of the clock
    // past its delay.
    void armUnreachable()
    {
        if (GetParam() == Unreachable::PlaceholderUid) {
            loginPlaceholder();
            clock.advance(sdktest::quickInstanceOptions(clock).loginConnectLimitMs + 1000);
            ASSERT_TRUE(results.wait(kPlaceholderTag, 1, kBackWithinMs));
            waitLossArmed(kPlaceholderUid);
            unreachable = kPlaceholderUid;
        } else {
            switchOffForGood();
            unreachable = switchedOff;
        }
    }

    std::string unreachable;
};

// A camera killed and started again is logged in again after its own reconnect delay, while the
// reconnect of a device that cannot be reached waits inside its connect. The connect to a
// switched-off camera ends by itself after a while of real time (libTovel gives the address it was
// offered up): what takes real time, the camera's restart, comes before that connect begins.
TEST_P(ReconnectBesideUnreachable, ARestartedCameraIsBackWhileTheOtherConnectStillWaits)
{
    constexpr uint32_t kLossDelayMs = LumoraInstance::kPollLossDelay * 1000;
    constexpr uint32_t kStaggerMs = 5000; // the camera's loss comes this much later on the SDK's clock
    ASSERT_NO_FATAL_FAILURE(armUnreachable());
    clock.advance(kStaggerMs);
    m_returning->kill();
    waitLossArmed(returning);
    m_returning = startCamera(returning);
    ASSERT_TRUE(m_returning);

    // The unreachable device's reconnect fires and goes into its connect; the camera's is not due.
    ASSERT_NO_FATAL_FAILURE(fireReconnectIntoConnect(unreachable, kLossDelayMs + 1000 - kStaggerMs));
    EXPECT_FALSE(messageFor(2, returning));
    // Now the camera's is due, well inside the unreachable device's connect limit.
    clock.advance(kStaggerMs + 1000);
    EXPECT_TRUE(waitUntil([&] { return messageFor(2, returning); }, kBackWithinMs))
        << "the restarted camera was not logged in again";
    EXPECT_EQ(sdk->LoginState(returning), 1);
    EXPECT_EQ(Hooks::DeviceStateOf(*sdk, returning), DeviceState::kLoggedIn);
    EXPECT_TRUE(loginRunning(unreachable)) << "the unreachable device's connect ended early; the case proves nothing";
    EXPECT_FALSE(messageFor(2, unreachable));
    // The worker the camera's reconnect had is given back once that attempt has ended.
    EXPECT_TRUE(waitUntil([&] { return Hooks::ReconnectWorkers(*sdk) == LumoraInstance::kReconnectWorkers; }));
}

INSTANTIATE_TEST_SUITE_P(Beside, ReconnectBesideUnreachable,
                         ::testing::Values(Unreachable::PlaceholderUid, Unreachable::SwitchedOffCamera),
                         [](const ::testing::TestParamInfo<Unreachable>& param) {
                             return std::string(param.param == Unreachable::PlaceholderUid ? "PlaceholderUid"
                                                                                          : "SwitchedOffCamera");
                         });

} // namespace
