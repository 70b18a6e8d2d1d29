// One candidate DNS server: its measurement fields, its address and its place, and what the
// hijack check found out about it.
#pragma once

#include "wylib/CalcSpendingItem.h"

#include <cstdint>
#include <string>

// What the optional check for a lying server found: does it answer a name that cannot exist?
enum class THijack : std::uint8_t {
    Unchecked, // the check was not asked for
    Unknown,   // the check proved nothing either way (silence, errors, no attempt answered)
    Honest,    // every name of the check does not exist, says the server (or it gave no record)
    Hijacking, // it gave an address or an alias for a name that does not exist
};

struct TDNSItem : wylib::TCalcSpendingItem {
    std::string Address;
    std::string Location;
    THijack Hijack = THijack::Unchecked;
    // ms the server took for the check's names, which it cannot have had cached (the mean of the
    // replies that told something); set when Hijack is Honest or Hijacking.
    double UncachedTime = 0.0;
};
