/*
 * A simulated camera for tests and tools: a transport-specific acceptor hands over links, and each
 * link becomes a Session served on its own worker thread by serve(), which reads commands and
 * passes them to handle(). Before handle() gives its normal answer (login, presets, settings
 * families, stream, record, SD card and so on), it checks the fault lists the set* methods install
 * (muted, deferred, garbled, deep, refused, declined, held). Live, uplink and record loops run on
 * further workers made by spawn(). The accept loop reaps finished workers and stop() joins the
 * rest. Documents, recorded requests, uplinks, sessions, workers and the fault lists are shared
 * under m_mutex, and m_changed wakes the waitFor* callers. start() must come before any traffic;
 * stop() runs at most once per start and is also called by the destructor.
 */
#include "CamSim.h"

#include "DeviceCommands.h"
#include "LanSearch.h"
#include "NetCrypto.h"
#include "PlatformThread.h"
#include "UdpSocket.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace camsim {

namespace {

// The hardware version of the camera's LAN answer (the firmware version is an option).
constexpr const char kHardwareVersion[] = "HW1.0";

using devicecommands::commandOf;
using devicecommands::replyOf;
using devicecommands::row;

// Login answers always go under the login row's reply code, which is not the command plus one;
// garbled and refused answers use command + 1 instead, so they never reach a login waiter.
constexpr uint16_t kLogin = commandOf(DeviceCommand::Login);
constexpr uint16_t kLoginReply = replyOf(DeviceCommand::Login);
constexpr uint16_t kStream = commandOf(DeviceCommand::Stream);
constexpr uint16_t kTalk = commandOf(DeviceCommand::Talk);
constexpr uint16_t kSnap = commandOf(DeviceCommand::Snapshot);
// Frame types on the picture channel: a snapshot, a face picture and an alarm picture are told
// apart by these values.
constexpr int kSnapshotPicture = 31;
constexpr int kFacePicture = 32;
constexpr int kAlarmPicture = 34;
constexpr uint16_t kRecList = commandOf(DeviceCommand::GetDevRecList);
constexpr uint16_t kRecPage = commandOf(DeviceCommand::GetDevRecPage);
constexpr uint16_t kRecOp = commandOf(DeviceCommand::RecFileOp);
constexpr uint16_t kPassword = commandOf(DeviceCommand::ResetPassword);
constexpr uint16_t kUpgrade = commandOf(DeviceCommand::SendUpdate);
constexpr uint16_t kUserData = commandOf(DeviceCommand::UserData);
// Alarms are pushed unasked, with status 0, to every logged-in session.
constexpr uint16_t kAlarm = devicecommands::kAlarmMessage;
constexpr uint16_t kSdFormat = commandOf(DeviceCommand::SetSDFormat);

// A JPEG-shaped picture of `size` bytes (at least 4): byte i is i * step + first, between the start
// and end markers.
std::vector<char> jpegShaped(size_t size, unsigned step, unsigned first)
{
    // The size is raised to 4 so both two-byte markers fit; a request for 0 or 3 bytes yields
    // exactly FF D8 FF D9.
    std::vector<char> bytes(std::max<size_t>(size, 4));
    // Each byte wraps modulo 256 through the char cast; with step 13 and first 5, byte 2 is 31 and
    // byte 20 is 265 mod 256 = 9. The first two and last two bytes are then overwritten by the
    // markers.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * step + first);
    bytes[0] = static_cast<char>(0xFF);
    bytes[1] = static_cast<char>(0xD8);
    bytes[bytes.size() - 2] = static_cast<char>(0xFF);
    bytes[bytes.size() - 1] = static_cast<char>(0xD9);
    return bytes;
}
constexpr uint16_t kPresetList = commandOf(DeviceCommand::GetPresetPTZ);
constexpr uint16_t kPresetAdd = commandOf(DeviceCommand::SetPresetPTZ);
constexpr uint16_t kPresetOperate = commandOf(DeviceCommand::GoPresetPTZ);
// RC4 key that handle() uses to turn the ResetPassword request's hex text back into the new
// password.
constexpr const char* kPasswordKey = "Quaxel2964";

// A settings family: the get command answers with the document, the set command stores it
// (the document the set request carries; a get-only family's is the one its get asks for).
struct Family {
    // A zero code marks a family without that command; familyOf compares codes only, so a command
    // that really is 0 is never sent by the client for these families.
    uint16_t get; // 0: none
    uint16_t set; // 0: none
    const char* document;   // what the camera keeps and a get answers
    // Differs from document only for storedAs families: the set request's member is read under
    // this name and stored under document.
    const char* setDocument; // the name a set arrives under
};

// Get and set share the set row's document name, both for storing and for finding the member in a
// set request.
constexpr Family both(DeviceCommand get, DeviceCommand set)
{
    return {commandOf(get), commandOf(set), row(set).document, row(set).document};
}
// A set that arrives under a name of its own and changes the document the get answers with.
constexpr Family storedAs(DeviceCommand get, DeviceCommand set)
{
    return {commandOf(get), commandOf(set), row(get).document, row(set).document};
}
constexpr Family getOnly(DeviceCommand get)
{
    // No set: a set request of this kind falls through familyOf to the switch's default answer.
    return {commandOf(get), 0, row(get).document, row(get).document};
}
constexpr Family setOnly(DeviceCommand set)
{
    return {0, commandOf(set), row(set).document, row(set).document};
}

using C = DeviceCommand;
// Scanned in order by familyOf; the first family whose get or set matches wins, so a code listed
// twice is served by its first entry.
constexpr Family kFamilies[] = {
    both(C::GetNetworkEth, C::SetNetworkEth),   both(C::GetWirelessEth, C::SetWirelessEth),
    getOnly(C::SearchWireless),                 both(C::GetMobileNet, C::SetMobileNet),
    both(C::GetTimezone, C::SetTimezone),       both(C::GetRecSetting, C::SetRecSetting),
    both(C::GetAlarmSetting, C::SetAlarmSetting), both(C::GetFTPSetting, C::SetFTPSetting),
    both(C::GetOSDSetting, C::SetOSDSetting),   both(C::GetColorSetting, C::SetColorSetting),
    both(C::GetPicColor, C::SetPicColor),       both(C::GetInOutDoor, C::SetInOutDoor),
    both(C::GetExposureType, C::SetExposureType), getOnly(C::GetAutoExposure),
    both(C::GetDecNoise, C::SetDecNoise),       both(C::GetWDR, C::SetWDR),
    both(C::GetWhiteBalance, C::SetWhiteBalance), setOnly(C::SetMirrorFlip),
    setOnly(C::SetAntiFilicker),                setOnly(C::SetIRCut),
    both(C::GetVideoEncSetting, C::SetVideoEncSetting), both(C::GetPTZ, C::GoPTZ),
    both(C::GetPresetPTZ, C::SetPresetPTZ),     setOnly(C::GoPresetPTZ),
    both(C::GetP2PServer, C::SetP2PServer),     getOnly(C::GetParam),
    storedAs(C::GetUpdateInfo, C::SetAutoUpdate),
};

// The code the camera answers a command with: its row's, or the command plus one for a code no
// row has.
uint16_t replyTo(uint16_t command)
{
    // A command with a row answers under the row's reply code; one without answers under command +
    // 1, for example 5000 gets 5001 (the uint16_t cast wraps 65535 to 0).
    const DeviceCommandRow* r = devicecommands::byCommand(command);
    return r != nullptr ? r->reply : static_cast<uint16_t>(command + 1);
}

// Linear scan of kFamilies; isGet is written only when a family is found, so callers test the
// returned pointer first.
const Family* familyOf(uint16_t command, bool& isGet)
{
    for (const Family& f : kFamilies) {
        if (f.get == command) {
            isGet = true;
            return &f;
        }
        if (f.set == command) {
            isGet = false;
            return &f;
        }
    }
    return nullptr;
}

std::string styled(const Json::Value& v)
{
    Json::StyledWriter writer;
    return writer.write(v);
}

// Parse errors are discarded; callers only test the result and, usually, whether the root is an
// object.
bool parse(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

// Accepts a JSON integer or a string holding one; std::stoi reads a leading number, so "12abc"
// gives 12, while "abc" or an out-of-range string gives the fallback.
int intOf(const Json::Value& v, int fallback)
{
    if (v.isInt())
        return v.asInt();
    if (v.isString()) {
        try {
            return std::stoi(v.asString());
        } catch (...) {
            return fallback;
        }
    }
    return fallback;
}

// Wall-clock microseconds since the Unix epoch, used as time stamps for snapshots and downloaded
// pieces.
uint64_t nowPts()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}


// A whole file's bytes, read in one piece (a character-wise read is slow in unoptimised builds).
std::vector<char> readWholeFile(std::ifstream& in)
{
    // Streams the whole buffer at once; a file that could not be opened or is empty yields an
    // empty vector.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    return std::vector<char>(text.data(), text.data() + text.size());
}

} // namespace

