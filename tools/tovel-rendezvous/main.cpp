// tovel-rendezvous: a loopback rendezvous server for libTovel clients (see RendezvousServer.h).
//
//   tovel-rendezvous --port P [options]   prints the server string naming 127.0.0.1:P as its
//                                         first line of standard output, then serves until killed
//   tovel-rendezvous --encode "[name,127.0.0.1,32100,,,,]"   prints the server string of a list
//   tovel-rendezvous --decode STRING      prints the plain list of a server string
#include "RendezvousServer.h"
#include "ServerString.h"

#include "PlatformThread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

namespace {

const char kUsage[] =
    "usage: tovel-rendezvous --port P [--name NAME] [--no-ipv6] [--nat TYPE] [--nat-for ID=TYPE]...\n"
    "                        [--refuse ID=STATUS]... [--server-relay] [--server-relay-for ID]...\n"
    "                        [--relay-refuse 2|3|4] [--silent-unknown] [--punch-delay MS] [--verbose]\n"
    "       tovel-rendezvous --encode \"[name,127.0.0.1,P,,,,]\"\n"
    "       tovel-rendezvous --decode SERVER_STRING\n";

// --help: the usage, then the options that choose a client's path to a device.
const char kPaths[] =
    "Paths:\n"
    "  --server-relay          this server carries every session itself (commands only: a client\n"
    "                          reached this way gets no video, audio, pictures or recordings)\n"
    "  --server-relay-for ID   the same for the sessions of device ID only\n"
    "  --relay-refuse 2|3|4    every relay request fails with that answer\n";

// Parses a base-10 whole number no larger than maximum. The check on end rejects trailing text, so
// "80x" fails. Out-of-range input also fails the maximum test: "-1" wraps to a huge unsigned
// value, and an overflow yields ULONG_MAX.
bool parseNumber(const std::string& text, unsigned long maximum, unsigned long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 10);
    return end && *end == '\0' && value <= maximum;
}

// "ID=NUMBER" with NUMBER in 0..255, entered in values.
bool addIdValue(const std::string& text, std::map<std::string, uint8_t>& values) {
    // Splits at the last '=', so an ID may itself contain '='. For example, "a=b=7" gives the ID
    // "a=b" and the value 7. The eq == 0 test rejects an empty ID. Repeating an ID overwrites its
    // earlier value.
    const auto eq = text.rfind('=');
    unsigned long number = 0;
    if (eq == std::string::npos || eq == 0 || !parseNumber(text.substr(eq + 1), 255, number)) return false;
    values[text.substr(0, eq)] = static_cast<uint8_t>(number);
    return true;
}

