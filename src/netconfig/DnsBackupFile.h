// The file system under the backup store, one file per platform (DnsBackupFile_linux.cpp,
// DnsBackupFile_win.cpp): reading the file whole, replacing it in one step, removing it, and the
// lock file beside it. A failure comes back as the system's own reason (strerror, FormatMessage),
// which the store puts into its messages; nothing here knows what the file holds.
#pragma once

#include "DnsBackup.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace backupfile {

// What joins a folder and a name in a path.
extern const char kPathSeparator[];

enum class TRead { Ok, Missing, TooLarge, Failed };

// The whole file at path into text. Missing when it (or its folder) is not there; TooLarge when
// it holds more than limit bytes; Failed with the reason when it cannot be read or is no
// regular file.
TRead ReadWhole(const std::string& path, size_t limit, std::string& text, std::string& reason);

// Puts text in place of the file at path in one step that survives a crash: a temporary file
// beside it, written, synced, moved over the old one. InjectedFault is asked before each
// step. On failure the old file is as it was, no temporary file is left (unless only the last
// step, making the move itself durable, failed), and reason says why.
bool ReplaceWhole(const std::string& path, const std::string& text, std::string& reason);

// Removes the file at path, durably; a missing file is no error.
bool RemoveWhole(const std::string& path, std::string& reason);

// The folder that holds path.
std::string FolderOf(const std::string& path);

// True only when folder is known not to exist: there is no backup then, and nothing to drop.
bool FolderMissing(const std::string& folder);

// What the test seam (SetDnsBackupFaultHook) says for this step: 0 to go on, else the error
// code (errno, or a Windows error) the step is to fail with as if the system had refused it.
int InjectedFault(TBackupWriteStep step);

// An exclusive lock on the file at path (made when missing), held until the object goes; it
// serialises the read-modify-write of two commands run at once.
class TLock {
public:
    enum class TStep { Open, Lock };

    TLock() = default;
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;
    ~TLock();

    // Waits for the lock; false with the step that failed and the reason.
    bool Acquire(const std::string& path, TStep& failed, std::string& reason);

private:
    std::intptr_t FHandle = -1; // a descriptor or a HANDLE; -1 for none on both
};

} // namespace backupfile
