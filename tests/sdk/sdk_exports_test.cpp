// libLumora as an application uses it: linked against libLumora.so through its public header
// alone, against camsim and tovel-rendezvous processes on loopback.
#include "DeploymentSettings.h"
#include "FileText.h"
#include "QuickSdkTimings.h"
#include "ScratchFolder.h"
#include "libLumora.h"

#include "CameraProcess.h"
#include "SdkTestSupport.h"
#include "SearchPort.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <cctype>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <vector>

namespace {

using sdktest::CameraProcess;
using sdktest::MessageRecorder;
using sdktest::RendezvousProcess;
using sdktest::ResultRecorder;
using sdktest::waitUntil;

// The password the simulated cameras are started with and the right login uses; the login test
// also checks that this text never appears in the library's log file.
constexpr const char* kPassword = "export-secret";
// A UID that no camera registers, so every per-device export called with it finds no session for
// it.
constexpr const char* kUnknownUid = "NOSUCHDEVICE0001";

// The built shared library's path: the export test lists its dynamic symbols with nm and reopens
// it with dlopen, and RTLD_NOLOAD only hands back a handle because this test binary has already
// loaded it.
std::string libraryPath()
{
    return std::string(LUMORA_BINARY_DIR) + "/sdk/libLumora.so";
}

// The number of functions the header's first line states ("... N functions ..."), 0 when it
// states none: the declarations read below must be exactly that many.
size_t headerStatedCount()
{
    // Only the header's first line is read; if the file does not open, line stays empty, find
    // fails and 0 is returned, which no non-empty name set can match.
    std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/sdk/include/libLumora.h");
    std::string line;
    std::getline(in, line);
    // Finds " functions" on the first line and walks back over the digits before it: for a line
    // "... 115 functions ...", word is the index of that space, begin moves back three places, and
    // substr gives "115", so 115 is returned.
    const size_t word = line.find(" functions");
    if (word == std::string::npos)
        return 0;
    size_t begin = word;
    // The cast to unsigned char keeps isdigit defined for bytes above 127.
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1])))
        --begin;
    // begin == word means no digit sits right before " functions", which also yields 0.
    return begin == word ? 0 : std::stoul(line.substr(begin, word - begin));
}

// Collects the function name of each header line that starts with "LUMORA_API ": the identifier
// right before the line's first '(', so "LUMORA_API int GetPTZ(...)" gives "GetPTZ"; being a set,
// a name declared twice counts once.
std::set<std::string> headerNames()
{
    std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/sdk/include/libLumora.h");
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 only tries a match at the start of the line, so this is a
        // starts-with test.
        if (line.rfind("LUMORA_API ", 0) != 0)
            continue;
        const size_t paren = line.find('(');
        size_t begin = paren;
        while (begin > 0 && (std::isalnum(static_cast<unsigned char>(line[begin - 1])) || line[begin - 1] == '_'))
            --begin;
        names.insert(line.substr(begin, paren - begin));
    }
    return names;
}

// True when `line` has the log layout "yy-mm-dd hh:mm:ss,mmm[.uuu] [thread] LEVEL : message".
bool logLineMatches(const std::string& line, const std::string& level, const std::string& message)
{
    // Each 'd' in the shape accepts any digit and every other character must match exactly; the
    // shape stops after the first millisecond digit, so "00-00-00 00:00:00,123.456 [7] INFO : x"
    // passes here with "23.456" still left for the loop below.
    const std::string shape = "dd-dd-dd dd:dd:dd,d";
    if (line.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
            return false;
    size_t i = shape.size();
    // Skips the rest of the fraction, digits and the optional '.' part alike; only the character
    // class is checked, not how many there are.
    while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.'))
        ++i;
    // Right after the time must come " [", which opens the thread field; past the end of the line
    // compare sees an empty string and the match fails.
    if (line.compare(i, 2, " [") != 0)
        return false;
    const size_t close = line.find("] ", i);
    // close == i + 2 is an empty "[]": the thread field must hold at least one character.
    if (close == std::string::npos || close == i + 2)
        return false;
    // Everything after the thread must equal "LEVEL : message" exactly, so trailing text or
    // another level makes the line not count.
    return line.substr(close + 2) == level + " : " + message;
}

// ---- The exported names

TEST(SdkExports, TheLibraryShowsExactlyTheHundredAndFifteenNames)
{
    // The header's own count guards the parser: a declaration it missed or a name declared twice
    // makes the set's size differ from the number the first line states.
    const std::set<std::string> declared = headerNames();
    ASSERT_EQ(declared.size(), headerStatedCount());

    std::set<std::string> dynamic;
    // --defined-only drops the symbols the library only imports; each output line is "address type
    // name", and a line that does not split into three fields is skipped.
    FILE* nm = ::popen(("nm -D --defined-only " + libraryPath()).c_str(), "r");
    ASSERT_NE(nm, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name)
            dynamic.insert(name);
    }
    // pclose returns nm's exit status, so a failed or missing nm fails here instead of leaving an
    // empty set to compare.
    ASSERT_EQ(::pclose(nm), 0);
    // Set equality fails on extra exported symbols as well as missing ones, so nothing outside the
    // header may be visible in the dynamic table.
    EXPECT_EQ(dynamic, declared);

    // RTLD_NOLOAD takes a reference to the copy already loaded instead of loading a second one;
    // the dlsym loop then checks that each declared name resolves in it.
    void* library = ::dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    for (const auto& name : declared)
        EXPECT_NE(::dlsym(library, name.c_str()), nullptr) << name;
    ::dlclose(library);
}

