// A camera the application logs out while it is away (what deleting it from the device list does)
// stays logged out when it comes back: neither the reconnect that was under way nor the time-out
// of its login logs it in again; only a new LoginDev does. The SDK core against a camsim process
// on libTovel; the SDK's clock is the test's, libTovel runs in real time.
#include "DeviceCommands.h"
#include "LumoraInstanceTestHooks.h"
#include "TovelCameraTest.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using Hooks = LumoraInstanceTestHooks;
using sdktest::waitUntil;

constexpr const char* kAwayPassword = "away-secret";
constexpr int kAwayLoginTag = devicecommands::replyOf(DeviceCommand::Login);
constexpr int kAwayStreamTag = devicecommands::replyOf(DeviceCommand::Stream);
constexpr int kAwayLoginCommand = devicecommands::commandOf(DeviceCommand::Login);

// Where the logout finds the camera's reconnect.
enum class LoggedOut {
    WhileTheReconnectConnects,    // the camera is still away: the attempt waits inside its connect
    WhileTheReconnectLoginWaits,  // the camera is back but leaves the login unanswered until it times out
};

void PrintTo(LoggedOut when, std::ostream* os)
{
    *os << (when == LoggedOut::WhileTheReconnectConnects ? "WhileTheReconnectConnects" : "WhileTheReconnectLoginWaits");
}

class LogoutWhileAway : public sdktest::TovelCameraTest, public ::testing::WithParamInterface<LoggedOut> {
protected:
    LogoutWhileAway() : TovelCameraTest("AWAY", kAwayPassword) {}

    bool loginRunning()
    {
        bool running = false;
        sdk->withDevice(uid, [&](DeviceEntry& e) { running = e.loginRunning.load(); });
        return running;
    }

    // The login requests the running camera has seen.
    size_t cameraLogins() { return m_camera->countLines("request " + std::to_string(kAwayLoginCommand) + " "); }

    // Moves the clock on by `ms` and lets the reply poll and the reconnect scan run after it, and
    // whatever attempt they started end.
    void passTime(uint32_t ms)
    {
        clock.advance(ms);
        const uint64_t polls = Hooks::PollPasses(*sdk) + 3;
        const uint64_t scans = Hooks::ScanPasses(*sdk) + 3;
        ASSERT_TRUE(waitUntil([&] { return Hooks::PollPasses(*sdk) >= polls && Hooks::ScanPasses(*sdk) >= scans; }));
        ASSERT_TRUE(waitUntil([&] { return Hooks::ReconnectsInFlight(*sdk) == 0 && !loginRunning(); }))
            << "an attempt is still under way";
    }
};

TEST_P(LogoutWhileAway, TheCameraStaysLoggedOutWhenItComesBackUntilItIsLoggedInAgain)
{
    videotest::ScopedSurface window;
    ASSERT_GE(sdk->BeginVideo(window.handle(), uid, 0, 0, results.callback(kAwayStreamTag)), 0);
    ASSERT_TRUE(results.wait(kAwayStreamTag));
    ASSERT_TRUE(window.surface().waitFor(5));

    m_camera->kill();
    ASSERT_TRUE(waitUntil([&] { return messagesFor(1) > 0 && lossArmed(); })) << "the loss was not seen";
    const int attemptsBefore = Hooks::LoginAttempts(*sdk, uid);
    // The reply poll and the live stream's reader race to see the loss, and whichever comes
    // first sets the delay: the clock is moved past the one that was set.
    const uint32_t pastTheDelayMs = (Hooks::ReconnectEntryOf(*sdk, uid).delay + 1) * 1000;
    if (GetParam() == LoggedOut::WhileTheReconnectConnects) {
        // The reconnect fires while the camera is away and waits inside its connect.
        clock.advance(pastTheDelayMs);
        ASSERT_TRUE(waitUntil([&] { return Hooks::LoginAttempts(*sdk, uid) > attemptsBefore && loginRunning(); }));
        sdk->LogoutDev(uid);
        ASSERT_TRUE(startCamera());
    } else {
        // The camera is back, but its answer to the reconnect's login never comes.
        ASSERT_TRUE(startCamera());
        ASSERT_TRUE(tellCamera("mute " + std::to_string(kAwayLoginCommand)));
        clock.advance(pastTheDelayMs);
        ASSERT_TRUE(m_camera->waitLines("request " + std::to_string(kAwayLoginCommand) + " ", 1))
            << "the reconnect's login did not reach the camera";
        sdk->LogoutDev(uid);
        ASSERT_TRUE(tellCamera("mute"));
        // The login times out; then every delay a reconnect could wait passes.
        passTime(devicecommands::timeoutFor(kAwayLoginTag) + 1000);
    }
    // The camera started after the logout has seen no login; the one that muted it, one.
    const size_t loginsSeen = GetParam() == LoggedOut::WhileTheReconnectConnects ? 0 : cameraLogins();
    for (int round = 0; round < 3; ++round) {
        passTime((LumoraInstance::kStreamLossDelay + 1) * 1000);
        passTime(sdktest::quickInstanceOptions(clock).loginConnectLimitMs + 1000);
    }
    EXPECT_EQ(messagesFor(2), 0u) << "the logged-out camera was reconnected";
    EXPECT_EQ(sdk->LoginState(uid), 0);
    // An attempt whose connect came through just as the logout broke it off may have sent its
    // login; its link is closed at once, and nothing follows it.
    const size_t underWay = GetParam() == LoggedOut::WhileTheReconnectConnects ? 1 : 0;
    EXPECT_LE(cameraLogins(), loginsSeen + underWay) << "logins reached the logged-out camera";
    EXPECT_EQ(sdk->GetPlayStateMask(uid) & 0x01, 0) << "the logged-out camera still plays";

    // Added again: a new login brings it back, and the caller is answered once.
    const size_t before = results.count(kAwayLoginTag);
    ASSERT_EQ(login(), 0);
    EXPECT_EQ(sdk->LoginState(uid), 1);
    passTime(1000);
    EXPECT_EQ(results.count(kAwayLoginTag), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Away, LogoutWhileAway,
                         ::testing::Values(LoggedOut::WhileTheReconnectConnects, LoggedOut::WhileTheReconnectLoginWaits),
                         [](const ::testing::TestParamInfo<LoggedOut>& param) {
                             return std::string(param.param == LoggedOut::WhileTheReconnectConnects
                                                    ? "WhileTheReconnectConnects"
                                                    : "WhileTheReconnectLoginWaits");
                         });

} // namespace
