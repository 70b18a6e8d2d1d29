// Runs a program of ours from a test and collects what it printed, without a shell.
#pragma once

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

} // namespace testsupport