// One client link. The shared_ptr is held by m_sessions and by each loop spawned for it, so the
// struct outlives its removal from the list until its last loop ends.
struct CamSim::Session {
    std::unique_ptr<DeviceLink> link;
    // Guards loggedIn and tick; handleLogin holds it while it calls password(), which takes
    // m_mutex, so this lock is taken before m_mutex.
    std::mutex mutex;
    bool loggedIn = false;
    // The challenge handed out by the login's first step; the second step's digest is checked
    // against it.
    uint32_t tick = 0;
    std::atomic<bool> video{false};
    std::atomic<bool> audio{false};
    // The exchange(true) tests on these two flags make sure at most one live loop and one uplink
    // reader run per session.
    std::atomic<bool> liveRunning{false};
    std::atomic<bool> talkRunning{false};
    std::atomic<bool> recordStop{false};
    std::atomic<bool> recordRunning{false}; // set false under recordEndMutex, then recordEnded
    std::mutex recordEndMutex;
    std::condition_variable recordEnded;
    std::atomic<bool> recordPaused{false};
    std::atomic<int64_t> recordSeek{-1}; // microseconds into the recording; -1 none
    std::atomic<int> recordTail{0};      // frames a stopped transfer still sends (setStopTail)
    std::atomic<int> lateSeekReplies{0}; // seek and pause answers owed (SeekReplies::kLate)
    std::atomic<int> stream{0};       // the video stream asked for ("flag"): 0 main, 1 sub
    std::atomic<uint32_t> starts{0};  // video starts so far; each begins its stream at a key frame
    std::vector<std::pair<DevMsgHeader, std::string>> deferred; // guarded by CamSim::m_mutex
};

// m_password starts as the configured password and is replaced by a ResetPassword request.
CamSim::CamSim(CamSimOptions options) : m_options(std::move(options)), m_password(m_options.password) {}

CamSim::~CamSim()
{
    // Joins every worker thread before the members they use are destroyed.
    stop();
}

// Deterministic per index: the generator is seeded from the index, so frame i is always the same
// bytes. Key frames are 60000 + (i mod 7) * 1000 bytes (index 3 gives 63000); others are 800 + (i
// * 7919 mod 20000), so index 2 gives 800 + 15838 = 16638.
std::vector<char> CamSim::syntheticFrame(uint32_t index)
{
    const bool key = syntheticKeyFrame(index);
    const size_t size = key ? 60000 + index % 7 * 1000 : 800 + (index * 7919u) % 20000;
    std::vector<char> frame(size);
    std::mt19937 rng(index * 2654435761u + 1);
    for (auto& b : frame)
        b = static_cast<char>(rng());
    const unsigned char sps[] = {0, 0, 0, 1, 0x67};
    const unsigned char slice[] = {0, 0, 0, 1, 0x41};
    // Overwrites the first five random bytes with a four-byte start code and the NAL header byte
    // the arrays hold: 0x67 for key frames, 0x41 for others.
    std::memcpy(frame.data(), key ? sps : slice, 5);
    return frame;
}

// 320 bytes, each 0xD5 XOR the low four bits of index + position: frame 0 begins D5 D4 D7.
std::vector<char> CamSim::syntheticAudio(uint32_t index)
{
    std::vector<char> frame(320);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<char>(0xD5 ^ ((index + i) & 0x0F));
    return frame;
}

bool CamSim::start(std::string& error)
{
    // Documents and media are in place before the acceptor exists, so the first client already
    // finds them.
    loadDocuments();
    loadMedia();
    if (m_options.transport == "cs2")
        m_acceptor = makeCs2Acceptor(m_options.uid, error);
    else if (m_options.transport == "tutk")
        m_acceptor = makeTutkAcceptor(m_options.uid, error);
    else if (m_options.transport == "tovel")
        m_acceptor = makeTovelAcceptor(m_options.uid, m_options.password, m_options.server, error);
    else
        error = "unknown transport " + m_options.transport;
    // An unknown transport or a factory that fails leaves m_acceptor empty and m_running false, so
    // a later stop() does nothing.
    if (!m_acceptor)
        return false;
    // A search port of 0 or less means no LAN probe is answered.
    if (m_options.searchPort > 0) {
        m_searchSocket = std::make_unique<platform::UdpSocket>();
        if (m_searchSocket->open(platform::AddressFamily::IPv4) != platform::NetError::None ||
            m_searchSocket->setReuseAddress(true) != platform::NetError::None ||
            m_searchSocket->bind(platform::NetAddress::ipv4Any(static_cast<uint16_t>(m_options.searchPort))) !=
                platform::NetError::None) {
            // A socket that cannot be bound also drops the acceptor, so a failed start leaves
            // nothing running.
            error = "cannot listen for the LAN probe on port " + std::to_string(m_options.searchPort);
            m_searchSocket.reset();
            m_acceptor.reset();
            return false;
        }
    }
    // Set before the threads start, because both loops end as soon as they find it false.
    m_running = true;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    if (m_searchSocket)
        m_searchThread = std::thread([this] { searchLoop(); });
    return true;
}

// Order matters: m_running goes false and the acceptor stops, so no new session appears; the
// search socket's receive is shut down, which unblocks serveSearchProbes; dropSessions closes
// every link, which ends serve and the live, uplink and record loops; then the workers are joined.
void CamSim::stop()
{
    if (!m_running.exchange(false))
        return;
    if (m_acceptor)
        m_acceptor->stop();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    if (m_searchSocket)
        m_searchSocket->shutdownReceive();
    if (m_searchThread.joinable())
        m_searchThread.join();
    m_searchSocket.reset();
    dropSessions();
    // Workers are swapped out under the lock and joined without it, because serve() takes m_mutex
    // on its way out and would deadlock a join made under the lock.
    std::vector<Worker> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_threads);
        // Cleared in the same critical section as the swap: startUplinkReader, handleStream and
        // handleRecordOp spawn only for sessions still in m_sessions, so no worker can be added
        // after the swap.
        m_sessions.clear();
    }
    for (auto& w : threads)
        w.thread.join();
    m_acceptor.reset();
}

// Takes a copy of the list under the lock and closes the links outside it, so closing a link never
// holds m_mutex.
void CamSim::dropSessions()
{
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sessions = m_sessions;
    }
    for (auto& s : sessions) {
        s->video = false;
        s->recordStop = true;
        s->link->close();
    }
}

size_t CamSim::openSessions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.size();
}

size_t CamSim::sessionThreads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size();
}

// Every caller holds m_mutex, which guards m_threads. The shared done flag lets reap() find
// finished threads without blocking on join.
void CamSim::spawn(std::function<void()> work)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    // done is set as the thread's last act, so a join that reap() makes once it sees the flag
    // returns promptly.
    m_threads.push_back({std::thread([work = std::move(work), done] {
                             work();
                             *done = true;
                         }),
                         done});
}

// Finished workers are moved out under the lock and joined outside it, keeping m_threads from
// growing over a long run.
void CamSim::reap()
{
    std::vector<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : finished)
        w.thread.join();
}