// ---- Every export without a device

struct NoDeviceCase {
    const char* name;
    int expected;
    std::function<int(DeviceResultCallback)> call;
};

// gtest finds this overload by argument-dependent lookup and prints only the case's name, as the
// std::function member has no printable form.
void PrintTo(const NoDeviceCase& c, std::ostream* os)
{
    *os << c.name;
}

// #f turns the export's name into the case's name; UID_CB covers exports taking just a UID and a
// callback, UID_TEXT_CB those that also take a request text, here "{}".
#define UID_CB(f) NoDeviceCase{#f, -11, [](DeviceResultCallback cb) { return f(kUnknownUid, std::move(cb)); }}
#define UID_TEXT_CB(f) NoDeviceCase{#f, -11, [](DeviceResultCallback cb) { return f(kUnknownUid, "{}", std::move(cb)); }}
// For exports that return nothing: the lambda runs body and returns 0, so expected 0 only checks
// that the call returns and that no callback fires; body may use cb, the lambda's parameter.
#define VOID_CALL(name, body) NoDeviceCase{name, 0, [](DeviceResultCallback cb) { body; return 0; }}

// Exports without a callback parameter ignore cb, and the test still checks that the recorder saw
// no call; -11 is expected from the per-device requests on the unknown UID, 0 from the state
// queries, and -1 from the USB and face-comparison calls.
const NoDeviceCase kNoDeviceCases[] = {
    UID_CB(StartDevDebug), UID_CB(GetNetworkEth), UID_CB(GetWirelessEth), UID_CB(SearchWireless), UID_CB(GetTimezone),
    UID_CB(GetMobileNet), UID_CB(GetFTPSetting), UID_CB(GetAlarmSetting), UID_CB(GetPTZ), UID_CB(GetPresetPTZ),
    UID_CB(GetInOutDoor), UID_CB(GetExposureType), UID_CB(GetAutoExposure), UID_CB(GetPicColor),
    UID_CB(GetWhiteBalance), UID_CB(GetWDR), UID_CB(GetDecNoise), UID_CB(SetDefault), UID_CB(GetParam), UID_CB(Reboot),
    UID_CB(SetSDFormat), UID_CB(GetUpdateInfo), UID_CB(GetDevRecPath), UID_CB(GetDevAlarmRecPath),
    UID_CB(GetVideoEncSetting), UID_CB(TestSDSata), UID_CB(GetP2PServer), UID_CB(BeginTalk), UID_CB(EndTalk),
    UID_TEXT_CB(SetNetworkEth), UID_TEXT_CB(SetWirelessEth), UID_TEXT_CB(GetRecSetting), UID_TEXT_CB(SetRecSetting),
    UID_TEXT_CB(SetTimezone), UID_TEXT_CB(SetMobileNet), UID_TEXT_CB(SetFTPSetting), UID_TEXT_CB(SetAlarmSetting),
    UID_TEXT_CB(GetOSDSetting), UID_TEXT_CB(SetOSDSetting), UID_TEXT_CB(GoPTZ), UID_TEXT_CB(SetPresetPTZ),
    UID_TEXT_CB(GoPresetPTZ), UID_TEXT_CB(GetColorSetting), UID_TEXT_CB(SetColorSetting), UID_TEXT_CB(SetMirrorFlip),
    UID_TEXT_CB(SetAntiFilicker), UID_TEXT_CB(SetIRCut), UID_TEXT_CB(SetInOutDoor), UID_TEXT_CB(SetAutoExposure),
    UID_TEXT_CB(SetExposureType), UID_TEXT_CB(SetPicColor), UID_TEXT_CB(SetWhiteBalance), UID_TEXT_CB(SetWDR),
    UID_TEXT_CB(SetDecNoise), UID_TEXT_CB(ResetPassword), UID_TEXT_CB(SetAutoUpdate), UID_TEXT_CB(SendUpdate),
    UID_TEXT_CB(DevUpdata), UID_TEXT_CB(GetDevSnapshot), UID_TEXT_CB(GetDevRecList), UID_TEXT_CB(GetDevRecPage),
    UID_TEXT_CB(EndRemoteRecord), UID_TEXT_CB(DownloadRecFile), UID_TEXT_CB(StopDownloadFile),
    UID_TEXT_CB(SetVideoEncSetting), UID_TEXT_CB(SetP2PServer), UID_TEXT_CB(DeleteRecFile),
    NoDeviceCase{"SetUserData", -11,
                 [](DeviceResultCallback cb) {
                     // static keeps the buffer alive for however long the library holds the
                     // address; 3 is the length of "abc" without its terminator.
                     static const char bytes[] = "abc";
                     return SetUserData(kUnknownUid, reinterpret_cast<intptr_t>(bytes), 3, std::move(cb));
                 }},
    NoDeviceCase{"BeginVideo", -11, [](DeviceResultCallback cb) { return BeginVideo(0, kUnknownUid, 1, 0, std::move(cb)); }},
    NoDeviceCase{"EndVideo", -11, [](DeviceResultCallback cb) { return EndVideo(kUnknownUid, 1, 0, std::move(cb)); }},
    NoDeviceCase{"BeginAudio", -11, [](DeviceResultCallback cb) { return BeginAudio(kUnknownUid, 1, 0, std::move(cb)); }},
    NoDeviceCase{"EndAudio", -11, [](DeviceResultCallback cb) { return EndAudio(kUnknownUid, 1, 0, std::move(cb)); }},
    NoDeviceCase{"BeginFace", -11, [](DeviceResultCallback cb) { return BeginFace(kUnknownUid, 0, 0, std::move(cb)); }},
    NoDeviceCase{"EndFace", -11, [](DeviceResultCallback cb) { return EndFace(kUnknownUid, 0, 0, std::move(cb)); }},
    NoDeviceCase{"PlayRemoteRec", -11,
                 [](DeviceResultCallback cb) { return PlayRemoteRec(0, kUnknownUid, "{}", std::move(cb)); }},
    NoDeviceCase{"RePlayVideo", -11, [](DeviceResultCallback) { return RePlayVideo(kUnknownUid); }},
    NoDeviceCase{"StartRecordFile", -11, [](DeviceResultCallback) { return StartRecordFile(kUnknownUid, 0, "/tmp/x.avi"); }},
    NoDeviceCase{"StopRecordFile", -11, [](DeviceResultCallback) { return StopRecordFile(kUnknownUid, 0); }},
    NoDeviceCase{"LogoutDev", 0, [](DeviceResultCallback) { return LogoutDev(kUnknownUid); }},
    NoDeviceCase{"LoginState", 0, [](DeviceResultCallback) { return LoginState(kUnknownUid); }},
    NoDeviceCase{"GetPlayStateMask", 0, [](DeviceResultCallback) { return GetPlayStateMask(kUnknownUid); }},
    NoDeviceCase{"GetPlayPts", 0, [](DeviceResultCallback) { return static_cast<int>(GetPlayPts(kUnknownUid)); }},
    NoDeviceCase{"GetDloadSize", 0, [](DeviceResultCallback) { return static_cast<int>(GetDloadSize(kUnknownUid)); }},
    NoDeviceCase{"GetAVIFileFrames", 0, [](DeviceResultCallback) { return GetAVIFileFrames(); }},
    NoDeviceCase{"GetLocalPlayPos", 0, [](DeviceResultCallback) { return GetLocalPlayPos(); }},
    NoDeviceCase{"SetMSGCallBack", 0, [](DeviceResultCallback) { return SetMSGCallBack(nullptr); }},
    NoDeviceCase{"OpenUSBVideo", -1, [](DeviceResultCallback) { return OpenUSBVideo(); }},
    NoDeviceCase{"CloseUSBVideo", -1, [](DeviceResultCallback) { return CloseUSBVideo(); }},
    NoDeviceCase{"CompareFace", -1, [](DeviceResultCallback) { return CompareFace("a.jpg", "b.jpg"); }},
    NoDeviceCase{"CompareToFile", -1, [](DeviceResultCallback) { return CompareToFile("a.jpg"); }},
    NoDeviceCase{"StartCompareFace", -1, [](DeviceResultCallback) { return StartCompareFace("a.jpg"); }},
    VOID_CALL("SetVideoDataCallBack", SetVideoDataCallBack(kUnknownUid, nullptr)),
    VOID_CALL("SetbeUseHardware", SetbeUseHardware(kUnknownUid, true)),
    VOID_CALL("ScaleImage", ScaleImage(2.0f, 1, 1, kUnknownUid, 1, 0)),
    VOID_CALL("ResetImage", ResetImage(kUnknownUid, 0)),
    VOID_CALL("RoateImage", RoateImage(kUnknownUid, 90)),
    VOID_CALL("DrawPicture", DrawPicture("", RECT{0, 0, 10, 10}, 0, kUnknownUid)),
    VOID_CALL("SnapStreamPic", SnapStreamPic(kUnknownUid, "/tmp", std::move(cb))),
    VOID_CALL("PauseRemoteRec", PauseRemoteRec(kUnknownUid, "{}", std::move(cb))),
    VOID_CALL("SeekRemoteRec", SeekRemoteRec(kUnknownUid, "{}", std::move(cb))),
    VOID_CALL("EndLocalAVIFile", EndLocalAVIFile()),
    VOID_CALL("SetAVIFileFrame", SetAVIFileFrame(5)),
    VOID_CALL("LocalPlayOrStop", LocalPlayOrStop(1)),
    VOID_CALL("SetDownloadPath", SetDownloadPath("C:\\x\\Download")),
    VOID_CALL("SetSnapPath", SetSnapPath("C:\\x\\Snap")),
    VOID_CALL("SetFacePath", SetFacePath("C:\\x\\Face")),
    VOID_CALL("SetRecPath", SetRecPath("C:\\x\\Record")),
    VOID_CALL("SetComparePath", SetComparePath("C:\\x\\Compare")),
    VOID_CALL("SetAlarmPath", SetAlarmPath("C:\\x\\Alarm")),
    VOID_CALL("CancelSearch", CancelSearch()),
};

