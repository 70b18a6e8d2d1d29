// lumarodns-cli test: the window's speed test without the window — the same engine, schedule,
// parameters (from the window's INI file) and row texts.
#include "Cli.h"
#include "SpeedTestOptions.h"

#include "speedtest/RowText.h"
#include "speedtest/Ranking.h"
#include "speedtest/ResultCsv.h"
#include "speedtest/TestSchedule.h"
#include "wylib/Wystring.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

namespace {

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// The shortest text that reads back as the same double, "." as decimal point.
std::string JsonNumber(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Answering servers fastest first by their shown times (ties keep list order), then the rest in
// list order.
std::vector<size_t> TableOrder(const std::vector<TDNSItem>& items) {
    std::vector<std::pair<TTestRec, size_t>> answered;
    std::vector<size_t> rest;
    for (size_t i = 0; i < items.size(); ++i) {
        double t = 0;
        if (items[i].State == wylib::tsDone && wylib::ParseDouble(TimeText(items[i]), t))
            answered.push_back({TTestRec{items[i].Address, t}, i});
        else
            rest.push_back(i);
    }
    std::stable_sort(answered.begin(), answered.end(),
                     [](const auto& a, const auto& b) { return CompareTestRec(a.first, b.first); });
    std::vector<size_t> order;
    for (const auto& a : answered)
        order.push_back(a.second);
    order.insert(order.end(), rest.begin(), rest.end());
    return order;
}

// A JSON array of the attempt times in ms.
std::string JsonTimes(const std::vector<std::int64_t>& timesUs) {
    std::string out = "[";
    for (size_t i = 0; i < timesUs.size(); ++i)
        out += (i ? "," : "") + JsonNumber(static_cast<double>(timesUs[i]) / 1000.0);
    return out + "]";
}

// The hijack check's fields of one server.
std::string JsonHijack(const TDNSItem& item) {
    switch (item.Hijack) {
    case wylib::THijack::Hijacking:
        return ",\"hijack\":true,\"uncached_ms\":" + JsonNumber(item.UncachedTime);
    case wylib::THijack::Honest:
        return ",\"hijack\":false,\"uncached_ms\":" + JsonNumber(item.UncachedTime);
    default:
        return ",\"hijack\":null,\"uncached_ms\":null";
    }
}

// The table's column of the hijack check.
const char* HijackText(const TDNSItem& item) {
    switch (item.Hijack) {
    case wylib::THijack::Hijacking:
        return "劫持";
    case wylib::THijack::Honest:
        return "正常";
    default:
        return "未知";
    }
}

} // namespace

std::string ResultJson(const std::vector<TDNSItem>& items, int attempts, const std::vector<std::string>& fastest,
                       bool hijack) {
    double mean = 0;
    const bool anyAnswered = MeanResponseTime(items, mean);
    std::string out = "{\"servers\":[";
    for (size_t i = 0; i < items.size(); ++i) {
        const TDNSItem& item = items[i];
        const bool done = item.State == wylib::tsDone;
        TAttemptStats stats;
        const bool timed = done && AttemptStats(item.TimesUs, stats);
        const auto stat = [&](double v) { return timed ? JsonNumber(v) : std::string("null"); };
        out += i ? "," : "";
        out += "{\"address\":" + JsonString(item.Address) + ",\"location\":" + JsonString(item.Location) +
               ",\"state\":" + (done ? "\"done\"" : "\"no_response\"") +
               ",\"avg_ms\":" + (done ? JsonNumber(item.AvgTime) : "null") +
               ",\"failures\":" + std::to_string(item.FailCount) + ",\"attempts\":" + std::to_string(attempts) +
               ",\"times_ms\":" + JsonTimes(done ? item.TimesUs : std::vector<std::int64_t>{}) +
               ",\"min_ms\":" + stat(stats.Min) + ",\"median_ms\":" + stat(stats.Median) +
               ",\"max_ms\":" + stat(stats.Max) + ",\"stdev_ms\":" + stat(stats.Stdev) +
               (hijack ? JsonHijack(item) : std::string()) + "}";
    }
    out += "],\"mean_ms\":" + (anyAnswered ? JsonNumber(mean) : std::string("null")) + ",\"fastest\":[";
    for (size_t i = 0; i < fastest.size(); ++i) {
        if (i)
            out += ',';
        out += JsonString(fastest[i]);
    }
    out += "]}\n";
    return out;
}

int CmdTest(const std::vector<std::string>& args) {
    TParsedArgs parsed;
    TSpeedTestOptions options;
    std::vector<TDNSItem> items;
    int exitCode;
    if (!ParseSpeedTestArgs("test", args, {"--json", "--csv", "--hijack"}, parsed, options, items, exitCode))
        return exitCode;
    if (parsed.Has("--json") && parsed.Has("--csv"))
        return UsageError("--json 和 --csv 只能选一个");
    const bool hijack = parsed.Has("--hijack");
    // What each measurement actually runs with; the failure texts count out of it.
    const int attempts = options.Settings.TestCount;

    TProgressBar bar(static_cast<int>(items.size()));
    const std::vector<std::string> fastest = RunSpeedTest(
        items, options.Settings, options.Port, [&](int done, int total) { bar.Show(done, total); }, 10, hijack);
    bar.End();

    if (parsed.Has("--json")) {
        std::fputs(ResultJson(items, attempts, fastest, hijack).c_str(), stdout);
    } else if (parsed.Has("--csv")) {
        std::vector<std::array<std::string, 4>> rows;
        for (size_t i : TableOrder(items))
            rows.push_back({items[i].Address, items[i].Location, TimeText(items[i]), FailText(items[i], attempts)});
        const std::string csv = ResultTableCsv(rows);
        std::fwrite(csv.data(), 1, csv.size(), stdout);
    } else {
        std::printf("DNS地址\t所在地\t响应时间(毫秒)\t失败率%s\n", hijack ? "\t劫持检测" : "");
        for (size_t i : TableOrder(items)) {
            const TDNSItem& item = items[i];
            std::printf("%s\t%s\t%s\t%s%s%s\n", item.Address.c_str(), item.Location.c_str(), TimeText(item).c_str(),
                        FailText(item, attempts).c_str(), hijack ? "\t" : "", hijack ? HijackText(item) : "");
        }
        std::printf("平均响应时间(毫秒): %s\n", AvgTimeText(items).c_str());
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitFailure;
}

} // namespace cli
