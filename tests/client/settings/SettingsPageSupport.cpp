#include "SettingsPageSupport.h"

#include "DeviceCommands.h"

#include "LangText.h"
#include "libLumora.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>

namespace settingstest {

namespace {

std::vector<std::unique_ptr<Camera>>& cameras()
{
    static std::vector<std::unique_ptr<Camera>> list;
    return list;
}

// A camera just started may not be found at the first connect (-1): the login is tried again,
// up to three times, as the application does.
bool login(Camera& camera)
{
    int status = -1;
    for (int attempt = 0; attempt < 3 && status == -1; ++attempt) {
        auto result = std::make_shared<std::atomic<int>>(1);
        LoginDev(camera.uid(), "pw", [result](int, int s, std::string, std::string, char*, int) { result->store(s); });
        if (!frametest::qtWaitUntil([&] { return result->load() != 1; }, 60000))
            return false;
        status = result->load();
    }
    return status == 0;
}

int waitSignal(QSignalSpy& spy, int timeoutMs)
{
    if (spy.isEmpty() && !frametest::qtWaitUntil([&] { return !spy.isEmpty(); }, timeoutMs))
        return kNoAnswer;
    return spy.takeFirst().at(0).toInt();
}

} // namespace

frametest::DataFolder& SettingsCameras::data()
{
    static frametest::DataFolder folder(QStringLiteral("EN_LAN"), true);
    return folder;
}

namespace {

// Past the longest time-out of an ordinary request (24 s).
constexpr uint32_t kPastEveryTimeoutMs = 25000;
// Past the time the SDK still expects a timed-out request's reply (6 s after the time-out).
constexpr uint32_t kPastLateRepliesMs = 7000;

// The cameras and the SDK are shared by every test of the program; what one test leaves must not
// reach the next. A camera whose link a test dropped is logged in again. A request a test left
// unanswered (a muted camera) still owes its reply once it has timed out: within the late window
// the SDK drops the camera's next answer of that code as that reply, and the next test's request
// then fails. So every waiting request is timed out now and the replies owed are given up.
bool forgetEarlierTests(std::vector<std::unique_ptr<Camera>>& list)
{
    for (auto& camera : list)
        if (LoginState(camera->uid()) != 1 && !login(*camera))
            return false;
    // A probe the camera does not answer, sent after every waiting request: once its time-out has
    // come, the SDK has timed them all out (one sweep takes every overdue request).
    Camera& first = *list.front();
    if (!first.mute({devicecommands::commandOf(DeviceCommand::GetParam)}))
        return false;
    auto probe = std::make_shared<std::atomic<bool>>(false);
    if (GetParam(first.uid(), [probe](int, int, std::string, std::string, char*, int) { probe->store(true); }) < 0) {
        first.mute({});
        return false;
    }
    frametest::advanceSdkClock(kPastEveryTimeoutMs);
    const bool swept = frametest::qtWaitUntil([&] { return probe->load(); });
    frametest::advanceSdkClock(kPastLateRepliesMs);
    return first.mute({}) && swept;
}

} // namespace

bool SettingsCameras::start(int count, const char* prefix)
{
    data();
    auto& list = cameras();
    if (!list.empty() && !forgetEarlierTests(list))
        return false;
    while (static_cast<int>(list.size()) < count) {
        auto camera = std::make_unique<Camera>(frametest::uniqueUid(prefix), "pw");
        if (!camera->start() || !login(*camera))
            return false;
        list.push_back(std::move(camera));
    }
    return true;
}

Camera& SettingsCameras::camera(int index)
{
    return *cameras().at(static_cast<size_t>(index));
}

QString SettingsCameras::uid(int index)
{
    return QString::fromStdString(camera(index).uid());
}

Messages::Messages()
{
    m_previous = DevicePage::setMessageSink([this](DevicePage*, const QString& text) { m_texts.push_back(text); });
}

Messages::~Messages()
{
    DevicePage::setMessageSink(m_previous);
}

QString Messages::waitText(int timeoutMs)
{
    frametest::qtWaitUntil([&] { return !m_texts.isEmpty(); }, timeoutMs);
    return m_texts.isEmpty() ? QString() : m_texts.back();
}

int loadPage(DevicePage& page, Camera& camera, int timeoutMs)
{
    return loadPage(page, QString::fromStdString(camera.uid()), timeoutMs);
}

int loadPage(DevicePage& page, const QString& uid, int timeoutMs)
{
    QSignalSpy spy(&page, &DevicePage::loaded);
    page.load(uid);
    return waitSignal(spy, timeoutMs);
}

namespace {

// Clicks the page's button ctl_<buttonId>; false (and a test failure) when there is none.
bool clickButton(DevicePage& page, int buttonId)
{
    auto* button = page.findChild<QAbstractButton*>(QStringLiteral("ctl_%1").arg(buttonId));
    if (button == nullptr) {
        ADD_FAILURE() << "no button ctl_" << buttonId;
        return false;
    }
    button->click();
    return true;
}

} // namespace

int savePage(DevicePage& page, int buttonId, int timeoutMs)
{
    QSignalSpy spy(&page, &DevicePage::saved);
    if (!clickButton(page, buttonId))
        return kNoAnswer;
    return waitSignal(spy, timeoutMs);
}

int waitSaved(DevicePage& page, int timeoutMs)
{
    QSignalSpy spy(&page, &DevicePage::saved);
    return waitSignal(spy, timeoutMs);
}

void expectRefused(DevicePage& page, Camera& camera, int setCommand, const std::vector<BadValue>& rows, Messages& messages)
{
    const size_t before = sentCount(camera, setCommand);
    for (const BadValue& row : rows) {
        SCOPED_TRACE(row.edit);
        SCOPED_TRACE(row.typed);
        ASSERT_EQ(loadPage(page, camera), 0);
        messages.clear();
        auto* edit = page.findChild<QLineEdit*>(QStringLiteral("ctl_%1").arg(row.edit));
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromUtf8(row.typed));
        ASSERT_TRUE(clickButton(page, 1));
        EXPECT_EQ(messages.texts(), QStringList{row.message});
    }
    settle(camera);
    EXPECT_EQ(sentCount(camera, setCommand), before) << "a refused value went to the camera";
}

