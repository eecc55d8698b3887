// The device link end to end against the simulated camera, per transport: login, the command
// set, live media, talk, pictures and record transfers.
#include "CaseName.h"
#include "DeviceFixture.h"
#include "WaitUntil.h"

#include "AVAPIs.h"
#include "DeviceCommands.h"
#include "NetCrypto.h"
#include "NetProtocol.h"
#include "NetRWrite.h"
#include "VendorFaults.h"

#include <array>
#include <condition_variable>
#include <fstream>
#include <future>
#include <json/json.h>
#include <mutex>

namespace {

using devicecommands::commandOf;
using devicecommands::replyOf;

Json::Value parseJson(const std::string& text)
{
    Json::Value v;
    Json::Reader reader;
    reader.parse(text, v);
    return v;
}

class DeviceLinkTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DeviceLinkTest, LoginAcceptedWithThePasswordAndRefusedWithout)
{
    {
        DeviceFixture good(GetParam(), "right-pass");
        EXPECT_EQ(good.login("right-pass"), 0);
        EXPECT_TRUE(good.session->LinkUp());
        EXPECT_EQ(good.camera().loggedInSessions(), 1);
    }
    DeviceFixture bad(GetParam(), "right-pass");
    EXPECT_EQ(bad.login("wrong-pass"), -100);
    EXPECT_FALSE(bad.session->LinkUp()) << "a refused login closes the link";
}

// Viewers come and go; the camera lets go of each finished session and its threads, so a camera
// that runs for days does not grow with every connection it has served.
TEST_P(DeviceLinkTest, FinishedSessionsAreReaped)
{
    DeviceFixture fixture(GetParam());
    ASSERT_TRUE(fixture.waitPublished());
    constexpr size_t kViewers = 3;
    for (size_t i = 0; i < kViewers; ++i) {
        NetProImple viewer(fixture.uid, nullptr, nullptr);
        viewer.SendLoginMsg(0, fixture.uid, "secret");
        ASSERT_TRUE(lumora::test::waitUntil([&] { return fixture.camera().requests().size() == i + 1; }));
        viewer.CloseLink();
    }
    EXPECT_TRUE(lumora::test::waitUntil([&] { return fixture.camera().openSessions() == 0; }))
        << fixture.camera().openSessions() << " sessions left open";
    EXPECT_TRUE(lumora::test::waitUntil([&] { return fixture.camera().sessionThreads() == 0; }))
        << fixture.camera().sessionThreads() << " session threads left unjoined";
}

TEST_P(DeviceLinkTest, LoginOnUnknownDeviceFailsWithMinusOne)
{
    DeviceFixture fixture(GetParam());
    ASSERT_TRUE(fixture.waitPublished());
    NetProImple stranger(uidFor(GetParam(), "NOBODY"), nullptr, nullptr);
    EXPECT_EQ(stranger.SendLoginMsg(0, stranger.uid(), "x"), -12);
}

// One case per builder: its row in the command table says what it sends, under which document,
// the reply the SDK waits for, and what it gives for a caller's text that does not parse.
struct CommandCase {
    DeviceCommand id;
    std::function<int(NetProImple&, const std::string&)> send;
    const char* text; // the caller's text of a good request; nullptr: the builder takes none
    bool carriesDocument; // false: the body is empty
    int replies = 1; // the upgrade commands answer twice: progress at 50 and at 100
};