// The 500 ms accept timeout lets the loop notice m_running twice a second and reap finished
// workers between clients.
void CamSim::acceptLoop()
{
    while (m_running) {
        reap();
        auto link = m_acceptor->accept(500);
        if (!link)
            continue;
        auto session = std::make_shared<Session>();
        session->link = std::move(link);
        // Every session shares one command pace; the observer, if set, is told which command is
        // being trickled.
        session->link->setCommandPace(&m_commandPace, [this](uint16_t command) {
            if (m_observer)
                m_observer("trickling " + std::to_string(command));
        });
        // Adding the session and spawning its worker under one lock means stop() sees both or
        // neither.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions.push_back(session);
        spawn([this, session] { serve(session); });
    }
}

// The 200 ms read timeout lets the loop notice m_running and answer newly released deferred
// commands even while the client is silent.
void CamSim::serve(std::shared_ptr<Session> session)
{
    while (m_running && session->link->alive()) {
        DevMsgHeader header;
        std::string body;
        const ReadResult r = session->link->readCommand(header, body, 200);
        if (r == ReadResult::Closed)
            break;
        // A held command is recorded and queued by holdBack and answered only by releaseHeld.
        if (r == ReadResult::Message && !holdBack(session, header, body))
            handle(*session, header, body);
        // Runs on every round, timeouts included, so removing a code from the deferred list
        // answers its waiting requests within about 200 ms.
        answerDeferred(*session);
    }
    session->video = false;
    session->recordStop = true;
    session->link->close(); // ends the live, uplink and record loops of this session too
    {
        // The logged-in count drops only once per session, however the session ended.
        std::lock_guard<std::mutex> lock(session->mutex);
        if (session->loggedIn) {
            session->loggedIn = false;
            --m_loggedIn;
        }
    }
    // Removing it from the list drops only the list's reference; loops still holding the session
    // end on their own once the link is closed.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase(m_sessions, session);
}

// The observer line is "request <code> <body bytes>", plus the body with line breaks turned into
// spaces when observeBodies is set; a body "{\n}" to command 4 gives "request 4 3 {  }".
void CamSim::record(uint16_t command, const std::string& body)
{
    if (m_observer) {
        std::string line = "request " + std::to_string(command) + " " + std::to_string(body.size());
        if (m_options.observeBodies) {
            std::string flat = body;
            for (char& c : flat)
                if (c == '\n' || c == '\r')
                    c = ' ';
            line += " " + flat;
        }
        m_observer(line);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back({command, body});
    // One condition variable serves both waitForRequest and waitForUplinks.
    m_changed.notify_all();
}

std::vector<RecordedRequest> CamSim::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// The predicate searches the whole history, so a request recorded before the call counts at once;
// the earliest match is copied to out, and out is left as it was on a timeout.
bool CamSim::waitForRequest(uint16_t command, int timeoutMs, RecordedRequest* out)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto found = [&] {
        for (const auto& r : m_requests)
            if (r.command == command) {
                if (out != nullptr)
                    *out = r;
                return true;
            }
        return false;
    };
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), found);
}

std::vector<Uplink> CamSim::uplinks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uplinks;
}

bool CamSim::waitForUplinks(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_uplinks.size() >= count; });
}

// A copy, or a null value when no such document was loaded or set; a get for it then answers with
// null under the document's name.
Json::Value CamSim::document(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_documents.find(name);
    return it == m_documents.end() ? Json::Value() : it->second;
}

std::string CamSim::password() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_password;
}

// Wraps the value under the document's name, as {"name": value}, in styled text.
std::string CamSim::reply(const char* document, const Json::Value& value) const
{
    Json::Value root;
    root[document] = value;
    return styled(root);
}

// Each session's mutex is held while fn runs, so a session cannot log out halfway through a push;
// fn must not take that mutex again.
void CamSim::forEachLoggedIn(const std::function<void(Session&)>& fn)
{
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sessions = m_sessions;
    }
    for (auto& s : sessions) {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->loggedIn)
            fn(*s);
    }
}

void CamSim::pushAlarm(const std::string& body)
{
    forEachLoggedIn([&](Session& s) { s.link->sendCommand(kAlarm, 0, body); });
}

void CamSim::pushAlarms(const std::string& body, int count)
{
    forEachLoggedIn([&](Session& s) {
        for (int i = 0; i < count; ++i)
            s.link->sendCommand(kAlarm, 0, body);
    });
}

void CamSim::pushAlarmPicture(uint64_t seconds)
{
    forEachLoggedIn([&](Session& s) { sendPicture(s, kAlarmPicture, seconds); });
}

void CamSim::setMuted(std::vector<uint16_t> commands)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_muted = std::move(commands);
}

// With bare set, a refused command is answered with status -1 and an empty body instead of a JSON
// refusal.
void CamSim::setRefused(std::vector<uint16_t> commands, bool bare)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refused = std::move(commands);
    m_refusedBare = bare;
}

void CamSim::setGarbled(std::vector<uint16_t> commands)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_garbled = std::move(commands);
}

void CamSim::setDeclined(std::vector<uint16_t> commands)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_declined = std::move(commands);
}

void CamSim::setDeferred(std::vector<uint16_t> commands)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deferred = std::move(commands);
}

// Releases this session's held commands whose codes are no longer deferred, oldest first; they are
// handled with released set, so they are not recorded a second time or muted.
void CamSim::answerDeferred(Session& session)
{
    std::vector<std::pair<DevMsgHeader, std::string>> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& held = session.deferred;
        for (auto it = held.begin(); it != held.end();) {
            if (std::find(m_deferred.begin(), m_deferred.end(), it->first.command) == m_deferred.end()) {
                due.push_back(std::move(*it));
                it = held.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& [header, body] : due)
        handle(session, header, body, true);
}

void CamSim::setDocument(const std::string& name, const Json::Value& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_documents[name] = value;
}

// Defaults come first and dataDir/settings second, so a file in the data folder replaces the
// default with the same stem ("CamCfg.info.json" is stored as "CamCfg.info"). Missing folders and
// files that do not parse are skipped.
void CamSim::loadDocuments()
{
    std::vector<std::filesystem::path> folders;
#ifdef CAMSIM_DEFAULTS_DIR
    folders.emplace_back(CAMSIM_DEFAULTS_DIR);
#endif
    if (!m_options.dataDir.empty())
        folders.emplace_back(std::filesystem::path(m_options.dataDir) / "settings");
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& folder : folders) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().extension() != ".json")
                continue;
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Json::Value value;
            if (parse(text, value))
                m_documents[entry.path().stem().string()] = value;
            // Only the first CamCfg.info found, the default one when there is one, becomes the
            // factory colours that a SetDefault request restores.
            if (parse(text, value) && entry.path().stem() == "CamCfg.info" && m_factoryColours.isNull())
                m_factoryColours = value;
        }
    }
}

void CamSim::loadMedia()
{
    // The extension picks the codec; any other extension is split as H.264. An empty name leaves
    // units empty, and the live loop then sends synthetic frames.
    auto load = [](const std::string& file, StreamMedia& media) {
        if (file.empty())
            return;
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> data = readWholeFile(in);
        const std::string ext = std::filesystem::path(file).extension().string();
        media.h265 = ext == ".h265" || ext == ".hevc" || ext == ".265";
        media.mjpeg = ext == ".mjpeg" || ext == ".mjpg";
        media.units = media.mjpeg ? splitJpegPictures(data) : splitAccessUnits(data, media.h265);
    };
    StreamMedia& main = m_streams[0];
    main.width = m_options.width;
    main.height = m_options.height;
    load(m_options.mediaFile, main);
    // Without its own size the sub stream is half the main one, rounded down to even and at least
    // 2: width 1280 gives 640, 1003 gives 500, 3 gives 2.
    StreamMedia& sub = m_streams[1];
    // A sub stream is the smaller one unless it is given its own size.
    sub.width = m_options.subWidth > 0 ? m_options.subWidth : std::max(2, m_options.width / 2 / 2 * 2);
    sub.height = m_options.subHeight > 0 ? m_options.subHeight : std::max(2, m_options.height / 2 / 2 * 2);
    // The sub stream plays the main file when it has none of its own.
    load(m_options.subMediaFile.empty() ? m_options.mediaFile : m_options.subMediaFile, sub);
}

void CamSim::setDeepReplies(std::vector<uint16_t> commands)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deep = std::move(commands);
}

