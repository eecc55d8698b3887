// The SDK core against simulated cameras in this process (CS2 transport), with the instance's
// clock driven by the test: logins, reply dispatch, time-outs, link loss and reconnection,
// alarms, user data and the looped tasks.
#include "DeploymentSettings.h"
#include "DeviceUid.h"
#include "QuickInstanceOptions.h"
#include "ScratchFolder.h"
#include "CamSim.h"
#include "DeviceCommands.h"
#include "DeviceDirectory.h"
#include "LumoraInstance.h"
#include "LumoraInstanceTestHooks.h"
#include "LogCapture.h"
#include "NetProImple.h"
#include "PlatformThread.h"
#include "SdkTestSupport.h"
#include "VendorFaults.h"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

using Hooks = LumoraInstanceTestHooks;
using sdktest::FakeClock;
using sdktest::MessageRecorder;
using sdktest::ResultRecorder;
using sdktest::waitUntil;

using devicecommands::commandOf;
using devicecommands::replyOf;

constexpr const char* kPassword = "core-secret";
constexpr uint16_t kLoginCommand = commandOf(DeviceCommand::Login);
constexpr uint16_t kLoginReply = replyOf(DeviceCommand::Login);
constexpr uint16_t kUpgradeReply = replyOf(DeviceCommand::DevUpdata);
constexpr uint16_t kUserDataReply = replyOf(DeviceCommand::UserData);

class SdkCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir.open("lumora-sdkcore");
        uid = lumora::test::uidFor("cs2", "CORE");

        sdk = std::make_unique<LumoraInstance>(sdktest::quickInstanceOptions(clock));
        sdk->InitLib("", 0);
        sdk->SetMSGCallBack(messages.callback());
        startCamera();
    }

    void TearDown() override
    {
        sdk.reset();
        if (m_camera)
            m_camera->stop();
        m_dir.close();
    }

    void startCamera(const std::string& password = kPassword)
    {
        camsim::CamSimOptions options;
        options.uid = uid;
        options.password = password;
        options.transport = "cs2";
        m_camera = std::make_unique<camsim::CamSim>(options);
        std::string error;
        ASSERT_TRUE(m_camera->start(error)) << error;
        // The camera's listener publishes its address from the camera's own thread (once per
        // process: a restarted camera listens on the same address again); a login before that
        // finds no camera, however often it is tried.
        ASSERT_TRUE(lumora::test::waitPublished(m_dir / "devices", uid));
    }

    void stopCamera()
    {
        m_camera->stop();
        m_camera.reset();
    }

    camsim::CamSim& camera() { return *m_camera; }

    // Logs in and returns the login callback's result (-999 when none came).
    // A camera just started may not be found at the first connect (-1): the test tries again,
    // as the application does.
    int login(const std::string& password = kPassword, int tag = kLoginReply)
    {
        return sdktest::loginWithRetries(
            results, tag, [&](auto callback) { sdk->LoginDev(uid, password, callback); }, 20000);
    }

    // Waits until the reply poll has run `n` more passes (each also sweeps the time-outs).
    void pollPasses(uint64_t n = 3)
    {
        const uint64_t target = Hooks::PollPasses(*sdk) + n;
        ASSERT_TRUE(waitUntil([&] { return Hooks::PollPasses(*sdk) >= target; }));
    }

    void scanPasses(uint64_t n = 3)
    {
        const uint64_t target = Hooks::ScanPasses(*sdk) + n;
        ASSERT_TRUE(waitUntil([&] { return Hooks::ScanPasses(*sdk) >= target; }));
    }

    int slotField(const std::function<int(StreamSlot&)>& read)
    {
        int value = -1;
        sdk->withSlot(uid, 0, [&](StreamSlot& s) { value = read(s); });
        return value;
    }

    FakeClock clock;
    ResultRecorder results;
    MessageRecorder messages;
    std::unique_ptr<LumoraInstance> sdk;
    std::string uid;

private:
    lumora::test::ScratchFolder m_dir;
    std::unique_ptr<camsim::CamSim> m_camera;
};

// ---- Logins

TEST_F(SdkCore, LoginAcceptedThenKnownDeviceAnswersAtOnceWithCodeZero)
{
    ASSERT_EQ(login(), 0);
    EXPECT_EQ(sdk->LoginState(uid), 1);
    EXPECT_EQ(Hooks::DeviceStateOf(*sdk, uid), DeviceState::kLoggedIn);
    const auto first = results.calls(kLoginReply).back();
    EXPECT_EQ(first.code, kLoginReply);
    EXPECT_EQ(first.uid, uid);
    EXPECT_TRUE(first.nullData);

    // A second login of a device whose link is up answers (0, 0, "", uid) before returning.
    EXPECT_EQ(sdk->LoginDev(uid, kPassword, results.callback(1)), 0);
    ASSERT_EQ(results.count(1), 1u);
    const auto again = results.calls(1).front();
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.text, "");
}

// ---- Every LoginDev caller is answered once

// How the login that two callers wait for ends.
enum class LoginEnd { Answered, TimedOut, AnsweredToAReconnect };

void PrintTo(LoginEnd end, std::ostream* os)
{
    *os << (end == LoginEnd::Answered ? "Answered" : end == LoginEnd::TimedOut ? "TimedOut" : "AnsweredToAReconnect");
}

class SdkLoginCallers : public SdkCore, public ::testing::WithParamInterface<LoginEnd> {
protected:
    size_t cameraLogins()
    {
        size_t n = 0;
        for (const auto& request : camera().requests())
            n += request.command == kLoginCommand ? 1 : 0;
        return n;
    }

    // Lets the held answers of the login's two steps (challenge, digest) go, one after the other.
    void releaseBothSteps(size_t loginsBefore)
    {
        camera().releaseHeld(1);
        ASSERT_TRUE(waitUntil([&] { return cameraLogins() >= loginsBefore + 2 && camera().heldReplies() == 1; }))
            << "the digest step did not come";
        camera().releaseHeld(1);
    }
};

