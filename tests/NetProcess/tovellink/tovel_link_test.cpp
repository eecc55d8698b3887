// The device link over libTovel against a camsim process registered with a tovel-rendezvous
// process: login, settings, live video, talk, a record download and a camera that vanishes.
#include "CameraProcess.h"
#include "DeviceCommands.h"
#include "ReplyCollector.h"
#include "ReplyPoller.h"
#include "DeploymentSettings.h"
#include "NetProImple.h"
#include "NetRWrite.h"

#include "CamSim.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <json/json.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using devicecommands::replyOf;
using lumora::test::Reply;

class TovelLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_data = std::filesystem::temp_directory_path() / ("tovel-link-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_data / "sd");
        ASSERT_TRUE(m_rendezvous.start());
        uid = "TOVELCAM" + std::to_string(::getpid());
    }

    void TearDown() override
    {
        if (m_session) {
            m_poller.requestStop();
            m_session->CloseLink();
            m_poller.stop();
        }
        if (m_camera)
            m_camera->stop();
        NetRWrite::DeInitNetRW();
        std::filesystem::remove_all(m_data);
    }

    // `watched`: the link's reply watch runs, and nothing reads the replies until the test calls
    // readAsTheSdkDoes().
    void startCamera(const std::string& password, bool watched = false)
    {
        m_camera = std::make_unique<sdktest::CameraProcess>(
            sdktest::CameraProcess::Settings{uid, password, "tovel", m_rendezvous.serverString(), 0});
        m_camera->setDataDir(m_data.string());
        ASSERT_TRUE(m_camera->start());
        NetRWrite::InitNetRW(m_rendezvous.serverString().c_str(), 0);
        m_session = std::make_unique<NetProImple>(uid, nullptr, m_replies.callback());
        if (!watched) {
            m_poller.start([this] { return m_session->ReadIOData(0); });
            return;
        }
        m_session->parser()->link()->watchReplies([this] {
            std::lock_guard<std::mutex> lock(m_watchMutex);
            ++m_arrivals;
            m_arrived.notify_all();
        });
    }

    // Waits until the watch has seen `count` starts of messages come.
    bool waitArrivals(int count)
    {
        std::unique_lock<std::mutex> lock(m_watchMutex);
        return m_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return m_arrivals >= count; });
    }

    // Reads the replies as the SDK's reply poll does: a link that is up, only once the watch has
    // seen something come; then everything there is, and then the watch looks again.
    void readAsTheSdkDoes()
    {
        m_poller.start([this] {
            NetRWrite* link = m_session->parser()->link();
            if (link->handle() < 0 || !link->repliesArrived())
                return -3;
            const int rc = m_session->ReadIOData(0);
            if (rc != 0)
                link->watchAgain();
            return rc;
        });
    }

    bool waitReply(int code, Reply& out, int timeoutMs = 10000) { return m_replies.take(code, out, timeoutMs); }

    bool waitEvent(const std::string& prefix, size_t count, int timeoutMs = 10000)
    {
        return m_camera->waitLines(prefix, count, timeoutMs);
    }

    int login(const std::string& password)
    {
        const int sent = m_session->SendLoginMsg(0, uid, password);
        if (sent < 0)
            return sent;
        Reply reply;
        return waitReply(replyOf(DeviceCommand::Login), reply, 20000) ? reply.result : -999;
    }

    std::string uid;
    std::unique_ptr<NetProImple> m_session;
    std::filesystem::path m_data;
    std::unique_ptr<sdktest::CameraProcess> m_camera;

private:
    // A camera looked up before its first registration arrived is asked for again instead of
    // failing the login at once (camsim says it is ready before it has registered).
    sdktest::RendezvousProcess m_rendezvous;
    lumora::test::ReplyCollector m_replies;
    lumora::test::ReplyPoller m_poller;
    std::mutex m_watchMutex;
    std::condition_variable m_arrived;
    int m_arrivals = 0; // guarded by m_watchMutex
};

