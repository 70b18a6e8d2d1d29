#include "Ranking.h"

#include "candidates/Endpoint.h"
#include "speedtest/RowText.h"
#include "wylib/Wystring.h"

#include <algorithm>
#include <cmath>
#include <map>

bool CompareTestRec(const TTestRec& a, const TTestRec& b) {
    return a.Time < b.Time;
}

void RankFastest(const std::vector<std::pair<std::string, std::string>>& rows, std::vector<std::string>& out,
                 int count) {
    std::vector<TTestRec> recs;
    for (const auto& [address, timeText] : rows) {
        double time = -999;
        if (!wylib::ParseDouble(timeText, time))
            time = -999;
        if (!(time > -998))
            continue;
        recs.push_back({wylib::TrimControl(address), time});
    }
    std::sort(recs.begin(), recs.end(), CompareTestRec);
    out.clear();
    for (const TTestRec& r : recs) {
        if (static_cast<int>(out.size()) >= count)
            break;
        out.push_back(r.Address);
    }
}

namespace {

// The record a write target or a shown address stands for; nullptr when none does.
const TDNSItem* FindRecord(const std::vector<TDNSItem>& items, const std::string& text) {
    for (const TDNSItem& item : items)
        if (item.Address == text || WriteTarget(item) == text)
            return &item;
    return nullptr;
}

// The time a record's row shows, as a number; false when it shows none (not answered, caught).
bool ShownTime(const TDNSItem& item, double& time) {
    return item.State == wylib::tsDone && wylib::ParseDouble(TimeText(item), time);
}

// Whether the kind of server is one the user lets one-click write, whatever its measurement.
bool Chosen(const TDNSItem& item, const TPickOptions& options) {
    return item.Listed && (!item.Filtering || options.IncludeFiltering) &&
           (item.Protocol == TDnsProtocol::Udp || options.IncludeEncrypted);
}

} // namespace

bool Pickable(const TDNSItem& item, const TPickOptions& options) {
    if (!Chosen(item, options))
        return false;
    if (options.HijackChecked)
        return item.Hijack == THijack::Honest;
    return item.Hijack != THijack::Hijacking;
}

std::vector<std::pair<std::string, std::string>>
PickableRows(const std::vector<TDNSItem>& items, const std::vector<std::pair<std::string, std::string>>& rows,
             const TPickOptions& options) {
    std::map<std::string, const TDNSItem*> records;
    for (const TDNSItem& item : items)
        records.emplace(item.Address, &item);
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& row : rows) {
        const auto found = records.find(wylib::TrimControl(row.first));
        if (found == records.end())
            kept.push_back(row);
        else if (Pickable(*found->second, options))
            kept.emplace_back(WriteTarget(*found->second), row.second);
    }
    return kept;
}

std::vector<std::string> RankPickable(const std::vector<TDNSItem>& items, const TPickOptions& options, int count) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(items.size());
    for (const TDNSItem& item : items)
        rows.emplace_back(item.Address, TimeText(item));
    std::vector<std::string> fastest;
    RankFastest(PickableRows(items, rows, options), fastest, count);
    return fastest;
}

std::string BaselineComparisonText(const std::vector<TDNSItem>& items, const std::vector<std::string>& fastest) {
    if (fastest.empty())
        return "";
    const TDNSItem* current = nullptr;
    double currentTime = 0;
    bool anyCurrent = false;
    bool anyAnswered = false;
    for (const TDNSItem& item : items) {
        if (!item.Current)
            continue;
        anyCurrent = true;
        anyAnswered = anyAnswered || item.State == wylib::tsDone;
        double time = 0;
        if (ShownTime(item, time) && (!current || time < currentTime)) {
            current = &item;
            currentTime = time;
        }
    }
    if (!anyCurrent)
        return "";
    if (!current)
        return anyAnswered ? kTextCurrentHijacking : kTextCurrentSilent;
    // The shown times, two decimals, so the sentence agrees with the table.
    std::vector<double> picked;
    bool currentPicked = false;
    for (const std::string& target : fastest) {
        const TDNSItem* item = FindRecord(items, target);
        double time = 0;
        if (!item || !ShownTime(*item, time))
            continue;
        picked.push_back(time);
        currentPicked = currentPicked || item->Current;
    }
    if (picked.empty())
        return "";
    const double best = *std::min_element(picked.begin(), picked.end());
    const double slowest = *std::max_element(picked.begin(), picked.end());
    const std::string currentText = current->Address + " (" + wylib::FormatFixed(currentTime, 2) + " 毫秒)";
    if (currentPicked || currentTime <= slowest)
        return std::string("当前使用的DNS服务器已在最快之列: ") + currentText + "。";
    return "最快的DNS服务器 " + fastest.front() + " (" + wylib::FormatFixed(best, 2) + " 毫秒) 比当前使用的最快的 " +
           currentText + " 快 " + wylib::FormatFixed(currentTime - best, 2) + " 毫秒。";
}

std::string NothingToWriteText(const std::vector<TDNSItem>& items, bool hijackChecked) {
    TPickOptions options;
    options.HijackChecked = hijackChecked;
    return NothingToWriteText(items, options);
}

std::string NothingToWriteText(const std::vector<TDNSItem>& items, const TPickOptions& options) {
    bool anyAnswered = false;
    bool anyAllowed = false;
    for (const TDNSItem& item : items) {
        if (item.State != wylib::tsDone)
            continue;
        anyAnswered = true;
        anyAllowed = anyAllowed || Chosen(item, options);
    }
    if (!anyAnswered)
        return kTextNothingAnswered;
    if (!anyAllowed)
        return kTextOnlyLeftOut;
    return options.HijackChecked ? kTextNoneProvedHonest : kTextNothingAnswered;
}

bool MeanResponseTime(const std::vector<TDNSItem>& items, double& mean) {
    double sum = 0;
    int n = 0;
    for (const TDNSItem& item : items) {
        if (item.State == wylib::tsDone && item.Hijack != THijack::Hijacking) {
            sum += item.AvgTime;
            ++n;
        }
    }
    if (n == 0)
        return false;
    mean = sum / n;
    return true;
}

std::string AvgTimeText(const std::vector<TDNSItem>& items) {
    double mean = 0;
    if (!MeanResponseTime(items, mean)) {
        const bool answered =
            std::any_of(items.begin(), items.end(), [](const TDNSItem& item) { return item.State == wylib::tsDone; });
        return answered ? kTextAllHijacking : kTextAllSilent;
    }
    return wylib::FormatFixed(mean, 2);
}

bool AttemptStats(const std::vector<std::int64_t>& timesUs, TAttemptStats& stats) {
    if (timesUs.empty())
        return false;
    std::vector<std::int64_t> sorted = timesUs;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const auto ms = [](double us) { return us / 1000.0; };
    stats.Min = ms(static_cast<double>(sorted.front()));
    stats.Max = ms(static_cast<double>(sorted.back()));
    stats.Median = n % 2 ? ms(static_cast<double>(sorted[n / 2]))
                         : ms((static_cast<double>(sorted[n / 2 - 1]) + static_cast<double>(sorted[n / 2])) / 2);
    double sum = 0;
    for (std::int64_t t : sorted)
        sum += static_cast<double>(t);
    const double mean = sum / static_cast<double>(n);
    double squares = 0;
    for (std::int64_t t : sorted)
        squares += (static_cast<double>(t) - mean) * (static_cast<double>(t) - mean);
    stats.Stdev = ms(std::sqrt(squares / static_cast<double>(n)));
    return true;
}
