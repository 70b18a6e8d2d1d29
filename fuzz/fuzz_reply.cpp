// libFuzzer target: any datagram through the reply decoder, then a walk over everything it
// decoded. Also linked into a test that replays the seed corpus in the normal build.
#include "dns/IdDNSResolver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Fails loudly in both builds: a sanitizer report under the fuzzer, a crash in the test.
void Require(bool condition) {
    if (!condition)
        std::abort();
}

std::size_t WalkText(const std::string& text, std::size_t limit) {
    Require(text.size() <= limit);
    std::size_t sum = 0;
    for (char ch : text)
        sum += static_cast<unsigned char>(ch);
    return sum;
}

// An accepted name reads each of its length bytes once (a second visit would repeat forever),
// and each adds at most 64 characters.
std::size_t MaxNameText(std::size_t replySize) {
    return 64 * replySize;
}

std::size_t WalkRecords(const TIdDNSResourceList& list, bool complete, std::size_t replySize) {
    constexpr std::size_t kShort = 255;
    const std::size_t kAny = MaxNameText(replySize);
    Require(list.Count() <= replySize);
    std::size_t sum = 0;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        const TIdDNSResourceItem& r = list[i];
        const TRdata& d = r.RData;
        sum += WalkText(r.Name, kAny) + r.RType + r.RClass + r.RDLength + r.TTL;
        sum += WalkText(d.DomainName, kAny) + WalkText(d.IPAddress, 15);
        sum += WalkText(d.CPU, kShort) + WalkText(d.OS, kShort) + WalkText(d.EMailBox, kShort) +
               WalkText(d.RMailBox, kShort) + WalkText(d.Exchange, kShort) + WalkText(d.MName, kShort) +
               WalkText(d.RName, kShort);
        sum += d.Preference + d.Expire + d.Minimum + d.Refresh + d.Retry + d.Serial + d.WKSAddress + d.Protocol;
        for (std::uint8_t b : d.BitMap)
            sum += b;
        Require(r.RawData.size() <= r.RDLength);
        for (std::uint8_t b : r.RawData)
            sum += b;
        // A record that decoded completely holds all its raw bytes.
        if (complete && RecordDataKind(r.RType) == TRDataKind::Raw)
            Require(r.RawData.size() == r.RDLength);
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The exchange never hands the decoder more than its receive buffer.
    if (size > 8192)
        return 0;
    TIdDNSResolver r;
    // Every input passes the identifier check, so the fuzzer spends its time in the decoder.
    r.Header.ID = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
    r.QueryLength = 12;
    r.ReplyPacket.assign(data, data + size);
    bool complete = true;
    try {
        r.ParseReply();
    } catch (const EIdDnsResolverError&) {
        complete = false;
    }
    Require(r.ReplyLength == static_cast<std::int32_t>(size));
    Require(r.ReplyPacket.size() == size);
    Require(r.Questions.Count() <= size);
    volatile std::size_t sum =
        r.Header.Flags + r.Header.QDCount + r.Header.ANCount + r.Header.NSCount + r.Header.ARCount + r.Header.ID;
    for (std::size_t i = 0; i < r.Questions.Count(); ++i)
        sum = sum + WalkText(r.Questions[i].QName, MaxNameText(size)) + r.Questions[i].QType + r.Questions[i].QClass;
    sum = sum + WalkRecords(r.Answers, complete, size) + WalkRecords(r.Authority, complete, size) +
          WalkRecords(r.Additional, complete, size);
    if (complete)
        Require(r.Header.RCode() == 0);

    // Names at the first offsets, read directly: each read ends, inside the datagram or with an error.
    for (std::size_t start = 0; start < size && start < 48; ++start) {
        std::size_t offset = start;
        try {
            sum = sum + WalkText(r.ReadName(offset), MaxNameText(size));
            Require(offset <= size + 1);
        } catch (const EIdDnsResolverError&) {
        }
    }
    return 0;
}
