// Live video after a reconnection: the library asks the camera for the stream again, and keeps
// asking, with a pause between tries, while its request fails or goes unanswered and the video is
// still wanted; frames that go to the application's raw-frame callback come back too. The SDK
// core against a camsim process on libTovel; the SDK's clock is the test's.
#include "DeviceCommands.h"
#include "NetProImple.h"
#include "NetProtocol.h"
#include "NetRWrite.h"
#include "Orlix.h"
#include "TovelCameraTest.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sstream>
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

// ---- Frames to the application's own callback (SetVideoDataCallBack, BeginVideo with window 0)

// Which of the library's readers sees the camera's loss.
enum class LossSeenBy {
    RawReaderAlone, // the reply poll is held in a callback meanwhile
    Whichever,      // the reply poll and the raw reader race
};

void PrintTo(LossSeenBy by, std::ostream* os)
{
    *os << (by == LossSeenBy::RawReaderAlone ? "RawReaderAlone" : "Whichever");
}

// The frames the raw-frame callback got: their count and bytes. The callback holds them: the
// library may call it until the instance goes, after the test's body.
struct RawFrames {
    struct Counts {
        std::atomic<size_t> count{0};
        std::atomic<size_t> bytes{0};
    };
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();

    AVDataCallback callback()
    {
        return [counts = counts](int, int, std::vector<char>&, unsigned length, std::string, int, uint64_t, int) {
            ++counts->count;
            counts->bytes += length;
        };
    }
    size_t count() const { return counts->count; }
    size_t bytes() const { return counts->bytes; }
};

// Holds the reply poll inside a result callback until released (at the latest when it goes).
class HeldReplyPoll {
public:
    DeviceResultCallback callback()
    {
        return [state = m_state](int, int, std::string, std::string, char*, int) {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->held = true;
            state->cv.notify_all();
            state->cv.wait_for(lock, std::chrono::seconds(60), [&] { return state->released; });
        };
    }
    bool waitHeld()
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_state->held; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->released = true;
        m_state->cv.notify_all();
    }
    ~HeldReplyPoll() { release(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool held = false;
        bool released = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class RawFramesAfterReconnect : public ReplayAfterReconnect, public ::testing::WithParamInterface<LossSeenBy> {
protected:
    // The bytes the device's link holds unread on the live channel (0 while it is down).
    unsigned queuedLiveBytes()
    {
        int handle = -1;
        sdk->withDevice(uid, [&](DeviceEntry& e) { handle = e.session->parser()->link()->handle(); });
        unsigned pending = 0;
        unsigned readable = 0;
        if (handle < 0 || Orlix_Check_Buffer(handle, kChannelLive, &pending, &readable) != 0)
            return 0;
        return readable;
    }
};

TEST_P(RawFramesAfterReconnect, TheLossIsToldAndTheFramesComeBackWithNothingPilingUp)
{
    RawFrames frames;
    sdk->SetVideoDataCallBack(uid, frames.callback());
    ASSERT_GE(sdk->BeginVideo(0, uid, 0, 0, results.callback(kReplayStreamTag)), 0);
    ASSERT_TRUE(results.wait(kReplayStreamTag));
    ASSERT_EQ(results.calls(kReplayStreamTag).back().result, 0);
    ASSERT_TRUE(waitUntil([&] { return frames.count() >= 5; })) << "no frames before the restart";

    HeldReplyPoll held;
    if (GetParam() == LossSeenBy::RawReaderAlone) {
        ASSERT_GE(sdk->GetTimezone(uid, held.callback()), 0);
        ASSERT_TRUE(held.waitHeld());
    }
    m_camera->kill();
    ASSERT_TRUE(waitUntil([&] { return messagesFor(1) > 0 && lossArmed(); }, 10000)) << "the loss was not told";
    held.release();
    ASSERT_TRUE(startCamera());
    clock.advance((LumoraInstance::kStreamLossDelay + 1) * 1000);
    ASSERT_TRUE(waitUntil([&] { return messagesFor(2) > 0; })) << "no reconnection";

    // The frames reach the callback again, and the link holds no more of the stream than the
    // frames in flight while they do.
    const size_t count = frames.count();
    const size_t bytes = frames.bytes();
    unsigned mostQueued = 0;
    const bool again = waitUntil([&] {
        mostQueued = std::max(mostQueued, queuedLiveBytes());
        return frames.count() >= count + 25;
    }, 10000);
    EXPECT_TRUE(again) << "frames after the reconnection: " << frames.count() - count << ", unread on the link: "
                       << queuedLiveBytes() << " bytes";
    const size_t delivered = frames.bytes() - bytes;
    EXPECT_LT(mostQueued, std::max<size_t>(delivered / 2, 1)) << "delivered " << delivered << " bytes";
    EXPECT_EQ(messagesFor(1), 1u);
    EXPECT_NE(sdk->GetPlayStateMask(uid) & 0x01, 0);
}

INSTANTIATE_TEST_SUITE_P(Loss, RawFramesAfterReconnect,
                         ::testing::Values(LossSeenBy::RawReaderAlone, LossSeenBy::Whichever),
                         [](const ::testing::TestParamInfo<LossSeenBy>& param) {
                             std::ostringstream name;
                             PrintTo(param.param, &name);
                             return name.str();
                         });

} // namespace
