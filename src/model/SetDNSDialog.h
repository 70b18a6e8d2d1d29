// The Set-DNS dialog without a toolkit: the addresses it writes (the selected records', in the
// order the table shows them), the connections it offers, the rule that at least one is checked,
// and whether the run wrote them. Each front end's form draws this and reports its check marks.
#pragma once

#include "candidates/DNSItem.h"

#include <functional>
#include <string>
#include <vector>

inline constexpr const char* kSetDNSNoConnection = "请至少选择一个连接。";

class TSetDNSDialog {
public:
    // The progress dialog writing addresses into connections; true when it stopped.
    using TRun =
        std::function<bool(const std::vector<std::string>& connections, const std::vector<std::string>& addresses)>;

    // The records whose addresses are written, in this order: each record's write target (for an
    // encrypted endpoint the address to reach it and the endpoint, WriteTarget of
    // candidates/Endpoint.h).
    void SetRecords(const std::vector<TDNSItem>& records);
    void SetAddresses(std::vector<std::string> addresses) { FAddresses = std::move(addresses); }
    // The connections offered, in this order (an empty name stays an empty entry).
    void SetConnections(std::vector<std::string> names) { FConnections = std::move(names); }
    const std::vector<std::string>& Addresses() const { return FAddresses; }
    const std::vector<std::string>& Connections() const { return FConnections; }

    // 设置(&S) with checked[i] the mark of Connections()[i]. None checked: "请至少选择一个连接。"
    // is shown and false returned, the dialog stays open, its focus on the connections, Applied()
    // as it was. Otherwise run writes the addresses into the checked connections, Applied() is
    // whether it went through, and true says the dialog closes, whatever the outcome.
    bool Confirm(const std::vector<bool>& checked, const TRun& run);
    // True once a run went through without being stopped.
    bool Applied() const { return FApplied; }

private:
    std::vector<std::string> FAddresses;
    std::vector<std::string> FConnections;
    bool FApplied = false;
};
