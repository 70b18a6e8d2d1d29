// Points the main window's speed test at a loopback bed of the test's own, in place of the
// built-in list (which a test never measures).
#pragma once

#include "app/Main_Velmor.h"
#include "support/LoopbackBed.h"

#include <string>

namespace testsupport {

inline void UseBed(TfrmVelmor& w, const testbed::TLoopbackBed& bed, int threads, int timeOut, int testCount) {
    w.FItems.clear();
    int n = 0;
    for (const testbed::TResponderPlan& plan : bed.Plans()) {
        TDNSItem item;
        item.Address = plan.Address;
        item.Location = "回环" + std::to_string(++n);
        w.FItems.push_back(item);
    }
    w.RefreshItemList();
    w.FPort = bed.Port();
    w.FThreadCount = threads;
    w.FTimeOut = timeOut;
    w.FTestCount = testCount;
}

} // namespace testsupport