TEST_F(TovelLinkTest, LoginSettingsAndLiveVideo)
{
    startCamera("tovel-pass");
    ASSERT_EQ(login("tovel-pass"), 0);

    ASSERT_GE(m_session->SendSetTimezone("{\"TimeZone\": 3}"), 0);
    Reply reply;
    ASSERT_TRUE(waitReply(replyOf(DeviceCommand::SetTimezone), reply));
    ASSERT_GE(m_session->SendGetTimezone(), 0);
    ASSERT_TRUE(waitReply(replyOf(DeviceCommand::GetTimezone), reply));
    Json::Value doc;
    Json::Reader().parse(reply.body, doc);
    EXPECT_EQ(doc["Time.Conf"]["TimeZone"].asInt(), 3);

    ASSERT_GE(m_session->SendStartVideo(0, 0), 0);
    ASSERT_TRUE(waitReply(replyOf(DeviceCommand::Stream), reply));
    for (uint32_t i = 0; i < 20; ++i) {
        std::vector<char> got;
        ASSERT_EQ(m_session->ReadMediaData(
                      0, 0,
                      [&](int, int, std::vector<char>& frame, unsigned length, std::string, int, uint64_t, int) {
                          got.assign(frame.data(), frame.data() + length);
                      },
                      0),
                  0);
        EXPECT_TRUE(got == camsim::CamSim::syntheticFrame(i)) << "frame " << i;
    }
    m_session->SendStopVideo(0, 0);
}

TEST_F(TovelLinkTest, WrongPasswordIsRefused)
{
    startCamera("tovel-pass");
    EXPECT_EQ(login("not-it"), -100);
    EXPECT_FALSE(m_session->LinkUp());
}

TEST_F(TovelLinkTest, TalkFramesAndADownloadCrossTheSession)
{
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + (i >> 10));
    std::ofstream(m_data / "sd" / "clip.avi", std::ios::binary) << content;
    startCamera("pw");
    ASSERT_EQ(login("pw"), 0);

    ASSERT_GE(m_session->SendStartTalk(), 0);
    Reply reply;
    ASSERT_TRUE(waitReply(replyOf(DeviceCommand::Talk), reply));
    for (int i = 0; i < 3; ++i)
        ASSERT_GE(m_session->parser()->SendAudioFrame(std::vector<char>(320, 'a')), 0);
    EXPECT_TRUE(waitEvent("uplink 20 320", 3));

    ASSERT_GE(m_session->SendRecFileOp("{\"op\": 10, \"p\": \"clip.avi\", \"n\": \"clip.avi\"}"), 0);
    ASSERT_TRUE(waitReply(replyOf(DeviceCommand::RecFileOp), reply));
    std::string received;
    bool ended = false;
    m_session->SetRecDataCallback([&](int p1, int p2, std::vector<char>& frame, unsigned length, std::string, int, uint64_t, int) {
        if (length == 0 && p1 == 0 && p2 == 0)
            ended = true;
        else
            received.append(frame.data(), length);
    });
    for (int i = 0; i < 200 && !ended; ++i)
        ASSERT_EQ(m_session->ReadMediaData(4, 0, nullptr, 0), 0);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(received == content) << received.size() << " of " << content.size();
}

TEST_F(TovelLinkTest, VanishedCameraIsReportedOnceAsALostLink)
{
    // This process's libTovel client (made by the first connect) gives a silent peer up after
    // 1.5 s instead of 6, so that the test does not wait seconds for the link time-out.
    deployment::setTovelLinkTimeoutMs(1500);
    startCamera("pw");
    ASSERT_EQ(login("pw"), 0);
    m_camera->kill();
    // The reply poller sees the session fail and reports the loss once with result -1.
    // The last command sent was the login, so the loss arrives under the login reply's code.
    Reply reply;
    ASSERT_TRUE(waitReply(replyOf(DeviceCommand::Login), reply, 60000));
    EXPECT_LT(reply.result, 0);
    EXPECT_FALSE(m_session->LinkUp());
}

// The watch takes the first bytes of a reply as it arrives and holds them for the reader. When the
// link ends before they are read, they end with it, even though libTovel gives the next link the
// same handle number: the next link's first reply is read whole, not behind the old reply's start.
TEST_F(TovelLinkTest, TheStartOfAReplyOnAnEndedLinkIsNotReadAsTheNextLinksUnderTheSameHandle)
{
    startCamera("pw", true);
    ASSERT_GE(m_session->SendLoginMsg(0, uid, "pw"), 0);
    ASSERT_TRUE(waitArrivals(1)) << "the watch did not see the login's reply come";
    const int ended = m_session->parser()->link()->handle();
    m_session->CloseLink();

    readAsTheSdkDoes();
    ASSERT_EQ(login("pw"), 0);
    ASSERT_EQ(m_session->parser()->link()->handle(), ended) << "the case needs the handle given again";
    ASSERT_GE(m_session->SendGetTimezone(), 0);
    Reply reply;
    EXPECT_TRUE(waitReply(replyOf(DeviceCommand::GetTimezone), reply));
    EXPECT_TRUE(m_session->LinkUp());
}

} // namespace
