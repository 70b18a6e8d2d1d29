// lumarodns-cli test: the window's speed test without the window — the same engine, schedule,
// parameters (from the window's INI file) and row texts.
#include "Cli.h"
#include "SpeedTestOptions.h"

#include "model/ResultReport.h"
#include "model/VelmorContent.h"
#include "netconfig/CurrentDNS.h"
#include "speedtest/DNSSpending.h"
#include "speedtest/Ranking.h"
#include "speedtest/ResultColumns.h"
#include "speedtest/ResultCsv.h"
#include "speedtest/RowText.h"
#include "speedtest/TestSchedule.h"
#include "wylib/Wyfile.h"
#include "wylib/Wystring.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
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
    for (size_t i = 0; i < timesUs.size(); ++i) {
        if (i)
            out += ',';
        out += JsonNumber(static_cast<double>(timesUs[i]) / 1000.0);
    }
    return out + "]";
}

// The hijack check's fields of one server.
std::string JsonHijack(const TDNSItem& item) {
    switch (item.Hijack) {
    case THijack::Hijacking:
        return ",\"hijack\":true,\"uncached_ms\":" + JsonNumber(item.UncachedTime);
    case THijack::Honest:
        return ",\"hijack\":false,\"uncached_ms\":" + JsonNumber(item.UncachedTime);
    default:
        return ",\"hijack\":null,\"uncached_ms\":null";
    }
}

// How a server was asked: its protocol, the encrypted connection's set-up time (null for UDP and
// for a set-up that failed) and, for a row without any answer, why when it is known.
std::string JsonProtocol(const TDNSItem& item) {
    const char* protocol = item.Protocol == TDnsProtocol::Tls     ? "tls"
                           : item.Protocol == TDnsProtocol::Https ? "https"
                                                                  : "udp";
    const bool handshake = item.Protocol != TDnsProtocol::Udp && item.HandshakeMs > 0;
    return std::string(",\"protocol\":\"") + protocol +
           "\",\"handshake_ms\":" + (handshake ? JsonNumber(item.HandshakeMs) : std::string("null")) +
           (item.State != wylib::tsDone && !item.Error.empty() ? ",\"error\":" + JsonString(item.Error) : "");
}

// The local time with its offset from UTC, "2026-12-22 14:05:09 +08:00" (with iso,
// "2026-12-22T14:05:09+08:00", ISO 8601): a result that is passed on should say when it was
// measured wherever it is read. (strftime's %z is a zone name on Windows.)
std::string LocalTimeText(std::time_t when, bool iso = false) {
    const std::tm local = *std::localtime(&when);
    const std::tm utc = *std::gmtime(&when);
    const int days =
        local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1) : local.tm_yday - utc.tm_yday;
    const int offset = days * 1440 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
    char text[40];
    std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
    char zone[24];
    std::snprintf(zone, sizeof zone, "%s%c%02d:%02d", iso ? "" : " ", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                  std::abs(offset) % 60);
    return std::string(text) + zone;
}