// A second LoginDev while the first login waits for its (held back) answer: each caller is answered
// once, with the outcome of that login, and only once it is known.
TEST_P(SdkLoginCallers, ASecondLoginWhileTheFirstWaitsAnswersEachCallerOnceWithItsOutcome)
{
    const size_t loginsBefore = cameraLogins();
    camera().setHeldReplies({kLoginCommand});
    if (GetParam() == LoginEnd::AnsweredToAReconnect) {
        // The first to wait is the library's own reconnect, after the camera dropped the link.
        camera().setHeldReplies({});
        ASSERT_EQ(login(), 0);
        camera().setHeldReplies({kLoginCommand});
        camera().dropSessions();
        ASSERT_TRUE(messages.wait(1));
        ASSERT_TRUE(waitUntil([&] { return Hooks::ReconnectEntryOf(*sdk, uid).delay != -1; }));
        clock.advance((LumoraInstance::kStreamLossDelay + 2) * 1000);
    } else {
        ASSERT_GE(sdk->LoginDev(uid, kPassword, results.callback(1)), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return camera().heldReplies() == 1; })) << "the login did not reach the camera";
    const size_t waitingLogins = cameraLogins();

    ASSERT_EQ(sdk->LoginDev(uid, kPassword, results.callback(2)), 0);
    pollPasses();
    EXPECT_EQ(results.count(2), 0u) << "answered before the login it waits for ended";

    int expected = 0;
    if (GetParam() == LoginEnd::TimedOut) {
        clock.advance(devicecommands::timeoutFor(kLoginReply) + 1);
        expected = -1;
    } else {
        releaseBothSteps(waitingLogins - 1);
    }
    ASSERT_TRUE(results.wait(2));
    if (GetParam() != LoginEnd::AnsweredToAReconnect) {
        ASSERT_TRUE(results.wait(1));
    }
    pollPasses();
    scanPasses();
    for (int tag : {1, 2}) {
        if (tag == 1 && GetParam() == LoginEnd::AnsweredToAReconnect)
            continue;
        SCOPED_TRACE(tag);
        ASSERT_EQ(results.count(tag), 1u);
        const auto call = results.calls(tag).front();
        EXPECT_EQ(call.code, kLoginReply);
        EXPECT_EQ(call.result, expected);
        EXPECT_EQ(call.uid, uid);
    }
    // The second caller sent no login of its own.
    EXPECT_EQ(cameraLogins(), waitingLogins + (GetParam() == LoginEnd::TimedOut ? 0 : 1));
    EXPECT_EQ(sdk->LoginState(uid), GetParam() == LoginEnd::TimedOut ? 0 : 1);
    EXPECT_GT(cameraLogins(), loginsBefore);
}

INSTANTIATE_TEST_SUITE_P(Callers, SdkLoginCallers,
                         ::testing::Values(LoginEnd::Answered, LoginEnd::TimedOut, LoginEnd::AnsweredToAReconnect),
                         [](const ::testing::TestParamInfo<LoginEnd>& param) {
                             std::ostringstream name;
                             PrintTo(param.param, &name);
                             return name.str();
                         });

TEST_F(SdkCore, RefusedLoginMarksTheSlotDroppedAndNeverReconnects)
{
    EXPECT_EQ(login("wrong"), -100);
    EXPECT_EQ(Hooks::DeviceStateOf(*sdk, uid), DeviceState::kLoginFailed);
    ASSERT_TRUE(messages.wait(1));
    EXPECT_TRUE(sdk->GetPlayStateMask(uid) & PlayStateMask::kDropped);
    EXPECT_EQ(sdk->LoginState(uid), 0);
    clock.advance(60000);
    scanPasses();
    pollPasses();
    EXPECT_EQ(Hooks::LoginAttempts(*sdk, uid), 1);
    EXPECT_EQ(messages.count(2), 0u);
    EXPECT_EQ(messages.count(1), 1u);

    // A later login with the right password clears the mark.
    ASSERT_EQ(login(), 0);
    EXPECT_FALSE(sdk->GetPlayStateMask(uid) & PlayStateMask::kDropped);
}

TEST_F(SdkCore, LoopedTasksStartOnceUnderRacingFirstLogins)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([this, i] { sdk->LoginDev(uid + "R" + std::to_string(i), kPassword, nullptr); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Hooks::LoopedTaskStarts(*sdk), 2); // the reply poll and the reconnect scan
    ASSERT_EQ(login(), 0);
    EXPECT_EQ(Hooks::LoopedTaskStarts(*sdk), 2);
}