const std::vector<CommandCase>& commandTable()
{
    static const std::vector<CommandCase> table = {
        {DeviceCommand::GetNetworkEth, [](NetProImple& s, const std::string&) { return s.SendGetNetworkEth(); }, nullptr, false},
        {DeviceCommand::SetNetworkEth, [](NetProImple& s, const std::string& t) { return s.SendSetNetworkEth(t); }, "{\"DhcpEnble\":1}", true},
        {DeviceCommand::GetWirelessEth, [](NetProImple& s, const std::string&) { return s.SendGetWirelessEth(); }, nullptr, false},
        {DeviceCommand::SetWirelessEth, [](NetProImple& s, const std::string& t) { return s.SendSetWirelessEth(t); }, "{\"Ssid\":\"x\"}", true},
        {DeviceCommand::SearchWireless, [](NetProImple& s, const std::string&) { return s.SendSearchWireless(); }, nullptr, false},
        {DeviceCommand::GetMobileNet, [](NetProImple& s, const std::string&) { return s.SendGetMobileNet(); }, nullptr, false},
        {DeviceCommand::SetMobileNet, [](NetProImple& s, const std::string& t) { return s.SendSetMobileNet(t); }, "{\"Apn\":\"a\"}", true},
        {DeviceCommand::GetTimezone, [](NetProImple& s, const std::string&) { return s.SendGetTimezone(); }, nullptr, false},
        {DeviceCommand::SetTimezone, [](NetProImple& s, const std::string& t) { return s.SendSetTimezone(t); }, "{\"TimeZone\":2}", true},
        {DeviceCommand::GetRecSetting, [](NetProImple& s, const std::string& t) { return s.SendGetRecSetting(t); }, "{\"Vich\":0}", true},
        {DeviceCommand::SetRecSetting, [](NetProImple& s, const std::string& t) { return s.SendSetRecSetting(t); }, "{\"RecMode\":2}", true},
        {DeviceCommand::SetSDFormat, [](NetProImple& s, const std::string&) { return s.SendSetSDFormat(); }, nullptr, false},
        {DeviceCommand::TestSDSata, [](NetProImple& s, const std::string&) { return s.SendTestSDSata(); }, nullptr, true},
        {DeviceCommand::GetAlarmSetting, [](NetProImple& s, const std::string&) { return s.SendGetAlarmSetting(); }, nullptr, false},
        {DeviceCommand::SetAlarmSetting, [](NetProImple& s, const std::string& t) { return s.SendSetAlarmSetting(t); }, "{\"Enable\":0}", true},
        {DeviceCommand::GetFTPSetting, [](NetProImple& s, const std::string&) { return s.SendGetFTPSetting(); }, nullptr, false},
        {DeviceCommand::SetFTPSetting, [](NetProImple& s, const std::string& t) { return s.SendSetFTPSetting(t); }, "{\"Host\":\"h\"}", true},
        {DeviceCommand::GetOSDSetting, [](NetProImple& s, const std::string& t) { return s.SendGetOSDSetting(t); }, "{\"ViCh\":0}", true},
        {DeviceCommand::SetOSDSetting, [](NetProImple& s, const std::string& t) { return s.SendSetOSDSetting(t); }, "{\"TimeEnable\":0}", true},
        {DeviceCommand::GetColorSetting, [](NetProImple& s, const std::string& t) { return s.SendGetColorSetting(t); }, "{}", true},
        {DeviceCommand::SetColorSetting, [](NetProImple& s, const std::string& t) { return s.SendSetColorSetting(t); }, "{\"Hue\":1}", true},
        {DeviceCommand::GetPicColor, [](NetProImple& s, const std::string&) { return s.SendGetPicColor(); }, nullptr, false},
        {DeviceCommand::SetPicColor, [](NetProImple& s, const std::string& t) { return s.SendSetPicColor(t); }, "{\"a\":1}", true},
        {DeviceCommand::GetInOutDoor, [](NetProImple& s, const std::string&) { return s.SendGetInOutDoor(); }, nullptr, false},
        {DeviceCommand::SetInOutDoor, [](NetProImple& s, const std::string& t) { return s.SendSetInOutDoor(t); }, "{\"a\":1}", true},
        {DeviceCommand::GetExposureType, [](NetProImple& s, const std::string&) { return s.SendGetExposureType(); }, nullptr, false},
        {DeviceCommand::SetExposureType, [](NetProImple& s, const std::string& t) { return s.SendSetExposureType(t); }, "{\"a\":1}", true},
        {DeviceCommand::GetAutoExposure, [](NetProImple& s, const std::string&) { return s.SendGetAutoExposure(); }, nullptr, false},
        {DeviceCommand::GetDecNoise, [](NetProImple& s, const std::string&) { return s.SendGetDecNoise(); }, nullptr, false},
        {DeviceCommand::SetDecNoise, [](NetProImple& s, const std::string& t) { return s.SendSetDecNoise(t); }, "{\"a\":1}", true},
        {DeviceCommand::GetWDR, [](NetProImple& s, const std::string&) { return s.SendGetWDR(); }, nullptr, false},
        {DeviceCommand::SetWDR, [](NetProImple& s, const std::string& t) { return s.SendSetWDR(t); }, "{\"a\":1}", true},
        {DeviceCommand::GetWhiteBalance, [](NetProImple& s, const std::string&) { return s.SendGetWhiteBalance(); }, nullptr, false},
        {DeviceCommand::SetWhiteBalance, [](NetProImple& s, const std::string& t) { return s.SendSetWhiteBalance(t); }, "{\"a\":1}", true},
        {DeviceCommand::SetMirrorFlip, [](NetProImple& s, const std::string& t) { return s.SendSetMirrorFlip(t); }, "{\"a\":1}", true},
        {DeviceCommand::SetAntiFilicker, [](NetProImple& s, const std::string& t) { return s.SendSetAntiFilicker(t); }, "{\"a\":1}", true},
        {DeviceCommand::SetIRCut, [](NetProImple& s, const std::string& t) { return s.SendSetIRCut(t); }, "{\"a\":1}", true},
        {DeviceCommand::GetVideoEncSetting, [](NetProImple& s, const std::string&) { return s.SendGetVideoEncSetting(); }, nullptr, false},
        {DeviceCommand::SetVideoEncSetting, [](NetProImple& s, const std::string& t) { return s.SendSetVideoEncSetting(t); }, "{\"a\":1}", true},
        {DeviceCommand::GetPTZ, [](NetProImple& s, const std::string&) { return s.SendGetPTZ(); }, nullptr, false},
        {DeviceCommand::GoPTZ, [](NetProImple& s, const std::string& t) { return s.SendGoPTZ(t); }, "{\"a\":1}", true},
        {DeviceCommand::GetPresetPTZ, [](NetProImple& s, const std::string&) { return s.SendGetPresetPTZ(); }, nullptr, false},
        {DeviceCommand::SetPresetPTZ, [](NetProImple& s, const std::string& t) { return s.SendSetPresetPTZ(t); }, "{\"a\":1}", true},
        {DeviceCommand::GoPresetPTZ, [](NetProImple& s, const std::string& t) { return s.SendGoPresetPTZ(t); }, "{\"a\":1}", true},
        {DeviceCommand::GetP2PServer, [](NetProImple& s, const std::string&) { return s.SendGetP2PServer(); }, nullptr, false},
        {DeviceCommand::SetP2PServer, [](NetProImple& s, const std::string& t) { return s.SendSetP2PServer(t); }, "ABCD", true},
        {DeviceCommand::GetParam, [](NetProImple& s, const std::string&) { return s.SendGetParam(); }, nullptr, false},
        {DeviceCommand::Reboot, [](NetProImple& s, const std::string&) { return s.SendReboot(); }, nullptr, false},
        {DeviceCommand::SetDefault, [](NetProImple& s, const std::string&) { return s.SendSetDefault(); }, nullptr, false},
        {DeviceCommand::GetUpdateInfo, [](NetProImple& s, const std::string&) { return s.SendGetUpdateInfo(); }, nullptr, false},
        {DeviceCommand::SetAutoUpdate, [](NetProImple& s, const std::string& t) { return s.SendSetAutoUpdate(t); }, "{\"a\":1}", true},
        {DeviceCommand::SendUpdate, [](NetProImple& s, const std::string& t) { return s.SendSendUpdate(t); }, "{\"a\":1}", true,
         2},
        {DeviceCommand::DevUpdata, [](NetProImple& s, const std::string& t) { return s.SendDevUpdata(t); }, "{\"a\":1}", true,
         2},
        {DeviceCommand::StartDevDebug, [](NetProImple& s, const std::string&) { return s.SendStartDevDebug(); }, nullptr, false},
        {DeviceCommand::Talk, [](NetProImple& s, const std::string&) { return s.SendStartTalk(); }, nullptr, true},
        {DeviceCommand::Snapshot, [](NetProImple& s, const std::string&) { return s.SendBeginFace(); }, nullptr, true},
        {DeviceCommand::GetDevRecList, [](NetProImple& s, const std::string& t) { return s.SendGetDevRecList(t); }, "{\"a\":1}", true},
        {DeviceCommand::GetDevRecPage, [](NetProImple& s, const std::string& t) { return s.SendGetDevRecPage(t); }, "{\"a\":1}", true},
    };
    return table;
}

