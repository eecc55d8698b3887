// The command line of a tool whose options all take a value ("--name VALUE"). --help or -h
// prints the usage and the options' help on standard output (exit 0); an unknown option, one
// without its value, or a value the tool refuses prints the problem and the usage on standard
// error (exit 2). Either way the tool has started nothing yet.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace commandline {

// `options`: the names the tool takes; `take(name, value)` keeps one's value and returns "", or
// refuses it and returns the problem, naming the option ("--cycles needs a whole number from 1 to
// 1000000"). Returns the exit code when the tool is to end at once, -1 when it is to run.
template <class Take>
int readOptions(int argc, char** argv, const char* tool, const char* usage, const char* help,
                std::initializer_list<std::string_view> options, Take&& take)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        std::string problem;
        if (name == "--help" || name == "-h") {
            std::fputs(usage, stdout);
            std::fputs(help, stdout);
            return 0;
        }
        if (std::find(options.begin(), options.end(), name) == options.end())
            problem = "unknown argument " + name;
        else if (i + 1 >= argc)
            problem = name + " needs a value";
        else
            problem = take(name, std::string(argv[++i]));
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: %s\n%s", tool, problem.c_str(), usage);
            return 2;
        }
    }
    return -1;
}

// Keeps `text` in `value` when all of it is a whole number from `low` to `high` (no spaces, no
// plus sign, nothing after the digits) and returns ""; otherwise returns the problem, naming
// `option`, and leaves `value` as it was.
template <class Number>
std::string takeNumber(std::string_view option, std::string_view text, std::type_identity_t<Number> low,
                       std::type_identity_t<Number> high, Number& value)
{
    static_assert(std::is_integral_v<Number>, "a whole number");
    Number number{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (error != std::errc() || stop != end || number < low || number > high)
        return std::string(option) + " needs a whole number from " + std::to_string(low) + " to " +
               std::to_string(high);
    value = number;
    return {};
}

} // namespace commandline
