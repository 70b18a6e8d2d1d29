// The run's journal on Windows, where a run is netsh's commands, one server at a time, so that a
// connection cut off between two of them is left with part of its list or none. An adapter's
// settings are recorded as the backup keeps them: the static lists of its interfaces in the
// registry, which netsh writes and the DNS client reads.
#pragma once

#include "RunJournal.h"

#include <string>
#include <vector>

// What the adapter guid holds now, recorded under the name connection.
bool ReadAdapterEntry(const std::string& connection, const std::string& guid, TDnsBackupEntry& entry,
                      std::string& error);

// One run of netsh commands made by this process, kept in the machine's journal (TRunJournal).
class TNetshRun {
public:
    // The journal taken (an interrupted run's records put right first; told: what the user is
    // to be told). False with the message: nothing may be changed then.
    bool Begin(std::vector<std::string>& told, std::string& error);
    // Before the first command to connection: a record per adapter that bears the name, holding
    // what it has now and written, the list the run gives it (its IPv6 part only when withIPv6;
    // else the IPv6 list is neither written nor put back). No record when no adapter bears the
    // name: the command refuses it then, and nothing changes.
    bool OpenConnection(const std::string& connection, const std::vector<std::string>& written, bool withIPv6,
                        std::string& error);
    // Before a restore writes entry back into its adapter: the adapter as it is now, and entry.
    bool OpenRestore(const TDnsBackupEntry& entry, std::string& error);
    // The open records of connection closed; onlyAsBefore: only those whose adapter still holds
    // what it held when its record was opened.
    void CloseConnection(const std::string& connection, bool onlyAsBefore);
    // The open record of the adapter uuid closed; onlyAsBefore as above.
    void CloseAdapter(const std::string& uuid, bool onlyAsBefore = false);
    // The adapters of connection's open records get what they held back, and their records
    // close. False with the reason for one that did not.
    bool PutBack(const std::string& connection, std::string& error);
    // The run is over: the journal goes unless a record is still open.
    void End();

private:
    bool Open(const TDnsBackupEntry& old, const TDnsBackupEntry& written, std::string& error);

    TRunJournal FJournal;
    bool FBegun = false;
    std::vector<TJournalRecord> FRecords;
};