// Exit status 2 marks a command-line mistake, while 1 marks a failure at run time.
int usage(const std::string& problem) {
    std::fprintf(stderr, "tovel-rendezvous: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    rendezvous::RendezvousOptions options;
    bool havePort = false;
    bool verbose = false;
    // Arguments are handled in order. --help, --encode and --decode return at once, so they need
    // no --port, and any arguments after them are never read.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the following argument by advancing i. It returns false when the current option
        // is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        unsigned long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kPaths, stdout);
            return 0;
        } else if (arg == "--encode") {
            if (!value(text)) return usage("--encode needs a list");
            const std::string encoded = encodeServerString(text);
            // An empty result from encodeServerString is taken to mean that the list was too long
            // to encode.
            if (encoded.empty()) return usage("the list is longer than 512 bytes");
            std::printf("%s\n", encoded.c_str());
            return 0;
        } else if (arg == "--decode") {
            if (!value(text)) return usage("--decode needs a server string");
            // One byte larger than the largest plain list and zero-filled, so a full-length list
            // still ends in a terminator when printed below.
            uint8_t plain[kServerStringMaxPlain + 1] = {};
            // A string that fails to decode is a usage error with status 2. A string that decodes
            // but does not split into a valid list exits with 1 instead.
            if (decode_server_string(text.c_str(), plain) != 0) return usage("not a server string");
            const ServerList list = splitServerList(plain, kServerStringMaxPlain);
            if (!list.valid) {
                std::fprintf(stderr, "tovel-rendezvous: the string does not decode to a server list\n");
                return 1;
            }
            std::printf("%s\n", reinterpret_cast<const char*>(plain));
            return 0;
        } else if (arg == "--port") {
            // A port of 0 is accepted here and later replaced by a free port pair chosen by the
            // server.
            if (!value(text) || !parseNumber(text, 65534, number)) return usage("--port needs 0..65534");
            options.port = static_cast<uint16_t>(number);
            havePort = true;
        } else if (arg == "--name") {
            if (!value(options.name) || options.name.find_first_of(",[]") != std::string::npos)
                return usage("--name needs a name without ',', '[' or ']'");
        } else if (arg == "--no-ipv6") {
            options.ipv6 = false;
        } else if (arg == "--nat") {
            if (!value(text) || !parseNumber(text, 255, number)) return usage("--nat needs 0..255");
            options.natType = static_cast<uint8_t>(number);
        } else if (arg == "--nat-for") {
            // May be repeated once per device. Entries are stored with the same rules as
            // addIdValue, so the last TYPE given for an ID wins.
            if (!value(text) || !addIdValue(text, options.natTypes)) return usage("--nat-for needs ID=TYPE");
        } else if (arg == "--refuse") {
            if (!value(text) || !addIdValue(text, options.refused)) return usage("--refuse needs ID=STATUS");
        } else if (arg == "--server-relay") {
            options.serverRelay = true;
        } else if (arg == "--server-relay-for") {
            if (!value(text)) return usage("--server-relay-for needs an id");
            // Stored in a set, so naming the same ID twice has no further effect.
            options.serverRelayIds.insert(text);
        } else if (arg == "--relay-refuse") {
            // The maximum of 4 together with the lower bound leaves exactly 2, 3 and 4.
            if (!value(text) || !parseNumber(text, 4, number) || number < 2)
                return usage("--relay-refuse needs 2, 3 or 4");
            options.relayRefusal = static_cast<uint8_t>(number);
        } else if (arg == "--silent-unknown") {
            options.silentUnknown = true;
        } else if (arg == "--punch-delay") {
            if (!value(text) || !parseNumber(text, 10000, number)) return usage("--punch-delay needs 0..10000");
            options.punchDelayMs = static_cast<uint32_t>(number);
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            return usage("unknown argument " + arg);
        }
    }
    // Only serving needs a port; the encode and decode modes have already returned.
    if (!havePort) return usage("--port is required");
    // Without --verbose, options.log keeps whatever default RendezvousOptions gives it.
    if (verbose)
        options.log = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        };

    // The server string goes out before the peer starts: the peer core writes its own lines to
    // standard output while it lists the host's addresses.
    if (options.port == 0) options.port = rendezvous::RendezvousServer::findFreePortPair();
    // findFreePortPair returns 0 when it finds no pair, which is checked here.
    if (options.port == 0) {
        std::fprintf(stderr, "tovel-rendezvous: no free port pair on 127.0.0.1\n");
        return 1;
    }
    // The string carries the actual port, so a caller that passed --port 0 learns the chosen port
    // from this first line.
    std::printf("%s\n", rendezvous::RendezvousServer::serverStringFor(options.name, options.port).c_str());
    // Flushing matters when stdout is a pipe, because it is then block-buffered and the line could
    // otherwise sit behind the peer core's later output.
    std::fflush(stdout);
    rendezvous::RendezvousServer server(options);
    std::string error;
    // On failure, start fills error with the reason, which is printed before exiting with 1.
    if (!server.start(&error)) {
        std::fprintf(stderr, "tovel-rendezvous: %s\n", error.c_str());
        return 1;
    }
    if (verbose) std::fprintf(stderr, "serving %s\n", server.plainList().c_str());
    // start has already returned, so the main thread only keeps the process and server alive until
    // it is killed.
    for (;;) platform::sleepMillis(1000);
}
