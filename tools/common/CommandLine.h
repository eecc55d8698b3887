// The command line of a tool whose options all take a value ("--name VALUE"). --help or -h
// prints the usage and the options' help on standard output (exit 0); an unknown option, or one
// without its value, prints the problem and the usage on standard error (exit 2). Either way the
// tool has started nothing yet.
#pragma once

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace commandline {

// `options`: the names the tool takes; `take(name, value)` keeps one's value. Returns the exit
// code when the tool is to end at once, -1 when it is to run.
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
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: %s\n%s", tool, problem.c_str(), usage);
            return 2;
        }
        take(name, std::string(argv[++i]));
    }
    return -1;
}

} // namespace commandline
