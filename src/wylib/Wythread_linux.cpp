#include "Wythread.h"

#include <chrono>

namespace wylib {

std::int64_t MicroTicks() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace wylib
