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
    // IPv6, kept since the IPv6 servers are cleared too. False in entries of older files and of
    // profiles whose IPv6 is off: restoring then leaves IPv6 as it is.
    bool HasIpv6 = false;
    std::vector<std::string> Dns6 = {}; // ipv6.dns, in order
    bool IgnoreAutoDns6 = false;        // ipv6.ignore-auto-dns

    bool operator==(const TDnsBackupEntry&) const = default;
};

// A section of the file that cannot be read. It is kept as it is (never dropped by a rewrite)
// and blocks only changes to its own profile, known by whatever of it could still be read.
struct TDamagedBackupEntry {
    size_t Line = 0;        // where it starts, from 1
    std::string Connection; // "" when the name line itself is damaged
    std::string Uuid;       // "" when the uuid line is damaged or missing
    std::string Reason;
    std::string Text; // the section's lines as found, each ended by "\n"

    bool operator==(const TDamagedBackupEntry&) const = default;
};

// The text of a backup file holding entries, in order, then the damaged sections as they were.
std::string FormatDnsBackup(const std::vector<TDnsBackupEntry>& entries,
                            const std::vector<TDamagedBackupEntry>& damaged = {});

// Reads a backup file's text. What editors do to a file (CRLF line ends, blank lines, no final
// line end) reads as the same file. A section that is not what FormatDnsBackup writes lands in
// damaged, the others are read; a file that is not ours, of a later version or cut off (its
// closing count does not match) is refused as a whole with the line and the reason in error, so
// a damaged file is never taken for an empty one.
bool ParseDnsBackup(const std::string& text, std::vector<TDnsBackupEntry>& entries,
                    std::vector<TDamagedBackupEntry>& damaged, std::string& error);
// The same, refusing a file with any damaged section.
bool ParseDnsBackup(const std::string& text, std::vector<TDnsBackupEntry>& entries, std::string& error);

// The readable one-line form `lumarodns-cli dns backup` prints.
std::string DescribeDnsBackupEntry(const TDnsBackupEntry& entry);
// What a damaged section is and what the user can do about it (path: the backup file).
std::string DescribeDamagedEntry(const TDamagedBackupEntry& entry, const std::string& path);

// Where the backup is kept, the user's own folder: on Linux $XDG_STATE_HOME/lumarodns (when set
// and absolute), else ~/.local/state/lumarodns of the user this process works for (the invoking
// user under pkexec); on Windows %LOCALAPPDATA%\lumarodns. Empty, with a message in error, when
// there is no such folder.
std::string DnsBackupFolder(std::string& error);
// The backup file in that folder; empty with a message when there is no folder.
std::string DnsBackupPath(std::string& error);
// Makes folder and those above it that are missing (on POSIX with mode 0700). False with a message.
bool MakePrivateFolders(const std::string& folder, std::string& error);

// The backup file at one path. Every change is read-modify-write under a lock on a file beside
// it, and each write replaces the file atomically, so the previous backup stays whole whatever
// fails.
class TDnsBackup {
public:
    explicit TDnsBackup(std::string path) : FPath(std::move(path)) {}

    const std::string& Path() const { return FPath; }
    const std::vector<TDnsBackupEntry>& Entries() const { return FEntries; }
    const std::vector<TDamagedBackupEntry>& Damaged() const { return FDamaged; }
    const TDnsBackupEntry* Find(const std::string& uuid) const;
    // The damaged section that may be the profile (uuid, name), or nullptr.
    const TDamagedBackupEntry* DamagedFor(const std::string& uuid, const std::string& name) const;

    // Reads the file; a missing file is an empty backup. False, with a message naming the file,
    // when it cannot be read or is damaged as a whole; damaged sections alone are no error.
    bool Load(std::string& error);

    // Saves entry unless the backup already holds that profile: the first settings seen are the
    // user's own, later ones would be ours. True when the entry is kept (new or old). False when
    // a damaged section may be this profile's, since its first settings may be in there.
    bool Keep(const TDnsBackupEntry& entry, std::string& error);

    // Drops the profile's entry; the file goes when its last entry does.
    bool Remove(const std::string& uuid, std::string& error);

    // Drops every entry, damaged ones included, whose name or UUID is key; how many in dropped.
    bool Forget(const std::string& key, size_t& dropped, std::string& error);

private:
    // Replaces the file with entries and the damaged sections of FDamaged.
    bool Write(const std::vector<TDnsBackupEntry>& entries, std::string& error);
    // Write, or removes the file when nothing at all is left.
    bool Replace(const std::vector<TDnsBackupEntry>& entries, std::string& error);

    std::string FPath;
    std::vector<TDnsBackupEntry> FEntries;
    std::vector<TDamagedBackupEntry> FDamaged;
};

// Keeps entry in the user's backup (TDnsBackup::Keep on the file at DnsBackupPath), with the
// message for the user when it cannot.
bool KeepInUserBackup(const TDnsBackupEntry& entry, std::string& error);
// That message: connection is left alone since its settings could not be kept (detail: why).
std::string KeepRefusedText(const std::string& connection, const std::string& detail);

// Test seam: asked before each step of replacing the backup file; a nonzero error code it
// returns (errno; on Windows a system error code) makes that step fail as if the system had
// refused it. Returns the previous hook.
enum class TBackupWriteStep { CreateTemp, Write, Sync, Rename, SyncFolder };
using TBackupFaultHook = std::function<int(TBackupWriteStep)>;
TBackupFaultHook SetDnsBackupFaultHook(TBackupFaultHook hook);
