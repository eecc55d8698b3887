// bench-firstpic: how long a camera user waits, against the round trips the wait needs. Every
// datagram and TCP segment between the SDK and the cameras or the rendezvous server crosses a
// delaying hop of 25 ms each way: datagrams are held by the socket layer's network delay
// (LUMORA_NET_DELAY_MS, inherited by the rendezvous server and camsim processes, so a punch
// straight to the camera's own address is delayed as well), the vendor stand-ins' TCP sessions
// pass through a TcpDelayHop that the SDK's device directory points to.
//
// Per transport (libTovel, CS2, ThroughTek), each of `runs` runs starts a fresh SDK process that
// logs in to a camsim camera (720p H.264, 25 fps, a key picture a second) and starts its live
// video: median of LoginDev -> login reply and BeginVideo -> first picture on the surface. The
// hop's actual round trip is measured by ping-pong through it (UDP and TCP).
// Last line: "first picture/round trips ratio: R", R = over the three transports the worst of
// (login + first picture) / ((the transport's round trips + 1) x the measured round trip), with
// 8 round trips for a libTovel login, 4 for the stand-ins', and 1 for the stream. Each transport's
// line also gives its slowest run, where a lost datagram shows.
//
// Usage: bench-firstpic [--runs N] [--loss PERCENT]   (loss: the share of datagrams the hop drops)
//        bench-firstpic --run TRANSPORT UID SERVER DIRECTORY   (one SDK run; prints its figures)
#include "DeploymentSettings.h"
#include "TcpDelayHop.h"
#include "libLumora.h"

#include "ChildProcess.h"
#include "UdpSocket.h"
#include "VideoSurface.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "bench-pass";
constexpr int kOneWayMs = 25;
constexpr int kSurface = 1;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double medianOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? -1 : samples[samples.size() / 2];
}

std::string selfPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string toolPath(const char* name)
{
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path().parent_path() / "tools" / name / name).string();
}

// A surface that remembers when its first picture came.
class FirstPictureSurface : public platform::VideoSurface {
public:
    void present(const platform::SurfacePicture&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_shown) {
            m_shown = true;
            m_cv.notify_all();
        }
    }
    bool wait(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_shown; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_shown = false;
};

// One result of a request's callback.
class Answer {
public:
    DeviceResultCallback callback()
    {
        return [this](int, int result, std::string, std::string, char*, int) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_result = result;
            m_answered = true;
            m_cv.notify_all();
        };
    }
    // The result, or 1 when none came in time.
    int wait(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_answered; });
        const int result = m_answered ? m_result : 1;
        m_answered = false;
        return result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_answered = false;
    int m_result = 0;
};

// The child: one fresh SDK, one login, one live video start. Prints "figures LOGIN_MS PICTURE_MS"
// or "failed WHAT".
int oneRun(const std::string& transport, const std::string& uid, const std::string& server,
           const std::string& directory)
{
    const auto dir = std::filesystem::temp_directory_path() / ("bench-firstpic-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir); // the library's log file
    deployment::setP2PDirectory(directory);
    auto surface = std::make_shared<FirstPictureSurface>();
    platform::RegisterVideoSurface(kSurface, surface);
    InitLibLumora(transport == "tovel" ? server.c_str() : "", 0);
    Answer login;
    double loginMs = -1;
    // A camera not yet registered with the rendezvous server is not found (-1): asked again.
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto start = Clock::now();
        const int sent = LoginDev(uid, kPassword, login.callback());
        const int result = sent >= 0 ? login.wait(90000) : sent;
        if (result == 0) {
            loginMs = msSince(start);
            break;
        }
        if (Clock::now() > giveUp) {
            std::printf("failed login %d\n", result);
            return 1;
        }
    }
    Answer video;
    const auto start = Clock::now();
    if (BeginVideo(kSurface, uid, 0, 0, video.callback()) < 0 || !surface->wait(30000)) {
        std::printf("failed video\n");
        return 1;
    }
    const double pictureMs = msSince(start);
    std::printf("figures %.1f %.1f\n", loginMs, pictureMs);
    std::fflush(stdout);
    EndVideo(uid, 0, 0, video.callback());
    video.wait(5000);
    LogoutDev(uid);
    DeInitLibLumora();
    platform::UnregisterVideoSurface(kSurface);
    std::filesystem::current_path(dir.parent_path());
    std::filesystem::remove_all(dir);
    return 0;
}

