// dns restore and dns backup: putting back the DNS settings connections had before this program
// first changed them, and showing what is kept for that.
#include "Cli.h"

#include "netconfig/DnsBackup.h"

#include <cstdio>
#include <optional>

namespace cli {

namespace {

// The user's backup, read; nothing (message printed) when its place is unknown or it cannot be read.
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

int DnsRestore(const std::vector<std::string>& words) {
    if (words.size() > 1)
        return UsageError("用法: lumarodns-cli dns restore [NAME]");
    if (!words.empty() && words[0].empty())
        return UsageError("连接名不能为空");
    std::optional<TDnsBackup> loaded = LoadBackup();
    if (!loaded)
        return kExitFailure;
    TDnsBackup& backup = *loaded;

    std::vector<TDnsBackupEntry> chosen;
    for (const TDnsBackupEntry& e : backup.Entries()) {
        if (words.empty() || e.Connection == words[0])
            chosen.push_back(e);
    }
    if (chosen.empty()) {
        if (words.empty()) {
            std::printf("没有保存的DNS设置。\n");
            return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
        }
        std::fprintf(stderr, "没有保存[%s]原有的DNS设置。\n", words[0].c_str());
        return kExitFailure;
    }

    // Each profile on its own: one that cannot be restored keeps its entry for another try and
    // does not hold up the others.
    int failed = 0;
    for (const TDnsBackupEntry& e : chosen) {
        std::fprintf(stderr, "正在恢复[%s]原有的DNS设置。\n", e.Connection.c_str());
        std::string error;
        if (!RestoreDnsSettings(e, error)) {
            std::fprintf(stderr, "未能恢复[%s]原有的DNS设置:\n%s\n", e.Connection.c_str(), error.c_str());
            ++failed;
        } else if (!backup.Remove(e.Uuid, error)) {
            // Restored, but still listed: restoring it again does no harm.
            std::fprintf(stderr, "%s\n", error.c_str());
            ++failed;
        }
    }
    return failed == 0 ? kExitOk : kExitFailure;
}

int DnsBackupList(const std::vector<std::string>& words) {
    if (!words.empty())
        return UsageError("dns backup 不接受参数: " + words.front());
    std::optional<TDnsBackup> loaded = LoadBackup();
    if (!loaded)
        return kExitFailure;
    TDnsBackup& backup = *loaded;
    if (backup.Entries().empty())
        std::printf("没有保存的DNS设置。\n");
    for (const TDnsBackupEntry& e : backup.Entries())
        std::printf("%s\n", DescribeDnsBackupEntry(e).c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

} // namespace cli