// A claimed count of 0 or less turns the endless listing off; listings then count and page the
// real SD folder.
void CamSim::setEndlessListing(int64_t claimed, int perPage)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listingClaimed = claimed > 0 ? claimed : 0;
    m_listingPerPage = perPage > 0 ? perPage : 0;
}

// Sends count unasked {"ret":0} answers under the given code to every logged-in session.
void CamSim::pushReplies(uint16_t code, int count)
{
    forEachLoggedIn([&](Session& s) {
        for (int i = 0; i < count; ++i)
            s.link->sendCommand(code, 0, "{\"ret\":0}");
    });
}

void CamSim::setHeldReplies(std::vector<uint16_t> commands)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = std::move(commands);
}

// The held-list check releases m_mutex before record(), which takes the same non-recursive mutex.
bool CamSim::holdBack(const std::shared_ptr<Session>& session, const DevMsgHeader& header, const std::string& body)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::find(m_held.begin(), m_held.end(), header.command) == m_held.end())
            return false;
    }
    // Recorded before it counts as held: whoever sees it held finds it among the requests.
    record(header.command, body);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The entry does not keep the session alive: releaseHeld skips one whose session has already
    // ended.
    m_heldRequests.push_back({session, header, body});
    return true;
}

void CamSim::releaseHeld(int count)
{
    std::vector<HeldRequest> released;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A negative count releases nothing and a count past the queue releases everything: with 3
        // held, releaseHeld(5) answers all 3, oldest first.
        const size_t n = std::min(m_heldRequests.size(), static_cast<size_t>(std::max(count, 0)));
        released.assign(m_heldRequests.begin(), m_heldRequests.begin() + static_cast<std::ptrdiff_t>(n));
        m_heldRequests.erase(m_heldRequests.begin(), m_heldRequests.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Handled outside the lock, because handle() takes m_mutex itself.
    for (HeldRequest& held : released)
        if (auto session = held.session.lock())
            handle(*session, held.header, held.body, true);
}

size_t CamSim::heldReplies() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldRequests.size();
}

void CamSim::pushPictures(int type, int count, size_t bytes, uint64_t seconds)
{
    // One picture is built and shared by every send; the frames carry ids 1 to count.
    const std::vector<char> picture = jpegShaped(bytes, 13, 5);
    forEachLoggedIn([&](Session& s) {
        for (int i = 0; i < count; ++i)
            s.link->sendFrame(kChannelPicture, static_cast<uint8_t>(type), static_cast<uint32_t>(i + 1), picture.data(),
                              picture.size(), seconds);
    });
}

// Steps in order: record, mute, defer, garble, deep answer, bare refusal, JSON refusal, login, the
// logged-in gate, presets, settings families, then the specific commands. A released command skips
// recording and muting but is deferred again if its code is still on the deferred list.
void CamSim::handle(Session& session, const DevMsgHeader& header, const std::string& body, bool released)
{
    const uint16_t command = header.command;
    if (!released)
        record(command, body);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A muted command is recorded but never answered.
        if (!released && std::find(m_muted.begin(), m_muted.end(), command) != m_muted.end())
            return;
        if (std::find(m_deferred.begin(), m_deferred.end(), command) != m_deferred.end()) {
            session.deferred.emplace_back(header, body);
            return;
        }
    }
    bool refuse = false;
    bool garble = false;
    bool decline = false;
    bool bare = false;
    bool deep = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        refuse = std::find(m_refused.begin(), m_refused.end(), command) != m_refused.end();
        garble = std::find(m_garbled.begin(), m_garbled.end(), command) != m_garbled.end();
        decline = std::find(m_declined.begin(), m_declined.end(), command) != m_declined.end();
        bare = m_refusedBare;
        deep = std::find(m_deep.begin(), m_deep.end(), command) != m_deep.end();
    }
    // Refused and garbled answers go under the command code plus one, even for the login and the
    // stream command, whose rows answer under other codes: such a request is never answered.
    if (garble) {
        session.link->sendCommand(static_cast<uint16_t>(command + 1), 0, "<html>not a settings document");
        return;
    }
    // The login's first step (no "passwd") gets its challenge: the deep answer is the digest's.
    if (deep && (command != kLogin || body.find("passwd") != std::string::npos)) {
        // 3000 bytes of 1500 opening brackets followed by 1500 closing ones, under the command's
        // usual reply code.
        session.link->sendCommand(replyTo(command), 0, std::string(1500, '[') + std::string(1500, ']'));
        return;
    }
    if (refuse && bare) {
        // Status -1 with an empty body, under command + 1.
        session.link->sendCommand(static_cast<uint16_t>(command + 1), -1, "");
        return;
    }
    if (refuse) {
        Json::Value refused;
        refused["ret"] = -1;
        refused["res"] = -1; // settings answers carry the outcome in "res"
        session.link->sendCommand(static_cast<uint16_t>(command + 1), -1, styled(refused));
        return;
    }
    // handleLogin decides whether the session is logged in; only then is the uplink reader
    // started, at most once per session because of the talkRunning exchange.
    if (command == kLogin) {
        handleLogin(session, body);
        bool loggedIn = false;
        {
            std::lock_guard<std::mutex> lock(session.mutex);
            loggedIn = session.loggedIn;
        }
        // User data may come on the media channel at any time after a login.
        if (loggedIn && !session.talkRunning.exchange(true))
            startUplinkReader(session);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        if (!session.loggedIn)
            return; // a device says nothing to a client that has not logged in
    }
    // Presets are handled before the families, although GetPresetPTZ and SetPresetPTZ also appear
    // in kFamilies.
    if (handlePreset(session, command, body))
        return;
    bool isGet = false;
    // A get answers with the stored document. A set must parse as an object holding the set's
    // member, or it gets status -1 and an empty body. A declined set answers res 1 and stores
    // nothing.
    if (const Family* family = familyOf(command, isGet)) {
        if (isGet) {
            session.link->sendCommand(replyTo(command), 0, reply(family->document, document(family->document)));
            return;
        }
        Json::Value root;
        if (!parse(body, root) || !root.isObject() || !root.isMember(family->setDocument)) {
            session.link->sendCommand(replyTo(command), -1, "");
            return;
        }
        if (decline) {
            Json::Value declined;
            declined["res"] = 1;
            session.link->sendCommand(replyTo(command), 0, styled(declined));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Read under the set's name but stored under family->document; the two differ only for
            // storedAs families.
            Json::Value stored = root[family->setDocument];
            // Some documents travel as JSON text inside a string ("FtpCfg.info"): the camera
            // keeps the document the text holds.
            Json::Value inner;
            if (stored.isString() && parse(stored.asString(), inner) && inner.isObject())
                stored = inner;
            // "SetDefault": true asks the camera to go back to its factory picture colours.
            // (Read through get: operator[] would add a null "SetDefault" to the stored document.)
            if (std::string(family->document) == "CamCfg.info" && stored.isObject() &&
                stored.get("SetDefault", false).isBool() && stored.get("SetDefault", false).asBool())
                stored = m_factoryColours;
            m_documents[family->document] = stored;
        }
        Json::Value ok;
        ok["ret"] = 0;
        session.link->sendCommand(replyTo(command), 0, styled(ok));
        return;
    }
    Json::Value ok;
    ok["ret"] = 0;
    switch (command) {
    case kStream:
        handleStream(session, body);
        return;
    case kTalk: {
        Json::Value root;
        // TalkEnable may be 1 or "1"; the answer is sent first, and turning talk off does not stop
        // a reader already running.
        const bool on = parse(body, root) && intOf(root["Talk.Req"]["TalkEnable"], 0) == 1;
        session.link->sendCommand(replyTo(kTalk), 0, styled(ok));
        if (on && !session.talkRunning.exchange(true))
            startUplinkReader(session);
        return;
    }
    case kSnap: {
        // "FD" switches the face-picture stream: on, the camera sends a face picture (type 32)
        // at once; off, nothing more. Any other request takes one snapshot.
        Json::Value root;
        // A body that does not parse, or lacks the member, counts as a plain snapshot request.
        const Json::Value snap = parse(body, root) && root.isObject() ? root["SnapShoot.info"] : Json::Value();
        const bool face = snap.isObject() && snap["SnapType"].isString() && snap["SnapType"].asString() == "FD";
        session.link->sendCommand(replyTo(kSnap), 0, styled(ok));
        if (!face)
            sendPicture(session, kSnapshotPicture, nowPts());
        else if (snap["SnapEnable"].isBool() && snap["SnapEnable"].asBool())
            sendPicture(session, kFacePicture, nowPts());
        return;
    }
    case kRecOp:
        handleRecordOp(session, body);
        return;
    case kRecList: {
        Json::Value root;
        std::string folder;
        // The count n is the claimed endless count when one is set, or else the number of entries
        // in the folder lir.p names (0 when it maps to nothing).
        if (parse(body, root) && root.isObject() && root["lir"]["p"].isString())
            folder = root["lir"]["p"].asString();
        Json::Value answer;
        int64_t claimed = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            claimed = m_listingClaimed;
        }
        if (claimed > 0)
            answer["li"]["n"] = static_cast<Json::Int64>(claimed);
        else
            answer["li"]["n"] = static_cast<Json::Int>(sdEntries(folder).size());
        session.link->sendCommand(replyTo(kRecList), 0, styled(answer));
        return;
    }
    case kRecPage: {
        Json::Value root;
        Json::Value page;
        if (parse(body, root) && root.isObject())
            page = root["lp"];
        // Page start s and count c; with 10 names, s = 8 and c = 5 list only names 8 and 9.
        const size_t first = static_cast<size_t>(std::max(0, intOf(page["s"], 0)));
        int perPage = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            perPage = m_listingClaimed > 0 ? m_listingPerPage : 0;
        }
        if (perPage > 0) {
            Json::Value list(Json::arrayValue);
            for (int i = 0; i < perPage; ++i) {
                // Endless names repeat every 86400 entries as HHMMSS-HHMMSS.h264; entry 3661 is
                // "010101-010101.h264", always with sh 1 and sl 0.
                const unsigned n = static_cast<unsigned>((first + static_cast<size_t>(i)) % 86400);
                char name[128];
                std::snprintf(name, sizeof name, "%02u%02u%02u-%02u%02u%02u.h264", n / 3600, n / 60 % 60, n % 60, n / 3600,
                              n / 60 % 60, n % 60);
                Json::Value entry;
                entry["n"] = name;
                entry["sh"] = 1;
                entry["sl"] = 0;
                list.append(entry);
            }
            Json::Value answer;
            answer["dir"]["l"] = list;
            session.link->sendCommand(replyTo(kRecPage), 0, styled(answer));
            return;
        }
        // Names come sorted, so successive pages stay consistent.
        const std::vector<std::string> names = sdEntries(page["p"].isString() ? page["p"].asString() : "");
        const size_t count = static_cast<size_t>(std::max(0, intOf(page["c"], 0)));
        const std::string folder = page["p"].isString() ? page["p"].asString() : "";
        Json::Value list(Json::arrayValue);
        for (size_t i = first; i < names.size() && i < first + count; ++i) {
            std::error_code ec;
            // A 1000-byte file gives sh 3 and sl 232 (3 * 256 + 232); an entry without a size,
            // such as a folder, gives 0 for both.
            const uintmax_t size = std::filesystem::file_size(sdFile(folder + "/" + names[i]), ec);
            Json::Value entry;
            entry["n"] = names[i];
            // The size as sh * 256 + sl (0 for folders).
            entry["sh"] = static_cast<Json::UInt64>(ec ? 0 : size / 256);
            entry["sl"] = static_cast<Json::UInt64>(ec ? 0 : size % 256);
            list.append(entry);
        }
        Json::Value answer;
        answer["dir"]["l"] = list;
        session.link->sendCommand(replyTo(kRecPage), 0, styled(answer));
        return;
    }
    case kPassword: {
        Json::Value root;
        std::string hex;
        if (parse(body, root) && root["User.Cfg"]["Passwd"].isString())
            hex = root["User.Cfg"]["Passwd"].asString();
        std::string cipher;
        // Each pair of hex digits becomes one byte ("0aff" gives 0A FF); an odd last digit is
        // ignored.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            cipher.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        // RC4 with the fixed key in place, turning the received bytes into the password the next
        // login's digest uses.
        netcrypto::Rc4Crypt(kPasswordKey, reinterpret_cast<uint8_t*>(cipher.data()), cipher.size());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_password = cipher;
        }
        session.link->sendCommand(replyTo(kPassword), 0, styled(ok));
        return;
    }
    case kUpgrade: {
        // Two progress answers, 50 and then 100, under the upgrade's reply code.
        for (int p : {50, 100}) {
            Json::Value progress;
            progress["p"] = p;
            session.link->sendCommand(replyTo(kUpgrade), 0, styled(progress));
        }
        return;
    }
    case kSdFormat: {
        // A formatted card is empty: its free space becomes its capacity.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto rec = m_documents.find("Rec.Conf");
            if (rec != m_documents.end() && rec->second.isObject() && rec->second.isMember("DiskInfo")) {
                Json::Value& disk = rec->second["DiskInfo"];
                // Only a Total held as an integer is copied into Free.
                if (disk.isObject() && disk.isMember("Total") && disk["Total"].isInt())
                    disk["Free"] = disk["Total"];
            }
        }
        session.link->sendCommand(replyTo(kSdFormat), 0, styled(ok));
        return;
    }
    // Any other command is answered {"ret":0} under its reply code.
    default:
        session.link->sendCommand(replyTo(command), 0, styled(ok));
    }
}

