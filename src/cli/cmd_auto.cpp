// lumarodns-cli auto: one-click without the window — a full speed test with the window's
// engine and parameters, then the ten fastest servers this system can write, fastest first, into
// every connection (with --hijack, only those the hijack check proved honest).
#include "Cli.h"
#include "SpeedTestOptions.h"

#include "netconfig/ApplyDNS.h"
#include "netconfig/Connections.h"
#include "speedtest/Ranking.h"
#include "speedtest/TestSchedule.h"
#include "wylib/Wywindows.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace cli {

int CmdAuto(const TParsedArgs& parsed) {
    TSpeedTestOptions options;
    std::vector<TDNSItem> items;
    int exitCode;
    if (!ParseSpeedTestArgs(parsed, options, items, exitCode))
        return exitCode;
    // With the check, only servers it proved honest are written; those it caught, and those
    // whose answers proved nothing, are not.
    const bool checkHijack = parsed.Has("--hijack");
    TPickOptions pick;
    pick.HijackChecked = checkHijack;
    pick.IncludeFiltering = parsed.Has("--include-filtering");
    pick.IncludeEncrypted = parsed.Has("--include-encrypted");
    // The servers in use now are measured too, so the closing message can say what was gained;
    // without them one-click still works.
    AddCurrentServersOrSay(items, false);

    const std::time_t started = std::time(nullptr);
    std::fprintf(stderr, "测速正在进行中,请稍候...\n");
    TProgressBar bar(static_cast<int>(items.size()));
    RunSpeedTest(
        items, options.Settings, options.Port, [&](int done, int total) { bar.Show(done, total); }, 10, checkHijack,
        options.CaFile);
    bar.End();
    // Every pickable server ranked first: an endpoint this system cannot write gives its place to
    // the next fastest server it can.
    const std::vector<std::string> ranked = RankPickable(items, pick, std::numeric_limits<int>::max());
    std::string leftOut;
    const std::vector<std::string> fastest = KeepWritableTargets(ranked, 10, leftOut);
    std::fprintf(stderr, "测速已完成。\n");
    // Said before anything is written, so that it stands whatever the writing does.
    if (!leftOut.empty())
        std::fprintf(stderr, "%s\n", leftOut.c_str());
    if (parsed.Has("--json")) {
        // The whole result before anything is written, so a script keeps it even when writing fails.
        std::fputs(ResultJson(items, options, fastest, checkHijack, started).c_str(), stdout);
        std::fflush(stdout);
    }

    if (ranked.empty()) {
        wylib::ShowInfo(NothingToWriteText(items, pick));
        return kExitOk;
    }
    if (fastest.empty()) {
        wylib::ShowInfo("此次没有进行任何设置。");
        return kExitOk;
    }
    // The servers about to be written, fastest first: the one result a script may want (with
    // --json it is the object's "fastest").
    if (!parsed.Has("--json")) {
        for (const std::string& address : fastest)
            std::printf("%s\n", address.c_str());
        std::fflush(stdout);
    }

    std::vector<std::string> connections;
    std::string error;
    if (!ListConnectionNames(connections, error)) {
        std::fprintf(stderr, "lumarodns-cli: 无法读取网络连接: %s\n此次没有进行任何设置。\n", error.c_str());
        return kExitFailure;
    }
    const std::string baseline = BaselineComparisonText(items, fastest);
    return ApplyToConnections(connections, fastest,
                              "自动设置完成。\n" + (baseline.empty() ? "" : baseline + "\n") +
                                  "你可以更流畅的浏览网页了。");
}

} // namespace cli
