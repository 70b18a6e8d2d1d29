#include "SpeedTestOptions.h"

#include "app/Config.h"

#include <unistd.h>

#include <cstdio>

namespace cli {

bool ParseSpeedTestArgs(const std::string& command, const std::vector<std::string>& args,
                        const std::vector<std::string>& flags, TParsedArgs& parsed, TTestParams& params,
                        std::vector<TDNSItem>& items, int& exitCode) {
    std::string error;
    exitCode = kExitUsage;
    if (!ParseArgs(args, {{"--servers", "--threads", "--timeout", "--count", "--port"}, flags}, parsed, error)) {
        UsageError(error);
        return false;
    }
    if (!parsed.Positional.empty()) {
        UsageError(command + " 不接受参数: " + parsed.Positional.front());
        return false;
    }
    // The window's parameters are the defaults: its INI file, found from the window program that
    // sits beside this one.
    TIniFile ini(ConfigFileFor(WindowExecutablePath()));
    const TTestConfig config = ReadTestConfig(&ini);
    int threads = config.ThreadCount;
    int timeOut = config.TimeOut;
    int count = config.TestCount;
    int port = 53;
    if (!IntOption(parsed, "--threads", kThreadCountMin, kThreadCountMax, threads, error) ||
        !IntOption(parsed, "--timeout", kTimeOutMin, kTimeOutMax, timeOut, error) ||
        !IntOption(parsed, "--count", kTestCountMin, kTestCountMax, count, error) ||
        !IntOption(parsed, "--port", 1, 65535, port, error)) {
        UsageError(error);
        return false;
    }
    if (!LoadCandidatesFor(parsed, items))
        return false;
    params.ThreadCount = threads;
    params.TimeOut = timeOut;
    params.TestCount = count;
    params.Port = static_cast<std::uint16_t>(port);
    exitCode = kExitOk;
    return true;
}

TProgressBar::TProgressBar() : FOn(isatty(fileno(stderr)) != 0) {}

void TProgressBar::Show(int done, int total) {
    if (!FOn || total <= 0)
        return;
    const int width = 30;
    const int filled = static_cast<int>(static_cast<long long>(done) * width / total);
    std::fprintf(stderr, "\r测速 [%s%s] %d/%d", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), '.').c_str(), done, total);
    std::fflush(stderr);
    FShown = true;
}

void TProgressBar::End() {
    if (FShown)
        std::fputs("\n", stderr);
}

} // namespace cli
