// The DNS settings each connection had before this program first changed them, kept in a file
// of ours so that `lumarodns-cli dns restore` can put them back: nothing the user had is lost.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// What a NetworkManager profile holds of the settings that clearing and adding change. Several
// profiles may share a name, and a name may change: the UUID is what identifies the profile.
// On Windows the entry is an adapter's: Uuid is its GUID (without braces), Dns its interface's
// static list, IgnoreAutoDns true exactly when that list is its own (else DHCP's servers apply).
struct TDnsBackupEntry {
    std::string Connection;       // the profile's name (`id`) when it was saved
    std::string Uuid;             // the profile's connection.uuid
    std::vector<std::string> Dns; // ipv4.dns, in order; empty when the profile named none
    bool IgnoreAutoDns = false;   // ipv4.ignore-auto-dns: false means DHCP's servers are used too

    bool operator==(const TDnsBackupEntry&) const = default;
};

// The text of a backup file holding entries, in order.
std::string FormatDnsBackup(const std::vector<TDnsBackupEntry>& entries);

// Reads a backup file's text. Anything that is not exactly what FormatDnsBackup writes (another
// version, a cut-off end, a stray byte, a profile saved twice) is refused with the line and the
// reason in error, so a damaged file is never taken for an empty one.
bool ParseDnsBackup(const std::string& text, std::vector<TDnsBackupEntry>& entries, std::string& error);

// The readable one-line form `lumarodns-cli dns backup` prints.
std::string DescribeDnsBackupEntry(const TDnsBackupEntry& entry);

// $XDG_STATE_HOME/lumarodns (when set and absolute), else ~/.local/state/lumarodns of the user
// this process runs as. Empty, with a message in error, when there is no home folder.
std::string DnsBackupFolder(std::string& error);
// The backup file in that folder; empty with a message when there is no folder.
std::string DnsBackupPath(std::string& error);

// The backup file at one path. Every change is read-modify-write under a lock on a file beside
// it, and each write replaces the file atomically, so the previous backup stays whole whatever
// fails.
class TDnsBackup {
public:
    explicit TDnsBackup(std::string path) : FPath(std::move(path)) {}

    const std::string& Path() const { return FPath; }
    const std::vector<TDnsBackupEntry>& Entries() const { return FEntries; }
    const TDnsBackupEntry* Find(const std::string& uuid) const;

    // Reads the file; a missing file is an empty backup. False, with a message naming the file,
    // when it cannot be read or is damaged.
    bool Load(std::string& error);

    // Saves entry unless the backup already holds that profile: the first settings seen are the
    // user's own, later ones would be ours. True when the entry is kept (new or old).
    bool Keep(const TDnsBackupEntry& entry, std::string& error);

    // Drops the profile's entry; the file goes when its last entry does.
    bool Remove(const std::string& uuid, std::string& error);

private:
    bool Write(const std::vector<TDnsBackupEntry>& entries, std::string& error);

    std::string FPath;
    std::vector<TDnsBackupEntry> FEntries;
};

// Test seam: asked before each step of replacing the backup file; a nonzero errno it returns
// makes that step fail as if the system had refused it. Returns the previous hook.
enum class TBackupWriteStep { CreateTemp, Write, Sync, Rename, SyncFolder };
using TBackupFaultHook = std::function<int(TBackupWriteStep)>;
TBackupFaultHook SetDnsBackupFaultHook(TBackupFaultHook hook);

// NetworkManager side, through nmcli (argument vectors only).

// Reads the current ipv4.dns and ipv4.ignore-auto-dns of the profile uuid, saved under the name
// connection. False with nmcli's message, or ours when its answer is not what it should be.
bool ReadDnsSettings(const std::string& connection, const std::string& uuid, TDnsBackupEntry& entry,
                     std::string& error);

// Saves the current settings of every profile named connection in the user's backup, unless it
// holds them already; to be called before each change we make. False, and nothing may be
// changed, when they cannot be read or kept.
bool BackupBeforeChange(const std::string& connection, std::string& error);

// Writes entry's settings back into its profile and puts them into effect. False with nmcli's
// message.
bool RestoreDnsSettings(const TDnsBackupEntry& entry, std::string& error);
