// Points the main window's speed test at a loopback bed of the test's own, in place of the
// built-in list (which a test never measures); message boxes recorded instead of shown.
#pragma once

#include "qt/Main_Velmor.h"
#include "support/LoopbackBed.h"
#include "wylib/Wythread.h"
#include "wylib/Wywindows.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct TBox {
    std::string Caption;
    std::string Text;
};

// Records every message box instead of showing it, answered OK.
class TBoxRecorder {
public:
    TBoxRecorder() {
        FPrevious = wylib::SetMessageBoxHandler([this](const wylib::TMessageBoxRequest& r) {
            Boxes.push_back({r.Caption, r.Text});
            return wylib::IDOK;
        });
    }
    ~TBoxRecorder() { wylib::SetMessageBoxHandler(FPrevious); }
    TBoxRecorder(const TBoxRecorder&) = delete;
    TBoxRecorder& operator=(const TBoxRecorder&) = delete;
    std::vector<TBox> Boxes;

private:
    wylib::TMessageBoxHandler FPrevious;
};

// Runs what a fake command does to the window on the main thread, where the widgets live: the
// writer runs its commands on a worker. The main thread is in an event loop meanwhile.
inline void OnMainThread(const std::function<void()>& method) {
    wylib::TMainThreadExecutor* executor = wylib::MainThreadExecutor();
    if (executor && !executor->IsMainThread())
        executor->RunOnMainThread(method);
    else
        method();
}

// One test setting of the window's model changed, the others kept.
inline void SetSetting(TfrmVelmor& w, std::int32_t TTestSettings::*setting, std::int32_t value) {
    TTestSettings settings = w.Model().Settings();
    settings.*setting = value;
    w.Model().SetSettings(settings);
}

inline void UseBed(TfrmVelmor& w, const testbed::TLoopbackBed& bed, int threads, int timeOut, int testCount) {
    std::vector<TDNSItem> items;
    int n = 0;
    for (const testbed::TResponderPlan& plan : bed.Plans()) {
        TDNSItem item;
        item.Address = plan.Address;
        item.Location = "回环" + std::to_string(++n);
        items.push_back(item);
    }
    w.Model().SetItems(std::move(items));
    w.Model().SetPort(bed.Port());
    SetSetting(w, &TTestSettings::ThreadCount, threads);
    SetSetting(w, &TTestSettings::TimeOut, timeOut);
    SetSetting(w, &TTestSettings::TestCount, testCount);
}

} // namespace testsupport