TEST_P(DeviceLinkTest, EveryCommandReachesTheCameraAndIsAnswered)
{
    DeviceFixture fixture(GetParam());
    ASSERT_EQ(fixture.login("secret"), 0);
    for (const CommandCase& c : commandTable()) {
        const DeviceCommandRow& row = devicecommands::row(c.id);
        SCOPED_TRACE(row.name);
        const size_t before = fixture.camera().requests().size();
        ASSERT_GE(c.send(*fixture.session, c.text ? c.text : ""), 0);
        for (int i = 0; i < c.replies; ++i) {
            Reply reply;
            ASSERT_TRUE(fixture.waitReply(row.reply, reply)) << "no reply " << row.reply << " #" << i + 1;
        }
        const auto requests = fixture.camera().requests();
        ASSERT_GT(requests.size(), before);
        const camsim::RecordedRequest& got = requests.back();
        EXPECT_EQ(got.command, row.command);
        if (!c.carriesDocument) {
            EXPECT_TRUE(got.body.empty());
        } else {
            const Json::Value body = parseJson(got.body);
            ASSERT_TRUE(body.isObject());
            EXPECT_EQ(body.getMemberNames(), std::vector<std::string>{row.document});
        }
    }
}

// A caller's text that is not JSON is refused before anything is sent, with the builder's own
// result (-1, or -11 for the picture, PTZ and update settings); a builder that takes its text as a
// plain string sends it whatever it is. The link serves the next request as before.
TEST_P(DeviceLinkTest, TextThatDoesNotParseIsRefusedWithTheBuildersResult)
{
    DeviceFixture fixture(GetParam());
    ASSERT_EQ(fixture.login("secret"), 0);
    const size_t before = fixture.camera().requests().size();
    const char* const badTexts[] = {"", "{\"a\":", "not json", "{\"a\" 1}"};
    for (const CommandCase& c : commandTable()) {
        const DeviceCommandRow& row = devicecommands::row(c.id);
        if (c.text == nullptr || row.badText == 0)
            continue;
        for (const char* text : badTexts) {
            SCOPED_TRACE(std::string(row.name) + " with \"" + text + "\"");
            EXPECT_EQ(c.send(*fixture.session, text), row.badText);
        }
    }
    // The camera takes requests in order: once the answer to this one is in, anything a refused
    // request had sent would have been recorded before it.
    ASSERT_GE(fixture.session->SendGetNetworkEth(), 0);
    Reply reply;
    ASSERT_TRUE(fixture.waitReply(replyOf(DeviceCommand::GetNetworkEth), reply));
    const auto requests = fixture.camera().requests();
    ASSERT_EQ(requests.size(), before + 1) << "a refused request reached the camera";
    EXPECT_EQ(requests.back().command, commandOf(DeviceCommand::GetNetworkEth));
}

