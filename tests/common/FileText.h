// The whole of a file the code under test wrote, as text or bytes; empty when it cannot be read.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lumora::test {

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Read in one piece rather than a character at a time: the unoptimised sanitized build spends
// most of a video test's time in a character-wise read of its fixtures.
inline std::vector<char> readBytes(const std::filesystem::path& path)
{
    const std::string text = readFile(path);
    return std::vector<char>(text.data(), text.data() + text.size());
}

} // namespace lumora::test
