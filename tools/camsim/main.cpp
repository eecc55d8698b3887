// camsim --uid UID --password PW --transport tovel|cs2|tutk [--server STRING] [--data DIR]
//        [--search-port P] [--p2p-directory FILE] [--media FILE] [--fps N] [--width W --height H]
//        [--sub-media FILE] [--sub-width W --sub-height H] [--verbose 1|2]
// Prints one line when ready ("camsim ready ..."), then serves until killed; with --verbose 1 it
// also prints a line per request and per talk frame (with 2, each request line ends with the
// request's body on one line). Lines on standard input drive it:
// "alarm JSON" pushes an alarm event, "alarm-picture SECONDS" an alarm picture stamped with that
// time, "drop" closes every session, "hold N" lets N more SD-card record frames go and then holds
// the sending ("hold -1" lifts it), "cut N" ends the next record transfer with the end marker
// after N more frames ("cut -1" lifts it), "refuse CODE..." answers those commands with a failure
// ("refuse" alone ends it; "refuse-bare CODE..." fails them with an empty body, the result alone
// saying no), "show CODE" prints the bodies of the requests with that command so far,
// "mute CODE..." leaves those commands unanswered, "garble CODE..." answers them with a text
// that is not JSON, "decline CODE..." answers those settings sets with "res" 1 (each alone ends
// it), "setdoc NAME JSON" replaces a settings document, "doc NAME" prints one, "defer CODE..." answers
// those commands only once a later "defer" no longer names them, "quit" ends it.
// A hostile camera on request: "deep CODE..." answers those commands with 1,500 nested JSON arrays
// (3001: the login's digest step; "deep" alone ends it), "flood CODE N" sends N replies with that
// code that nobody asked for, "delay CODE..." holds back the answers to those commands and
// "release N" sends the oldest N held answers, "pictures TYPE COUNT BYTES SECONDS" sends COUNT
// unrequested pictures (31 snapshot, 32 face, 34 alarm) of BYTES bytes stamped SECONDS, "alarms COUNT JSON"
// pushes COUNT alarm events with that body back to back, "listing CLAIMED PERPAGE" makes every
// card listing claim CLAIMED entries and every page answer hold PERPAGE made-up files whatever
// was asked ("listing 0 0" ends it), "trickle MS" sends every command message from then on one
// byte every MS milliseconds ("trickle 0" ends it; with --verbose 1, "trickling CODE" is printed
// once the first bytes of each such message have gone), "huge-record" makes the next record
// transfer only a first chunk that claims 0x7FFFFFFF bytes, "stall MS" holds the live sender's next
// round up MS milliseconds (the pictures due meanwhile follow at once, stamped with the times they
// were due). Each of these prints "done LINE" once
// it has been carried out. --help lists the words.
// A playback's seeks and pauses: "seek-replies now" answers each at once, "seek-replies late"
// just before the answer to the next other record request, "seek-replies none" (the default)
// not at all; "stop-tail N" lets a stopped transfer send N more frames after the stop's answer,
// then its end marker ("stop-tail 0" ends it). Both print "done LINE".
#include "CamSim.h"
#include "CommandLine.h"
#include "DeploymentSettings.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <poll.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_quit{false};

void onSignal(int)
{
    g_quit = true;
}

// The problem (naming the option) and the usage on standard error; exit code 2.
int usage(const std::string& problem)
{
    std::fprintf(stderr, "camsim: %s\n", problem.c_str());
    std::fprintf(stderr, "usage: camsim --uid UID --password PW --transport tovel|cs2|tutk [--server STRING] "
                         "[--data DIR] [--search-port P] [--p2p-directory FILE] [--media FILE] [--fps N] "
                         "[--width W --height H] [--sub-media FILE] [--sub-width W --sub-height H] "
                         "[--firmware A.B.C.D.E] [--verbose 1|2]\n"
                         "standard input, one word a line: alarm JSON | alarms COUNT JSON | alarm-picture SECONDS | "
                         "drop | hold N | cut N | refuse[-bare] CODE... | mute CODE... | garble CODE... | "
                         "decline CODE... | defer CODE... | setdoc NAME JSON | doc NAME | show CODE | deep CODE... | "
                         "flood CODE N | delay CODE... | release N | pictures TYPE COUNT BYTES SECONDS | listing CLAIMED PERPAGE | "
                         "trickle MS | huge-record | stall MS | seek-replies now|late|none | stop-tail N | quit (--help: each word)\n");
    return 2;
}