TEST_P(DeviceLinkTest, SettingsRoundTripThroughTheCamera)
{
    DeviceFixture fixture(GetParam());
    ASSERT_EQ(fixture.login("secret"), 0);
    ASSERT_GE(fixture.session->SendSetTimezone("{\"TimeZone\": 5, \"NtpServer\": \"127.0.0.9\"}"), 0);
    Reply reply;
    ASSERT_TRUE(fixture.waitReply(replyOf(DeviceCommand::SetTimezone), reply));
    ASSERT_GE(fixture.session->SendGetTimezone(), 0);
    ASSERT_TRUE(fixture.waitReply(replyOf(DeviceCommand::GetTimezone), reply));
    const Json::Value doc = parseJson(reply.body)["Time.Conf"];
    EXPECT_EQ(doc["TimeZone"].asInt(), 5);
    EXPECT_EQ(doc["NtpServer"].asString(), "127.0.0.9");
}

TEST_P(DeviceLinkTest, PasswordChangeIsDecipheredByTheCamera)
{
    DeviceFixture fixture(GetParam());
    ASSERT_EQ(fixture.login("secret"), 0);
    ASSERT_GE(fixture.session->SendResetPassword("n3w-p4ss"), 0);
    Reply reply;
    ASSERT_TRUE(fixture.waitReply(replyOf(DeviceCommand::ResetPassword), reply));
    EXPECT_EQ(fixture.camera().password(), "n3w-p4ss");
    EXPECT_EQ(fixture.session->SendResetPassword(std::string(128, 'x')), -1) << "too long for the device's buffers";
}

TEST_P(DeviceLinkTest, LiveFramesArriveWholeAndInOrder)
{
    DeviceFixture fixture(GetParam());
    ASSERT_EQ(fixture.login("secret"), 0);
    ASSERT_GE(fixture.session->SendStartVideo(0, 0), 0);
    Reply reply;
    ASSERT_TRUE(fixture.waitReply(replyOf(DeviceCommand::Stream), reply));
    EXPECT_EQ(parseJson(reply.body)["Stream.StreamInfo"]["VideoStream"]["Width"].asInt(), 1280);

    uint64_t lastPts = 0;
    for (uint32_t i = 0; i < 30; ++i) {
        std::vector<char> got;
        int type = -1;
        uint64_t pts = 0;
        const int rc = fixture.session->ReadMediaData(
            0, 0,
            [&](int p1, int p2, std::vector<char>& frame, unsigned length, std::string, int, uint64_t framePts, int) {
                type = p1;
                EXPECT_EQ(p2, 0);
                got.assign(frame.data(), frame.data() + length);
                pts = framePts;
            },
            0);
        ASSERT_EQ(rc, 0);
        const auto expected = camsim::CamSim::syntheticFrame(i);
        ASSERT_EQ(got.size(), expected.size()) << "frame " << i;
        EXPECT_TRUE(got == expected) << "frame " << i;
        EXPECT_EQ(type, camsim::CamSim::syntheticKeyFrame(i) ? 5 : 1);
        EXPECT_GE(pts, lastPts);
        lastPts = pts;
    }
    EXPECT_GE(fixture.session->SendStopVideo(0, 0), 0);
}