// The looped tasks' waits, the picture poll's first one after the first login included, hold no
// lock and end with a stop: a login goes on at once, an exit returns at once, and no looped task
// keeps a worker.
TEST_F(SdkCore, ExitEndsTheFirstLoginPauseAndTheLoopWaitsAtOnce)
{
    LumoraInstance::Options options = sdktest::quickInstanceOptions(clock);
    options.pollIntervalMs = 600000;
    options.snapIntervalMs = 600000;
    options.reconnectScanMs = 600000;
    options.firstLoginPauseMs = 60000;
    LumoraInstance paused(options);
    ASSERT_TRUE(Hooks::ReplyPool(paused).Resize(1));
    ASSERT_TRUE(Hooks::PicturePool(paused).Resize(1));
    // No camera answers this UID: the login fails at once.
    auto login = std::async(std::launch::async, [&] { return paused.LoginDev(uid + "P", kPassword, nullptr); });
    EXPECT_EQ(login.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the login waited for the pause";
    ASSERT_TRUE(waitUntil([&] {
        return Hooks::LoopedTaskStarts(paused) == 2 && Hooks::ReplyPool(paused).active() == 1 &&
               Hooks::PicturePool(paused).active() == 1;
    }));
    auto stop = std::async(std::launch::async, [&] { paused.StopForExit(); });
    EXPECT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the exit waited for the pause";
    EXPECT_EQ(Hooks::ReplyPool(paused).active(), 0) << "the reply poll kept its worker for its interval";
    EXPECT_EQ(Hooks::PicturePool(paused).active(), 0) << "the picture poll kept its worker for the pause";
    EXPECT_EQ(Hooks::LoopedTaskStarts(paused), 2) << "a task started after the exit";
}

// The first login after the library starts is answered as soon as the camera answers: the picture
// poll's later start (here far longer than any wait of the test) holds nobody up.
TEST_F(SdkCore, FirstLoginDoesNotWaitForThePicturePollsStart)
{
    LumoraInstance::Options options = sdktest::quickInstanceOptions(clock);
    options.firstLoginPauseMs = 600000;
    sdk = std::make_unique<LumoraInstance>(options);
    sdk->InitLib("", 0);
    EXPECT_EQ(login(), 0);
}

// ---- Replies and time-outs

struct TimeoutCase {
    const char* name;
    DeviceCommand command;
    uint32_t limitMs;
    std::function<int(LumoraInstance&, const std::string&, DeviceResultCallback)> send;
};

void PrintTo(const TimeoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class SdkTimeout : public SdkCore, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SdkTimeout, UnansweredRequestGetsMinusOneOnceAfterItsLimit)
{
    const TimeoutCase& c = GetParam();
    ASSERT_EQ(login(), 0);
    camera().setMuted({commandOf(c.command)});
    ASSERT_GE(c.send(*sdk, uid, results.callback(1)), 0);
    ASSERT_TRUE(camera().waitForRequest(commandOf(c.command), 10000));
    clock.advance(c.limitMs - 1000);
    pollPasses();
    EXPECT_EQ(results.count(1), 0u);
    clock.advance(1001);
    ASSERT_TRUE(results.wait(1));
    pollPasses();
    const auto calls = results.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, replyOf(c.command));
    EXPECT_EQ(calls[0].result, -1);
    EXPECT_EQ(calls[0].text, "");
    EXPECT_EQ(calls[0].uid, uid);
    EXPECT_TRUE(calls[0].nullData);
    EXPECT_EQ(calls[0].value, 0);
    EXPECT_EQ(Hooks::PendingCount(*sdk, uid, replyOf(c.command)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SdkTimeout,
    ::testing::Values(
        TimeoutCase{"GetOSDSetting6000", DeviceCommand::GetOSDSetting, 6000,
                    [](LumoraInstance& s, const std::string& u, DeviceResultCallback cb) {
                        return s.GetOSDSetting(u, R"({"Vich":0})", std::move(cb));
                    }},
        TimeoutCase{"SetNetworkEth6000", DeviceCommand::SetNetworkEth, 6000,
                    [](LumoraInstance& s, const std::string& u, DeviceResultCallback cb) {
                        return s.SetNetworkEth(u, R"({"DHCP":1})", std::move(cb));
                    }},
        TimeoutCase{"SearchWireless24000", DeviceCommand::SearchWireless, 24000,
                    [](LumoraInstance& s, const std::string& u, DeviceResultCallback cb) {
                        return s.SearchWireless(u, std::move(cb));
                    }}),
    [](const ::testing::TestParamInfo<TimeoutCase>& param) { return std::string(param.param.name); });

TEST_F(SdkCore, UnansweredLoginTimesOutAfterNinetySecondsLogsOutAndArmsAReconnect)
{
    camera().setMuted({kLoginCommand});
    ASSERT_GE(sdk->LoginDev(uid, kPassword, results.callback(kLoginReply)), 0);
    ASSERT_TRUE(camera().waitForRequest(kLoginCommand, 10000));
    clock.advance(89000);
    pollPasses();
    EXPECT_EQ(results.count(kLoginReply), 0u);
    clock.advance(1001);
    ASSERT_TRUE(results.wait(kLoginReply));
    const auto call = results.calls(kLoginReply).front();
    EXPECT_EQ(call.code, kLoginReply);
    EXPECT_EQ(call.result, -1);
    EXPECT_EQ(Hooks::DeviceStateOf(*sdk, uid), DeviceState::kLoginFailed);
    // After the callback the sweep logs the device out, clears the closing flag and arms the
    // reconnect, in that order.
    ASSERT_TRUE(waitUntil([&] { return Hooks::ReconnectEntryOf(*sdk, uid).delay == LumoraInstance::kPollLossDelay; }));
    EXPECT_EQ(sdk->LoginState(uid), 0);
    EXPECT_EQ(slotField([](StreamSlot& s) { return s.closing.load(); }), 0);

    // The reconnect logs in again once the camera answers.
    camera().setMuted({});
    clock.advance(11001);
    ASSERT_TRUE(messages.wait(2));
    EXPECT_EQ(sdk->LoginState(uid), 1);
    EXPECT_EQ(results.count(kLoginReply), 1u); // the reconnect does not call the login's callback again
    // The link the sweep's logout closed was no loss of the device.
    EXPECT_EQ(messages.count(1), 0u);
}

TEST_F(SdkCore, SameCodeRequestsAreEachAnsweredOnceInSendingOrder)
{
    ASSERT_EQ(login(), 0);
    ASSERT_GE(sdk->GetNetworkEth(uid, results.callback(1)), 0);
    ASSERT_GE(sdk->GetNetworkEth(uid, results.callback(2)), 0);
    ASSERT_TRUE(results.wait(1));
    ASSERT_TRUE(results.wait(2));
    pollPasses();
    EXPECT_EQ(results.count(1), 1u);
    EXPECT_EQ(results.count(2), 1u);
    EXPECT_EQ(results.calls(1)[0].result, 0);
    EXPECT_EQ(results.calls(2)[0].result, 0);
    EXPECT_NE(results.calls(2)[0].text.find("NetWork.Eth"), std::string::npos);
    EXPECT_EQ(Hooks::PendingCount(*sdk, uid, replyOf(DeviceCommand::GetNetworkEth)), 0);
}

// Every request method of the SDK goes out under its row's command and is answered under its
// row's reply; together with the rows driven by the stream, talk, picture, record and user-data
// tests, the methods cover every row.
struct SdkRequest {
    const char* name; // the row's name
    std::function<int(LumoraInstance&, const std::string&, DeviceResultCallback)> send;
};

std::vector<SdkRequest> sdkRequests()
{
    using Cb = DeviceResultCallback;
    using I = LumoraInstance;
    using U = const std::string&;
    return {
        {"StartDevDebug", [](I& s, U u, Cb cb) { return s.StartDevDebug(u, cb); }},
        {"GetNetworkEth", [](I& s, U u, Cb cb) { return s.GetNetworkEth(u, cb); }},
        {"SetNetworkEth", [](I& s, U u, Cb cb) { return s.SetNetworkEth(u, "{}", cb); }},
        {"GetWirelessEth", [](I& s, U u, Cb cb) { return s.GetWirelessEth(u, cb); }},
        {"SetWirelessEth", [](I& s, U u, Cb cb) { return s.SetWirelessEth(u, "{}", cb); }},
        {"SearchWireless", [](I& s, U u, Cb cb) { return s.SearchWireless(u, cb); }},
        {"GetMobileNet", [](I& s, U u, Cb cb) { return s.GetMobileNet(u, cb); }},
        {"SetMobileNet", [](I& s, U u, Cb cb) { return s.SetMobileNet(u, "{}", cb); }},
        {"GetTimezone", [](I& s, U u, Cb cb) { return s.GetTimezone(u, cb); }},
        {"SetTimezone", [](I& s, U u, Cb cb) { return s.SetTimezone(u, "{}", cb); }},
        {"GetRecSetting", [](I& s, U u, Cb cb) { return s.GetRecSetting(u, "{}", cb); }},
        {"SetRecSetting", [](I& s, U u, Cb cb) { return s.SetRecSetting(u, "{}", cb); }},
        {"SetSDFormat", [](I& s, U u, Cb cb) { return s.SetSDFormat(u, cb); }},
        {"TestSDSata", [](I& s, U u, Cb cb) { return s.TestSDSata(u, cb); }},
        {"GetAlarmSetting", [](I& s, U u, Cb cb) { return s.GetAlarmSetting(u, cb); }},
        {"SetAlarmSetting", [](I& s, U u, Cb cb) { return s.SetAlarmSetting(u, "{}", cb); }},
        {"GetFTPSetting", [](I& s, U u, Cb cb) { return s.GetFTPSetting(u, cb); }},
        {"SetFTPSetting", [](I& s, U u, Cb cb) { return s.SetFTPSetting(u, "{}", cb); }},
        {"GetOSDSetting", [](I& s, U u, Cb cb) { return s.GetOSDSetting(u, "{}", cb); }},
        {"SetOSDSetting", [](I& s, U u, Cb cb) { return s.SetOSDSetting(u, "{}", cb); }},
        {"GetColorSetting", [](I& s, U u, Cb cb) { return s.GetColorSetting(u, "{}", cb); }},
        {"SetColorSetting", [](I& s, U u, Cb cb) { return s.SetColorSetting(u, "{}", cb); }},
        {"GetPicColor", [](I& s, U u, Cb cb) { return s.GetPicColor(u, cb); }},
        {"SetPicColor", [](I& s, U u, Cb cb) { return s.SetPicColor(u, "{}", cb); }},
        {"GetInOutDoor", [](I& s, U u, Cb cb) { return s.GetInOutDoor(u, cb); }},
        {"SetInOutDoor", [](I& s, U u, Cb cb) { return s.SetInOutDoor(u, "{}", cb); }},
        {"GetExposureType", [](I& s, U u, Cb cb) { return s.GetExposureType(u, cb); }},
        {"SetExposureType", [](I& s, U u, Cb cb) { return s.SetExposureType(u, "{}", cb); }},
        {"GetAutoExposure", [](I& s, U u, Cb cb) { return s.GetAutoExposure(u, cb); }},
        {"GetDecNoise", [](I& s, U u, Cb cb) { return s.GetDecNoise(u, cb); }},
        {"SetDecNoise", [](I& s, U u, Cb cb) { return s.SetDecNoise(u, "{}", cb); }},
        {"GetWDR", [](I& s, U u, Cb cb) { return s.GetWDR(u, cb); }},
        {"SetWDR", [](I& s, U u, Cb cb) { return s.SetWDR(u, "{}", cb); }},
        {"GetWhiteBalance", [](I& s, U u, Cb cb) { return s.GetWhiteBalance(u, cb); }},
        {"SetWhiteBalance", [](I& s, U u, Cb cb) { return s.SetWhiteBalance(u, "{}", cb); }},
        {"SetMirrorFlip", [](I& s, U u, Cb cb) { return s.SetMirrorFlip(u, "{}", cb); }},
        {"SetAntiFilicker", [](I& s, U u, Cb cb) { return s.SetAntiFilicker(u, "{}", cb); }},
        {"SetIRCut", [](I& s, U u, Cb cb) { return s.SetIRCut(u, "{}", cb); }},
        {"GetVideoEncSetting", [](I& s, U u, Cb cb) { return s.GetVideoEncSetting(u, cb); }},
        {"SetVideoEncSetting", [](I& s, U u, Cb cb) { return s.SetVideoEncSetting(u, "{}", cb); }},
        {"GetPTZ", [](I& s, U u, Cb cb) { return s.GetPTZ(u, cb); }},
        {"GoPTZ", [](I& s, U u, Cb cb) { return s.GoPTZ(u, "{}", cb); }},
        {"GetPresetPTZ", [](I& s, U u, Cb cb) { return s.GetPresetPTZ(u, cb); }},
        {"SetPresetPTZ", [](I& s, U u, Cb cb) { return s.SetPresetPTZ(u, "{}", cb); }},
        {"GoPresetPTZ", [](I& s, U u, Cb cb) { return s.GoPresetPTZ(u, "{}", cb); }},
        {"GetP2PServer", [](I& s, U u, Cb cb) { return s.GetP2PServer(u, cb); }},
        {"SetP2PServer", [](I& s, U u, Cb cb) { return s.SetP2PServer(u, "ABCD", cb); }},
        {"GetParam", [](I& s, U u, Cb cb) { return s.GetParam(u, cb); }},
        {"Reboot", [](I& s, U u, Cb cb) { return s.Reboot(u, cb); }},
        {"SetDefault", [](I& s, U u, Cb cb) { return s.SetDefault(u, cb); }},
        {"GetUpdateInfo", [](I& s, U u, Cb cb) { return s.GetUpdateInfo(u, cb); }},
        {"SetAutoUpdate", [](I& s, U u, Cb cb) { return s.SetAutoUpdate(u, "{}", cb); }},
        {"SendUpdate", [](I& s, U u, Cb cb) { return s.SendUpdate(u, "{}", cb); }},
        {"DevUpdata", [](I& s, U u, Cb cb) { return s.DevUpdata(u, "{}", cb); }},
        {"GetDevRecList", [](I& s, U u, Cb cb) { return s.GetDevRecList(u, "{}", cb); }},
        {"GetDevRecPage", [](I& s, U u, Cb cb) { return s.GetDevRecPage(u, "{}", cb); }},
        {"Snapshot", [](I& s, U u, Cb cb) { return s.GetDevSnapshot(u, "", cb); }},
        // Last: the camera takes the new password.
        {"ResetPassword", [](I& s, U u, Cb cb) { return s.ResetPassword(u, "changed", cb); }},
    };
}

const DeviceCommandRow* rowNamed(const std::string& name)
{
    for (const DeviceCommandRow& row : devicecommands::rows())
        if (name == row.name)
            return &row;
    return nullptr;
}

TEST_F(SdkCore, EveryRequestGoesOutUnderItsRowsCommandAndIsAnsweredUnderItsReply)
{
    ASSERT_EQ(login(), 0);
    std::set<DeviceCommand> covered = {DeviceCommand::Login, DeviceCommand::Stream, DeviceCommand::Talk,
                                       DeviceCommand::RecFileOp, DeviceCommand::UserData};
    int tag = 100;
    for (const SdkRequest& request : sdkRequests()) {
        SCOPED_TRACE(request.name);
        const DeviceCommandRow* row = rowNamed(request.name);
        ASSERT_NE(row, nullptr) << "a request without a row";
        covered.insert(row->id);
        ++tag;
        const size_t before = camera().requests().size();
        ASSERT_GE(request.send(*sdk, uid, results.callback(tag)), 0);
        ASSERT_TRUE(results.wait(tag));
        EXPECT_EQ(results.calls(tag).front().code, row->reply);
        // An upgrade is answered twice (50, then 100): the next upgrade request would take the
        // report still to come, so each request's exchange ends before the next goes out.
        ASSERT_TRUE(waitUntil([&] { return Hooks::PendingCount(*sdk, uid, row->reply) == 0; }));
        const auto sent = camera().requests();
        ASSERT_GT(sent.size(), before);
        EXPECT_EQ(sent.back().command, row->command);
    }
    for (const DeviceCommandRow& row : devicecommands::rows())
        EXPECT_EQ(covered.count(row.id), 1u) << row.name << " has no request";
}

TEST_F(SdkCore, UpgradeProgressReachesTheCallbackUntilOneHundred)
{
    ASSERT_EQ(login(), 0);
    ASSERT_GE(sdk->DevUpdata(uid, R"({"Url":"http://127.0.0.1/fw.bin"})", results.callback(1)), 0);
    ASSERT_TRUE(results.wait(1, 2));
    const auto calls = results.calls(1);
    EXPECT_EQ(calls[0].code, kUpgradeReply);
    EXPECT_NE(calls[0].text.find("50"), std::string::npos);
    EXPECT_NE(calls[1].text.find("100"), std::string::npos);
    EXPECT_EQ(Hooks::PendingCount(*sdk, uid, kUpgradeReply), 0);
}

TEST_F(SdkCore, PendingUpgradeDoesNotHoldBackOtherTimeOutsAndAFailureEndsIt)
{
    ASSERT_EQ(login(), 0);
    camera().setMuted({commandOf(DeviceCommand::DevUpdata), commandOf(DeviceCommand::GetOSDSetting)});
    ASSERT_GE(sdk->DevUpdata(uid, R"({"Url":"x"})", results.callback(1)), 0);
    ASSERT_GE(sdk->GetOSDSetting(uid, R"({"Vich":0})", results.callback(2)), 0);
    ASSERT_TRUE(camera().waitForRequest(commandOf(DeviceCommand::GetOSDSetting), 10000));
    clock.advance(6001);
    ASSERT_TRUE(results.wait(2));
    EXPECT_EQ(results.calls(2)[0].result, -1);
    clock.advance(600000);
    pollPasses();
    EXPECT_EQ(results.count(1), 0u); // an upgrade has no time-out
    EXPECT_EQ(Hooks::PendingCount(*sdk, uid, kUpgradeReply), 1);

    // A failed progress reply is delivered and ends the upgrade.
    std::vector<char> body = {'{', '}'};
    sdk->DispatchReply(kUpgradeReply, -5, body, static_cast<unsigned>(body.size()), uid, 0);
    ASSERT_EQ(results.count(1), 1u);
    EXPECT_EQ(results.calls(1)[0].result, -5);
    EXPECT_EQ(Hooks::PendingCount(*sdk, uid, kUpgradeReply), 0);
}

TEST_F(SdkCore, ReplyTextStopsAtTheFirstNulByte)
{
    ASSERT_EQ(login(), 0);
    ASSERT_GE(sdk->GetTimezone(uid, results.callback(1)), 0);
    ASSERT_TRUE(results.wait(1));
    ASSERT_TRUE(sdk->registerReply(uid, replyOf(DeviceCommand::GetTimezone), results.callback(2)));
    std::vector<char> body = {'a', 'b', '\0', 'c'};
    sdk->DispatchReply(replyOf(DeviceCommand::GetTimezone), 0, body, 4, uid, 0);
    ASSERT_EQ(results.count(2), 1u);
    EXPECT_EQ(results.calls(2)[0].text, "ab");
    ASSERT_TRUE(sdk->registerReply(uid, replyOf(DeviceCommand::GetTimezone), results.callback(3)));
    std::vector<char> whole = {'x', 'y', 'z'};
    sdk->DispatchReply(replyOf(DeviceCommand::GetTimezone), 0, whole, 2, uid, 0);
    ASSERT_EQ(results.count(3), 1u);
    EXPECT_EQ(results.calls(3)[0].text, "xy"); // never past the length
}

// ---- Device pushes and user data

TEST_F(SdkCore, AlarmPushReachesTheMessageCallbackAsATerminatedCopyWithItsLength)
{
    ASSERT_EQ(login(), 0);
    const std::string event = R"({"AlarmType":1,"Channel":0})";
    camera().pushAlarm(event);
    ASSERT_TRUE(messages.wait(devicecommands::kAlarmMessage));
    const auto calls = messages.calls();
    const auto& alarm = calls.back();
    EXPECT_EQ(alarm.message, devicecommands::kAlarmMessage);
    EXPECT_EQ(alarm.uid, uid);
    EXPECT_EQ(alarm.text, event);
    EXPECT_EQ(alarm.value, static_cast<int>(event.size()));
    EXPECT_TRUE(alarm.terminated);
}

TEST_F(SdkCore, UserDataSendsTheBytesAtAPointerSizedAddressAndKeepsItsCallback)
{
    ASSERT_EQ(login(), 0);
    auto bytes = std::make_unique<std::vector<char>>(std::vector<char>{'\x01', '\x02', '\0', '\x7f', 'z'});
    const intptr_t address = reinterpret_cast<intptr_t>(bytes->data());
    ASSERT_GE(sdk->SetUserData(uid, address, static_cast<int>(bytes->size()), results.callback(1)), 0);
    camsim::RecordedRequest request;
    ASSERT_TRUE(camera().waitForRequest(commandOf(DeviceCommand::UserData), 10000, &request));
    EXPECT_EQ(request.body, std::string(bytes->data(), bytes->size()));
    ASSERT_TRUE(results.wait(1));
    EXPECT_EQ(results.calls(1)[0].code, kUserDataReply);
    clock.advance(600000);
    pollPasses();
    EXPECT_EQ(Hooks::PendingCount(*sdk, uid, kUserDataReply), 1); // kept for every later push, never timed out
    EXPECT_EQ(results.count(1), 1u);
    EXPECT_EQ(sdk->SetUserData(uid, 0, 4, results.callback(2)), -1);
    EXPECT_EQ(sdk->SetUserData(uid, address, -1, results.callback(2)), -1);
}

TEST_F(SdkCore, SlotNumbersOutsideZeroToSevenAreRefused)
{
    ASSERT_EQ(login(), 0);
    for (int slot : {-1, 8, 1000}) {
        EXPECT_EQ(sdk->StartRecordFile(uid, slot, "/tmp/x.avi"), -11) << slot;
        EXPECT_EQ(sdk->StopRecordFile(uid, slot), -11) << slot;
    }
    std::vector<char> empty;
    // A reader's slot out of range is not trusted.
    sdk->IODataProcess(replyOf(DeviceCommand::GetNetworkEth), -7, empty, 0, uid, 0, 99);
    EXPECT_TRUE(messages.wait(1));
}

TEST(SdkProcessTimings, AnInstanceMadeWithoutOptionsTakesTheProcesssTimings)
{
    deployment::SdkTimings timings;
    timings.clock = [] { return 4000000000u; };
    deployment::setSdkTimings(timings);
    {
        LumoraInstance instance;
        EXPECT_EQ(instance.now(), 4000000000u);
    }
    deployment::setSdkTimings({});
    LumoraInstance plain;
    const uint32_t tick = platform::tickMillis();
    EXPECT_LE(plain.now() - tick, 1000u); // the monotonic tick again
}

// ---- Link loss and reconnection

struct ReconnectCase {
    const char* name;
    bool logoutAndLoginFirst;
};

void PrintTo(const ReconnectCase& c, std::ostream* os)
{
    *os << c.name;
}

class SdkReconnect : public SdkCore, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(SdkReconnect, LostCameraIsReportedThenReconnectedAfterTheDelay)
{
    ASSERT_EQ(login(), 0);
    if (GetParam().logoutAndLoginFirst) {
        sdk->LogoutDev(uid);
        EXPECT_EQ(slotField([](StreamSlot& s) { return s.closing.load(); }), 1);
        ASSERT_TRUE(waitUntil([&] { return sdk->LoginState(uid) == 0; }));
        ASSERT_EQ(login(), 0);
        EXPECT_EQ(slotField([](StreamSlot& s) { return s.closing.load(); }), 0);
    }
    const int attempts = Hooks::LoginAttempts(*sdk, uid);
    stopCamera();
    ASSERT_TRUE(messages.wait(1));
    // Message 1 is raised first; the reply-poll worker marks the loss and arms the reconnect just
    // after it. Checking at once raced that worker, and an entry armed after the clock moved below
    // would fire seconds late.
    ASSERT_TRUE(waitUntil([&] { return Hooks::DeviceStateOf(*sdk, uid) == DeviceState::kLost && Hooks::ReconnectEntryOf(*sdk, uid).delay != -1; }));
    EXPECT_EQ(Hooks::DeviceStateOf(*sdk, uid), DeviceState::kLost);
    EXPECT_EQ(sdk->LoginState(uid), 0);
    EXPECT_EQ(Hooks::ReconnectEntryOf(*sdk, uid).delay, LumoraInstance::kPollLossDelay);
    EXPECT_EQ(sdk->GetNetworkEth(uid, results.callback(9)), -11);

    startCamera();
    clock.advance(9000);
    scanPasses();
    EXPECT_EQ(messages.count(2), 0u);
    EXPECT_EQ(Hooks::LoginAttempts(*sdk, uid), attempts);
    clock.advance(2001);
    ASSERT_TRUE(messages.wait(2));
    EXPECT_EQ(sdk->LoginState(uid), 1);
    EXPECT_EQ(Hooks::DeviceStateOf(*sdk, uid), DeviceState::kLoggedIn);
    EXPECT_EQ(Hooks::ReconnectEntryOf(*sdk, uid).delay, -1);
    const auto calls = messages.calls();
    EXPECT_EQ(calls.back().message, 2);
    EXPECT_EQ(calls.back().uid, uid);
    // Requests work again on the new link.
    ASSERT_GE(sdk->GetTimezone(uid, results.callback(3)), 0);
    ASSERT_TRUE(results.wait(3));
    EXPECT_EQ(results.calls(3)[0].result, 0);
}

INSTANTIATE_TEST_SUITE_P(Loss, SdkReconnect,
                         ::testing::Values(ReconnectCase{"Fresh", false}, ReconnectCase{"AfterLogoutAndLogin", true}),
                         [](const ::testing::TestParamInfo<ReconnectCase>& param) { return std::string(param.param.name); });

// The camera comes back with the password it had, or with another one (reset on the camera): the
// reconnection logs in and says so (message 2), or the camera refuses it and the library says that
// (message 3 with the camera's answer, a WARN line), keeps the refused mark and tries no more
// until the application logs the camera in again.
struct ComebackCase {
    const char* name;
    const char* password;
    bool refused;
};

void PrintTo(const ComebackCase& c, std::ostream* os)
{
    *os << c.name;
}

class SdkComeback : public SdkCore, public ::testing::WithParamInterface<ComebackCase> {};

TEST_P(SdkComeback, AReconnectionTheCameraRefusesIsToldAndNotTriedAgain)
{
    lumora::test::LogCapture log;
    ASSERT_EQ(login(), 0);
    stopCamera();
    ASSERT_TRUE(messages.wait(1));
    ASSERT_TRUE(waitUntil([&] { return Hooks::ReconnectEntryOf(*sdk, uid).delay != -1; }));
    startCamera(GetParam().password);
    clock.advance((LumoraInstance::kPollLossDelay + 2) * 1000);
    const int expected = GetParam().refused ? 3 : 2;
    ASSERT_TRUE(messages.wait(expected)) << "no message " << expected << " after the reconnection";
    scanPasses();
    pollPasses();
    EXPECT_EQ(messages.count(GetParam().refused ? 2 : 3), 0u);
    EXPECT_EQ(messages.count(1), 1u);
    const int mark = sdk->GetPlayStateMask(uid) & PlayStateMask::kDropped;
    const std::string refusedLine = "Dev " + uid + " reconnection refused";
    if (!GetParam().refused) {
        EXPECT_EQ(mark, 0);
        EXPECT_EQ(sdk->LoginState(uid), 1);
        EXPECT_FALSE(log.contains(refusedLine));
        return;
    }
    EXPECT_NE(mark, 0);
    EXPECT_EQ(sdk->LoginState(uid), 0);
    const sdktest::MessageCall told = messages.calls().back();
    EXPECT_EQ(told.message, 3);
    EXPECT_EQ(told.uid, uid);
    ASSERT_TRUE(told.hasText);
    EXPECT_NE(told.text.find("106"), std::string::npos) << "not the camera's answer: " << told.text;
    EXPECT_FALSE(told.hasExtra);
    EXPECT_EQ(told.value, 0);
    const auto levels = log.levelsOf(refusedLine);
    ASSERT_EQ(levels.size(), 1u) << log.text();
    EXPECT_EQ(levels[0], netlog::Level::Warn);
    EXPECT_TRUE(log.contains(refusedLine + ": {")) << "the line does not carry the camera's answer: " << log.text();

    // Nothing is tried again by itself.
    const int attempts = Hooks::LoginAttempts(*sdk, uid);
    for (int i = 0; i < 3; ++i) {
        clock.advance((LumoraInstance::kStreamLossDelay + 2) * 1000);
        scanPasses();
        pollPasses();
    }
    EXPECT_EQ(Hooks::LoginAttempts(*sdk, uid), attempts);
    EXPECT_EQ(messages.count(3), 1u);

    // The application logs the camera in with its password: the mark goes.
    ASSERT_EQ(login(GetParam().password), 0);
    EXPECT_EQ(sdk->GetPlayStateMask(uid) & PlayStateMask::kDropped, 0);
    EXPECT_EQ(sdk->LoginState(uid), 1);
}

INSTANTIATE_TEST_SUITE_P(Password, SdkComeback,
                         ::testing::Values(ComebackCase{"Same", kPassword, false},
                                           ComebackCase{"Another", "reset-secret", true}),
                         [](const ::testing::TestParamInfo<ComebackCase>& param) {
                             return std::string(param.param.name);
                         });

// A password change, then the link drops: the reconnection logs in with the password the camera
// keeps, the new one when it confirmed the change and the old one when it refused it.
struct PasswordChangeCase {
    const char* name;
    bool refused;
};

void PrintTo(const PasswordChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SdkPasswordChange : public SdkCore, public ::testing::WithParamInterface<PasswordChangeCase> {};

TEST_P(SdkPasswordChange, ReconnectionLogsInWithThePasswordTheCameraKeeps)
{
    ASSERT_EQ(login(), 0);
    if (GetParam().refused)
        camera().setRefused({commandOf(DeviceCommand::ResetPassword)});
    ASSERT_GE(sdk->ResetPassword(uid, "changed-secret", results.callback(5)), 0);
    ASSERT_TRUE(results.wait(5));
    camera().setRefused({});

    camera().dropSessions();
    ASSERT_TRUE(messages.wait(1));
    ASSERT_TRUE(waitUntil([&] { return Hooks::ReconnectEntryOf(*sdk, uid).delay != -1; }));
    clock.advance((LumoraInstance::kStreamLossDelay + 2) * 1000);
    ASSERT_TRUE(messages.wait(2));
    EXPECT_EQ(sdk->LoginState(uid), 1);
    EXPECT_EQ(slotField([](StreamSlot& s) { return s.playState.load() & PlayStateMask::kDropped; }), 0);
}

INSTANTIATE_TEST_SUITE_P(Reset, SdkPasswordChange,
                         ::testing::Values(PasswordChangeCase{"Confirmed", false}, PasswordChangeCase{"Refused", true}),
                         [](const ::testing::TestParamInfo<PasswordChangeCase>& param) {
                             return std::string(param.param.name);
                         });

// The reply poll's read of a link that LogoutDev closes under it ends "closed" on the old link;
// a login made after the logout connects the next link and must hear only from that one.
TEST_F(SdkCore, LoginAfterALogoutIsNotAnsweredByTheEndOfTheClosedLink)
{
    ASSERT_EQ(login(), 0);
    int oldHandle = -1;
    sdk->withDevice(uid, [&](DeviceEntry& e) { oldHandle = e.session->parser()->link()->handle(); });
    ASSERT_GE(oldHandle, 0);
    struct Release {
        ~Release() { vendor::releaseHeld(vendor::FaultCall::PpcsRead); }
    } release;
    vendor::holdNext(vendor::FaultCall::PpcsRead, oldHandle, 0);
    ASSERT_TRUE(vendor::waitHeld(vendor::FaultCall::PpcsRead, 10000));

    sdk->LogoutDev(uid);
    ASSERT_EQ(sdk->LoginState(uid), 0);
    const size_t before = results.count(kLoginReply);
    sdk->LoginDev(uid, kPassword, results.callback(kLoginReply)); // connects the next link, sends the login
    ASSERT_EQ(sdk->LoginState(uid), 1);
    vendor::releaseHeld(vendor::FaultCall::PpcsRead); // the old link's read now ends as closed

    ASSERT_TRUE(results.wait(kLoginReply, before + 1));
    EXPECT_EQ(results.calls(kLoginReply).back().result, 0);
    pollPasses();
    EXPECT_EQ(results.count(kLoginReply), before + 1);
    EXPECT_EQ(sdk->LoginState(uid), 1);
    EXPECT_EQ(Hooks::DeviceStateOf(*sdk, uid), DeviceState::kLoggedIn);
    EXPECT_EQ(messages.count(1), 0u);
    ASSERT_GE(sdk->GetTimezone(uid, results.callback(3)), 0);
    ASSERT_TRUE(results.wait(3));
    EXPECT_EQ(results.calls(3)[0].result, 0);
}

TEST_F(SdkCore, LoggedOutDeviceIsNotReconnected)
{
    ASSERT_EQ(login(), 0);
    sdk->LogoutDev(uid);
    ASSERT_TRUE(waitUntil([&] { return sdk->LoginState(uid) == 0; }));
    const int attempts = Hooks::LoginAttempts(*sdk, uid);
    clock.advance(60000);
    scanPasses();
    EXPECT_EQ(Hooks::LoginAttempts(*sdk, uid), attempts);
    EXPECT_EQ(messages.count(2), 0u);
}

TEST_F(SdkCore, StreamSideLossArmsFifteenSecondsAndKeepsTheFirstTick)
{
    ASSERT_EQ(login(), 0);
    sdk->OnDevLost(uid, 0);
    ASSERT_EQ(messages.count(1), 1u);
    const ReconnectEntry first = Hooks::ReconnectEntryOf(*sdk, uid);
    EXPECT_EQ(first.delay, LumoraInstance::kStreamLossDelay);
    clock.advance(5000);
    sdk->OnDevLost(uid, 0);
    EXPECT_EQ(Hooks::ReconnectEntryOf(*sdk, uid).tick, first.tick);
    // A second stream of the same outage reports it too: the application is told once.
    EXPECT_EQ(messages.count(1), 1u);

    // Without a message callback a loss is not even recorded.
    sdk->SetMSGCallBack(nullptr);
    sdk->OnDevLost("HOWUNKNOWN1", 0);
    EXPECT_EQ(Hooks::ReconnectEntryOf(*sdk, "HOWUNKNOWN1").delay, -1);
}

// Which path finds a camera's loss: the live stream's reader, the reply poll, or both.
enum class LossFinder { Stream, ReplyPoll, Both };

void PrintTo(LossFinder finder, std::ostream* os)
{
    *os << (finder == LossFinder::Stream ? "Stream" : finder == LossFinder::ReplyPoll ? "ReplyPoll" : "Both");
}

class SdkLossLog : public SdkCore, public ::testing::WithParamInterface<LossFinder> {};

// Two outages, each reconnected: each loss is one WARN line, whichever path found it, however
// often it was found.
TEST_P(SdkLossLog, EachLossIsOneWarningWhicheverPathFindsIt)
{
    lumora::test::LogCapture log;
    ASSERT_EQ(login(), 0);
    const std::string dropLine = "Dev " + uid + " drop line";
    for (size_t outage = 1; outage <= 2; ++outage) {
        SCOPED_TRACE(outage);
        if (GetParam() != LossFinder::ReplyPoll) {
            sdk->OnDevLost(uid, 0);
            sdk->OnDevLost(uid, 0);
        }
        if (GetParam() != LossFinder::Stream) {
            camera().dropSessions();
            ASSERT_TRUE(waitUntil([&] { return Hooks::DeviceStateOf(*sdk, uid) == DeviceState::kLost &&
                                               Hooks::ReconnectEntryOf(*sdk, uid).delay != -1 && sdk->LoginState(uid) == 0; }));
        }
        ASSERT_TRUE(messages.wait(1, outage));
        clock.advance((LumoraInstance::kStreamLossDelay + 2) * 1000);
        ASSERT_TRUE(messages.wait(2, outage)) << "not reconnected";
        ASSERT_TRUE(waitUntil([&] { return sdk->LoginState(uid) == 1; }));
        // Message 2 comes from inside the reconnect's login step; a loss reported before that step
        // has ended is put off by the usual delay.
        ASSERT_TRUE(waitUntil([&] {
            bool running = true;
            sdk->withDevice(uid, [&](DeviceEntry& e) { running = e.loginRunning.load(); });
            return !running && Hooks::ReconnectsInFlight(*sdk) == 0;
        }));
        const auto levels = log.levelsOf(dropLine);
        ASSERT_EQ(levels.size(), outage) << log.text();
        EXPECT_EQ(levels.back(), netlog::Level::Warn);
    }
}

INSTANTIATE_TEST_SUITE_P(Found, SdkLossLog, ::testing::Values(LossFinder::Stream, LossFinder::ReplyPoll, LossFinder::Both),
                         [](const ::testing::TestParamInfo<LossFinder>& param) {
                             std::ostringstream name;
                             PrintTo(param.param, &name);
                             return name.str();
                         });

TEST_F(SdkCore, DeInitEndsTheTasksAndNoCallbackFollows)
{
    ASSERT_EQ(login(), 0);
    camera().setMuted({commandOf(DeviceCommand::GetNetworkEth)});
    ASSERT_GE(sdk->GetNetworkEth(uid, results.callback(1)), 0);
    sdk->DeInitLib();
    const uint64_t passes = Hooks::PollPasses(*sdk);
    clock.advance(60000);
    // The poll task ends after the pass that was running; nothing sweeps the request any more.
    ASSERT_TRUE(waitUntil([&] { return Hooks::PollPasses(*sdk) <= passes + 1; }));
    EXPECT_EQ(results.count(1), 0u);
    camera().pushAlarm("{}");
    EXPECT_EQ(messages.count(devicecommands::kAlarmMessage), 0u);
}

} // namespace
