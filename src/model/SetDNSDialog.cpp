#include "SetDNSDialog.h"

#include "wylib/Wywindows.h"

void TSetDNSDialog::SetRecords(const std::vector<TDNSItem>& records) {
    FAddresses.clear();
    for (const TDNSItem& record : records)
        FAddresses.push_back(record.Address);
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