// --help: the options and the words standard input takes.
int help()
{
    std::printf(
        "usage: camsim --uid UID --password PW --transport tovel|cs2|tutk [--server STRING] [--data DIR]\n"
        "       [--search-port P] [--p2p-directory FILE] [--media FILE] [--fps N] [--width W --height H]\n"
        "       [--sub-media FILE] [--sub-width W --sub-height H] [--firmware A.B.C.D.E] [--verbose 1|2]\n"
        "  --search-port P                    UDP port of the LAN search answers, 0 to 65535 (default 0: none)\n"
        "  --media FILE                       the live stream: H.264, H.265 (.h265, .hevc, .265) or Motion JPEG\n"
        "                                     (.mjpeg, .mjpg: pictures back to back, as ffmpeg -f mjpeg writes)\n"
        "  --fps N                            live pictures a second, 1 to 240 (default 25)\n"
        "  --width W --height H               the main stream's size, 16 to 8192 each (default 1280 x 720)\n"
        "  --sub-width W --sub-height H       the sub stream's size, 0 to 8192 each (default 0: half the main's)\n"
        "  --firmware A.B.C.D.E               the firmware version the camera reports (default 2.1.0.0.0)\n"
        "Lines on standard input, one a line:\n"
        "  alarm JSON                         pushes an alarm event\n"
        "  alarms COUNT JSON                  pushes COUNT alarm events back to back\n"
        "  alarm-picture SECONDS              pushes an alarm picture stamped with that time\n"
        "  drop                               closes every session\n"
        "  hold N                             lets N more SD-card record frames go, then holds (-1 lifts)\n"
        "  cut N                              ends the next record transfer after N more frames (-1 lifts)\n"
        "  refuse CODE...                     answers those commands with a failure (alone: ends it)\n"
        "  refuse-bare CODE...                fails those commands with an empty body\n"
        "  mute CODE...                       leaves those commands unanswered\n"
        "  garble CODE...                     answers those commands with a text that is not JSON\n"
        "  decline CODE...                    answers those settings sets with \"res\" 1\n"
        "  defer CODE...                      answers those commands once a later defer no longer names them\n"
        "  setdoc NAME JSON                   replaces a settings document\n"
        "  doc NAME                           prints a settings document\n"
        "  show CODE                          prints the bodies of the requests with that command so far\n"
        "  deep CODE...                       answers of 1,500 nested JSON arrays\n"
        "  flood CODE N                       N replies with that code nobody asked for\n"
        "  delay CODE...                      holds back the answers to those commands\n"
        "  release N                          sends the oldest N held answers\n"
        "  pictures TYPE COUNT BYTES SECONDS  COUNT pictures nobody asked for (31 snapshot, 32 face, 34 alarm)\n"
        "  listing CLAIMED PERPAGE            card listings claim CLAIMED entries, pages hold PERPAGE (0 0 ends it)\n"
        "  trickle MS                         every command message one byte every MS ms (0 ends it)\n"
        "  huge-record                        the next record transfer's first chunk claims 0x7FFFFFFF bytes\n"
        "  stall MS                           the live sender's next round goes out MS ms late\n"
        "  seek-replies now|late|none         when a playback's seeks and pauses are answered\n"
        "  stop-tail N                        a stopped transfer sends N more frames, then its end marker\n"
        "  quit                               ends camsim\n");
    return 0;
}

// The command codes of a line's rest ("1072 1074"); none for an empty rest.
std::vector<uint16_t> commandList(const std::string& rest)
{
    std::vector<uint16_t> codes;
    std::istringstream in(rest);
    int code = 0;
    while (in >> code)
        if (code > 0 && code <= 0xFFFF)
            codes.push_back(static_cast<uint16_t>(code));
    return codes;
}

