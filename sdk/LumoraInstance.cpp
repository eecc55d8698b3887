// The life of LumoraInstance: the process's instance, making and ending the instance, the library's
// start and stop (InitLib, DeInitLib, the exit stop), the looped tasks, and the wiring of its
// parts. The parts' work lives in the other LumoraInstance*.cpp files and in the parts' own.
#include "LumoraInstance.h"

#include "CrashDump.h"
#include "DeploymentSettings.h"
#include "DevAudioIO.h"
#include "LumoraLog.h"
#include "NetLog.h"
#include "NetProImple.h"
#include "NetRWrite.h"
#include "PlatformThread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

LumoraInstance& LumoraInstance::GetInstance()
{
    // A function-local static is built exactly once even under racing first calls; the pointer
    // keeps the instance alive until the process ends.
    static LumoraInstance* instance = [] {
        auto* created = new LumoraInstance();
        created->m_processInstance = true;
        return created;
    }();
    return *instance;
}

void LumoraInstance::registerExitStop()
{
    // A handful of registrations at most: one per InitLibLumora and per login step.
    if (!m_processInstance || m_exitStops.fetch_add(1) >= 16)
        return;
    std::atexit([] { GetInstance().StopForExit(); });
}

void LumoraInstance::StopForExit()
{
    stopLoopedTasks();
    // Stream reads waiting for their devices give their workers back now.
    stopChannels();
    m_streamPool.Clear();
    m_reconnectPool.Clear();
    m_replyPool.Clear();
    m_picturePool.Clear();
    m_gate.close();
    // Bounded: a task inside a transport call (a connect) ends only when that call returns; the
    // connects that can be ended are ended now.
    breakLoginConnects(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitWaitMs);
    for (ThreadPool* pool : {&m_replyPool, &m_reconnectPool, &m_picturePool, &m_streamPool})
        pool->WaitIdle(deadline);
    // The reply watches wait inside the transport too.
    for (NetRWrite* link : watchedLinks())
        link->stopWatch(deadline);
}

void LumoraInstance::wakeReplyPoll()
{
    std::lock_guard<std::mutex> lock(m_taskStartMutex);
    if (m_pollLoop)
        m_pollLoop->Wake();
}

void LumoraInstance::stopLoopedTasks()
{
    std::lock_guard<std::mutex> lock(m_taskStartMutex);
    m_pollFlag = false;
    m_furtherFlag = false;
    m_reconnectFlag = false;
    for (std::shared_ptr<LoopedTask>* loop : {&m_pollLoop, &m_pictureLoop, &m_reconnectLoop})
        if (*loop) {
            (*loop)->Stop();
            loop->reset();
        }
}

namespace {

// The product's timers, with those the process has set (deployment::setSdkTimings) in their place.
LumoraInstance::Options processOptions()
{
    LumoraInstance::Options options;
    const deployment::SdkTimings set = deployment::sdkTimings();
    if (set.clock)
        options.clock = set.clock;
    if (set.pollIntervalMs > 0)
        options.pollIntervalMs = set.pollIntervalMs;
    if (set.snapIntervalMs > 0)
        options.snapIntervalMs = set.snapIntervalMs;
    if (set.reconnectScanMs > 0)
        options.reconnectScanMs = set.reconnectScanMs;
    if (set.firstLoginPauseMs >= 0)
        options.firstLoginPauseMs = set.firstLoginPauseMs;
    if (set.searchSecondMs > 0)
        options.searchSecondMs = set.searchSecondMs;
    if (set.replayRetryMs > 0)
        options.replayRetryMs = set.replayRetryMs;
    return options;
}

} // namespace

LumoraInstance::LumoraInstance() : LumoraInstance(processOptions()) {}

LumoraInstance::LumoraInstance(Options options)
    : m_options(std::move(options)),
      m_clock(m_options.clock ? m_options.clock : [] { return platform::tickMillis(); }),
      m_pending(m_clock),
      m_reconnect(m_clock)
{
    m_search = m_options.searchTarget.address.empty() ? std::make_unique<DevSearch>()
                                                        : std::make_unique<DevSearch>(m_options.searchTarget);
    m_search->setSecondMs(m_options.searchSecondMs);
}