std::vector<CamSim::Preset> CamSim::presets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_presets;
}

void CamSim::setPresets(std::vector<Preset> presets)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_presets = std::move(presets);
}

// The preset list is read and changed under m_mutex, and the answer is sent after the lock is
// released.
bool CamSim::handlePreset(Session& session, uint16_t command, const std::string& body)
{
    if (command != kPresetList && command != kPresetAdd && command != kPresetOperate)
        return false;
    Json::Value root;
    const bool parsed = parse(body, root) && root.isObject();
    Json::Value answer;
    answer["ret"] = 0;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto find = [this](int id) {
            return std::find_if(m_presets.begin(), m_presets.end(), [id](const Preset& p) { return p.bitId == id; });
        };
        if (command == kPresetList) {
            Json::Value list;
            list["PointsCount"] = static_cast<Json::Int>(m_presets.size());
            list["Points"] = Json::Value(Json::arrayValue);
            for (const Preset& p : m_presets) {
                Json::Value point;
                point["PtzPreBit.info"]["BitID"] = p.bitId;
                point["PtzPreBit.info"]["Desc"] = p.desc;
                list["Points"].append(point);
            }
            answer = Json::Value();
            answer["PrePointList.info"] = list;
        } else if (command == kPresetAdd) {
            const Json::Value add = parsed ? root["PtzPreBit.info"] : Json::Value();
            if (!add.isObject()) {
                result = -1;
            } else {
                // A missing or non-positive BitID takes the lowest free id from 1: with presets 1,
                // 2 and 4 the new one is 3. An id already present keeps its place and gets the new
                // description.
                int id = intOf(add["BitID"], -1);
                if (id < 1) {
                    id = 1;
                    while (find(id) != m_presets.end())
                        ++id;
                }
                const std::string desc = add["Desc"].isString() ? add["Desc"].asString() : std::string();
                if (auto it = find(id); it != m_presets.end())
                    it->desc = desc;
                else
                    m_presets.push_back(Preset{id, desc});
                answer["PtzPreBit.info"]["BitID"] = id;
                answer["PtzPreBit.info"]["Desc"] = desc;
            }
        } else {
            // Type 1 deletes the preset; any other type recalls it into m_recalled. An unknown id
            // or a missing member is answered with status -1.
            const Json::Value op = parsed ? root["PtzOperateBit.info"] : Json::Value();
            const int id = intOf(op["BitID"], 0);
            const auto it = find(id);
            if (!op.isObject() || it == m_presets.end()) {
                result = -1;
            } else if (intOf(op["Type"], 0) == 1) {
                m_presets.erase(it);
            } else {
                m_recalled = id;
            }
        }
    }
    // A failure carries status -1 and an empty body; success carries the answer document.
    session.link->sendCommand(replyTo(command), result, result == 0 ? styled(answer) : std::string());
    return true;
}

