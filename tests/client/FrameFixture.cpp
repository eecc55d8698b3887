/*
 * Provides the frame tests' fixture: a process-wide server string and registration counter, a
 * scratch data folder with language files and Lumora.ini, and Camera, which drives a camsim child
 * process over its standard streams. Camera::launch builds the command line from its fields and
 * from g_server, records how many registrations its uid already has, then waits for "camsim
 * ready"; waitRegistered then waits for that count to rise. Control commands go to the child as
 * single lines, and several end with sync(), which reads replies up to "show end" and keeps every
 * other line in m_lines for lines(). setServerString and setRegistrationCount take effect only for
 * cameras launched after them, since launch reads both at that moment.
 */
#include "FrameFixture.h"

#include "ClientPaths.h"
#include "CAppConfig.h"
#include "SearchPort.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QTest>
#include <QDir>
#include <QFile>
#include <atomic>
#include <fstream>
#include <unistd.h>

namespace frametest {

namespace {

// Passed as --server to every camera launched after it is set.
std::string g_server;
// Empty means registrations are not tracked; waitRegistered then succeeds at once.
RegistrationCount g_registrations;

// How long a camera may take to say it is ready and to register: only a guard against a broken
// run. A sanitized camera on a machine running many tests at once has been seen to need more
// than 30 s for the two.
constexpr int kStartLimitMs = 90000;

// For example, tool("camsim") gives LUMORA_BINARY_DIR/tools/camsim/camsim.
std::string tool(const char* name)
{
    return std::string(LUMORA_BINARY_DIR) + "/tools/" + name + "/" + name;
}

// The texts the tests compare, independent of the shipped language files.
const char* kFallbackLanguage = "[MainFrame]\nDevTreeName=Device list\nDevRecTree=Device recordings\n"
                                "FileTreeName=Local files\nPTZPannel=PTZ\nAlarmPannel=Alarms\nMoveAlarmType=Motion alarm\n"
                                "AlarmCount=%1 alarms\nNotPlayable=%1 cannot be played here\n"
                                "[ToolBar]\nAddDev=Add device\nVideo=Live\nDevPropety=Device settings\n"
                                "DevRecList=Device recordings\nLocalRecList=Local recordings\nLocalRecPlan=Recording plan\n"
                                "SavePathSet=Folders\nSwitchWnd=Split\nHelp=Help\nFullScreen=Full screen\n"
                                "[VideoMenu]\nSwitch=Switch stream\n"
                                "[AlarmPannel]\nUID=UID\nAlarmTime=Time\nAlarmType=Type\n"
                                "[DevSearch]\nDevSearch=Search\nManual=Manual\nAdd=Add\nAddTip=Check the devices to add\n"
                                "DevAlias=Alias\nDevLoginPW=Password\nDevIP=IP\nDevMac=MAC\nSofeware=Software\n"
                                "Hardware=Hardware\nManualPA=password\nManualUID=UID\nDefaultAlias=Camera\n"
                                "[DevPWSet]\nAlias=Camera\n"
                                "[VideoWnd]\nNoMediaPath=This camera's video cannot be carried over its current path\n"
                                "RecFolderSilent=Folder %1 silent; not recording\nRecDiskFull=Disk full; kept in %1\n"
                                "SnapFolderSilent=Folder %1 silent; no snapshot\nSnapFailed=Snapshot not written to %1\n"
                                "RecStopSilent=Folder %1 silent; the end may be lost\n"
                                "Offline=Offline; reconnecting\nWaitPictures=Online; waiting for pictures\n"
                                "PasswordRefused=Password refused; not reconnecting\n"
                                "StreamHeld=Folder %1 silent; no pictures\n"
                                "[DevTree]\nPAError=wrong password\nBeDel=Delete the device?\nBeAllDel=Delete all devices?\n"
                                "PARefused=Password refused; log in again\n"
                                "[DevListMenu]\nSearchDev=Search\nDevDel=Delete\nDevAllDel=Delete all\nDevReLogin=Log in again\n";

// The old file is removed first because QFile::copy does not overwrite an existing target. When
// there is no shipped file, or copying fails, the fallback texts are written instead.
void copyOrWrite(const QString& target, const QString& shipped, const char* fallback)
{
    QFile::remove(target);
    if (!shipped.isEmpty() && QFile::copy(shipped, target))
        return;
    std::ofstream(target.toStdString(), std::ios::binary) << fallback;
}

} // namespace

const std::string& serverString()
{
    return g_server;
}

void setServerString(const std::string& server)
{
    g_server = server;
}

void setRegistrationCount(RegistrationCount count)
{
    g_registrations = std::move(count);
}

int searchPort()
{
    return lumora::test::searchPortOfThisProcess();
}

// With shippedTexts false, both language files get kFallbackLanguage, so tests compare against
// fixed texts. Only Download is created here; the other folders named in Lumora.ini are not.
DataFolder::DataFolder(const QString& language, bool shippedTexts)
{
    const QString resources = shippedTexts ? QStringLiteral(LUMORA_SOURCE_DIR "/resources/") : QString();
    for (const char* name : {"EN_LAN.ini", "CN_LAN.ini"})
        copyOrWrite(m_dir.filePath(QString::fromLatin1(name)), shippedTexts ? resources + QString::fromLatin1(name) : QString(),
                    kFallbackLanguage);
    QDir(m_dir.path()).mkpath(QStringLiteral("Download"));
    SetDataFolder(m_dir.path());
    setLanguage(language);
}

// Rewrites the whole ini on every call, with the language and the four paths under the scratch
// folder. The ofstream is a temporary, so the file is flushed and closed before ClearLangFile
// runs.
void DataFolder::setLanguage(const QString& language)
{
    const QString folder = m_dir.path();
    std::ofstream(m_dir.filePath(QStringLiteral("Lumora.ini")).toStdString(), std::ios::binary)
        << "[Language]\nlanguage=" << language.toStdString() << "\n[PathSetting]\nDownloadPath=" << (folder + "/Download").toStdString()
        << "\nSnapPath=" << (folder + "/Snap").toStdString() << "\nRecPath=" << (folder + "/Record").toStdString()
        << "\nAlarmPath=" << (folder + "/Alarm").toStdString() << "\n";
    CAppConfig::GetInstance()->ClearLangFile();
}

Camera::Camera(std::string uid, std::string password, std::string dataDir)
    : m_uid(std::move(uid)), m_password(std::move(password)), m_dataDir(std::move(dataDir))
{
}

Camera::~Camera()
{
    if (m_process)
        m_process->stop(2000);
}

void Camera::setMedia(std::string file, int width, int height)
{
    m_media = std::move(file);
    m_width = width;
    m_height = height;
}

// Each readLine waits at most 10, so this collects only what is already printed. It returns a copy
// of every line gathered so far, including those kept by sync and the document calls.
std::vector<std::string> Camera::lines()
{
    std::string line;
    while (m_process && m_process->readLine(line, 10)) // what has been printed, without waiting for more
        m_lines.push_back(line);
    return m_lines;
}

bool Camera::launch()
{
    // Replaces any earlier process.
    m_process = std::make_unique<platform::ChildProcess>();
    std::vector<std::string> args = {"--uid", m_uid, "--password", m_password, "--transport", "tovel", "--server",
                                     g_server, "--search-port", std::to_string(searchPort())};
    if (!m_dataDir.empty())
        args.insert(args.end(), {"--data", m_dataDir});
    if (!m_media.empty())
        args.insert(args.end(), {"--media", m_media, "--width", std::to_string(m_width), "--height", std::to_string(m_height)});
    if (m_logRequests)
        args.insert(args.end(), {"--verbose", "2"});
    if (!m_firmware.empty())
        args.insert(args.end(), {"--firmware", m_firmware});
    // A restarted camera registers under its id again.
    m_registrations = g_registrations ? g_registrations(m_uid) : 0;
    if (!m_process->start(tool("camsim"), args))
        return false;
    std::string line;
    // Lines printed before the ready line are dropped, not kept in m_lines. Returns false when the
    // output ends or kStartLimitMs passes first.
    while (m_process->readLine(line, kStartLimitMs))
        if (line.find("camsim ready") != std::string::npos)
            return true;
    return false;
}

bool Camera::waitRegistered()
{
    // Succeeds once the count for this uid rises above the baseline that launch recorded.
    return !g_registrations ||
           lumora::test::waitUntil([&] { return g_registrations(m_uid) > m_registrations; }, std::chrono::milliseconds(kStartLimitMs));
}

void Camera::kill()
{
    if (m_process)
        m_process->kill();
    // Once reset, every later command returns false until the next launch.
    m_process.reset();
}

bool Camera::pushAlarm(const std::string& json)
{
    return m_process && m_process->writeLine("alarm " + json);
}

bool Camera::dropSessions()
{
    // sync confirms the camera has handled the drop before this returns true.
    return m_process && m_process->writeLine("drop") && sync();
}

bool Camera::pushAlarms(int count, const std::string& json)
{
    return m_process && m_process->writeLine("alarms " + std::to_string(count) + " " + json);
}

// Sends "listing <claimed> <perPage>", then waits for the camera to have read it.
bool Camera::endlessListing(long long claimed, int perPage)
{
    return m_process && m_process->writeLine("listing " + std::to_string(claimed) + " " + std::to_string(perPage)) && sync();
}

bool Camera::holdRecords(int frames)
{
    return m_process && m_process->writeLine("hold " + std::to_string(frames)) && sync();
}

// Returns false when there is no process, the write fails, or "show end" does not arrive within
// 10000 per line.
bool Camera::sync()
{
    // The camera reads its lines in order: once "show" is answered, every line before it is done.
    if (!m_process || !m_process->writeLine("show 0"))
        return false;
    std::string line;
    while (m_process->readLine(line, 10000)) {
        if (line == "show end")
            return true;
        m_lines.push_back(line); // request lines of setLogRequests stay for lines()
    }
    return false;
}

// For example, refuse({3, 7}) sends "refuse 3 7".
bool Camera::refuse(const std::vector<int>& commands)
{
    std::string line = "refuse";
    for (int command : commands)
        line += " " + std::to_string(command);
    return m_process && m_process->writeLine(line) && sync();
}

// Writes the verb followed by the codes as one line, then waits for sync; the four methods below
// differ only in the verb.
bool Camera::sendCodes(const char* verb, const std::vector<int>& commands)
{
    std::string line = verb;
    for (int command : commands)
        line += " " + std::to_string(command);
    return m_process && m_process->writeLine(line) && sync();
}

bool Camera::mute(const std::vector<int>& commands)
{
    return sendCodes("mute", commands);
}

bool Camera::garble(const std::vector<int>& commands)
{
    return sendCodes("garble", commands);
}

bool Camera::decline(const std::vector<int>& commands)
{
    return sendCodes("decline", commands);
}

bool Camera::defer(const std::vector<int>& commands)
{
    return sendCodes("defer", commands);
}

// The JSON is written without indentation so it fits on the single line the camera reads. This
// waits for "show end" directly, without sending "show 0", and keeps the other lines.
bool Camera::setDocument(const std::string& name, const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    if (!m_process || !m_process->writeLine("setdoc " + name + " " + Json::writeString(writer, value)))
        return false;
    std::string line;
    while (m_process->readLine(line, 10000)) {
        if (line == "show end")
            return true;
        m_lines.push_back(line);
    }
    return false;
}

// Parses each line starting with "doc <name> ", so the last such line wins; parse errors are
// ignored. The value stays null when nothing arrives, and other lines go to m_lines.
Json::Value Camera::document(const std::string& name)
{
    Json::Value value;
    if (!m_process || !m_process->writeLine("doc " + name))
        return value;
    const std::string prefix = "doc " + name + " ";
    std::string line;
    while (m_process->readLine(line, 10000) && line != "show end") {
        if (line.rfind(prefix, 0) != 0) {
            m_lines.push_back(line);
            continue;
        }
        Json::CharReaderBuilder builder;
        std::string errors;
        const std::string text = line.substr(prefix.size());
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    }
    return value;
}

// For example, with command 5 the line "body 5 abc" yields "abc"; other lines before "show end"
// are kept in m_lines.
std::vector<std::string> Camera::requestBodies(int command)
{
    std::vector<std::string> bodies;
    if (!m_process || !m_process->writeLine("show " + std::to_string(command)))
        return bodies;
    const std::string prefix = "body " + std::to_string(command) + " ";
    std::string line;
    while (m_process->readLine(line, 10000) && line != "show end") {
        if (line.rfind(prefix, 0) == 0)
            bodies.push_back(line.substr(prefix.size()));
        else
            m_lines.push_back(line);
    }
    return bodies;
}

} // namespace frametest
