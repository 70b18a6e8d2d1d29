#include "RunJournal_win.h"

#include "ConnectionDNS.h"
#include "Registry_win.h"
#include "wylib/Wynet.h"

#include <algorithm>

namespace {

bool SameList(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const std::string& x, const std::string& y) {
        wylib::TIpAddress p;
        wylib::TIpAddress q;
        return x == y || (wylib::ParseAddress(x, p) && wylib::ParseAddress(y, q) && p == q);
    });
}

} // namespace

bool ReadAdapterEntry(const std::string& connection, const std::string& guid, TDnsBackupEntry& entry,
                      std::string& error) {
    entry = TDnsBackupEntry{connection, guid, {}, false};
    if (!winreg::StaticNameServers(connection, guid, entry.Dns, error) ||
        !winreg::StaticNameServers6(connection, guid, entry.Dns6, entry.HasIpv6, error))
        return false;
    // A static list makes Windows ignore the servers DHCP hands out; an empty one uses them.
    entry.IgnoreAutoDns = !entry.Dns.empty();
    entry.IgnoreAutoDns6 = !entry.Dns6.empty();
    return true;
}

// netsh puts each change into effect as it writes it: the interfaces' lists are what the DNS
// client uses. (Whether the resolver shows them is the run's own check, which reports a
// difference and does not undo it: the adapter table also lists servers no list of ours holds.)
bool StoredAndInEffect(const TDnsBackupEntry& entry, bool& yes, std::string& error) {
    yes = false;
    TDnsBackupEntry now;
    if (!ReadAdapterEntry(entry.Connection, entry.Uuid, now, error))
        return false;
    yes = SameList(now.Dns, entry.Dns) && (!entry.HasIpv6 || (now.HasIpv6 && SameList(now.Dns6, entry.Dns6)));
    return true;
}

bool TNetshRun::Begin(std::vector<std::string>& told, std::string& error) {
    FBegun = FJournal.Begin(told, error);
    return FBegun;
}

bool TNetshRun::Open(const TDnsBackupEntry& old, const TDnsBackupEntry& written, std::string& error) {
    if (!FJournal.Open(old, written, error))
        return false;
    FRecords.erase(std::remove_if(FRecords.begin(), FRecords.end(),
                                  [&](const TJournalRecord& r) { return r.Old.Uuid == old.Uuid; }),
                   FRecords.end());
    FRecords.push_back({old, written, false});
    return true;
}

bool TNetshRun::OpenConnection(const std::string& connection, const std::vector<std::string>& written, bool withIPv6,
                               std::string& error) {
    std::vector<std::string> guids;
    if (!winreg::AdaptersNamed(connection, guids, error))
        return false;
    for (const std::string& guid : guids) {
        TDnsBackupEntry old;
        if (!ReadAdapterEntry(connection, guid, old, error))
            return false;
        // A run that leaves the IPv6 list alone does not put it back either: netsh would refuse
        // it where IPv6 is not bound.
        old.HasIpv6 = old.HasIpv6 && withIPv6;
        TDnsBackupEntry now{connection, guid, {}, false};
        now.HasIpv6 = old.HasIpv6;
        for (const std::string& address : written) {
            if (wylib::FamilyOfText(address) != wylib::TAddressFamily::IPv6)
                now.Dns.push_back(address);
            else if (now.HasIpv6)
                now.Dns6.push_back(address);
        }
        now.IgnoreAutoDns = !now.Dns.empty();
        now.IgnoreAutoDns6 = !now.Dns6.empty();
        if (!Open(old, now, error))
            return false;
    }
    return true;
}

bool TNetshRun::OpenRestore(const TDnsBackupEntry& entry, std::string& error) {
    TDnsBackupEntry old;
    if (!ReadAdapterEntry(entry.Connection, entry.Uuid, old, error))
        return false;
    old.HasIpv6 = old.HasIpv6 && entry.HasIpv6;
    return Open(old, entry, error);
}

void TNetshRun::CloseAdapter(const std::string& uuid, bool onlyAsBefore) {
    for (TJournalRecord& r : FRecords) {
        if (r.Old.Uuid != uuid || r.Closed)
            continue;
        bool asBefore = false;
        std::string ignored;
        if (onlyAsBefore && !(StoredAndInEffect(r.Old, asBefore, ignored) && asBefore))
            continue;
        // A record the file still holds open is put right at the next start all the same: the
        // adapter then holds what was written, which is kept.
        r.Closed = FJournal.Close(uuid, ignored);
    }
}

void TNetshRun::CloseConnection(const std::string& connection, bool onlyAsBefore) {
    std::vector<std::string> uuids;
    for (const TJournalRecord& r : FRecords) {
        if (!r.Closed && r.Old.Connection == connection)
            uuids.push_back(r.Old.Uuid);
    }
    for (const std::string& uuid : uuids)
        CloseAdapter(uuid, onlyAsBefore);
}

bool TNetshRun::PutBack(const std::string& connection, std::string& error) {
    std::vector<TDnsBackupEntry> olds;
    for (const TJournalRecord& r : FRecords) {
        if (!r.Closed && r.Old.Connection == connection)
            olds.push_back(r.Old);
    }
    bool allBack = true;
    for (const TDnsBackupEntry& old : olds) {
        std::string detail;
        if (RestoreDnsSettings(old, detail) == TRestoreResult::Failed) {
            // Left open: the next start tries again.
            error += (error.empty() ? "" : "\n") + detail;
            allBack = false;
            continue;
        }
        CloseAdapter(old.Uuid);
    }
    return allBack;
}

void TNetshRun::End() {
    if (!FBegun)
        return; // the journal was never ours: what is there belongs to a run still to be put right
    std::string ignored;
    FJournal.End(ignored);
    FBegun = false;
    FRecords.clear();
}