// Runs once for each entry of kNoDeviceCases, named after the entry.
class SdkNoDevice : public ::testing::TestWithParam<NoDeviceCase> {};

TEST_P(SdkNoDevice, AnswersAtOnceAndNeverCallsBack)
{
    ResultRecorder results;
    // The callback tagged 1 is handed to the export; total then counts the calls made to any
    // callback the recorder produced.
    EXPECT_EQ(GetParam().call(results.callback(1)), GetParam().expected);
    EXPECT_EQ(results.total(), 0u);
}

// Test names must be unique valid identifiers, which each case's export name is.
INSTANTIATE_TEST_SUITE_P(Exports, SdkNoDevice, ::testing::ValuesIn(kNoDeviceCases),
                         [](const ::testing::TestParamInfo<NoDeviceCase>& param) { return std::string(param.param.name); });

TEST(SdkExports, LocalPlayerCallsWithoutAPlayerAreHarmless)
{
    // Opening a missing file fails with a negative value, and with no player opened the frame
    // count and position queries still answer 0.
    EXPECT_LT(PlayLocalAVIFile("/nonexistent/file.avi", nullptr), 0);
    EXPECT_EQ(GetAVIFileFrames(), 0);
    EXPECT_EQ(GetLocalPlayPos(), 0);
}

