#include "Wythread.h"

#include <windows.h>

namespace wylib {

namespace {

// Fixed at boot; read once.
std::int64_t CounterFrequency() {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart;
}

} // namespace

std::int64_t MicroTicks() {
    static const std::int64_t frequency = CounterFrequency();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    // Whole seconds and the remainder apart, so the product cannot overflow in a long uptime.
    const std::int64_t seconds = now.QuadPart / frequency;
    const std::int64_t rest = now.QuadPart % frequency;
    return seconds * 1000000 + rest * 1000000 / frequency;
}

} // namespace wylib