// Median round trip in ms of a datagram between two sockets of this process (both sends held).
double udpRoundTrip()
{
    platform::UdpSocket a;
    platform::UdpSocket b;
    platform::NetAddress aAddress;
    platform::NetAddress bAddress;
    if (a.openAndBind("127.0.0.1", 0, platform::AddressFamily::IPv4) != platform::NetError::None ||
        b.openAndBind("127.0.0.1", 0, platform::AddressFamily::IPv4) != platform::NetError::None ||
        a.localAddress(aAddress) != platform::NetError::None || b.localAddress(bAddress) != platform::NetError::None)
        return -1;
    std::vector<double> samples;
    char byte = 'p';
    platform::NetAddress from;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        a.sendTo(&byte, 1, bAddress);
        // A lost ping or pong: that sample is skipped.
        if (b.waitReadable(2000) != platform::NetError::None || b.receiveFrom(&byte, 1, from) != 1)
            continue;
        b.sendTo(&byte, 1, aAddress);
        if (a.waitReadable(2000) != platform::NetError::None || a.receiveFrom(&byte, 1, from) != 1)
            continue;
        samples.push_back(msSince(start));
    }
    return medianOf(samples);
}

// Median round trip in ms of one byte through a TcpDelayHop to an echo on this thread.
double tcpRoundTrip()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t echoPort = ntohs(address.sin_port);
    firstpic::TcpDelayHop hop([echoPort] { return echoPort; }, kOneWayMs);
    std::vector<double> samples;
    if (hop.start()) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = address;
        to.sin_port = htons(hop.port());
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            const int echo = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ::setsockopt(echo, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char byte = 'p';
            for (int i = 0; i < 10; ++i) {
                const auto start = Clock::now();
                if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(echo, &byte, 1, 0) != 1 ||
                    ::send(echo, &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(client, &byte, 1, 0) != 1)
                    break;
                samples.push_back(msSince(start));
            }
            ::close(echo);
        }
        ::close(client);
    }
    hop.stop();
    ::close(listener);
    return medianOf(samples);
}

// "UID host:port" of the last line for the UID in a device directory file; 0 when none.
uint16_t publishedPort(const std::string& path, const std::string& uid)
{
    std::ifstream in(path);
    std::string line;
    uint16_t port = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string endpoint;
        if (fields >> name >> endpoint && name == uid && endpoint.rfind(':') != std::string::npos)
            port = static_cast<uint16_t>(std::atoi(endpoint.c_str() + endpoint.rfind(':') + 1));
    }
    return port;
}

struct Transport {
    const char* name;
    const char* label;
    std::string uid;
    int roundTrips; // the login's, without the stream's one
};

struct Figures {
    double loginMs = -1;
    double pictureMs = -1;
    double slowestMs = -1; // the slowest run's login + first picture (where a loss shows)
};