// ---- Against cameras

// One request of the device-settings family: the reply code the camera answers with and how
// many replies it sends (two for a firmware upgrade: progress 50 and 100).
struct RequestCase {
    const char* name;
    int reply;
    size_t replies;
    std::function<int(const std::string&, DeviceResultCallback)> call;
};

// REQ rows expect exactly one reply; REQ_TEXT adds the request text passed between the UID and the
// callback.
#define REQ(f, code) RequestCase{#f, code, 1, [](const std::string& u, DeviceResultCallback cb) { return f(u, std::move(cb)); }}
#define REQ_TEXT(f, code, text)                                                                                    \
    RequestCase{#f, code, 1, [](const std::string& u, DeviceResultCallback cb) { return f(u, text, std::move(cb)); }}

const std::vector<RequestCase>& requestTable()
{
    // Built once on first use; rows are read by index, so row i's replies are counted under tag
    // 100 + i, and reply codes that repeat across rows (1073, 1421) do not mix.
    static const std::vector<RequestCase> table = {
        REQ(StartDevDebug, 1512), REQ(GetNetworkEth, 1043), REQ_TEXT(SetNetworkEth, 1041, R"({"DHCP":0})"),
        REQ(GetWirelessEth, 1051), REQ_TEXT(SetWirelessEth, 1049, R"({"Enable":1})"), REQ(SearchWireless, 1053),
        REQ(GetMobileNet, 1047), REQ_TEXT(SetMobileNet, 1045, R"({"enable":1})"), REQ(GetTimezone, 1403),
        REQ_TEXT(SetTimezone, 1405, R"({"TimeZone":8,"NtpEnable":0})"),
        REQ_TEXT(GetRecSetting, 1073, R"({"Path":"/mnt/sdcard0/media/sensor0","Vich":0})"),
        REQ_TEXT(SetRecSetting, 1071, R"({"RecTime":10})"), REQ(SetSDFormat, 1508), REQ(TestSDSata, 1528),
        REQ(GetAlarmSetting, 1069), REQ_TEXT(SetAlarmSetting, 1067, R"({"Enable":1})"), REQ(GetFTPSetting, 1485),
        REQ_TEXT(SetFTPSetting, 1483, R"({"Server":"127.0.0.1"})"), REQ_TEXT(GetOSDSetting, 1506, R"({"Vich":0})"),
        REQ_TEXT(SetOSDSetting, 1504, R"({"Name":"cam"})"), REQ_TEXT(GetColorSetting, 1497, R"({"Vich":0})"),
        REQ_TEXT(SetColorSetting, 1495, R"({"Brightness":128})"), REQ(GetPicColor, 1431),
        REQ_TEXT(SetPicColor, 1433, R"({"Mode":1})"), REQ(GetInOutDoor, 1435), REQ_TEXT(SetInOutDoor, 1437, R"({"Env":0})"),
        REQ(GetExposureType, 1419), REQ_TEXT(SetExposureType, 1421, R"({"Type":0})"),
        REQ_TEXT(SetAutoExposure, 1421, R"({"Type":1})"), REQ(GetAutoExposure, 1423), REQ(GetDecNoise, 1439),
        REQ_TEXT(SetDecNoise, 1441, R"({"Val3D":3})"), REQ(GetWDR, 1443), REQ_TEXT(SetWDR, 1445, R"({"Enable":1})"),
        REQ(GetWhiteBalance, 1447), REQ_TEXT(SetWhiteBalance, 1449, R"({"Mode":0})"),
        REQ_TEXT(SetMirrorFlip, 1417, R"({"Mirror":1})"), REQ_TEXT(SetAntiFilicker, 1465, R"({"Freq":50})"),
        REQ_TEXT(SetIRCut, 1499, R"({"Mode":0})"), REQ(GetVideoEncSetting, 1057),
        REQ_TEXT(SetVideoEncSetting, 1055, R"({"VideoEncode":[]})"), REQ(GetPTZ, 1409),
        REQ_TEXT(GoPTZ, 1065, R"({"Cmd":1})"), REQ(GetPresetPTZ, 1477), REQ_TEXT(SetPresetPTZ, 1479, R"({"BitID":1})"),
        REQ_TEXT(GoPresetPTZ, 1481, R"({"BitID":1})"), REQ(GetP2PServer, 1532), REQ_TEXT(SetP2PServer, 1530, "LOOPBACK"),
        REQ(GetParam, 1095), REQ(Reboot, 1105), REQ(SetDefault, 1103), REQ(GetUpdateInfo, 1099),
        REQ_TEXT(SetAutoUpdate, 1101, R"({"AutoUpgrade":true})"), REQ(GetDevRecPath, 1073), REQ(GetDevAlarmRecPath, 1073),
        REQ_TEXT(GetDevRecList, 1075, R"({"t":0})"), REQ_TEXT(GetDevRecPage, 1077, R"({"p":0})"),
        RequestCase{"SendUpdate", 1081, 2,
                    [](const std::string& u, DeviceResultCallback cb) { return SendUpdate(u, R"({"Url":"x"})", std::move(cb)); }},
        RequestCase{"DevUpdata", 1081, 2,
                    [](const std::string& u, DeviceResultCallback cb) { return DevUpdata(u, R"({"Url":"x"})", std::move(cb)); }},
        REQ_TEXT(ResetPassword, 1023, kPassword),
    };
    return table;
}

// Request texts that do not parse: refused at once with the builder's answer.
struct BadTextCase {
    const char* name;
    int expected;
    std::function<int(const std::string&, const std::string&, DeviceResultCallback)> call;
};

#define BAD(f, expected) BadTextCase{#f, expected, [](const std::string& u, const std::string& t, DeviceResultCallback cb) { return f(u, t, std::move(cb)); }}

const std::vector<BadTextCase>& badTextTable()
{
    static const std::vector<BadTextCase> table = {
        BAD(SetNetworkEth, -1),    BAD(SetWirelessEth, -1), BAD(SetMobileNet, -1),     BAD(SetTimezone, -1),
        BAD(GetRecSetting, -1),    BAD(SetRecSetting, -1),  BAD(SetAlarmSetting, -1),  BAD(GetOSDSetting, -1),
        BAD(SetOSDSetting, -1),    BAD(GetColorSetting, -11), BAD(SetColorSetting, -11), BAD(SetPicColor, -11),
        BAD(SetInOutDoor, -11),    BAD(SetExposureType, -11), BAD(SetAutoExposure, -11), BAD(SetDecNoise, -11),
        BAD(SetWDR, -11),          BAD(SetWhiteBalance, -11), BAD(SetMirrorFlip, -11),  BAD(SetAntiFilicker, -11),
        BAD(SetIRCut, -11),        BAD(SetVideoEncSetting, -1), BAD(GoPTZ, -11),        BAD(SetPresetPTZ, -11),
        BAD(GoPresetPTZ, -11),     BAD(SetAutoUpdate, -11), BAD(SendUpdate, -11),      BAD(DevUpdata, -1),
        BAD(GetDevRecList, -1),    BAD(GetDevRecPage, -1),
    };
    return table;
}

// The parameter names a transport; it goes both to the simulated camera and into the UID built for
// it.
class SdkCamera : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        // The login test reads the library's DllSysState.log from this folder.
        m_dir.open("lumora-sdkexp");
        // The library's instance, made by the first export call below, polls for replies every
        // 10 ms instead of 100, so that the request table does not wait seconds for its polls.
        deployment::setSdkTimings(lumora::test::quickSdkTimings());
        // The rendezvous server must be up first: the camera is given its server string.
        ASSERT_TRUE(m_rendezvous.start());
        uid = sdktest::uidFor(GetParam(), "EXP");
        m_camera = std::make_unique<CameraProcess>(
            CameraProcess::Settings{uid, kPassword, GetParam(), m_rendezvous.serverString(), 0});
        ASSERT_TRUE(m_camera->start());
        // Set up twice: the second call must not add a second log appender.
        InitLibLumora(m_rendezvous.serverString().c_str(), 0);
        InitLibLumora(m_rendezvous.serverString().c_str(), 0);
        // Set after initialisation, so that alarms and link messages land in the messages
        // recorder.
        SetMSGCallBack(messages.callback());
    }

    void TearDown() override
    {
        // The library calls the recorders below until this returns (it waits for a callback
        // running now): they go with the fixture.
        DeInitLibLumora();
        // The camera process is stopped only after DeInitLibLumora has returned.
        m_camera.reset();
        m_dir.close();
    }

    // loginWithRetries drives LoginDev with the callback tagged tag and returns the login's
    // result, 0 on success.
    int login(const std::string& password, int tag)
    {
        return sdktest::loginWithRetries(results, tag, [&](auto callback) { LoginDev(uid, password, callback); });
    }

    // The UID the camera registers with, set in SetUp for each transport.
    std::string uid;
    ResultRecorder results;
    MessageRecorder messages;
    lumora::test::ScratchFolder m_dir;
    std::unique_ptr<CameraProcess> m_camera;