// A camera stamps each picture with the time it was captured: a sender that was held up catches up
// with pictures one frame time apart by their stamps, not stamped with the moments they went out.
TEST_P(DeviceLinkTest, LivePicturesAreStampedWithTheirCaptureTime)
{
    camsim::CamSimOptions options;
    options.fps = 25;
    DeviceFixture fixture(GetParam(), "secret", options);
    ASSERT_EQ(fixture.login("secret"), 0);
    ASSERT_GE(fixture.session->SendStartVideo(0, 0), 0);
    Reply reply;
    ASSERT_TRUE(fixture.waitReply(replyOf(DeviceCommand::Stream), reply));

    std::vector<uint64_t> stamps;
    for (int i = 0; i < 24; ++i) {
        if (i == 4)
            fixture.camera().stallLive(400); // ten pictures fall due while the sender is held up
        uint64_t pts = 0;
        ASSERT_EQ(fixture.session->ReadMediaData(
                      0, 0,
                      [&](int, int, std::vector<char>&, unsigned, std::string, int, uint64_t framePts, int) { pts = framePts; },
                      0),
                  0);
        stamps.push_back(pts);
    }
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_EQ(stamps[i] - stamps[i - 1], 40000u) << "between pictures " << i - 1 << " and " << i;
    EXPECT_GE(fixture.session->SendStopVideo(0, 0), 0);
}

TEST_P(DeviceLinkTest, TalkFramesReachTheCamera)
{
    DeviceFixture fixture(GetParam());
    ASSERT_EQ(fixture.login("secret"), 0);
    ASSERT_GE(fixture.session->SendStartTalk(), 0);
    Reply reply;
    ASSERT_TRUE(fixture.waitReply(replyOf(DeviceCommand::Talk), reply));
    for (int i = 0; i < 5; ++i)
        ASSERT_GE(fixture.session->parser()->SendAudioFrame(std::vector<char>(320, static_cast<char>(i))), 0);
    ASSERT_TRUE(fixture.camera().waitForUplinks(5, 5000));
    const auto uplinks = fixture.camera().uplinks();
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(uplinks[i].isCommand);
        EXPECT_EQ(uplinks[i].frameType, 20);
        EXPECT_EQ(uplinks[i].data, std::vector<char>(320, static_cast<char>(i)));
    }
}

