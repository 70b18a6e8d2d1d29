// The DNS settings each connection had before this program first changed them, kept in a file
// of ours so that `lumarodns-cli dns restore` can put them back: nothing the user had is lost.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What a NetworkManager profile holds of the settings that clearing and adding change. Several
// profiles may share a name, and a name may change: the UUID is what identifies the profile.
// On Windows the entry is an adapter's: Uuid is its GUID (without braces), Dns its interface's
// static list, IgnoreAutoDns true exactly when that list is its own (else DHCP's servers apply).
// A DNS over HTTPS registration of the system (Windows: one server address and its template)
// as it was before this program first registered that server: Template empty when there was
// none, so putting it back removes ours.
struct TDohRecord {
    std::string Server;
    std::string Template;

    bool operator==(const TDohRecord&) const = default;
};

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
    // NetworkManager: the profile's connection.dns-over-tls as nmcli gives it ("-1" default, "0"
    // no, "1" opportunistic, "2" yes). Empty in entries of older files and where it was not
    // read: restoring then leaves it as it is.
    std::string DnsOverTls = {};
    // Windows: the DNS over HTTPS registrations of the servers written into this adapter, as
    // they were before this program first registered each (the system keeps them per server
    // address, not per adapter); restoring gives each back or removes ours.
    std::vector<TDohRecord> Doh = {};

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

// Where the backup is kept: one folder for the machine, the same for root and every user,
// since the profiles are the machine's. On Linux /var/lib/lumarodns, root's (everyone reads it,
// only root writes it); on Windows %ProgramData%\lumarodns, which only administrators may
// change. LUMARO_BACKUP_DIR names another folder for the tests, where the user running them
// writes; a command run through pkexec for another user never follows it. Empty, with a
// message in error, when there is no such folder.
std::string DnsBackupFolder(std::string& error);
// The backup file in that folder; empty with a message when there is no folder.
std::string DnsBackupPath(std::string& error);
// True when this process may write that backup: root (on Windows an elevated process), or
// whoever runs the tests when LUMARO_BACKUP_DIR moved it. Everyone else has a writing command
// run elevated.
bool MayWriteDnsBackup();

// The folder of the user this process works for: on Linux $XDG_STATE_HOME/lumarodns (when set
// and absolute), else ~/.local/state/lumarodns of that user (the invoking user under pkexec,
// whose environment is not the user's); on Windows %LOCALAPPDATA%\lumarodns. It holds the locks
// of the user's runs, and held each user's own backup before the machine had one. Empty, with
// a message in error, when there is no such folder.
std::string UserStateFolder(std::string& error);
// The backup file that folder held before (taken into the machine's once, see TDnsBackup).
std::string UserDnsBackupPath(std::string& error);
// Makes folder and those above it that are missing (on POSIX with mode 0700). False with a message.
bool MakePrivateFolders(const std::string& folder, std::string& error);

// What `dns forget KEY` drops: every section of the profile whose UUID is KEY exactly; else
// the sections named KEY, when they are all one profile's. Sections of several profiles bearing
// the name are ambiguous: nothing is dropped then, and error lists their UUIDs to choose from.
struct TForgetChoice {
    std::vector<size_t> Entries; // indexes into the entries
    std::vector<size_t> Damaged; // indexes into the damaged sections
};
bool ChooseForForget(const std::vector<TDnsBackupEntry>& entries, const std::vector<TDamagedBackupEntry>& damaged,
                     const std::string& key, TForgetChoice& choice, std::string& error);

// A user's backup from before the machine had one, taken into the machine's: an entry from such
// a file was saved before anything the machine's file holds (which only later versions write),
// so it takes the place of the machine's own entry of that profile, unless the profile's entry
// came from another user's old file already (takenIn: those UUIDs), which then was first. New
// entries are appended; damaged sections are kept as they are. The UUIDs taken in are added to
// takenIn; true when entries or damaged changed.
bool TakeInOldEntries(std::vector<TDnsBackupEntry>& entries, std::vector<TDamagedBackupEntry>& damaged,
                      std::set<std::string>& takenIn, const std::vector<TDnsBackupEntry>& oldEntries,
                      const std::vector<TDamagedBackupEntry>& oldDamaged);