LumoraInstance::~LumoraInstance()
{
    stopLoopedTasks();
    m_messages.set(nullptr);
    stopChannels();
    m_streamPool.Clear();
    m_reconnectPool.Clear();
    m_replyPool.Clear();
    m_picturePool.Clear();
    // Pools wait for running tasks when they shut down; end them first so no task sees a freed
    // device. They shut down in place: tasks still running post through the same handles, and
    // what they post from then on is dropped. A reconnect inside a connect to a device that
    // cannot be reached would hold that wait for the connect's whole time-out: its connect is
    // broken off first.
    breakLoginConnects(false);
    m_replyPool.ShutDown();
    m_picturePool.ShutDown();
    m_reconnectPool.ShutDown();
    m_streamPool.ShutDown();
    ReleaseAudio();
    m_devices.clear([this](DeviceEntry& entry) {
        if (entry.session)
            entry.session->CloseLink();
        for (auto& slot : entry.slots) {
            ReleaseSlotChannel(slot);
            ReleaseSlotRecorder(slot);
            slot.streamCallback = nullptr;
        }
        entry.session.reset();
    });
}

void LumoraInstance::InitLib(const char* serverString, int region)
{
    uint64_t life = 0;
    {
        std::lock_guard<std::mutex> lock(m_lifeMutex);
        life = m_lifeGeneration;
    }
    crashdump::InstallCrashDumpFilter();
    // The transports start with no lock held: libTovel looks the servers' host names up, which
    // takes as long as the resolver does, and a DeInitLib meanwhile ends that wait.
    NetRWrite::InitNetRW(serverString != nullptr ? serverString : "", region);
    std::lock_guard<std::mutex> lifeLock(m_lifeMutex);
    if (life != m_lifeGeneration) {
        // A DeInitLib came while the transports started: it stands, and what started since goes.
        NetRWrite::DeInitNetRW();
        return;
    }
    m_replyPool.Resize(2);
    {
        std::lock_guard<std::mutex> lock(m_attemptMutex);
        sizeReconnectPool();
    }
    m_streamPool.Resize(5);
    m_picturePool.Resize(1);
    lumoralog::InitLog();
    netlog::SetClock(m_options.clock);
    PrepareSoundDevices();
    registerExitStop();
    m_gate.open();
}

void LumoraInstance::DeInitLib()
{
    {
        // After an InitLib that got past its transports' start, before one still inside it.
        std::lock_guard<std::mutex> lock(m_lifeMutex);
        ++m_lifeGeneration;
    }
    m_messages.set(nullptr);
    stopLoopedTasks();
    m_streamPool.Clear();
    m_reconnectPool.Clear();
    m_replyPool.Clear();
    m_picturePool.Clear();
    {
        // No application callback runs after this returns (except the one DeInitLib was called
        // from).
        m_gate.closeAndWait();
    }
    NetRWrite::DeInitNetRW();
    netlog::FlushRepeats();
}

int LumoraInstance::SetMSGCallBack(DeviceMessageCallback callback)
{
    m_messages.set(std::move(callback));
    return 0;
}

void LumoraInstance::startLoopedTasks()
{
    std::lock_guard<std::mutex> lock(m_taskStartMutex);
    if (!m_pollFlag.exchange(true)) {
        ++m_loopedTaskStarts;
        m_pollLoop = ScheduleLooped(m_replyPool, [this] { return PollIOTask(); }, m_options.pollIntervalMs);
        // The picture poll starts its first pass the first login's pause later than the reply
        // poll; the login itself goes on at once. A stop (DeInitLib, exit) ends that wait too.
        m_pictureLoop = ScheduleLooped(m_picturePool, [this] { return PollSnapTask(5); }, m_options.snapIntervalMs,
                                       std::max(0, m_options.firstLoginPauseMs) + m_options.snapIntervalMs);
    }
    if (!m_reconnectFlag.exchange(true)) {
        ++m_loopedTaskStarts;
        m_reconnectLoop =
            ScheduleLooped(m_reconnectPool, [this] { return ReconnectTask(); }, m_options.reconnectScanMs);
    }
}