// Two steps on the same session: a request without passwd gets a random 31-bit tick, and a request
// with passwd must carry the uppercase MD5 hex of the password followed by the Base64 of the
// tick's four bytes.
void CamSim::handleLogin(Session& session, const std::string& body)
{
    Json::Value root;
    const Json::Value* login = nullptr;
    if (parse(body, root) && root.isObject() && root["MSG_LOGIN_t"].isObject())
        login = &root["MSG_LOGIN_t"];
    if (login == nullptr) {
        session.link->sendCommand(kLoginReply, -1, "");
        return;
    }
    std::lock_guard<std::mutex> lock(session.mutex);
    if (!(*login)["passwd"].isString()) {
        session.tick = static_cast<uint32_t>(std::random_device{}()) & 0x7fffffffu;
        Json::Value challenge;
        challenge["Login.info"]["Tick"] = static_cast<Json::Int>(session.tick);
        session.link->sendCommand(kLoginReply, 0, styled(challenge));
        return;
    }
    // The tick's bytes low first: 0x01020304 gives 04 03 02 01. A digest step with no challenge
    // before it is checked against tick 0.
    const uint8_t tick[4] = {static_cast<uint8_t>(session.tick), static_cast<uint8_t>(session.tick >> 8),
                             static_cast<uint8_t>(session.tick >> 16), static_cast<uint8_t>(session.tick >> 24)};
    const std::string expected = netcrypto::Md5HexUpper(password() + netcrypto::Base64Encode(tick, 4));
    Json::Value answer;
    if ((*login)["passwd"].asString() != expected) {
        // A wrong digest is answered with ret 106 but status 0, and the session stays logged out.
        answer["ret"] = 106;
        session.link->sendCommand(kLoginReply, 0, styled(answer));
        return;
    }
    answer["ret"] = 0;
    answer["DevInfo"]["UID"] = m_options.uid;
    answer["DevInfo"]["Width"] = m_options.width;
    answer["DevInfo"]["Height"] = m_options.height;
    answer["dev_info"]["dev_ver"] = m_options.firmware;
    if (!session.loggedIn) {
        session.loggedIn = true;
        ++m_loggedIn;
    }
    session.link->sendCommand(kLoginReply, 0, styled(answer));
}

void CamSim::handleStream(Session& session, const std::string& body)
{
    Json::Value root;
    Json::Value request;
    if (parse(body, root) && root.isObject())
        request = root["REQUEST_STREAM_CMD_t"];
    // stream_type 2 is audio; cmd_type 1 starts and anything else stops. Audio and video switch on
    // and off independently.
    const int streamType = intOf(request["stream_type"], 0);
    const bool start = intOf(request["cmd_type"], 0) == 1;
    // "flag" names the stream (0 main, 1 sub); "channel" is the camera's video input, and this
    // camera has one.
    const int stream = intOf(request["flag"], 0) == 1 ? 1 : 0;
    if (streamType == 2) {
        session.audio = start;
    } else if (start) {
        session.stream = stream;
        // Counting starts tells a running live loop to go back to frame 0, so each start begins
        // with a key frame.
        session.starts.fetch_add(1);
        session.video = true;
    } else {
        session.video = false;
    }
    Json::Value answer;
    answer["ret"] = 0;
    // Only a video start describes the stream: its size, its index as EncCh and the encoding its
    // media file implies.
    if (start && streamType != 2) {
        const StreamMedia& media = streamMedia(stream);
        Json::Value& video = answer["Stream.StreamInfo"]["VideoStream"];
        video["Width"] = media.width;
        video["Height"] = media.height;
        video["EncCh"] = stream;
        video["Encode"] = media.mjpeg ? "ENC_MJPEG" : media.h265 ? "ENC_H265" : "ENC_H264";
    }
    // Answered under the stream command's own code, not the row's reply code.
    session.link->sendCommand(kStream, 0, styled(answer));
    // A live loop is spawned only when none runs and the session is still listed, so one stop()
    // has already cleared gets none.
    if ((session.video || session.audio) && !session.liveRunning.exchange(true)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& s : m_sessions)
            if (s.get() == &session)
                spawn([this, s] { liveLoop(s); });
    }
}

void CamSim::liveLoop(std::shared_ptr<Session> session)
{
    // The frame period is 1000000 / fps microseconds in whole numbers: 25 fps gives 40000 and 30
    // fps gives 33333; fps below 1 counts as 1.
    const int fps = std::max(1, m_options.fps);
    uint32_t index = 0;
    uint32_t audioIndex = 0;
    auto next = std::chrono::steady_clock::now();
    const auto audioStart = next;
    // A picture is stamped with the time it is due at the stream's rate (its capture time), not
    // the moment it goes out: a sender that falls behind catches up with correctly spaced stamps.
    const uint64_t startPts = nowPts();
    // dueAt(t) is the start's wall-clock stamp plus t's offset from the loop's start.
    auto dueAt = [startPts, audioStart](std::chrono::steady_clock::time_point due) {
        return startPts +
               static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(due - audioStart).count());
    };
    uint32_t starts = session->starts.load();
    while (m_running && session->link->alive() && (session->video || session->audio)) {
        // An injected stall is taken once and cleared, so a single sleep delays the stream while
        // the due times keep running.
        if (const int stall = m_liveStall.exchange(0); stall > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(stall));
        if (session->video) {
            // A start (of either stream) begins at the first picture of the stream's file, a key
            // frame, as an encoder begins a new stream with one.
            const uint32_t now = session->starts.load();
            if (now != starts) {
                starts = now;
                index = 0;
            }
            const StreamMedia& media = streamMedia(session->stream.load());
            const std::vector<char> frame =
                media.units.empty() ? syntheticFrame(index) : media.units[index % media.units.size()];
            // Every picture of a Motion JPEG stream stands on its own.
            const bool key = media.units.empty() ? syntheticKeyFrame(index) : media.mjpeg;
            // Frame type 5 marks a key frame and 1 any other; the frame id is the index within the
            // current start. A failed send ends the loop.
            if (!session->link->sendFrame(kChannelLive, key ? 5 : 1, index, frame.data(), frame.size(), dueAt(next)))
                break;
            ++index;
        }
        // Audio keeps its own pace: 25 frames of 40 ms a second, whatever the video's rate.
        const auto elapsed = std::chrono::steady_clock::now() - audioStart;
        // Audio frames due by now: at 100 ms, 100 / 40 + 1 = 3 frames, stamped at 0, 40 and 80 ms
        // and sent with ids 1, 2 and 3.
        const auto audioDue = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 40 + 1);
        bool sent = true;
        while (session->audio && audioIndex < audioDue && sent) {
            const auto due = audioStart + std::chrono::milliseconds(40) * audioIndex;
            const std::vector<char> audio = syntheticAudio(audioIndex++);
            sent = session->link->sendFrame(kChannelLive, 20, audioIndex, audio.data(), audio.size(), dueAt(due));
        }
        if (!sent)
            break;
        // While audio is off its index keeps up with time, so switching audio on later does not
        // send a burst of old frames.
        if (!session->audio)
            audioIndex = audioDue;
        // The next due time moves on by one period; when sending has fallen behind, sleep_until
        // returns at once and the loop catches up.
        next += std::chrono::microseconds(1000000 / fps);
        std::this_thread::sleep_until(next);
    }
    session->liveRunning = false;
    // A start that arrived while this loop was ending found it still running and started none:
    // the loop goes on for it.
    if (m_running && session->link->alive() && (session->video || session->audio) && !session->liveRunning.exchange(true))
        liveLoop(std::move(session));
}

void CamSim::startUplinkReader(Session& session)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A session that stop() has already taken from the list gets no reader: the reader would
    // have no session to read, and stop() would never join it.
    for (auto& s : m_sessions)
        if (s.get() == &session) {
            spawn([this, s] { uplinkLoop(s); });
            return;
        }
    // Cleared so that a later login or talk request can try to start a reader again.
    session.talkRunning = false;
}

