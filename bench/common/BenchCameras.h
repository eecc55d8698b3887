// The cameras of the benchmarks that drive libLumora: one tovel-rendezvous process and one camsim
// process a camera, all on libTovel, started from the build tree beside the benchmark.
#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace benchcameras {

// A tool of the build tree (<build>/tools/<name>/<name>), found from this program's own place
// (<build>/bench/<folder>/<program>).
std::string ToolPath(const char* name);

// Logs in to the camera through libLumora and waits up to `deadline` for the answer: its result
// (0 logged in), or 1 when none came in time.
int LogIn(const std::string& uid, const std::string& password, std::chrono::seconds deadline);

class BenchCameras {
public:
    // Starts the rendezvous server and `count` cameras named <stem><pid>N<i> with the password
    // (camsim's --uid/--password/--transport/--server, then `extra`), and waits until each camera
    // says it is ready. False when a part did not start; *failure then says which.
    bool start(size_t count, const std::string& stem, const std::string& password,
               const std::vector<std::string>& extra, std::string* failure);
    // Stops the cameras (each given graceMs after SIGTERM), then the server.
    void stop(int graceMs);

    const std::string& server() const { return m_server; }
    const std::vector<std::string>& uids() const { return m_uids; }

private:
    platform::ChildProcess m_rendezvous;
    std::string m_server;
    std::vector<std::unique_ptr<platform::ChildProcess>> m_cameras;
    std::vector<std::string> m_uids;
};

} // namespace benchcameras