// "body CODE TEXT" for every request with that command so far (line feeds in TEXT as spaces),
// then "show end".
void showRequests(const camsim::CamSim& camera, int command)
{
    for (const camsim::RecordedRequest& request : camera.requests()) {
        if (request.command != command)
            continue;
        std::string text = request.body;
        for (char& c : text)
            if (c == '\n' || c == '\r')
                c = ' ';
        std::printf("body %d %s\n", command, text.c_str());
    }
    std::printf("show end\n");
    std::fflush(stdout);
}

// "setdoc NAME JSON": the camera stores JSON as its document NAME; answers "show end".
void setDocument(camsim::CamSim& camera, const std::string& rest)
{
    const size_t space = rest.find(' ');
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (space != std::string::npos &&
        reader->parse(rest.data() + space + 1, rest.data() + rest.size(), &value, &errors))
        camera.setDocument(rest.substr(0, space), value);
    std::printf("show end\n");
    std::fflush(stdout);
}

// "doc NAME": prints "doc NAME JSON" (the stored document on one line, null when none), then
// "show end".
void showDocument(const camsim::CamSim& camera, const std::string& name)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::printf("doc %s %s\n", name.c_str(), Json::writeString(writer, camera.document(name)).c_str());
    std::printf("show end\n");
    std::fflush(stdout);
}

