#include "Ranking.h"

#include "wylib/Wystring.h"

#include <algorithm>
#include <cmath>
#include <set>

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

bool Pickable(const TDNSItem& item, bool hijackChecked) {
    if (hijackChecked)
        return item.Hijack == THijack::Honest;
    return item.Hijack != THijack::Hijacking;
}

std::vector<std::pair<std::string, std::string>>
PickableRows(const std::vector<TDNSItem>& items, const std::vector<std::pair<std::string, std::string>>& rows,
             bool hijackChecked) {
    std::set<std::string> barred;
    for (const TDNSItem& item : items)
        if (!Pickable(item, hijackChecked))
            barred.insert(item.Address);
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& row : rows)
        if (!barred.count(wylib::TrimControl(row.first)))
            kept.push_back(row);
    return kept;
}

std::string NothingToWriteText(const std::vector<TDNSItem>& items, bool hijackChecked) {
    const bool anyAnswered = hijackChecked && std::any_of(items.begin(), items.end(), [](const TDNSItem& item) {
                                 return item.State == wylib::tsDone;
                             });
    return anyAnswered ? kTextNoneProvedHonest : kTextNothingAnswered;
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
