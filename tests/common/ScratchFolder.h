// A folder of the test's own under the temporary folder for a test that runs the SDK: it becomes
// the current folder (the SDK writes its log file there) and holds the vendor transports' device
// directory ("devices"). close() (or the destructor) returns to the former current folder and
// removes the folder with all in it.
#pragma once

#include "DeploymentSettings.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace lumora::test {

class ScratchFolder {
public:
    ScratchFolder() = default;
    explicit ScratchFolder(const std::string& prefix) { open(prefix); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() { close(); }

    // Makes <temporary folder>/<prefix>-<pid>-<n>, unique to this process and call, and moves in.
    void open(const std::string& prefix)
    {
        static std::atomic<int> counter{0};
        m_path = std::filesystem::temp_directory_path() /
                 (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // A folder of this name is left from an earlier process of the same number that was
        // killed before it could remove it: nothing of it belongs to this test.
        std::error_code stale;
        std::filesystem::remove_all(m_path, stale);
        std::filesystem::create_directories(m_path);
        m_formerCurrent = std::filesystem::current_path();
        std::filesystem::current_path(m_path);
        deployment::setP2PDirectory((m_path / "devices").string());
    }

    void close()
    {
        if (m_path.empty())
            return;
        std::error_code ignored;
        std::filesystem::current_path(m_formerCurrent, ignored);
        std::filesystem::remove_all(m_path, ignored);
        m_path.clear();
    }

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    // The vendor transports' device directory.
    std::filesystem::path devices() const { return m_path / "devices"; }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_formerCurrent;
};

} // namespace lumora::test
