// Runs a program of ours from a test and collects what it printed, without a shell.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct TProcessResult {
    int ExitCode = -1; // 128 + signal when it was killed
    std::string Out;
    std::string Err;
};

// argv[0] is a path. extraEnv entries ("NAME=value") are added to the test's environment.
TProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                          const std::string& input = {});

// What a program printed, a line each, without the line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace testsupport
