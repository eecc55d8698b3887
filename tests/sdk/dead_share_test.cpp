// A recording into a network share that stops answering: its writes and its stop wait in the
// kernel, and nothing another camera needs may wait with them. The SDK core against camsim
// processes on libTovel, with an SSHFS-typed FUSE share served by the test; the SDK's clock is the
// test's.
#include "../client/AnsweringShare.h"

#include <QDir>
#include <QTemporaryDir>
// Qt's keyword macro; the SDK's device entry has a member of that name.
#undef slots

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
#include <sys/stat.h>
#include <thread>

namespace {

using sdktest::CameraProcess;
using sdktest::waitUntil;

constexpr const char* kPassword = "share-secret";
constexpr int kLoginTag = devicecommands::replyOf(DeviceCommand::Login);
constexpr int kStreamTag = devicecommands::replyOf(DeviceCommand::Stream);
constexpr int kOsdTag = 9101;
// Real time for a connect, a login and pictures on loopback once the test's clock let it start.
constexpr int kBackWithinMs = 20000;

off_t fileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class DeadShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.isValid());
        m_point = m_scratch.filePath(QStringLiteral("nas"));
        ASSERT_TRUE(QDir().mkpath(m_point));
        // Mounted before the instance starts its threads, which see the mount namespace of the
        // thread that starts them.
        share = std::make_unique<sharetest::AnsweringShare>(m_point);
        if (!share->mounted())
            GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << share->why() << ")";
        deployment::setTovelLinkTimeoutMs(1500);
        ASSERT_TRUE(m_rendezvous.start());
        sdk = std::make_unique<LumoraInstance>(sdktest::quickInstanceOptions(clock));
        sdk->InitLib(m_rendezvous.serverString().c_str(), 0);
        sdk->SetMSGCallBack(messages.callback());
        recorded = sdktest::uidFor("tovel", "NASREC");
        other = sdktest::uidFor("tovel", "BESIDE");
        m_recorded = startCamera(recorded);
        m_other = startCamera(other);
        ASSERT_TRUE(m_recorded && m_other);
        ASSERT_EQ(login(recorded), 0);
        ASSERT_EQ(login(other), 0);
    }

    void TearDown() override
    {
        if (share)
            share->hangUp();
        for (std::thread& t : m_waiting)
            t.join();
        sdk.reset();
        m_recorded.reset();
        m_other.reset();
        share.reset();
    }

    std::unique_ptr<CameraProcess> startCamera(const std::string& uid)
    {
        auto camera = std::make_unique<CameraProcess>(
            CameraProcess::Settings{uid, kPassword, "tovel", m_rendezvous.serverString(), 0});
        // Real pictures, so that the windows count what was decoded.
        camera->setMedia(videotest::EncodedFixture("h264", 320, 240, 50));
        return camera->start() ? std::move(camera) : nullptr;
    }

    int login(const std::string& uid)
    {
        return sdktest::loginWithRetries(results, kLoginTag, [&](auto callback) { sdk->LoginDev(uid, kPassword, callback); });
    }

    bool beginVideo(int window, const std::string& uid)
    {
        const size_t before = results.count(kStreamTag);
        if (sdk->BeginVideo(window, uid, 0, 0, results.callback(kStreamTag)) < 0)
            return false;
        return results.wait(kStreamTag, before + 1) && results.calls(kStreamTag).back().result == 0;
    }

    size_t messagesFor(int message, const std::string& uid)
    {
        size_t n = 0;
        for (const auto& call : messages.calls())
            n += call.message == message && call.uid == uid ? 1 : 0;
        return n;
    }

    // Runs a call that may wait on the silent share on a thread of its own; joined once the share
    // has been hung up.
    void runAside(std::function<void()> call) { m_waiting.emplace_back(std::move(call)); }

    std::string sharePath(const char* name) const { return QDir(m_point).filePath(QString::fromUtf8(name)).toStdString(); }

    lumora::test::FakeClock clock;
    sdktest::ResultRecorder results;
    sdktest::MessageRecorder messages;
    std::unique_ptr<sharetest::AnsweringShare> share;
    std::unique_ptr<LumoraInstance> sdk;
    std::string recorded;
    std::string other;
    std::unique_ptr<CameraProcess> m_recorded;
    std::unique_ptr<CameraProcess> m_other;

private:
    QTemporaryDir m_scratch;
    QString m_point;
    sdktest::RendezvousProcess m_rendezvous;
    std::vector<std::thread> m_waiting;
};

struct HungRecording {
    const char* name;
    bool stopFirst; // the user stops A's recording (the stop waits on the share) before B drops
};

class DeadShareRecording : public DeadShare, public ::testing::WithParamInterface<HungRecording> {};

// Camera A records into the share, which then stops answering: A's stream waits in a write (and
// a stop of the recording waits for that write). Camera B's link drops meanwhile: it is logged
// in again, its pictures come back and its requests are answered.
TEST_P(DeadShareRecording, HoldsNoOtherCameraOfTheLibrary)
{
    sharetest::Watchdog watchdog(*share, std::chrono::seconds(90));
    videotest::ScopedSurface recordedWindow;
    videotest::ScopedSurface otherWindow;
    ASSERT_TRUE(beginVideo(recordedWindow.handle(), recorded));
    ASSERT_TRUE(beginVideo(otherWindow.handle(), other));
    const std::string file = sharePath("a.avi");
    ASSERT_EQ(sdk->StartRecordFile(recorded, 0, file), 0);
    ASSERT_TRUE(waitUntil([&] { return fileSize(file) > 20000; })) << "no pictures written to the share";

    if (!getenv("NOSILENCE")) { share->silence();
    ASSERT_TRUE(share->waitUnanswered(1, std::chrono::seconds(10))) << "the recording never wrote again"; }
    if (GetParam().stopFirst)
        runAside([this] { sdk->StopRecordFile(recorded, 0); });

    // B closes its sessions: its link drops and the library must connect and log in again.
    ASSERT_TRUE(m_other->send("drop"));
    ASSERT_TRUE(waitUntil([&] {
        return messagesFor(1, other) > 0 && LumoraInstanceTestHooks::ReconnectEntryOf(*sdk, other).delay != -1;
    })) << "B's loss was not seen";
    clock.advance((LumoraInstance::kStreamLossDelay + 1) * 1000);
    EXPECT_TRUE(waitUntil([&] { return messagesFor(2, other) > 0; }, kBackWithinMs)) << "B was not logged in again";
    EXPECT_EQ(sdk->LoginState(other), 1);
    const size_t shown = otherWindow.surface().count();
    EXPECT_TRUE(otherWindow.surface().waitFor(shown + 10)) << "B's pictures did not come back";
    ASSERT_GE(sdk->GetOSDSetting(other, "{}", results.callback(kOsdTag)), 0);
    ASSERT_TRUE(results.wait(kOsdTag, 1, kBackWithinMs));
    EXPECT_EQ(results.calls(kOsdTag).back().result, 0) << "B's request failed";
    EXPECT_NE(sdk->GetPlayStateMask(other) & 0x01, 0);
    EXPECT_FALSE(watchdog.finish()) << "the test waited on the silent share";
}

INSTANTIATE_TEST_SUITE_P(ARecordingHungOnIt, DeadShareRecording,
                         ::testing::Values(HungRecording{"leftRunning", false}, HungRecording{"stoppedFirst", true}),
                         [](const ::testing::TestParamInfo<HungRecording>& param) { return std::string(param.param.name); });

} // namespace