// The report file can be made: checked before the test, so a long test does not end in a
// page that cannot be written. A file that was not there before is not left behind.
bool CheckReportPath(const std::string& path) {
    std::ifstream before(wylib::Utf8Path(path));
    const bool existed = before.is_open();
    before.close();
    std::ofstream probe(wylib::Utf8Path(path), std::ios::binary | std::ios::app);
    if (!probe) {
        std::fprintf(stderr, "lumarodns-cli: 无法写入报告 %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    probe.close();
    std::error_code ignored;
    if (!existed)
        std::filesystem::remove(wylib::Utf8Path(path), ignored);
    return true;
}

bool WriteReport(const std::string& path, const std::vector<TDNSItem>& items, const TReportInfo& info) {
    const std::string page = ResultReportHtml(items, info);
    std::ofstream out(wylib::Utf8Path(path), std::ios::binary | std::ios::trunc);
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
    out.close();
    if (out)
        return true;
    std::fprintf(stderr, "lumarodns-cli: 无法写入报告 %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

} // namespace

std::string ResultJson(const std::vector<TDNSItem>& items, const TSpeedTestOptions& options,
                       const std::vector<std::string>& fastest, bool hijack, std::time_t started) {
    const int attempts = options.Settings.TestCount;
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
               ",\"max_ms\":" + stat(stats.Max) + ",\"stdev_ms\":" + stat(stats.Stdev) + JsonProtocol(item) +
               (hijack ? JsonHijack(item) : std::string()) + ",\"filtering\":" + (item.Filtering ? "true" : "false") +
               ",\"current\":" + (item.Current ? "true" : "false") +
               // Only where it holds, so the rows of servers that could be asked stay as they were.
               (item.NoRoute && !done ? ",\"no_route\":true" : "") + "}";
    }
    out += "],\"mean_ms\":" + (anyAnswered ? JsonNumber(mean) : std::string("null")) + ",\"fastest\":[";
    for (size_t i = 0; i < fastest.size(); ++i) {
        if (i)
            out += ',';
        out += JsonString(fastest[i]);
    }
    out += "],\"parameters\":{\"threads\":" + std::to_string(options.Settings.ThreadCount) +
           ",\"timeout\":" + std::to_string(options.Settings.TimeOut) + ",\"count\":" + std::to_string(attempts) +
           ",\"port\":" + std::to_string(options.Port) + ",\"name\":" + JsonString(QueryHostName) +
           ",\"hijack\":" + (hijack ? "true" : "false") + "},\"date\":" + JsonString(LocalTimeText(started, true)) +
           ",\"version\":" + JsonString(LUMARO_VERSION) + "}\n";
    return out;
}

bool AddCurrentServersOrSay(std::vector<TDNSItem>& items, bool required) {
    std::vector<std::string> notes;
    std::string error;
    const bool read = AddMachineCurrentServers(items, notes, error);
    for (const std::string& note : notes)
        std::fprintf(stderr, "%s\n", note.c_str());
    if (read && required && std::none_of(items.begin(), items.end(), [](const TDNSItem& item) { return item.Current; }))
        std::fprintf(stderr, "没有读到网络连接正在使用的DNS服务器, 只测列表中的。\n");
    if (!read)
        std::fprintf(stderr, "lumarodns-cli: 无法读取当前使用的DNS服务器: %s%s\n", error.c_str(),
                     required ? "" : "\n只测列表中的DNS服务器。");
    return read;
}

int CmdTest(const TParsedArgs& parsed) {
    TSpeedTestOptions options;
    std::vector<TDNSItem> items;
    int exitCode;
    if (!ParseSpeedTestArgs(parsed, options, items, exitCode))
        return exitCode;
    const bool hijack = parsed.Has("--hijack");
    // What each measurement actually runs with; the failure texts count out of it.
    const int attempts = options.Settings.TestCount;
    const bool report = parsed.Has("--report");
    if (report && parsed.Value("--report").empty())
        return UsageError("--report 需要一个文件名");
    if (report && !CheckReportPath(parsed.Value("--report")))
        return kExitFailure;
    TPickOptions pick;
    pick.HijackChecked = hijack;
    pick.IncludeFiltering = parsed.Has("--include-filtering");
    pick.IncludeEncrypted = parsed.Has("--include-encrypted");
    if (parsed.Has("--current") && !AddCurrentServersOrSay(items, true))
        return kExitFailure;
    const std::time_t started = std::time(nullptr);

    TProgressBar bar(static_cast<int>(items.size()));
    RunSpeedTest(
        items, options.Settings, options.Port, [&](int done, int total) { bar.Show(done, total); }, 10, hijack,
        options.CaFile);
    bar.End();
    const std::vector<std::string> fastest = RankPickable(items, pick, 10);

    if (parsed.Has("--json")) {
        std::fputs(ResultJson(items, options, fastest, hijack, started).c_str(), stdout);
    } else {
        const std::vector<const TResultColumn*> columns =
            ResultColumns(TResultTable::Console, hijack, parsed.Has("--current"));
        TCellContext context;
        context.Attempts = attempts;
        std::vector<TRowTexts> rows;
        for (size_t i : TableOrder(items))
            rows.push_back(RowTexts(columns, items[i], context));
        if (parsed.Has("--csv")) {
            const std::string csv = ResultTableCsv(columns, rows);
            std::fwrite(csv.data(), 1, csv.size(), stdout);
        } else {
            TRowTexts titles;
            for (const TResultColumn* column : columns)
                titles.push_back(column->Title);
            rows.insert(rows.begin(), titles);
            for (const TRowTexts& row : rows) {
                std::string line;
                for (size_t c = 0; c < row.size(); ++c)
                    line += (c ? "\t" : "") + row[c];
                std::printf("%s\n", line.c_str());
            }
            std::printf("%s: %s\n", VelmorPanelEntry(TVelmorPanel::AvgTime).Hint, AvgTimeText(items).c_str());
            const std::string unreachable = NoRouteSummary(items);
            if (!unreachable.empty())
                std::printf("%s\n", unreachable.c_str());
            const std::string baseline = BaselineComparisonText(items, fastest);
            if (!baseline.empty())
                std::printf("%s\n", baseline.c_str());
        }
    }
    bool written = true;
    if (report) {
        TReportInfo info;
        info.Settings = options.Settings;
        info.Port = options.Port;
        info.HijackChecked = hijack;
        info.Servers = parsed.Value("--servers");
        info.Date = LocalTimeText(started);
        written = WriteReport(parsed.Value("--report"), items, info);
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) && written ? kExitOk : kExitFailure;
}

} // namespace cli
