#include "SetDNSDialog.h"

#include "candidates/Endpoint.h"

#include "wylib/Wywindows.h"

void TSetDNSDialog::SetRecords(const std::vector<TDNSItem>& records) {
    FAddresses.clear();
    // The writer takes an encrypted endpoint with the address to reach it.
    for (const TDNSItem& record : records)
        FAddresses.push_back(WriteTarget(record));
}

bool TSetDNSDialog::Confirm(const std::vector<bool>& checked, const TRun& run) {
    std::vector<std::string> connections;
    for (std::size_t i = 0; i < FConnections.size() && i < checked.size(); ++i) {
        if (checked[i])
            connections.push_back(FConnections[i]);
    }
    if (connections.empty()) {
        wylib::ShowInfo(kSetDNSNoConnection);
        return false;
    }
    FApplied = !run(connections, FAddresses);
    return true;
}
