// dns restore and dns backup: putting back the DNS settings connections had before this program
// first changed them, and showing what is kept for that.
#include "Cli.h"
#include "Writer.h"

#include "netconfig/ApplyDNS.h"
#include "netconfig/ConnectionDNS.h"
#include "netconfig/ConnectionLock.h"
#include "netconfig/DnsBackup.h"
#include "wylib/Wystring.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace cli {

namespace {

// The machine's backup as this user sees it (with what their own old file holds until it is
// taken in); nothing (message printed) when its place is unknown or it cannot be read.
std::optional<TDnsBackup> LoadBackup() {
    std::string error;
    const std::string path = DnsBackupPath(error);
    if (!path.empty()) {
        TDnsBackup backup(path);
        if (backup.Load(error))
            return backup;
    }
    std::fprintf(stderr, "%s\n", error.c_str());
    return std::nullopt;
}

} // namespace

int DnsRestore(const TParsedArgs& args) {
    const std::vector<std::string>& words = args.Positional;
    if (!words.empty() && words[0].empty())
        return UsageError("连接名不能为空");
    // Nothing saved, or a file that is not to be used: said without asking for a password.
    std::optional<TDnsBackup> loaded = LoadBackup();
    if (!loaded)
        return kExitFailure;
    if (loaded->Entries().empty() && loaded->Damaged().empty() && words.empty()) {
        std::printf("没有保存的DNS设置。\n");
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    }
    int exitCode = kExitFailure;
    std::vector<std::string> all = {"dns", "restore"};
    if (!words.empty())
        all.insert(all.end(), {"--", words[0]});
    if (RunElevated(all, exitCode))
        return exitCode;
    loaded = LoadBackup();
    if (!loaded)
        return kExitFailure;
    TDnsBackup& backup = *loaded;

    // A name in the escaped form `connections` prints it in means the connection it was printed
    // for, unless an entry bears the name as given.
    std::string wanted = words.empty() ? std::string() : words[0];
    const auto saved = [&](const std::string& name) {
        for (const TDnsBackupEntry& e : backup.Entries())
            if (e.Connection == name)
                return true;
        for (const TDamagedBackupEntry& d : backup.Damaged())
            if (d.Connection == name)
                return true;
        return false;
    };
    if (!wanted.empty() && !saved(wanted) && saved(wylib::UnescapeControl(wanted)))
        wanted = wylib::UnescapeControl(wanted);

    std::vector<TDnsBackupEntry> chosen;
    for (const TDnsBackupEntry& e : backup.Entries()) {
        if (words.empty() || e.Connection == wanted)
            chosen.push_back(e);
    }
    // A damaged entry cannot be restored; it is named, and the others are.
    int failed = 0;
    for (const TDamagedBackupEntry& d : backup.Damaged()) {
        if (words.empty() || d.Connection == wanted || d.Connection.empty()) {
            std::fprintf(stderr, "%s\n", DescribeDamagedEntry(d, backup.Path()).c_str());
            ++failed;
        }
    }
    if (chosen.empty() && failed == 0) {
        if (words.empty()) {
            std::printf("没有保存的DNS设置。\n");
            return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
        }
        std::fprintf(stderr, "没有保存[%s]原有的DNS设置。\n", wylib::EscapeControl(words[0]).c_str());
        return kExitFailure;
    }

    std::vector<std::string> told;
    std::string begunError;
    const bool begun = BeginRestoreRun(told, begunError);
    for (const std::string& line : told)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (!begun) {
        std::fprintf(stderr, "%s\n没有恢复任何设置。\n", begunError.c_str());
        return kExitFailure;
    }
    struct TEnd {
        ~TEnd() { EndRestoreRun(); }
    } end;
    // Each profile on its own: one that cannot be restored keeps its entry for another try and
    // does not hold up the others.
    std::vector<std::string> restored;
    for (const TDnsBackupEntry& e : chosen) {
        std::fprintf(stderr, "正在恢复[%s]原有的DNS设置。\n", e.Connection.c_str());
        std::string error;
        TConnectionLock lock;
        if (!lock.Acquire(TConnectionLock::TKind::Write, e.Connection, 120 * 1000, error) || !BeginWriting(error)) {
            std::fprintf(stderr, "未能恢复[%s]原有的DNS设置:\n%s\n", e.Connection.c_str(), error.c_str());
            ++failed;
            continue;
        }
        switch (RestoreInRun(e, error)) {
        case TRestoreResult::Gone:
            // Nothing to put back; the entry stays until the user drops it (dns forget).
            std::fprintf(stderr, "%s\n", error.c_str());
            break;
        case TRestoreResult::Failed:
            std::fprintf(stderr, "未能恢复[%s]原有的DNS设置:\n%s\n", e.Connection.c_str(), error.c_str());
            ++failed;
            break;
        case TRestoreResult::Restored:
            if (std::find(restored.begin(), restored.end(), e.Connection) == restored.end())
                restored.push_back(e.Connection);
            if (!backup.Remove(e.Uuid, error)) {
                // The settings are back; only the file still lists them, and restoring them
                // again does no harm.
                std::fprintf(stderr, "已恢复[%s]原有的DNS设置, 但未能从备份文件中删去这条记录:\n%s\n",
                             e.Connection.c_str(), error.c_str());
            }
            break;
        }
    }
    if (!restored.empty()) {
        // The old servers answer the next lookup, not what the cache still holds of ours.
        std::string error;
        if (!FlushSystemDnsCache(error))
            std::fprintf(stderr, "%s\n", FlushFailedText(error).c_str());
        // A profile active nowhere has nothing in effect to show.
        for (const std::string& connection : restored) {
            std::vector<std::string> servers;
            if (ReadDnsInEffect(connection, servers, error))
                std::fprintf(stderr, "%s\n", InEffectText(connection, servers).c_str());
        }
    }
    return failed == 0 ? kExitOk : kExitFailure;
}

