// What `test` and `auto` share: their options, read against the window's parameters, and the
// progress shown while the test runs.
#pragma once

#include "Cli.h"
#include "speedtest/TestSchedule.h"

#include <ctime>

namespace cli {

// What a command-line speed test runs with.
struct TSpeedTestOptions {
    TTestSettings Settings;
    std::uint16_t Port = 53; // destination port of every exchange
    // --ca-file: PEM certificates the encrypted endpoints' certificates may chain to, beside the
    // system's store; empty for none.
    std::string CaFile;
};

// Reads --servers, --threads, --timeout, --count, --port and --ca-file of parsed: the window's INI file
// gives the defaults and the test settings the ranges. False when a value is bad usage or the
// candidate file cannot be read; exitCode then holds what the command returns.
bool ParseSpeedTestArgs(const TParsedArgs& parsed, TSpeedTestOptions& options, std::vector<TDNSItem>& items,
                        int& exitCode);

// The result as the one JSON object of `test --json` and `auto --json` (cmd_test.cpp): the
// servers, the mean, the fastest, what the test ran with, when it started and the version.
// hijack adds the hijack check's fields.
std::string ResultJson(const std::vector<TDNSItem>& items, const TSpeedTestOptions& options,
                       const std::vector<std::string>& fastest, bool hijack, std::time_t started);

// Adds the servers the connections use now to items (AddMachineCurrentServers), printing its
// notes on stderr; when they cannot be read says so there, and with required as an error (else
// as a warning that only the list is measured). False when they could not be read.
bool AddCurrentServersOrSay(std::vector<TDNSItem>& items, bool required);

// A bar on stderr while the test runs, only when stderr is a terminal. It stands from the start
// (0 of total), so a slow first server does not look like a hang.
class TProgressBar {
public:
    explicit TProgressBar(int total);
    void Show(int done, int total);
    void End();

private:
    bool FOn;
    bool FShown = false;
};

} // namespace cli
