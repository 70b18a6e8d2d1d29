// Windows writes through netsh commands the window runs one after the other; no lock files yet.
#include "ConnectionLock.h"

TConnectionLock::~TConnectionLock() = default;

bool TConnectionLock::Acquire(TKind, const std::string&, int, std::string&) {
    return true;
}