QString refusal(const char* kind, const QString& label)
{
    return LangText("Common", kind).arg(label);
}

QString rangeRefusal(const QString& label, int low, int high)
{
    return refusal("BadNumber", label).arg(low).arg(high);
}

size_t sentCount(Camera& camera, int command)
{
    return camera.requestBodies(command).size();
}

Json::Value lastSent(Camera& camera, int command, const char* document)
{
    const std::vector<std::string> bodies = camera.requestBodies(command);
    if (bodies.empty())
        return Json::Value();
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string& text = bodies.back();
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
        return Json::Value();
    return *document ? root[document] : root;
}

void settle(Camera& camera)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    GetParam(camera.uid(), [done](int, int, std::string, std::string, char*, int) { done->store(true); });
    frametest::qtWaitUntil([&] { return done->load(); });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void expireRequests()
{
    // Past the longest ordinary time-out (24 s); the SDK sweeps on its next poll.
    frametest::advanceSdkClock(25000);
}

int saveTimedOut(DevicePage& page, Camera& camera, int setCommand, int buttonId)
{
    camera.mute({setCommand});
    const size_t before = sentCount(camera, setCommand);
    QSignalSpy spy(&page, &DevicePage::saved);
    if (!clickButton(page, buttonId)) {
        camera.mute({});
        return kNoAnswer;
    }
    const bool arrived = frametest::qtWaitUntil([&] { return sentCount(camera, setCommand) > before; });
    if (arrived)
        expireRequests();
    const int result = arrived ? waitSignal(spy, 20000) : kNoAnswer;
    camera.mute({});
    return result;
}

Json::Value json(const char* text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string t(text);
    if (!reader->parse(t.data(), t.data() + t.size(), &value, &errors))
        ADD_FAILURE() << "not JSON: " << text;
    return value;
}

} // namespace settingstest