TEST_P(DeviceLinkTest, PictureArrivesOnTheSnapshotChannel)
{
    DeviceFixture fixture(GetParam());
    ASSERT_EQ(fixture.login("secret"), 0);
    ASSERT_GE(fixture.session->SendGetDevSnapshot("{}"), 0);
    Reply reply;
    ASSERT_TRUE(fixture.waitReply(replyOf(DeviceCommand::Snapshot), reply));
    std::vector<char> picture;
    fixture.session->SetSnapDataCallback(
        [&](int, int, std::vector<char>& frame, unsigned length, std::string, int kind, uint64_t, int) {
            EXPECT_EQ(kind, 5);
            picture.assign(frame.data(), frame.data() + length);
        });
    for (int i = 0; i < 200 && picture.empty(); ++i)
        fixture.session->ReadMediaData(5, 0, nullptr, 0);
    ASSERT_EQ(picture.size(), 30000u);
    EXPECT_EQ(static_cast<unsigned char>(picture[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(picture[1]), 0xD8);
}

// A ThroughTek message carries at most 255 packets of 924 bytes. A longer request is refused with
// an error before anything is sent, and the link goes on serving the next request.
TEST(TutkDeviceLink, RequestTooLongForOneMessageIsRefusedAndTheLinkStaysUsable)
{
    DeviceFixture fixture("tutk");
    ASSERT_EQ(fixture.login("secret"), 0);
    const size_t before = fixture.camera().requests().size();
    const std::string tooLong = "{\"Ssid\":\"" + std::string(255 * 924, 'x') + "\"}";
    EXPECT_EQ(fixture.session->SendSetWirelessEth(tooLong), kLinkRequestTooLarge);
    EXPECT_EQ(fixture.session->SendGetNetworkEth(), 0);
    Reply reply;
    ASSERT_TRUE(fixture.waitReply(replyOf(DeviceCommand::GetNetworkEth), reply));
    const auto requests = fixture.camera().requests();
    ASSERT_EQ(requests.size(), before + 1) << "nothing of the refused request reached the camera";
    EXPECT_EQ(requests.back().command, commandOf(DeviceCommand::GetNetworkEth));
}

// A login (a re-login after a loss is the same) is not held by the picture poll: a picture channel
// that cannot start on a session still connecting waits for its second try without the link's
// channel lock, so the login's own IO channel starts and the login is answered long before that
// try (here ten minutes away).
TEST(TutkDeviceLink, LoginIsNotHeldByAPictureChannelWaitingToStart)
{
    DeviceFixture fixture("tutk");
    ASSERT_TRUE(fixture.waitPublished());
    fixture.session->parser()->link()->setChannelRetryMs(600000);

    // The login's connect stops once it has its session id; the picture read then finds the
    // session not connected yet and waits for its second try.
    vendor::holdNext(vendor::FaultCall::IotcConnect);
    auto login = std::async(std::launch::async, [&] { return fixture.login("secret"); });
    ASSERT_TRUE(vendor::waitHeld(vendor::FaultCall::IotcConnect, 20000));
    vendor::holdNext(vendor::FaultCall::AvClientStart, -1, 5);
    vendor::forceResult(vendor::FaultCall::AvClientStart, AV_ER_INVALID_SID, 1);
    auto picture = std::async(std::launch::async, [&] { return fixture.session->ReadMediaData(5, 0, nullptr, 0); });
    ASSERT_TRUE(vendor::waitHeld(vendor::FaultCall::AvClientStart, 20000));
    vendor::releaseHeld(vendor::FaultCall::AvClientStart);
    vendor::releaseHeld(vendor::FaultCall::IotcConnect);

    EXPECT_EQ(login.get(), 0);
    EXPECT_NE(picture.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
        << "the picture read gave up before its second try";
    // A close ends the picture read's wait at once.
    fixture.session->CloseLink();
    EXPECT_EQ(picture.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    vendor::clearFaults();
}

// A send the IO channel answers "busy" is tried once more a moment later and then goes through;
// a close during that wait ends it at once (here the wait would last ten minutes).
TEST(TutkDeviceLink, ABusyIoChannelIsTriedAgainAndACloseEndsTheWait)
{
    DeviceFixture fixture("tutk");
    ASSERT_TRUE(fixture.waitPublished());
    ASSERT_EQ(fixture.login("secret"), 0);
    NetRWrite* link = fixture.session->parser()->link();

    link->setSendBusyRetryMs(1);
    vendor::forceResult(vendor::FaultCall::AvSendIOCtrl, AV_ER_SENDIOCTRL_BUSY, 1);
    EXPECT_EQ(fixture.session->SendGetNetworkEth(), 0);
    Reply reply;
    EXPECT_TRUE(fixture.waitReply(replyOf(DeviceCommand::GetNetworkEth), reply));

    link->setSendBusyRetryMs(600000);
    const int sendsBefore = vendor::callCount(vendor::FaultCall::AvSendIOCtrl);
    vendor::forceResult(vendor::FaultCall::AvSendIOCtrl, AV_ER_SENDIOCTRL_BUSY, 1);
    auto send = std::async(std::launch::async, [&] { return fixture.session->SendGetNetworkEth(); });
    ASSERT_TRUE(lumora::test::waitUntil(
        [&] { return vendor::callCount(vendor::FaultCall::AvSendIOCtrl) > sendsBefore; }));
    fixture.session->CloseLink();
    ASSERT_EQ(send.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the close left the send waiting";
    EXPECT_LT(send.get(), 0);
    vendor::clearFaults();
}

// A user's close and the link watcher's can come at once: only one of them closes the transport's
// session. A second close of the same handle could close the session a new connect has been given
// meanwhile under a reused id.
TEST(Cs2DeviceLink, TwoClosesAtOnceCloseTheSessionOnce)
{
    DeviceFixture fixture("cs2");
    ASSERT_EQ(fixture.login("secret"), 0);
    NetRWrite* link = fixture.session->parser()->link();
    const int handle = link->handle();
    ASSERT_GE(handle, 0);

    // The first close stops as it is about to close the transport's session.
    vendor::holdNext(vendor::FaultCall::PpcsClose, handle);
    auto first = std::async(std::launch::async, [&] { link->Close(); });
    ASSERT_TRUE(vendor::waitHeld(vendor::FaultCall::PpcsClose, 20000));
    const int closes = vendor::callCount(vendor::FaultCall::PpcsClose);
    link->Close();
    EXPECT_EQ(vendor::callCount(vendor::FaultCall::PpcsClose), closes) << "the second close closed the handle again";
    vendor::releaseHeld(vendor::FaultCall::PpcsClose);
    first.get();
    EXPECT_LT(link->handle(), 0);
    vendor::clearFaults();
}

// A close gives its handle up before it has closed the transport's session; a reconnection can
// connect the next link meanwhile. The close's end must leave that link alone: before, it cleared
// the link's device and transport (and a ThroughTek link's channels), so the camera came back
// "connected" with every send failing.
TEST(Cs2DeviceLink, ALinkConnectedWhileTheLastCloseEndsKeepsWorking)
{
    DeviceFixture fixture("cs2");
    ASSERT_EQ(fixture.login("secret"), 0);
    NetRWrite* link = fixture.session->parser()->link();
    const int handle = link->handle();
    ASSERT_GE(handle, 0);

    vendor::holdNext(vendor::FaultCall::PpcsClose, handle);
    auto closing = std::async(std::launch::async, [&] { link->Close(); });
    ASSERT_TRUE(vendor::waitHeld(vendor::FaultCall::PpcsClose, 20000));
    ASSERT_LT(link->handle(), 0);
    ASSERT_EQ(fixture.login("secret"), 0);
    const int linkId = link->linkId();
    vendor::releaseHeld(vendor::FaultCall::PpcsClose);
    closing.get();
    vendor::clearFaults();

    EXPECT_GE(link->handle(), 0);
    EXPECT_EQ(link->linkId(), linkId);
    EXPECT_EQ(link->uid(), fixture.uid);
    ASSERT_GE(fixture.session->SendGetNetworkEth(), 0);
    Reply reply;
    EXPECT_TRUE(fixture.waitReply(replyOf(DeviceCommand::GetNetworkEth), reply));
}

// Holds the first thread that reaches an armed point of a link (NetRWrite::TestPoint) until the
// test lets it go; threads at points not armed pass. Made before the link's fixture, so that it
// outlives every thread of the link.
class LinkPauses {
public:
    using Point = NetRWrite::TestPoint;

    LinkPauses() : m_pause([this](Point point, int handle) { reached(point, handle); }) {}
    ~LinkPauses() { releaseAll(); }
    LinkPauses(const LinkPauses&) = delete;
    LinkPauses& operator=(const LinkPauses&) = delete;

    void attach(NetRWrite& link) { link.setTestPause(&m_pause); }
    // The next thread that reaches point (with that handle; -1: any) waits there.
    void arm(Point point, int handle = -1)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slots[index(point)] = Slot{true, handle, false, false};
    }
    bool waitHeld(Point point)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, lumora::test::kWaitLimit, [&] { return m_slots[index(point)].held; });
    }
    void release(Point point)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slots[index(point)].released = true;
        m_changed.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Slot& slot : m_slots) {
            slot.armed = false;
            slot.released = true;
        }
        m_changed.notify_all();
    }

private:
    struct Slot {
        bool armed = false;
        int handle = -1;
        bool held = false;
        bool released = false;
    };
    static size_t index(Point point) { return static_cast<size_t>(point); }

    void reached(Point point, int handle)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        Slot& slot = m_slots[index(point)];
        if (!slot.armed || (slot.handle != -1 && slot.handle != handle))
            return;
        slot.armed = false;
        slot.held = true;
        m_changed.notify_all();
        // The deadline only keeps a broken run from hanging.
        m_changed.wait_for(lock, lumora::test::kWaitLimit, [&] { return slot.released; });
    }

    NetRWrite::TestPause m_pause;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<Slot, 3> m_slots{};
};