private:
    // Only SetUp uses the rendezvous process; it stops when the fixture is destroyed.
    RendezvousProcess m_rendezvous;
};

TEST_P(SdkCamera, EveryRequestRoundTripsWithItsReplyCodeAndOneCallback)
{
    ASSERT_EQ(login(kPassword, 4003), 0);
    EXPECT_EQ(LoginState(uid), 1);
    const auto& table = requestTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const RequestCase& c = table[i];
        SCOPED_TRACE(c.name);
        // Tags from 100 upward give each row its own count and stay clear of tags 1 and 2 used
        // below and 4003 used by the login.
        const int tag = 100 + static_cast<int>(i);
        // A non-negative return means the request went out; the reply then comes only through the
        // callback.
        ASSERT_GE(c.call(uid, results.callback(tag)), 0);
        // Waits for as many calls as the row expects, two for the upgrade rows.
        ASSERT_TRUE(results.wait(tag, c.replies));
        for (const auto& call : results.calls(tag)) {
            EXPECT_EQ(call.code, c.reply);
            EXPECT_EQ(call.result, 0) << call.text;
            EXPECT_EQ(call.uid, uid);
            // None of these replies carries a data buffer.
            EXPECT_TRUE(call.nullData);
        }
    }
    // User data: the bytes at the address go out raw on the media channel and the device's 1510
    // answer comes back. ThroughTek links carry no raw user data: the send answers -1.
    const std::string bytes("\x10\x00\x20user", 7);
    const int sent = SetUserData(uid, reinterpret_cast<intptr_t>(bytes.data()), static_cast<int>(bytes.size()),
                                 results.callback(1));
    if (GetParam() == "tutk") {
        EXPECT_EQ(sent, -1);
    } else {
        ASSERT_GE(sent, 0);
        ASSERT_TRUE(results.wait(1));
        EXPECT_EQ(results.calls(1)[0].code, 1510);
    }
    // Every request was answered exactly once (twice for the two upgrades).
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(results.count(100 + static_cast<int>(i)), table[i].replies) << table[i].name;

    // Texts that do not parse are refused at once.
    for (const BadTextCase& c : badTextTable())
        EXPECT_EQ(c.call(uid, "{not json", results.callback(2)), c.expected) << c.name;
}

