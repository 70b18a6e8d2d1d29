// The pull schedule of a speed test, shared by the window and the CLI: a fixed number of
// measurements start on the first waiting candidates in table order, and every finished one
// starts at most one more, until the number running is back to zero.
#pragma once

#include "candidates/DNSItem.h"
#include "speedtest/CalcSpendingThread.h"
#include "speedtest/TestSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What every measurement of one test is started with.
struct TDispatchContext {
    TSpendingCallback Callback;            // the completion handler, run on the main thread
    TTestSettings Settings;                // TimeOut and TestCount of every measurement
    std::uint16_t Port = 53;               // destination port of every exchange
    bool CheckHijack = false;              // each measurement ends with the hijack check
    std::shared_ptr<TSpendingGuard> Guard; // lets the owner of the records withdraw them
    // PEM certificates trusted beside the system's store by encrypted endpoints; empty for none.
    std::string CaFile;
};

// count passes (none when count <= 0). Each takes the first record in tsWaiting in table order,
// sets it to tsTesting, calls shown(record) when given, and starts a measurement of it (created
// suspended, address and port or the encrypted endpoint set, resumed). A pass that finds no
// waiting record does nothing. Returns the number of measurements started. Timeouts and attempt
// counts below 1 are taken as 1: a hand-edited file must not make a measurement that cannot end
// or cannot answer.
int DispatchTests(std::vector<TDNSItem>& items, int count, const TDispatchContext& context,
                  const std::function<void(TDNSItem&)>& shown = {});

// One whole test without a window, on the calling thread, which becomes the main thread of the
// measurements for the run (it installs a queue executor and drains it). Every record is set
// waiting and measured once, with settings.ThreadCount measurements at once (at least one), each
// exchange sent to port. progress(done, total) runs on the calling
// thread after each report. Returns up to fastestCount answering addresses, fastest first, ranked
// by their time texts as the window ranks its rows. With checkHijack each measurement ends with
// the hijack check, and only servers it proved honest are among the fastest (Pickable). caFile:
// PEM certificates trusted beside the system's store by the encrypted endpoints' measurements.
std::vector<std::string> RunSpeedTest(std::vector<TDNSItem>& items, const TTestSettings& settings, std::uint16_t port,
                                      const std::function<void(int done, int total)>& progress = {},
                                      int fastestCount = 10, bool checkHijack = false, const std::string& caFile = {});