int DnsBackupList(const TParsedArgs&) {
    std::optional<TDnsBackup> loaded = LoadBackup();
    if (!loaded)
        return kExitFailure;
    TDnsBackup& backup = *loaded;
    if (backup.Entries().empty() && backup.Damaged().empty())
        std::printf("没有保存的DNS设置。\n");
    for (const TDnsBackupEntry& e : backup.Entries())
        std::printf("%s\n", DescribeDnsBackupEntry(e).c_str());
    for (const TDamagedBackupEntry& d : backup.Damaged())
        std::printf("%s\n", DescribeDamagedEntry(d, backup.Path()).c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

int DnsForget(const TParsedArgs& args) {
    const std::vector<std::string>& words = args.Positional;
    const std::string& key = words[0];
    if (key.empty())
        return UsageError("连接名不能为空");
    // What would go, told before any password is asked for: nothing, or which of several.
    std::optional<TDnsBackup> loaded = LoadBackup();
    if (!loaded)
        return kExitFailure;
    TForgetChoice choice;
    std::string error;
    if (!ChooseForForget(loaded->Entries(), loaded->Damaged(), key, choice, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitFailure;
    }
    if (choice.Entries.empty() && choice.Damaged.empty()) {
        std::fprintf(stderr, "备份中没有[%s]的记录。\n", key.c_str());
        return kExitFailure;
    }
    int exitCode = kExitFailure;
    if (RunElevated({"dns", "forget", "--", key}, exitCode))
        return exitCode;
    const std::string path = DnsBackupPath(error);
    TDnsBackup backup(path);
    size_t dropped = 0;
    if (path.empty() || !backup.Forget(key, dropped, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitFailure;
    }
    if (dropped == 0) {
        std::fprintf(stderr, "备份中没有[%s]的记录。\n", key.c_str());
        return kExitFailure;
    }
    std::printf("已从备份中删去%zu条[%s]的记录。\n", dropped, key.c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

} // namespace cli