void CamSim::uplinkLoop(std::shared_ptr<Session> session)
{
    while (m_running && session->link->alive()) {
        Uplink up;
        const ReadResult r = session->link->readUplink(up, 200);
        if (r == ReadResult::Closed)
            break;
        if (r != ReadResult::Message)
            continue;
        // Commands on the media channel are recorded as requests, and user data is acknowledged;
        // every uplink, commands included, is then kept in m_uplinks.
        if (up.isCommand) {
            record(up.command, std::string(up.data.begin(), up.data.end()));
            if (up.command == kUserData) {
                Json::Value ok;
                ok["ret"] = 0;
                session->link->sendCommand(replyTo(kUserData), 0, styled(ok));
            }
        }
        if (m_observer && !up.isCommand)
            m_observer("uplink " + std::to_string(up.frameType) + " " + std::to_string(up.data.size()));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uplinks.push_back(std::move(up));
        m_changed.notify_all();
    }
    session->talkRunning = false;
}

std::vector<char> CamSim::picture()
{
    // The same 30000-byte JPEG-shaped picture for every snapshot, face and alarm picture.
    return jpegShaped(30000, 31, 7);
}

void CamSim::sendPicture(Session& session, int type, uint64_t pts)
{
    const std::vector<char> bytes = picture();
    session.link->sendFrame(kChannelPicture, static_cast<uint8_t>(type), 1, bytes.data(), bytes.size(), pts);
}

// Maps a device path to a file under dataDir/sd: a kSdRoot prefix is stripped, another absolute
// path keeps only its file name ("/tmp/x.h264" becomes sd/x.h264), and a relative path is kept.
// Any ".." part, or an empty dataDir, gives an empty path.
std::string CamSim::sdFile(const std::string& devicePath) const
{
    if (m_options.dataDir.empty())
        return {};
    std::string rest = devicePath;
    const std::string root = kSdRoot;
    if (rest.compare(0, root.size(), root) == 0)
        rest.erase(0, root.size());
    else if (!rest.empty() && rest.front() == '/')
        rest = std::filesystem::path(rest).filename().string(); // a path elsewhere: its file name in sd/
    std::filesystem::path file = std::filesystem::path(m_options.dataDir) / "sd";
    for (const auto& part : std::filesystem::path(rest)) {
        const std::string name = part.string();
        // Skipping "/" drops the separator left when kSdRoot is stripped from a path that goes on
        // with a slash.
        if (name.empty() || name == "/" || name == ".")
            continue;
        if (name == "..")
            return {};
        file /= part;
    }
    return file.string();
}

std::vector<std::string> CamSim::sdEntries(const std::string& devicePath) const
{
    std::vector<std::string> names;
    // A path that maps to nothing, or a folder that does not exist, yields an empty list.
    const std::string folder = sdFile(devicePath);
    std::error_code ec;
    if (!folder.empty())
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void CamSim::setRecordHold(int frames)
{
    // Any negative value is stored as -1, which waitRecordHold treats as no limit.
    m_recordHold.store(frames < 0 ? -1 : frames);
}

void CamSim::setRecordCut(int frames)
{
    m_recordCut.store(frames < 0 ? -1 : frames);
}

// Called before each record frame. A cut of N lets N frames through and then ends the transfer
// once, going back to -1: with a cut of 2 the third call returns false. A hold of -1 lets every
// frame through, a positive hold is spent one frame at a time, and 0 polls every 5 ms until the
// hold is raised or the transfer stops.
bool CamSim::waitRecordHold(Session& session)
{
    for (;;) {
        if (session.recordStop || !m_running || !session.link->alive())
            return false;
        int cut = m_recordCut.load();
        while (cut >= 0 && !m_recordCut.compare_exchange_weak(cut, cut > 0 ? cut - 1 : 0)) {
        }
        if (cut == 0) {
            m_recordCut.store(-1); // one transfer is cut
            return false;
        }
        int allowed = m_recordHold.load();
        if (allowed < 0)
            return true;
        if (allowed > 0 && m_recordHold.compare_exchange_weak(allowed, allowed - 1))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Op codes as handled here: 0 starts a playback and 10 a download, 20 toggles pause, 8 seeks, 6
// stops, and any other code gets a plain answer.
void CamSim::handleRecordOp(Session& session, const std::string& body)
{
    Json::Value root;
    Json::Value op;
    if (parse(body, root) && root.isObject())
        op = root["rfop"];
    const int code = intOf(op["op"], -1);
    Json::Value ok;
    ok["ret"] = 0;
    // Late pause and seek answers owed are sent before the answer to any other op.
    if (code != 20 && code != 8)
        answerLateSeeks(session);
    if (code == 0 || code == 10) {
        // Only files inside the SD-card folder; a missing one is refused.
        const std::string path = sdFile(op["p"].isString() ? op["p"].asString() : "");
        std::error_code ec;
        const bool found = !path.empty() && std::filesystem::is_regular_file(path, ec);
        // A transfer told to stop that still sends its last frames is let finish first.
        if (session.recordStop)
            waitRecordEnd(session);
        // A missing file, or a transfer already running on this session, is refused with status
        // -1.
        if (!found || session.recordRunning.exchange(true)) {
            Json::Value refused;
            refused["ret"] = -1;
            session.link->sendCommand(replyTo(kRecOp), -1, styled(refused));
            return;
        }
        // The flags are reset before the answer and before the loop starts, so the new transfer
        // never sees the last one's stop, pause or seek.
        session.recordStop = false;
        session.recordPaused = false;
        session.recordSeek = -1;
        session.recordTail = 0;
        m_recordPaused = false;
        session.link->sendCommand(replyTo(kRecOp), 0, styled(ok));
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& s : m_sessions)
            if (s.get() == &session)
                spawn([this, s, path, code] { recordLoop(s, path, code == 10); });
        return;
    }
    if (code == 20 || code == 8) {
        // Pause (the same request resumes) and seek ("stm" microseconds) expect no answer.
        if (code == 20) {
            const bool paused = !session.recordPaused.load();
            session.recordPaused = paused;
            m_recordPaused = paused;
        } else if (op["stm"].isIntegral()) {
            // The seek time is read as the largest unsigned integer and stored as a signed value;
            // recordLoop takes it up at its next frame.
            session.recordSeek = static_cast<int64_t>(op["stm"].asLargestUInt());
        }
        switch (m_seekReplies.load()) {
        case SeekReplies::kNone:
            break;
        case SeekReplies::kNow:
            session.link->sendCommand(replyTo(kRecOp), 0, styled(ok));
            break;
        case SeekReplies::kLate:
            ++session.lateSeekReplies;
            break;
        }
        return;
    }
    // With a stop tail configured, the stop is answered at once and the loop sends that many more
    // frames before ending.
    if (code == 6 && m_stopTail.load() > 0 && session.recordRunning) {
        // The stop is answered at once; the transfer's sender still sends what it had queued.
        session.recordTail = m_stopTail.load();
        session.recordStop = true;
        session.link->sendCommand(replyTo(kRecOp), 0, styled(ok));
        return;
    }
    if (code == 6) {
        // The answer comes once the stream has ended, so that the next start finds it stopped.
        session.recordStop = true;
        waitRecordEnd(session);
    }
    // Status 0 for any known or unknown non-negative op, and -1 when op is missing or negative;
    // the body is {"ret":0} either way.
    session.link->sendCommand(replyTo(kRecOp), code >= 0 ? 0 : -1, styled(ok));
}

void CamSim::recordLoop(std::shared_ptr<Session> session, std::string path, bool download)
{
    std::ifstream in(path, std::ios::binary);
    uint32_t id = 0;
    // A one-shot fault: the flag is cleared as it is taken, so only the next transfer is broken.
    if (m_hugeRecord.exchange(false)) {
        // A broken camera: the transfer's first chunk claims a frame no reader takes; nothing
        // follows it, not even the end marker.
        session->link->sendBogusChunk(kChannelRecord, kHugeRecordFrame, 100);
        ++m_recordSent;
        std::lock_guard<std::mutex> lock(session->recordEndMutex);
        session->recordRunning = false;
        session->recordEnded.notify_all();
        return;
    }
    if (download) {
        // The file's bytes as they are, in pieces, as fast as the link takes them.
        std::vector<char> piece(64 * 1024);
        // The loop goes on while the hold allows a piece or, after a stop, while tail frames
        // remain; 64 KiB pieces, the last one shorter, each with its own id.
        while (in && (waitRecordHold(*session) || takeStopTail(*session))) {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            const std::streamsize got = in.gcount();
            if (got <= 0)
                break;
            if (!session->link->sendFrame(kChannelRecord, 1, id++, piece.data(), static_cast<size_t>(got), nowPts()))
                break;
            ++m_recordSent;
        }
    } else {
        // A recording is an elementary stream played at the camera's frame rate; the time stamp
        // of frame i is its place in the recording.
        const std::vector<char> data = readWholeFile(in);
        const std::string ext = std::filesystem::path(path).extension().string();
        const std::vector<std::vector<char>> frames =
            splitAccessUnits(data, ext == ".h265" || ext == ".hevc" || ext == ".265");
        const int fps = std::max(1, m_options.fps);
        const uint64_t frameUs = 1000000u / static_cast<uint64_t>(fps);
        size_t index = 0;
        uint64_t audioIndex = 0;
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            bool tail = false;
            // tail is true only when the hold refused and a tail frame was taken; the transfer
            // also ends after its last frame.
            if (index >= frames.size() || !(waitRecordHold(*session) || (tail = takeStopTail(*session))))
                break;
            const int64_t seek = session->recordSeek.exchange(-1);
            if (seek >= 0) {
                // The seek picks the frame at that time and the matching audio frame: at 25 fps a
                // seek to 1000000 µs gives frame 25 and audio frame 25; a seek past the end lands
                // on the last frame. frames is not empty here, because index 0 would have ended
                // the loop.
                index = std::min(frames.size() - 1, static_cast<size_t>(static_cast<uint64_t>(seek) / frameUs));
                audioIndex = index * frameUs / 40000;
            }
            // While paused nothing is sent and the due time follows the clock, so resuming does
            // not send a burst; tail frames are sent even when paused.
            if (session->recordPaused && !tail) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                next = std::chrono::steady_clock::now();
                continue;
            }
            const std::vector<char>& frame = frames[index];
            if (!session->link->sendFrame(kChannelRecord, 1, id++, frame.data(), frame.size(), index * frameUs))
                break;
            ++m_recordSent;
            // The recording's A-law track: the 40-ms frames due by the end of this picture.
            bool sent = true;
            // A-law frames due by the end of this picture: at 30 fps picture 0 needs 33333 / 40000
            // = 0 frames and picture 1 needs 66666 / 40000 = 1, the frame stamped 0.
            const uint64_t audioDue = (index + 1) * frameUs / 40000;
            for (; sent && audioIndex < audioDue; ++audioIndex) {
                const std::vector<char> audio = syntheticAudio(static_cast<uint32_t>(audioIndex));
                sent = session->link->sendFrame(kChannelRecord, 20, id++, audio.data(), audio.size(), audioIndex * 40000);
                if (sent)
                    ++m_recordAudioSent;
            }
            if (!sent)
                break;
            ++index;
            // The frames queued before a stop go out as fast as the link takes them.
            next += std::chrono::microseconds(frameUs);
            if (!tail)
                std::this_thread::sleep_until(next);
        }
    }
    // Every ending sends the end marker; recordRunning is cleared under recordEndMutex before the
    // notify, so waitRecordEnd cannot miss the wake.
    session->recordTail = 0;
    session->link->sendEnd(kChannelRecord);
    {
        std::lock_guard<std::mutex> lock(session->recordEndMutex);
        session->recordRunning = false;
    }
    session->recordEnded.notify_all();
}

