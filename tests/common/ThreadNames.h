// The names of this process's threads (what /proc shows of each), for tests that check that no
// thread of a part runs on after its end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace lumora::test {

inline std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}

// How many threads have a name that starts with `prefix`.
inline size_t threadsNamed(const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& name : threadNames())
        n += name.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

} // namespace lumora::test