TEST_P(SdkCamera, LoginIsLoggedOnceWithoutThePasswordAndAlarmsReachTheMessageCallback)
{
    ASSERT_EQ(login(kPassword, 4003), 0);
    const std::string event = R"({"AlarmType":1})";
    // Tells the simulated camera to push an alarm carrying the event text.
    ASSERT_TRUE(m_camera->send("alarm " + event));
    ASSERT_TRUE(messages.wait(1502));
    const auto calls = messages.calls();
    EXPECT_EQ(calls.back().uid, uid);
    EXPECT_EQ(calls.back().text, event);
    // The message's value is the text's length in bytes: 15 for this event.
    EXPECT_EQ(calls.back().value, static_cast<int>(event.size()));
    EXPECT_TRUE(calls.back().terminated);

    const std::string log = lumora::test::readFile(m_dir / "DllSysState.log");
    std::istringstream lines(log);
    std::string line;
    int count = 0;
    // SetUp called InitLibLumora twice; exactly one matching line shows that only one appender
    // writes to the log, as a second one would write each line twice.
    while (std::getline(lines, line))
        if (logLineMatches(line, "INFO", "Dev " + uid + " connect success"))
            ++count;
    EXPECT_EQ(count, 1) << log;
    // The password must appear nowhere in the log, not only in the connect line.
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_P(SdkCamera, RefusedLoginAnswersMinusOneHundredAndMarksTheSlot)
{
    // The wrong password gives -100 from the login itself, not just a failure through a callback.
    EXPECT_EQ(login("not-the-password", 4003), -100);
    ASSERT_TRUE(messages.wait(1));
    // The link's own loss report may come before the refusal has been handled.
    EXPECT_TRUE(waitUntil([&] { return (GetPlayStateMask(uid) & 0x8000) != 0; }));
    // The refused device is not logged in, and requests to it answer -11 just as for an unknown
    // UID.
    EXPECT_EQ(LoginState(uid), 0);
    EXPECT_EQ(GetNetworkEth(uid, results.callback(5)), -11);
    // The right password logs in and clears the mark.
    ASSERT_EQ(login(kPassword, 4003), 0);
    // A later successful login must clear bit 0x8000 again.
    EXPECT_FALSE(GetPlayStateMask(uid) & 0x8000);
}

TEST_P(SdkCamera, NoCallbackAfterDeInit)
{
    ASSERT_EQ(login(kPassword, 4003), 0);
    std::atomic<bool> deinitDone{false};
    std::atomic<int> late{0};
    // Ten requests are in flight; each callback counts itself only when it runs after
    // DeInitLibLumora has returned.
    for (int i = 0; i < 10; ++i)
        ASSERT_GE(GetTimezone(uid, [&](int, int, std::string, std::string, char*, int) {
                      if (deinitDone)
                          ++late;
                  }),
                  0);
    // Shut down while the camera's answers are on their way: none of them may reach a callback.
    ASSERT_TRUE(m_camera->waitLines("request 1402", 10));
    DeInitLibLumora();
    // Set only after DeInitLibLumora returns: a callback that was already running during the call
    // is not counted as late.
    deinitDone = true;
    // An alarm after shutdown must not reach the message callback either.
    EXPECT_TRUE(m_camera->send("alarm {}"));
    EXPECT_EQ(late.load(), 0);
    // TearDown calls DeInitLibLumora a second time, so a repeated shutdown must also be harmless.
    EXPECT_EQ(messages.count(1502), 0u);
}

// Every SdkCamera test runs once for each of the three transports, named after it.
INSTANTIATE_TEST_SUITE_P(Transports, SdkCamera, ::testing::Values("tovel", "cs2", "tutk"),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

// ---- A session relayed by the rendezvous server

// The server relays channel 0 only: logins and settings go through, and every request whose data
// would come on a media, picture or record channel fails at once (kLumoraNoMediaPath, a result of
// its own, nothing called back, a log line saying why) instead of waiting for data that cannot
// come.
TEST(SdkServerRelay, CommandsGoThroughAndMediaRequestsFailAtOnce)
{
    lumora::test::ScratchFolder dir;
    dir.open("lumora-sdkrelay");
    deployment::setSdkTimings(lumora::test::quickSdkTimings());
    RendezvousProcess rendezvous;
    // --server-relay makes the rendezvous server carry the session itself, which the test then
    // expects the library to detect.
    ASSERT_TRUE(rendezvous.start({"--server-relay"}));
    const std::string uid = sdktest::uidFor("tovel", "RLY");
    CameraProcess camera(CameraProcess::Settings{uid, kPassword, "tovel", rendezvous.serverString(), 0});
    ASSERT_TRUE(camera.start());
    InitLibLumora(rendezvous.serverString().c_str(), 0);
    ResultRecorder results;
    ASSERT_EQ(sdktest::loginWithRetries(results, 1, [&](auto callback) { LoginDev(uid, kPassword, callback); }), 0);
    // A settings request proves channel 0 works before the media requests are tried.
    ASSERT_GE(GetTimezone(uid, results.callback(2)), 0);
    ASSERT_TRUE(results.wait(2));
    EXPECT_EQ(results.calls(2)[0].result, 0);

    struct MediaCase {
        const char* name;
        std::function<int(DeviceResultCallback)> call;
    };
    const std::string record = R"({"FileName":"20260101-000000.h264"})";
    const std::vector<MediaCase> cases = {
        {"BeginVideo", [&](DeviceResultCallback cb) { return BeginVideo(0, uid, 0, 0, std::move(cb)); }},
        {"BeginAudio", [&](DeviceResultCallback cb) { return BeginAudio(uid, 0, 0, std::move(cb)); }},
        {"BeginTalk", [&](DeviceResultCallback cb) { return BeginTalk(uid, std::move(cb)); }},
        {"BeginFace", [&](DeviceResultCallback cb) { return BeginFace(uid, 0, 0, std::move(cb)); }},
        {"GetDevSnapshot", [&](DeviceResultCallback cb) { return GetDevSnapshot(uid, "{}", std::move(cb)); }},
        {"PlayRemoteRec", [&](DeviceResultCallback cb) { return PlayRemoteRec(0, uid, record, std::move(cb)); }},
        {"DownloadRecFile", [&](DeviceResultCallback cb) { return DownloadRecFile(uid, record, std::move(cb)); }},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].call(results.callback(10 + static_cast<int>(i))), kLumoraNoMediaPath) << cases[i].name;
    // The refused requests must leave the low five bits of the play-state mask clear.
    EXPECT_EQ(GetPlayStateMask(uid) & 0x1F, 0);
    // The link is still up for commands after the refusals.
    ASSERT_GE(GetTimezone(uid, results.callback(3)), 0);
    ASSERT_TRUE(results.wait(3));
    EXPECT_EQ(results.calls(3)[0].result, 0);
    // Tags 10 to 16 belong to the refused requests; none of them may have been called.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(results.count(10 + static_cast<int>(i)), 0u) << cases[i].name;
    // The log must say why live video was refused.
    EXPECT_NE(lumora::test::readFile(dir / "DllSysState.log").find("live video refused: the session is relayed by the rendezvous server"),
              std::string::npos);
    // With no fixture, the test shuts the library down itself.
    DeInitLibLumora();
}

// ---- LAN search through the exports

TEST(SdkSearch, ACameraOnLoopbackAnswersTheSearch)
{
    // A folder per process id, so that test runs side by side do not share device files.
    const auto dir = std::filesystem::temp_directory_path() / ("lumora-sdksearch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    deployment::setP2PDirectory((dir / "devices").string());
    // The search port must be known for this process; 0 means none was found and the test stops.
    const int port = lumora::test::searchPortOfThisProcess();
    ASSERT_NE(port, 0);
    // The search target and the length of a search second are read when the library's instance
    // is made, by the first export call.
    deployment::setSearchTarget("127.0.0.1", static_cast<uint16_t>(port));
    deployment::SdkTimings timings;
    // Only the length of a search second is changed; the other timings keep the defaults of a
    // plain SdkTimings.
    timings.searchSecondMs = 100;
    deployment::setSdkTimings(timings);
    const std::string uid = sdktest::uidFor("cs2", "SRCH");
    // No server string: the camera is found only by answering the search on the given port.
    CameraProcess camera({uid, kPassword, "cs2", "", port});
    ASSERT_TRUE(camera.start());

    // The library keeps the last search's callback: a cancel while no search runs reports the end
    // to it, so what it touches outlives this test.
    struct Found {
        std::mutex mutex;
        std::vector<std::string> answers;
        std::atomic<int> ends{0};
    };
    // Captured by value in the callback, the shared_ptr keeps the state alive after the test
    // returns.
    auto found = std::make_shared<Found>();
    ASSERT_EQ(SearchDev(1, [found](int, int result, std::string, std::string, char* data, int) {
                  // A negative result or null data marks the end of the search; otherwise result
                  // is the length of the answer in data.
                  if (result < 0 || data == nullptr) {
                      ++found->ends;
                      return;
                  }
                  std::lock_guard<std::mutex> lock(found->mutex);
                  found->answers.emplace_back(data, static_cast<size_t>(result));
              }),
              0);
    // Exactly one end must arrive, within the 30000 given to waitUntil.
    ASSERT_TRUE(waitUntil([&] { return found->ends.load() == 1; }, 30000));
    std::lock_guard<std::mutex> lock(found->mutex);
    ASSERT_FALSE(found->answers.empty());
    // The first answer must name the camera's UID.
    EXPECT_NE(found->answers.front().find(uid), std::string::npos);
    camera.stop();
    std::filesystem::remove_all(dir);
}

// ---- Crash dump

// The crash tests share the one dump file beside the program: each holds this lock while its
// child crashes and its dump is read, so that two of them run by CTest side by side do not
// remove or overwrite each other's dump.
class DumpFileLock {
public:
    // The lock file sits beside the test binary, found through /proc/self/exe; flock with LOCK_EX
    // blocks until any other holder lets go, and if open fails the test runs without the lock.
    DumpFileLock()
        : m_fd(::open((std::filesystem::path(std::filesystem::read_symlink("/proc/self/exe")).parent_path() /
                       "libLumoraCarsh.lock")
                          .c_str(),
                      O_CREAT | O_RDWR | O_CLOEXEC, 0644))
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~DumpFileLock()
    {
        // The lock lasts until every descriptor to it is closed; the forked children share this
        // one, but each is reaped before the destructor runs.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice and end the lock early.
    DumpFileLock(const DumpFileLock&) = delete;
    DumpFileLock& operator=(const DumpFileLock&) = delete;

private:
    // -1 when the lock file could not be opened.
    int m_fd;
};

TEST(SdkCrashDump, ACrashingChildLeavesTheDumpAndStillDiesOfItsSignal)
{
    const DumpFileLock exclusive;
    const std::filesystem::path dump =
        std::filesystem::path(std::filesystem::read_symlink("/proc/self/exe")).parent_path() / "libLumoraCarsh.dmp";
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps SIGSEGV and SIGFPE for its own reports.
    const std::vector<int> signals = {SIGABRT};
#else
    // Each signal gets its own child and its own dump check.
    const std::vector<int> signals = {SIGSEGV, SIGABRT, SIGFPE};
#endif
    for (int sig : signals) {
        SCOPED_TRACE(sig);
        // Removed before each fork, so the exists check below can only see this child's dump.
        std::filesystem::remove(dump);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The library is set up in the child before the crash, because the dump is expected to
            // come from the library.
            InitLibLumora("", 0);
            ::raise(sig);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's own handler runs after ours and ends the process its way.
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
#else
        // After writing the dump, the child must still end by the same signal, not by an exit.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
#endif
        ASSERT_TRUE(std::filesystem::exists(dump));
        const std::string text = lumora::test::readFile(dump);
        // The dump must name the signal by number and hold a backtrace.
        EXPECT_NE(text.find("signal " + std::to_string(sig)), std::string::npos) << text;
        EXPECT_NE(text.find("backtrace"), std::string::npos);
    }
    std::filesystem::remove(dump);
}

#if !defined(__SANITIZE_ADDRESS__)
// Recurses until the stack runs out (the limit is far beyond any stack); the frame's array keeps
// the compiler from turning the recursion into a loop.
[[gnu::noinline]] int recurseDeep(long depth)
{
    volatile char frame[512];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    // 1 << 40 frames far exceed any stack, so this branch only gives the recursion an end.
    if (depth > (1L << 40))
        return frame[0];
    // Adding frame[0] after the call keeps it from being a tail call, so each level takes a new
    // frame.
    return recurseDeep(depth + 1) + frame[0];
}

TEST(SdkCrashDump, AStackOverflowStillLeavesTheDump)
{
    const DumpFileLock exclusive;
    const std::filesystem::path dump =
        std::filesystem::path(std::filesystem::read_symlink("/proc/self/exe")).parent_path() / "libLumoraCarsh.dmp";
    std::filesystem::remove(dump);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InitLibLumora("", 0);
        ::_exit(recurseDeep(0));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The dump must be written even when the crashing thread's stack is used up.
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    ASSERT_TRUE(std::filesystem::exists(dump));
    EXPECT_NE(lumora::test::readFile(dump).find("signal " + std::to_string(SIGSEGV)), std::string::npos);
    std::filesystem::remove(dump);
}
#endif

} // namespace