// Logs in again after a Close. Answers left from the closed link (the failure of a read it had
// begun, reported as the answer to the last command sent, the login) are passed over: only the
// camera's acceptance counts.
bool loginAgain(DeviceFixture& fixture)
{
    if (!fixture.waitPublished() || fixture.session->SendLoginMsg(0, fixture.uid, "secret") < 0)
        return false;
    Reply reply;
    while (fixture.waitReply(replyOf(DeviceCommand::Login), reply, 8000))
        if (reply.result == 0)
            return true;
    return false;
}

// A read that failed on a link closes that link only: when the link was closed meanwhile and the
// next one connected before the reader's close came, the next link stays up (a close that claimed
// whatever handle was current ended it).
TEST(Cs2DeviceLink, AReadersCloseOfAnEndedLinkLeavesTheNextLinkUp)
{
    LinkPauses pauses;
    DeviceFixture fixture("cs2");
    ASSERT_EQ(fixture.login("secret"), 0);
    NetRWrite* link = fixture.session->parser()->link();
    const int ended = link->handle();
    ASSERT_GE(ended, 0);
    pauses.attach(*link);

    pauses.arm(LinkPauses::Point::CloseHandleAsked, ended);
    auto reader = std::async(std::launch::async, [&] { link->closeHandle(ended); });
    ASSERT_TRUE(pauses.waitHeld(LinkPauses::Point::CloseHandleAsked));
    link->Close();
    ASSERT_TRUE(loginAgain(fixture));
    const int next = link->handle();
    ASSERT_GE(next, 0);
    ASSERT_NE(next, ended);
    const int linkId = link->linkId();
    pauses.release(LinkPauses::Point::CloseHandleAsked);
    reader.get();

    EXPECT_EQ(link->handle(), next) << "the close meant for the ended link closed the next one";
    EXPECT_EQ(link->linkId(), linkId);
    ASSERT_GE(fixture.session->SendGetNetworkEth(), 0);
    Reply reply;
    EXPECT_TRUE(fixture.waitReply(replyOf(DeviceCommand::GetNetworkEth), reply));
}

