// Captures the SDK log (netlog) for one test: every line with its level, in order.
#pragma once

#include "NetLog.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumora::test {

class LogCapture {
public:
    LogCapture()
    {
        netlog::SetSink([this](netlog::Level level, const std::string& line, const char*, int, const char*) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.emplace_back(level, line);
        });
    }
    ~LogCapture() { netlog::SetSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& text) { return text.empty() || !levelsOf(text).empty(); }

    // The levels of the lines that hold the text, in order.
    std::vector<netlog::Level> levelsOf(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<netlog::Level> levels;
        for (const auto& [level, line] : m_lines)
            if (line.find(text) != std::string::npos)
                levels.push_back(level);
        return levels;
    }

    std::string text()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const auto& entry : m_lines)
            all += entry.second + "\n";
        return all;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<netlog::Level, std::string>> m_lines; // guarded by m_mutex
};

} // namespace lumora::test
