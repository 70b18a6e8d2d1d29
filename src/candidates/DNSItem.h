// One candidate DNS server: its measurement fields, its address and its place.
#pragma once

#include "wylib/CalcSpendingItem.h"

#include <string>

struct TDNSItem : wylib::TCalcSpendingItem {
    std::string Address;
    std::string Location;
};
