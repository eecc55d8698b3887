/*
 * Runs libLumora once per test program in a scratch folder and gives tests a data folder,
 * simulated cameras and counting surfaces. The global environment opens the folder and starts the
 * library before any test; DataFolder writes the ini and language files and makes them current for
 * both the client and the library. Camera starts a CamSim on the CS2 transport, waits for it to be
 * published, then logs in with retries; startVideo binds a CountingSurface to a fresh handle
 * before BeginVideo. Teardown runs in reverse: video, then logout, then the simulator.
 */
#include "LiveViewTestSupport.h"
#include "DeviceDirectory.h"
#include "ScratchFolder.h"

#include "CAppConfig.h"
#include "ClientPaths.h"
#include "libLumora.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <condition_variable>
#include <unistd.h>

namespace livetest {

namespace {

// Filled in SetUp, so it is empty until the environment has run.
std::string g_folder;

// libLumora for the whole test program, started in a scratch folder that becomes the current one
// (the SDK writes its log there); the CS2 stand-in finds the cameras through a directory file there.
class LiveSdkEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The folder is opened before InitLibLumora, so the library starts in it.
        m_folder.open("lumora-liveview");
        g_folder = m_folder.path().string();
        InitLibLumora("", 0);
    }

    void TearDown() override
    {
        // The library stops before its folder is removed.
        DeInitLibLumora();
        m_folder.close();
    }

private:
    lumora::test::ScratchFolder m_folder;
};

[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new LiveSdkEnvironment);

// Shared with the login callback through shared_ptr, so a late answer after a timeout still writes
// into a live object.
struct LoginWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    // No login result is expected to take this value; only done shows an answer came.
    int result = -999;
};

} // namespace

const std::string& programFolder()
{
    return g_folder;
}

DataFolder::DataFolder(const std::string& extraIni, const std::string& language)
{
    // The language text is written as is, under the English file's name.
    std::ofstream(m_dir.filePath(QStringLiteral("EN_LAN.ini")).toStdString(), std::ios::binary) << language;
    SetDataFolder(m_dir.path());
    SetResourceFolder(QStringLiteral(LUMORA_BINARY_DIR "/client"));
    writeIni(extraIni);
}

void DataFolder::writeIni(const std::string& extraIni)
{
    const std::string folder = m_dir.path().toStdString();
    std::ofstream(m_dir.filePath(QStringLiteral("Lumora.ini")).toStdString(), std::ios::binary)
        << "[Language]\nlanguage=EN_LAN\n[PathSetting]\nDownloadPath=" << folder << "/Download\nSnapPath=" << folder
        << "/Snap\nRecPath=" << folder << "/Record\nAlarmPath=" << folder << "/Alarm\n"
        << extraIni;
    // The cached language file is cleared so that the client reads the rewritten files.
    CAppConfig::GetInstance()->ClearLangFile();
    SetRecPath(folder + "/Record");
    SetSnapPath(folder + "/Snap");
}

Camera::Camera(const char* prefix, std::string mediaFile) : m_media(std::move(mediaFile))
{
    static std::atomic<int> counter{0};
    // Prefix "PTZ" in process 123456 on the first camera gives HOWPTZ23456N1; the counter keeps
    // uids distinct within a process.
    m_uid = std::string("HOW") + prefix + std::to_string(::getpid() % 100000) + "N" + std::to_string(++counter);
}

Camera::~Camera()
{
    // Video stops before logout, and the simulator stops last.
    stopVideo();
    if (m_loggedIn)
        LogoutDev(m_uid);
    if (m_sim)
        m_sim->stop();
}

bool Camera::startAndLogin()
{
    camsim::CamSimOptions options;
    options.uid = m_uid;
    options.password = "panel-secret";
    options.transport = "cs2";
    options.mediaFile = m_media;
    options.width = 320;
    options.height = 240;
    m_sim = std::make_unique<camsim::CamSim>(options);
    std::string error;
    if (!m_sim->start(error)) {
        ADD_FAILURE() << error;
        return false;
    }
    // The camera publishes its listener from its own thread; a login before that finds nothing.
    if (!lumora::test::waitPublished(g_folder + "/devices", m_uid)) {
        ADD_FAILURE() << m_uid << " was never published";
        return false;
    }
    // Up to five tries; a send that fails moves straight to the next try.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto wait = std::make_shared<LoginWait>();
        const int sent = LoginDev(m_uid, "panel-secret", [wait](int, int result, std::string, std::string, char*, int) {
            std::lock_guard<std::mutex> lock(wait->mutex);
            wait->done = true;
            wait->result = result;
            wait->cv.notify_all();
        });
        if (sent < 0)
            continue;
        std::unique_lock<std::mutex> lock(wait->mutex);
        // Each try waits up to 30 s and succeeds only on result 0.
        if (wait->cv.wait_for(lock, std::chrono::seconds(30), [&] { return wait->done; }) && wait->result == 0) {
            m_loggedIn = true;
            return true;
        }
    }
    return false;
}

bool Camera::startVideo()
{
    // Each surface gets a new handle, 0x4c560001 upward.
    static std::atomic<int> nextHandle{0x4c560000};
    m_surfaceHandle = ++nextHandle;
    m_surface = std::make_shared<CountingSurface>();
    platform::RegisterVideoSurface(m_surfaceHandle, m_surface);
    if (BeginVideo(m_surfaceHandle, m_uid, 0, 0, DeviceResultCallback()) < 0)
        return false;
    // True only after a picture has been counted and the play state has the live bit.
    return qtWaitUntil([this] { return m_surface->pictures() > 0 && (mask() & 0x01) != 0; });
}

void Camera::stopVideo()
{
    // Returns at once when no video was started, so the destructor may always call it.
    if (!m_surface)
        return;
    EndVideo(m_uid, 0, 0, DeviceResultCallback());
    platform::UnregisterVideoSurface(m_surfaceHandle);
    m_surface.reset();
}

int Camera::mask() const
{
    return GetPlayStateMask(m_uid);
}

std::string SmallH264()
{
    return videotest::EncodedFixture("h264", 320, 240, 50, 10);
}

std::vector<camsim::RecordedRequest> RequestsOf(const camsim::CamSim& sim, uint16_t command)
{
    std::vector<camsim::RecordedRequest> out;
    for (const camsim::RecordedRequest& r : sim.requests())
        if (r.command == command)
            out.push_back(r);
    return out;
}

bool WaitForRequests(const camsim::CamSim& sim, uint16_t command, size_t count, int timeoutMs)
{
    // True once at least count requests of the command are recorded, not exactly count.
    return qtWaitUntil([&] { return RequestsOf(sim, command).size() >= count; }, timeoutMs);
}

} // namespace livetest
