#include "Folders.h"

#include <cstdlib>

Folders::Folders(const std::string& dataFolder)
    : m_paths{dataFolder + "/Download", dataFolder + "/Snap",    dataFolder + "/Face",
              dataFolder + "/Record",   dataFolder + "/Compare", dataFolder + "/Alarm"}
{
}

std::string Folders::defaultDataFolder()
{
    // Only absolute paths count, as the XDG base-directory rules say: a relative one would put
    // the files wherever the process happens to run.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return std::string(data) + "/Lumora";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/share/Lumora";
    return "Lumora";
}

void Folders::set(Which which, std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::lock_guard<std::mutex> lock(m_lock);
    m_paths[static_cast<size_t>(which)] = std::move(path);
}

std::string Folders::get(Which which) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_paths[static_cast<size_t>(which)];
}