// "seek-replies now|late|none" and "stop-tail N": how the camera's playback answers seeks and
// pauses and ends after a stop; prints "done LINE".
void playbackHabits(camsim::CamSim& camera, const std::string& line)
{
    if (line.rfind("stop-tail ", 0) == 0) {
        camera.setStopTail(std::atoi(line.c_str() + 10));
    } else {
        const std::string mode = line.substr(13);
        camera.setSeekReplies(mode == "now"    ? camsim::CamSim::SeekReplies::kNow
                              : mode == "late" ? camsim::CamSim::SeekReplies::kLate
                                               : camsim::CamSim::SeekReplies::kNone);
    }
    std::printf("done %s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    camsim::CamSimOptions options;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return help();
        if (i + 1 >= argc)
            return usage(arg + " needs a value");
        const std::string value = argv[++i];
        std::string problem;
        if (arg == "--uid")
            options.uid = value;
        else if (arg == "--password")
            options.password = value;
        else if (arg == "--transport")
            options.transport = value;
        else if (arg == "--server")
            options.server = value;
        else if (arg == "--data")
            options.dataDir = value;
        else if (arg == "--search-port")
            problem = commandline::takeNumber(arg, value, 0, 65535, options.searchPort);
        else if (arg == "--p2p-directory")
            deployment::setP2PDirectory(value);
        else if (arg == "--media")
            options.mediaFile = value;
        else if (arg == "--fps")
            problem = commandline::takeNumber(arg, value, 1, 240, options.fps);
        else if (arg == "--width")
            problem = commandline::takeNumber(arg, value, 16, 8192, options.width);
        else if (arg == "--height")
            problem = commandline::takeNumber(arg, value, 16, 8192, options.height);
        else if (arg == "--sub-width")
            problem = commandline::takeNumber(arg, value, 0, 8192, options.subWidth);
        else if (arg == "--sub-height")
            problem = commandline::takeNumber(arg, value, 0, 8192, options.subHeight);
        else if (arg == "--sub-media")
            options.subMediaFile = value;
        else if (arg == "--firmware")
            options.firmware = value;
        else if (arg == "--verbose") {
            verbose = value == "1" || value == "2";
            options.observeBodies = value == "2";
        }
        else
            problem = "unknown argument " + arg;
        if (!problem.empty())
            return usage(problem);
    }
    if (options.uid.empty())
        return usage("--uid is required");

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    camsim::CamSim camera(options);
    if (verbose)
        camera.setObserver([](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
    std::string error;
    if (!camera.start(error)) {
        std::fprintf(stderr, "camsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("camsim ready uid=%s transport=%s\n", options.uid.c_str(), options.transport.c_str());
    std::fflush(stdout);

    // Standard input is read here, on the main thread, with a short poll so that a signal or
    // "quit" ends the loop; nothing touches the camera once it stops.
    std::string pending;
    bool inputOpen = true;
    while (!g_quit) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(inputOpen ? &fd : nullptr, inputOpen ? 1 : 0, 100);
        if (ready <= 0 || !inputOpen)
            continue;
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            if (got == 0 || (errno != EINTR && errno != EAGAIN))
                inputOpen = false;
            continue;
        }
        pending.append(chunk, static_cast<size_t>(got));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind("alarm ", 0) == 0)
                camera.pushAlarm(line.substr(6));
            else if (line.rfind("alarms ", 0) == 0) {
                std::istringstream in(line.substr(7));
                int count = 0;
                std::string body;
                if (in >> count && count > 0 && std::getline(in >> std::ws, body))
                    camera.pushAlarms(body, count);
            }
            else if (line.rfind("alarm-picture ", 0) == 0)
                camera.pushAlarmPicture(std::strtoull(line.c_str() + 14, nullptr, 10));
            else if (line.rfind("hold ", 0) == 0)
                camera.setRecordHold(std::atoi(line.c_str() + 5));
            else if (line.rfind("cut ", 0) == 0)
                camera.setRecordCut(std::atoi(line.c_str() + 4));
            else if (line.rfind("refuse-bare", 0) == 0)
                camera.setRefused(commandList(line.substr(11)), true);
            else if (line.rfind("refuse", 0) == 0)
                camera.setRefused(commandList(line.substr(6)));
            else if (line.rfind("mute", 0) == 0)
                camera.setMuted(commandList(line.substr(4)));
            else if (line.rfind("garble", 0) == 0)
                camera.setGarbled(commandList(line.substr(6)));
            else if (line.rfind("decline", 0) == 0)
                camera.setDeclined(commandList(line.substr(7)));
            else if (line.rfind("defer", 0) == 0)
                camera.setDeferred(commandList(line.substr(5)));
            else if (line.rfind("setdoc ", 0) == 0)
                setDocument(camera, line.substr(7));
            else if (line.rfind("doc ", 0) == 0)
                showDocument(camera, line.substr(4));
            else if (line.rfind("show ", 0) == 0)
                showRequests(camera, std::atoi(line.c_str() + 5));
            else if (line.rfind("deep", 0) == 0)
                camera.setDeepReplies(commandList(line.substr(4)));
            else if (line.rfind("flood ", 0) == 0) {
                std::istringstream in(line.substr(6));
                int code = 0;
                int count = 0;
                if (in >> code >> count && code > 0 && code <= 0xFFFF)
                    camera.pushReplies(static_cast<uint16_t>(code), count);
            } else if (line.rfind("listing ", 0) == 0) {
                std::istringstream in(line.substr(8));
                long long claimed = 0;
                int perPage = 0;
                if (in >> claimed >> perPage)
                    camera.setEndlessListing(claimed, perPage);
            } else if (line.rfind("delay", 0) == 0)
                camera.setHeldReplies(commandList(line.substr(5)));
            else if (line.rfind("release ", 0) == 0)
                camera.releaseHeld(std::atoi(line.c_str() + 8));
            else if (line.rfind("pictures ", 0) == 0) {
                std::istringstream in(line.substr(9));
                int type = 0;
                int count = 0;
                size_t bytes = 0;
                uint64_t seconds = 0;
                if (in >> type >> count >> bytes >> seconds)
                    camera.pushPictures(type, count, bytes, seconds);
            } else if (line.rfind("seek-replies ", 0) == 0 || line.rfind("stop-tail ", 0) == 0) {
                playbackHabits(camera, line);
            } else if (line.rfind("trickle ", 0) == 0) {
                camera.setCommandPace(std::atoi(line.c_str() + 8));
            } else if (line.rfind("stall ", 0) == 0) {
                camera.stallLive(std::atoi(line.c_str() + 6));
            } else if (line == "huge-record") {
                camera.setHugeRecordChunk();
            } else if (line == "drop")
                camera.dropSessions();
            else if (line == "quit")
                g_quit = true;
            for (const char* hostile :
                 {"deep", "flood ", "delay", "release ", "pictures ", "alarms ", "listing ", "trickle ", "huge-record", "stall "})
                if (line.rfind(hostile, 0) == 0) {
                    std::printf("done %s\n", line.c_str());
                    std::fflush(stdout);
                }
        }
    }
    camera.stop();
    return 0;
}
