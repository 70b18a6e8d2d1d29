// lumarodns-cli auto: one-click without the window — a full speed test with the window's
// engine and parameters, then the ten fastest servers, fastest first, into every connection.
#include "Cli.h"

#include "app/Config.h"
#include "netconfig/SetDNS.h"
#include "speedtest/TestSchedule.h"
#include "wylib/Wywindows.h"

#include <unistd.h>

#include <cstdio>

namespace cli {

int CmdAuto(const std::vector<std::string>& args) {
    TParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {{"--servers", "--threads", "--timeout", "--count", "--port"}, {}}, parsed, error))
        return UsageError(error);
    if (!parsed.Positional.empty())
        return UsageError("auto 不接受参数: " + parsed.Positional.front());

    // The same defaults and ranges as `test`: the window's INI file and its dialog's checks.
    TIniFile ini(ConfigFileFor(WindowExecutablePath()));
    const TTestConfig config = ReadTestConfig(&ini);
    int threads = config.ThreadCount;
    int timeOut = config.TimeOut;
    int count = config.TestCount;
    int port = 53;
    if (!IntOption(parsed, "--threads", kThreadCountMin, kThreadCountMax, threads, error) ||
        !IntOption(parsed, "--timeout", kTimeOutMin, kTimeOutMax, timeOut, error) ||
        !IntOption(parsed, "--count", kTestCountMin, kTestCountMax, count, error) ||
        !IntOption(parsed, "--port", 1, 65535, port, error))
        return UsageError(error);
    std::vector<TDNSItem> items;
    if (!LoadCandidatesFor(parsed, items))
        return kExitUsage;

    TTestParams params;
    params.ThreadCount = threads;
    params.TimeOut = timeOut;
    params.TestCount = count;
    params.Port = static_cast<std::uint16_t>(port);
    const bool terminal = isatty(fileno(stderr)) != 0;
    std::fprintf(stderr, "测速正在进行中,请稍候...\n");
    const std::vector<std::string> fastest = RunSpeedTest(
        items, params,
        [terminal](int done, int total) {
            if (terminal)
                std::fprintf(stderr, "\r%d/%d", done, total);
        },
        10);
    if (terminal)
        std::fputs("\n", stderr);
    std::fprintf(stderr, "测速已完成。\n");

    if (fastest.empty()) {
        wylib::ShowInfo("所有的备选DNS都没响应。此次没有进行任何设置。");
        return kExitOk;
    }
    // The servers about to be written, fastest first: the one result a script may want.
    for (const std::string& address : fastest)
        std::printf("%s\n", address.c_str());
    std::fflush(stdout);

    std::vector<std::string> connections;
    GetConnectionNames(connections);
    return ApplyToConnections(connections, fastest, "自动设置完成。\n你可以更流畅的浏览网页了。");
}

} // namespace cli
