// Live video after a reconnection: the library asks the camera for the stream again, and keeps
// asking, with a pause between tries, while its request fails or goes unanswered and the video is
// still wanted. The SDK core against a camsim process on libTovel; the SDK's clock is the test's.
#include "DeviceCommands.h"
#include "TovelCameraTest.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using sdktest::waitUntil;

constexpr const char* kReplayPassword = "replay-secret";
constexpr int kReplayStreamTag = devicecommands::replyOf(DeviceCommand::Stream);
constexpr int kStreamCommand = devicecommands::commandOf(DeviceCommand::Stream);

class ReplayAfterReconnect : public sdktest::TovelCameraTest {
protected:
    ReplayAfterReconnect() : TovelCameraTest("REPLAY", kReplayPassword) {}

    void adjustOptions(LumoraInstance::Options& options) override { options.replayRetryMs = 20; }

    // The camera's stream requests so far.
    bool streamRequests(size_t count) { return m_camera->waitLines("request " + std::to_string(kStreamCommand) + " ", count); }
};

TEST_F(ReplayAfterReconnect, AnUnansweredStreamRequestIsAskedAgainUntilPicturesCome)
{
    videotest::ScopedSurface window;
    ASSERT_GE(sdk->BeginVideo(window.handle(), uid, 0, 0, results.callback(kReplayStreamTag)), 0);
    ASSERT_TRUE(results.wait(kReplayStreamTag));
    ASSERT_EQ(results.calls(kReplayStreamTag).back().result, 0);
    ASSERT_TRUE(window.surface().waitFor(5));

    // The camera restarts and, busy after its boot, leaves the stream request unanswered.
    m_camera->kill();
    ASSERT_TRUE(waitUntil([&] { return messagesFor(1) > 0 && lossArmed(); })) << "the loss was not seen";
    ASSERT_TRUE(startCamera());
    ASSERT_TRUE(tellCamera("mute " + std::to_string(kStreamCommand)));
    clock.advance((LumoraInstance::kStreamLossDelay + 1) * 1000);
    ASSERT_TRUE(waitUntil([&] { return messagesFor(2) > 0; })) << "no reconnection";
    ASSERT_TRUE(streamRequests(1)) << "the stream was not asked for after the reconnection";

    // Unanswered: asked again after the request's time-out and the pause.
    clock.advance(devicecommands::kDefaultTimeoutMs + 1000);
    EXPECT_TRUE(streamRequests(2)) << "an unanswered stream request was never asked again";

    // The camera answers again: the next try brings the pictures back.
    ASSERT_TRUE(tellCamera("mute"));
    const size_t shown = window.surface().count();
    clock.advance(devicecommands::kDefaultTimeoutMs + 1000);
    EXPECT_TRUE(window.surface().waitFor(shown + 10)) << "no pictures after the camera answered";
    EXPECT_NE(sdk->GetPlayStateMask(uid) & 0x01, 0);
    EXPECT_EQ(sdk->LoginState(uid), 1);
}

// The stream asked for twice while the camera is silent (the reconnection's request and one of
// the application's): one chain of tries follows, not one for each request.
TEST_F(ReplayAfterReconnect, TwoUnansweredRequestsAreFollowedByOneChainOfTries)
{
    videotest::ScopedSurface window;
    ASSERT_GE(sdk->BeginVideo(window.handle(), uid, 0, 0, results.callback(kReplayStreamTag)), 0);
    ASSERT_TRUE(results.wait(kReplayStreamTag));
    ASSERT_TRUE(window.surface().waitFor(5));

    m_camera->kill();
    ASSERT_TRUE(waitUntil([&] { return messagesFor(1) > 0 && lossArmed(); }));
    ASSERT_TRUE(startCamera());
    ASSERT_TRUE(tellCamera("mute " + std::to_string(kStreamCommand)));
    clock.advance((LumoraInstance::kStreamLossDelay + 1) * 1000);
    ASSERT_TRUE(waitUntil([&] { return messagesFor(2) > 0; }));
    ASSERT_TRUE(streamRequests(1));
    ASSERT_GE(sdk->RePlayVideo(uid), 0);
    ASSERT_TRUE(streamRequests(2));

    // Both time out: the later one is asked again, once.
    clock.advance(devicecommands::kDefaultTimeoutMs + 1000);
    ASSERT_TRUE(streamRequests(3));
    EXPECT_FALSE(m_camera->waitLines("request " + std::to_string(kStreamCommand) + " ", 4, 500))
        << "each unanswered request began a chain of tries of its own";
    clock.advance(devicecommands::kDefaultTimeoutMs + 1000);
    ASSERT_TRUE(streamRequests(4));
    EXPECT_FALSE(m_camera->waitLines("request " + std::to_string(kStreamCommand) + " ", 5, 500));
}

TEST_F(ReplayAfterReconnect, AStreamNoLongerWantedIsNotAskedAgain)
{
    videotest::ScopedSurface window;
    ASSERT_GE(sdk->BeginVideo(window.handle(), uid, 0, 0, results.callback(kReplayStreamTag)), 0);
    ASSERT_TRUE(results.wait(kReplayStreamTag));
    ASSERT_TRUE(window.surface().waitFor(5));

    m_camera->kill();
    ASSERT_TRUE(waitUntil([&] { return messagesFor(1) > 0 && lossArmed(); }));
    ASSERT_TRUE(startCamera());
    ASSERT_TRUE(tellCamera("mute " + std::to_string(kStreamCommand)));
    clock.advance((LumoraInstance::kStreamLossDelay + 1) * 1000);
    ASSERT_TRUE(waitUntil([&] { return messagesFor(2) > 0; }));
    ASSERT_TRUE(streamRequests(1));
    // The user closes the pane while the request waits.
    const size_t stops = results.count(kReplayStreamTag);
    sdk->EndVideo(uid, 0, 0, results.callback(kReplayStreamTag));
    clock.advance(devicecommands::kDefaultTimeoutMs + 1000);
    ASSERT_TRUE(results.wait(kReplayStreamTag, stops + 1)) << "the stop was not answered";
    // The stop went out under the stream command too; nothing asked for the stream after it.
    ASSERT_TRUE(streamRequests(2));
    EXPECT_FALSE(m_camera->waitLines("request " + std::to_string(kStreamCommand) + " ", 3, 500))
        << "a stream nobody wants was asked for again";
    EXPECT_EQ(sdk->GetPlayStateMask(uid) & 0x01, 0);
}

} // namespace
