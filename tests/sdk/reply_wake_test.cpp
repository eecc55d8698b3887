// Replies reach their callbacks as they arrive, not at the reply poll's next period: the SDK core
// against camsim processes on CS2, libTovel and ThroughTek, with a poll period far longer than any
// wait here.
// Every wait's deadline is shorter than the period, so a reply that waited for the period fails.
#include "CameraProcess.h"
#include "DeviceCommands.h"
#include "LumoraInstance.h"
#include "ScratchFolder.h"
#include "SdkTestSupport.h"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

using devicecommands::replyOf;
using sdktest::CameraProcess;
using sdktest::RendezvousProcess;

constexpr const char* kPassword = "wake-secret";
constexpr int kPollPeriodMs = 120000;
// Far below the period, far above what a reply on loopback takes even on a loaded machine.
constexpr int kReplyDeadlineMs = 30000;

// Every callback in the order the SDK made them, with the thread each ran on.
class CallLog {
public:
    struct Call {
        int tag = 0;
        int code = 0;
        int result = 0;
        std::string thread;
    };

    DeviceResultCallback callback(int tag)
    {
        return [this, tag](int code, int result, std::string, std::string, char*, int) {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({tag, code, result, name});
            m_cv.notify_all();
        };
    }

    bool waitFor(int tag, int timeoutMs = kReplyDeadlineMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& c : m_calls)
                if (c.tag == tag)
                    return true;
            return false;
        });
    }

    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Call> m_calls;
};

class ReplyWake : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        m_dir.open("lumora-wake");
        ASSERT_TRUE(m_rendezvous.start());

        LumoraInstance::Options options;
        options.pollIntervalMs = kPollPeriodMs;
        options.firstLoginPauseMs = 0;
        sdk = std::make_unique<LumoraInstance>(options);
        sdk->InitLib(m_rendezvous.serverString().c_str(), 0);

        uid = sdktest::uidFor(GetParam(), "WAKE");
        m_camera = std::make_unique<CameraProcess>(
            CameraProcess::Settings{uid, kPassword, GetParam(), m_rendezvous.serverString(), 0});
        ASSERT_TRUE(m_camera->start());
        // The login reply comes through the reply poll too. A camera just started may not be
        // found at the first connect (-1): tried again, as an application does.
        int result = -1;
        for (int attempt = 0; attempt < 3 && result == -1; ++attempt) {
            const int tag = 1000 + attempt;
            sdk->LoginDev(uid, kPassword, log.callback(tag));
            ASSERT_TRUE(log.waitFor(tag)) << "login not answered before the deadline";
            result = log.calls().back().result;
        }
        ASSERT_EQ(result, 0);
    }

    void TearDown() override
    {
        sdk.reset();
        m_camera.reset();
        m_dir.close();
    }

    CallLog log;
    std::unique_ptr<LumoraInstance> sdk;
    std::string uid;

private:
    lumora::test::ScratchFolder m_dir;
    RendezvousProcess m_rendezvous;
    std::unique_ptr<CameraProcess> m_camera;
};

struct RequestCase {
    const char* name;
    DeviceCommand command;
    std::function<int(LumoraInstance&, const std::string&, DeviceResultCallback)> send;
};

TEST_P(ReplyWake, ASettingsAndAPtzReplyReachTheirCallbacksWithoutWaitingForThePoll)
{
    const std::vector<RequestCase> cases = {
        {"GetTimezone", DeviceCommand::GetTimezone,
         [](LumoraInstance& s, const std::string& u, DeviceResultCallback cb) { return s.GetTimezone(u, cb); }},
        {"GoPTZ", DeviceCommand::GoPTZ,
         [](LumoraInstance& s, const std::string& u, DeviceResultCallback cb) {
             return s.GoPTZ(u, "{}", cb);
         }},
        // A second round: the watch waits again after each reply.
        {"GetTimezone again", DeviceCommand::GetTimezone,
         [](LumoraInstance& s, const std::string& u, DeviceResultCallback cb) { return s.GetTimezone(u, cb); }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const int tag = static_cast<int>(i) + 1;
        ASSERT_GE(cases[i].send(*sdk, uid, log.callback(tag)), 0);
        ASSERT_TRUE(log.waitFor(tag)) << "reply waited for the poll period";
        const auto calls = log.calls();
        EXPECT_EQ(calls.back().code, replyOf(cases[i].command));
        EXPECT_EQ(calls.back().result, 0);
    }
}

// A burst of requests of two kinds: every callback once, in the order the requests went out (the
// camera answers in order), all on the reply poll's worker.
TEST_P(ReplyWake, ABurstIsAnsweredInOrderExactlyOnceOnTheReplyWorker)
{
    constexpr int kRequests = 40;
    for (int i = 1; i <= kRequests; ++i) {
        const int rc = i % 2 == 0 ? sdk->GetTimezone(uid, log.callback(i)) : sdk->GoPTZ(uid, "{}", log.callback(i));
        ASSERT_GE(rc, 0);
    }
    ASSERT_TRUE(log.waitFor(kRequests));
    // Anything owed would come with or before a later reply.
    ASSERT_GE(sdk->GetTimezone(uid, log.callback(kRequests + 1)), 0);
    ASSERT_TRUE(log.waitFor(kRequests + 1));

    std::vector<int> order;
    for (const auto& c : log.calls()) {
        if (c.tag < 1 || c.tag > kRequests + 1)
            continue; // the login
        order.push_back(c.tag);
        EXPECT_EQ(c.result, 0) << "request " << c.tag;
        EXPECT_EQ(c.thread.rfind("lum-reply", 0), 0u) << "request " << c.tag << " answered on " << c.thread;
    }
    std::vector<int> expected;
    for (int i = 1; i <= kRequests + 1; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
}

// Stopping ends the reply loop and the link's watch without waiting out the period.
TEST_P(ReplyWake, StopEndsTheLoopAndTheWatchWithoutWaitingForThePeriod)
{
    ASSERT_GE(sdk->GetTimezone(uid, log.callback(1)), 0);
    ASSERT_TRUE(log.waitFor(1));
    auto stopped = std::async(std::launch::async, [this] { sdk.reset(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(kReplyDeadlineMs)), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(Transports, ReplyWake, ::testing::Values("cs2", "tovel", "tutk"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

} // namespace
