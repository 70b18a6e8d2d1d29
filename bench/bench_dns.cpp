// Cost of the DNS client's own work in one attempt of the speed test: building the query and
// checking and decoding a typical reply (a CNAME and two A records, compressed). Target: under
// 2 microseconds for both together, so the measured times are the network's.
#include "dns/IdDNSResolver.h"
#include "speedtest/DNSSpending.h"

#include <benchmark/benchmark.h>

namespace {

void PrepareSpeedTestQuery(TIdDNSResolver& r) {
    r.PrepareQuery(QueryHostName);
}

// The reply a recursive server gives for the built-in host name: the question echoed, a CNAME
// whose data ends in a pointer to "com", and two A records owned by the CNAME's target.
TIdBytes TypicalReply(const TIdBytes& query) {
    TIdBytes r = query;
    r[2] = 0x81;
    r[3] = 0x80;
    r[7] = 3; // ANCOUNT
    const std::size_t cnameData = r.size() + 12;
    // clang-format off
    const TIdBytes answers = {
        0xC0, 0x0C, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x04, 0xB0, 0x00, 0x0F, // CNAME, TTL 1200, 15 bytes
        0x03, 'w', 'w', 'w', 0x01, 'a', 0x06, 's', 'h', 'i', 'f', 'e', 'n', 0xC0, 0x16, // www.a.shifen + "com"
        0xC0, static_cast<std::uint8_t>(cnameData), 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x04,
        110, 242, 68, 3,
        0xC0, static_cast<std::uint8_t>(cnameData), 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x04,
        110, 242, 68, 4};
    // clang-format on
    r.insert(r.end(), answers.begin(), answers.end());
    return r;
}

void BM_BuildQuery(benchmark::State& state) {
    TIdDNSResolver r;
    PrepareSpeedTestQuery(r);
    for (auto _ : state) {
        r.BuildQuery();
        benchmark::DoNotOptimize(r.QueryPacket.data());
    }
}
BENCHMARK(BM_BuildQuery);

void BM_ParseReply(benchmark::State& state) {
    TIdDNSResolver r;
    PrepareSpeedTestQuery(r);
    r.BuildQuery();
    const TIdBytes reply = TypicalReply(r.QueryPacket);
    const std::uint16_t id = r.Header.ID;
    for (auto _ : state) {
        r.Header.ID = id;
        r.ReplyPacket = reply;
        r.ParseReply();
        benchmark::DoNotOptimize(r.Answers[2].RData.IPAddress.data());
    }
    if (r.Answers.Count() != 3 || r.Answers[0].RData.DomainName != "www.a.shifen.com")
        state.SkipWithError("the typical reply did not decode as expected");
}
BENCHMARK(BM_ParseReply);

// One attempt's own work: prepare, build, and check and decode the reply.
void BM_BuildQueryAndParseReply(benchmark::State& state) {
    TIdDNSResolver r;
    PrepareSpeedTestQuery(r);
    r.BuildQuery();
    TIdBytes reply = TypicalReply(r.QueryPacket);
    for (auto _ : state) {
        PrepareSpeedTestQuery(r);
        r.BuildQuery();
        reply[0] = r.QueryPacket[0];
        reply[1] = r.QueryPacket[1];
        r.ReplyPacket = reply;
        r.ParseReply();
        benchmark::DoNotOptimize(r.Answers[2].RData.IPAddress.data());
    }
    state.counters["replies/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildQueryAndParseReply);

} // namespace