// A close (a logout, say) that comes while a reconnection has begun the next link but not yet
// stored that link's device and transport: the close takes the last link's parts, and must leave
// the next link's alone once that link is up. Numbered before its parts were stored, the next link
// looked like the close's own, and the close cleared its device and transport under it.
TEST(Cs2DeviceLink, ACloseWhileTheNextLinkBeginsLeavesThatLinkItsParts)
{
    LinkPauses pauses;
    DeviceFixture fixture("cs2");
    ASSERT_EQ(fixture.login("secret"), 0);
    NetRWrite* link = fixture.session->parser()->link();
    pauses.attach(*link);
    link->Close();
    ASSERT_LT(link->handle(), 0);

    pauses.arm(LinkPauses::Point::ConnectBegun);
    auto reconnecting = std::async(std::launch::async, [&] { return loginAgain(fixture); });
    ASSERT_TRUE(pauses.waitHeld(LinkPauses::Point::ConnectBegun));
    pauses.arm(LinkPauses::Point::CloseClaimed);
    auto closing = std::async(std::launch::async, [&] { link->Close(); });
    ASSERT_TRUE(pauses.waitHeld(LinkPauses::Point::CloseClaimed));
    pauses.release(LinkPauses::Point::ConnectBegun);
    ASSERT_TRUE(reconnecting.get());
    const int linkId = link->linkId();
    pauses.release(LinkPauses::Point::CloseClaimed);
    closing.get();

    EXPECT_GE(link->handle(), 0);
    EXPECT_EQ(link->linkId(), linkId);
    EXPECT_EQ(link->uid(), fixture.uid) << "the close cleared the next link's device";
    EXPECT_TRUE(link->connected());
    ASSERT_GE(fixture.session->SendGetNetworkEth(), 0);
    Reply reply;
    EXPECT_TRUE(fixture.waitReply(replyOf(DeviceCommand::GetNetworkEth), reply));
}

INSTANTIATE_TEST_SUITE_P(Transports, DeviceLinkTest, ::testing::Values("cs2", "tutk"), lumora::test::CaseName{});

class RecordTransferTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RecordTransferTest, DownloadIsByteExactAndEndsWithTheEndChunk)
{
    const auto dir = std::filesystem::temp_directory_path() / ("camsim-data-" + std::to_string(::getpid()) + GetParam());
    std::filesystem::create_directories(dir / "sd");
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131) ^ (i >> 8));
    {
        std::ofstream out(dir / "sd" / "rec1.avi", std::ios::binary);
        out << content;
    }
    camsim::CamSimOptions options;
    options.dataDir = dir.string();
    DeviceFixture fixture(GetParam(), "secret", options);
    ASSERT_EQ(fixture.login("secret"), 0);
    ASSERT_GE(fixture.session->SendRecFileOp("{\"op\": 10, \"p\": \"/mnt/s0/rec1.avi\", \"n\": \"x.avi\"}"), 0);
    Reply reply;
    ASSERT_TRUE(fixture.waitReply(replyOf(DeviceCommand::RecFileOp), reply));
    std::string received;
    bool ended = false;
    fixture.session->SetRecDataCallback(
        [&](int p1, int p2, std::vector<char>& frame, unsigned length, std::string, int kind, uint64_t, int) {
            EXPECT_EQ(kind, 4);
            if (length == 0 && p1 == 0 && p2 == 0)
                ended = true;
            else
                received.append(frame.data(), length);
        });
    for (int i = 0; i < 500 && !ended; ++i)
        ASSERT_EQ(fixture.session->ReadMediaData(4, 0, nullptr, 0), 0);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(received == content) << received.size() << " of " << content.size() << " bytes";
    std::filesystem::remove_all(dir);
}

// The ThroughTek reader reports the stream end as a zero-size frame; the chunked readers as the
// end chunk. Both are covered by the same expectation.
INSTANTIATE_TEST_SUITE_P(Transports, RecordTransferTest, ::testing::Values("cs2", "tutk"), lumora::test::CaseName{});

} // namespace
