#include "SortCompare.h"

#include "candidates/Endpoint.h"
#include "speedtest/RowText.h"
#include "wylib/Wynet.h"
#include "wylib/Wystring.h"

#include <cmath>

namespace {

// What a text that shows no time stands for; everything above kUnmeasuredLimit is unmeasured.
constexpr double kNoTime = 999999999.0;
constexpr double kUnmeasuredLimit = 999999998.0;

double TimeValue(const std::string& text) {
    double value = 0;
    if (wylib::ParseDouble(text, value) && std::isfinite(value))
        return value;
    return kNoTime;
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

// Where a text stands among addresses; one that is no address stands where 255.255.255.255 does,
// as the classic inet_addr had it: after every IPv4 address, before every IPv6 one.
wylib::TIpAddress AddressKey(const std::string& text) {
    wylib::TIpAddress address;
    if (wylib::ParseAddress(text, address))
        return address;
    return wylib::TIpAddress::FromIPv4(wylib::kInAddrNone);
}

} // namespace

int CompareAddress(const std::string& first, const std::string& second) {
    // An encrypted endpoint is a name, not a number: after every address, endpoints among
    // themselves by their text.
    const bool endpointA = IsEndpointText(first);
    const bool endpointB = IsEndpointText(second);
    if (endpointA || endpointB)
        return endpointA && endpointB ? Sign(first.compare(second)) : (endpointA ? 1 : -1);
    const wylib::TIpAddress a = AddressKey(first);
    const wylib::TIpAddress b = AddressKey(second);
    return a < b ? -1 : (a == b ? 0 : 1);
}

int CompareResponseTime(const std::string& first, const std::string& second) {
    const double a = TimeValue(first);
    const double b = TimeValue(second);
    if (a > kUnmeasuredLimit && b > kUnmeasuredLimit) {
        // A server caught hijacking is worse than one that never answered: it goes last.
        const bool hijackA = wylib::TrimControl(first) == kTextHijack;
        const bool hijackB = wylib::TrimControl(second) == kTextHijack;
        if (hijackA != hijackB)
            return hijackA ? 1 : -1;
        return CompareAnsiText(first, second);
    }
    return a < b ? -1 : (a == b ? 0 : 1);
}

int CompareAnsiText(const std::string& first, const std::string& second) {
    // std::string compares its chars as unsigned bytes, which is the order wanted here.
    return Sign(ToGb18030(first).compare(ToGb18030(second)));
}

int CompareColumnTexts(TColumnOrder order, const std::string& first, const std::string& second) {
    switch (order) {
    case TColumnOrder::Address:
        return CompareAddress(first, second);
    case TColumnOrder::ResponseTime:
        return CompareResponseTime(first, second);
    case TColumnOrder::Text:
        break;
    }
    return CompareAnsiText(first, second);
}