// Waits at most 3 s and returns either way; callers go on even if the transfer is still running.
void CamSim::waitRecordEnd(Session& session)
{
    std::unique_lock<std::mutex> lock(session.recordEndMutex);
    session.recordEnded.wait_for(lock, std::chrono::seconds(3), [&] { return !session.recordRunning; });
}

// True only after a stop, and only while tail frames remain, each taken atomically: a tail of 2
// allows two more frames.
bool CamSim::takeStopTail(Session& session)
{
    if (!session.recordStop || !m_running || !session.link->alive())
        return false;
    int left = session.recordTail.load();
    while (left > 0 && !session.recordTail.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

void CamSim::answerLateSeeks(Session& session)
{
    Json::Value ok;
    ok["ret"] = 0;
    for (int owed = session.lateSeekReplies.exchange(0); owed > 0; --owed)
        session.link->sendCommand(replyTo(kRecOp), 0, styled(ok));
}

void CamSim::searchLoop()
{
    platform::UdpSocket& socket = *m_searchSocket;
    // The MAC begins 02 4C and ends with the four low bytes of the uid's std::hash, so one uid
    // gives the same address with a given standard library.
    const uint32_t hash = static_cast<uint32_t>(std::hash<std::string>{}(m_options.uid));
    const unsigned char mac[6] = {0x02, 0x4C, static_cast<unsigned char>(hash >> 24), static_cast<unsigned char>(hash >> 16),
                                  static_cast<unsigned char>(hash >> 8), static_cast<unsigned char>(hash)};
    const std::vector<char> answer = searchAnswer(mac, m_options.uid, kHardwareVersion, m_options.firmware.c_str());
    // Blocks until a probe arrives; stop shuts the receive down.
    serveSearchProbes(socket, [&](const platform::NetAddress& from) { socket.sendTo(answer.data(), answer.size(), from); });
}

// Splits an Annex B stream at 00 00 01 start codes; a zero just before one belongs to a four-byte
// start code.
std::vector<std::vector<char>> CamSim::splitAccessUnits(const std::vector<char>& data, bool h265)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // Skipping the two matched bytes means the 01 is never read as the start of another
            // code.
            starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<std::vector<char>> units;
    std::vector<char> current;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t begin = starts[n];
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : data.size();
        size_t header = begin;
        while (header < end && data[header] == 0)
            ++header;
        // A start code with no header byte before the next one or the end is dropped.
        if (header + 1 >= end)
            continue;
        const uint8_t byte = static_cast<uint8_t>(data[header + 1]);
        // The byte after the start code's 01 is the NAL header: the type is its low five bits in
        // H.264 and bits 1 to 6 in H.265. Picture types are 1 to 5 in H.264 and below 32 in H.265.
        const int type = h265 ? (byte >> 1) & 0x3f : byte & 0x1f;
        const bool picture = h265 ? type < 32 : (type >= 1 && type <= 5);
        // Non-picture units such as parameter sets pile up in current and go out with the next
        // picture: SPS, PPS, IDR and slice give two units, [SPS PPS IDR] and [slice]. Units after
        // the last picture and bytes before the first start code are dropped.
        current.insert(current.end(), data.begin() + static_cast<std::ptrdiff_t>(begin),
                       data.begin() + static_cast<std::ptrdiff_t>(end));
        if (picture) {
            units.push_back(std::move(current));
            current.clear();
        }
    }
    return units;
}

// Pictures run from an FF D8 start marker to the next FF D9 end marker. A start marker inside a
// picture and an end marker outside one are ignored.
std::vector<std::vector<char>> CamSim::splitJpegPictures(const std::vector<char>& data)
{
    std::vector<std::vector<char>> pictures;
    bool inPicture = false;
    size_t begin = 0;
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (static_cast<uint8_t>(data[i]) != 0xFF)
            continue;
        const uint8_t marker = static_cast<uint8_t>(data[i + 1]);
        if (marker == 0xD8 && !inPicture) {
            inPicture = true;
            begin = i;
        } else if (marker == 0xD9 && inPicture) {
            pictures.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(begin),
                                  data.begin() + static_cast<std::ptrdiff_t>(i + 2));
            inPicture = false;
        }
        // The marker byte is skipped unless it is FF, so in FF FF D8 the second FF can still begin
        // the marker.
        if (marker != 0xFF)
            ++i;
    }
    return pictures;
}

} // namespace camsim