// Runs `runs` fresh SDK processes against a camsim of the transport; the medians.
Figures measure(const Transport& transport, const std::string& media, const std::filesystem::path& dir,
                const std::string& server, int runs)
{
    Figures none;
    const std::string cameraDirectory = (dir / "cameras").string();
    const std::string sdkDirectory = (dir / ("sdk-" + std::string(transport.name))).string();
    platform::ChildProcess camera;
    std::vector<std::string> args = {"--uid",   transport.uid, "--password", kPassword, "--transport", transport.name,
                                     "--media", media,         "--fps",      "25",      "--width",     "1280",
                                     "--height", "720",        "--p2p-directory", cameraDirectory};
    if (std::string(transport.name) == "tovel") {
        args.push_back("--server");
        args.push_back(server);
    }
    std::string line;
    bool ready = false;
    if (camera.start(toolPath("camsim"), args))
        while (!ready && camera.readLine(line, 20000))
            ready = line.find("camsim ready") != std::string::npos;
    if (!ready) {
        std::printf("%s: camsim not ready\n", transport.label);
        return none;
    }
    // The stand-ins' sessions go through the hop: the SDK's directory names the hop's port.
    std::unique_ptr<firstpic::TcpDelayHop> hop;
    if (std::string(transport.name) != "tovel") {
        // The camera publishes its port once it listens, which may come after its ready line.
        hop = std::make_unique<firstpic::TcpDelayHop>(
            [cameraDirectory, uid = transport.uid] { return publishedPort(cameraDirectory, uid); }, kOneWayMs);
        if (!hop->start()) {
            std::printf("%s: no hop\n", transport.label);
            return none;
        }
        std::ofstream(sdkDirectory) << transport.uid << " 127.0.0.1:" << hop->port() << "\n";
    }
    std::vector<double> logins;
    std::vector<double> pictures;
    // One run more than asked, first: it waits out the camera's registration and is not counted.
    for (int run = 0; run <= runs; ++run) {
        platform::ChildProcess sdk;
        bool done = false;
        if (sdk.start(selfPath(), {"--run", transport.name, transport.uid, server, sdkDirectory}))
            while (!done && sdk.readLine(line, 180000)) {
                double login = 0;
                double picture = 0;
                if (std::sscanf(line.c_str(), "figures %lf %lf", &login, &picture) == 2) {
                    done = true;
                    if (run > 0) {
                        logins.push_back(login);
                        pictures.push_back(picture);
                    }
                } else if (line.rfind("failed", 0) == 0) {
                    std::printf("%s: run %d %s\n", transport.label, run, line.c_str());
                    break;
                }
            }
        // The run ends its video, logs out and shuts the library down before it exits: a process
        // stopped at once would leave the camera streaming to it until its link times out, and
        // holding a link to its address, which a later run given the same port would find taken.
        while (done && sdk.readLine(line, 15000)) {
        }
        sdk.stop(10000);
    }
    if (hop)
        hop->stop();
    camera.stop(2000);
    if (logins.empty())
        return none;
    double slowest = 0;
    for (size_t i = 0; i < logins.size(); ++i)
        slowest = std::max(slowest, logins[i] + pictures[i]);
    return {medianOf(logins), medianOf(pictures), slowest};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "--run")
        return oneRun(argv[2], argv[3], argv[4], argv[5]);
    int runs = 10;
    std::string loss = "0";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::string(argv[i]) == "--loss")
            loss = argv[i + 1];
    }
    // Before the first send of this process; the children inherit both.
    ::setenv("LUMORA_NET_DELAY_MS", std::to_string(kOneWayMs).c_str(), 1);
    ::setenv("LUMORA_NET_LOSS_PERCENT", loss.c_str(), 1);

    const auto dir = std::filesystem::temp_directory_path() / ("bench-firstpic-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string media = (dir / "720p.h264").string();
    const std::string encode = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 50 "
                               "-c:v libx264 -preset veryfast -bf 0 -g 25 -pix_fmt yuv420p -f h264 " +
                               media;
    if (std::system(encode.c_str()) != 0) {
        std::printf("ffmpeg could not make the stream\n");
        return 1;
    }
    platform::ChildProcess rendezvous;
    std::string server;
    if (!rendezvous.start(toolPath("tovel-rendezvous"), {"--port", "0"}) || !rendezvous.readLine(server, 15000)) {
        std::printf("no rendezvous server\n");
        return 1;
    }
    const double udpRtt = udpRoundTrip();
    const double tcpRtt = tcpRoundTrip();
    std::printf("hop: %d ms each way, %s%% of datagrams lost; measured round trip: UDP %.1f ms, TCP %.1f ms\n",
                kOneWayMs, loss.c_str(), udpRtt, tcpRtt);
    std::printf("median of %d runs, a fresh SDK process each\n", runs);
    std::fflush(stdout);

    const std::string unique = std::to_string(::getpid());
    std::string tutkUid = "T" + unique + "FIRSTPIC";
    tutkUid.resize(20, 'Q');
    const Transport transports[] = {{"tovel", "libTovel", "TOVPIC" + unique, 8},
                                    {"cs2", "CS2", "HOWPIC" + unique, 4},
                                    {"tutk", "ThroughTek", tutkUid, 4}};
    double worst = 0;
    bool complete = true;
    for (const Transport& transport : transports) {
        const Figures figures = measure(transport, media, dir, server, runs);
        const double rtt = std::string(transport.name) == "tovel" ? udpRtt : tcpRtt;
        if (figures.loginMs < 0 || rtt <= 0) {
            std::printf("%s: no figures\n", transport.label);
            complete = false;
            continue;
        }
        const int needed = transport.roundTrips + 1;
        const double ratio = (figures.loginMs + figures.pictureMs) / (needed * rtt);
        std::printf("%s: login %.1f ms, first picture %.1f ms, total %.1f ms (slowest run %.1f ms); %d round trips = "
                    "%.1f ms; ratio %.2f\n",
                    transport.label, figures.loginMs, figures.pictureMs, figures.loginMs + figures.pictureMs,
                    figures.slowestMs, needed, needed * rtt, ratio);
        std::fflush(stdout);
        worst = std::max(worst, ratio);
    }
    rendezvous.stop();
    std::filesystem::remove_all(dir);
    std::printf("first picture/round trips ratio: %.2f\n", worst);
    return complete ? 0 : 1;
}