// The backup file at one path. Every change is read-modify-write under a lock on a file beside
// it, and each write replaces the file atomically, so the previous backup stays whole whatever
// fails.
//
// The machine's file (at DnsBackupPath) is more: it is read only when the writer alone can
// change it and its folder (on Linux owned by root and writable by nobody else; on Windows
// changed only by SYSTEM and administrators), so that an entry nobody with the right wrote is
// never restored. The backup each user had in their own folder before (UserDnsBackupPath) is
// part of it until taken in: Load shows its entries with the machine's, and the first change
// by a writer working for that user takes them in for good (TakeInOldEntries), records the user
// in the machine's folder and moves the user's file aside. A user's file is read once: after
// that, whatever it holds is not looked at again.
class TDnsBackup {
public:
    explicit TDnsBackup(std::string path);

    const std::string& Path() const { return FPath; }
    const std::vector<TDnsBackupEntry>& Entries() const { return FEntries; }
    const std::vector<TDamagedBackupEntry>& Damaged() const { return FDamaged; }
    const TDnsBackupEntry* Find(const std::string& uuid) const;
    // The damaged section that may be the profile (uuid, name), or nullptr.
    const TDamagedBackupEntry* DamagedFor(const std::string& uuid, const std::string& name) const;

    // Reads the file; a missing file is an empty backup. False, with a message naming the file,
    // when it cannot be read, is damaged as a whole, or (the machine's) is not the writer's
    // alone; damaged sections alone are no error.
    bool Load(std::string& error);

    // Saves entry unless the backup already holds that profile: the first settings seen are the
    // user's own, later ones would be ours. True when the entry is kept (new or old). False when
    // a damaged section may be this profile's, since its first settings may be in there.
    bool Keep(const TDnsBackupEntry& entry, std::string& error);

    // Adds record to the profile's entry unless it holds one of that server already (the first
    // is the system's own). False when the backup has no entry of the profile: a registration is
    // only made for an adapter whose settings are kept.
    bool KeepDoh(const std::string& uuid, const TDohRecord& record, std::string& error);
    // Gives the profile's entry its connection.dns-over-tls value unless it has one: an entry
    // written before the value was kept holds the settings from before any change of ours, and
    // this program has never changed the value of such a profile. False as KeepDoh.
    bool KeepDnsOverTls(const std::string& uuid, const std::string& value, std::string& error);

    // Drops the profile's entry; the file goes when its last entry does.
    bool Remove(const std::string& uuid, std::string& error);

    // Drops what ChooseForForget chooses for key; how many sections in dropped. False with the
    // message, nothing dropped, when key is a name several profiles bear.
    bool Forget(const std::string& key, size_t& dropped, std::string& error);

private:
    // Read-modify-write of the profile's entry under the lock; change says whether it changed.
    bool Amend(const std::string& uuid, const std::function<bool(TDnsBackupEntry&)>& change, std::string& error);
    // Load's work: the file, then a user's old entries; taken in for good when change is set
    // (the lock held).
    bool Read(bool change, std::string& error);
    bool ReadFile(std::string& error);
    bool ReadOldUserFile(bool change, std::string& error);
    // Replaces the file with entries and the damaged sections of FDamaged.
    bool Write(const std::vector<TDnsBackupEntry>& entries, std::string& error);
    // Write, or removes the file when nothing at all is left.
    bool Replace(const std::vector<TDnsBackupEntry>& entries, std::string& error);
    // Makes the folder the file goes in.
    bool MakeFolder(std::string& error);

    std::string FPath;
    bool FMachine = false; // the file at DnsBackupPath
    std::vector<TDnsBackupEntry> FEntries;
    std::vector<TDamagedBackupEntry> FDamaged;
};

// Keeps entry in the machine's backup (TDnsBackup::Keep on the file at DnsBackupPath), with the
// message for the user when it cannot.
bool KeepInMachineBackup(const TDnsBackupEntry& entry, std::string& error);
// That message: connection is left alone since its settings could not be kept (detail: why).
std::string KeepRefusedText(const std::string& connection, const std::string& detail);

// Test seam: asked before each step of replacing the backup file; a nonzero error code it
// returns (errno; on Windows a system error code) makes that step fail as if the system had
// refused it. Returns the previous hook.
enum class TBackupWriteStep { CreateTemp, Write, Sync, Rename, SyncFolder };
using TBackupFaultHook = std::function<int(TBackupWriteStep)>;
TBackupFaultHook SetDnsBackupFaultHook(TBackupFaultHook hook);
