// Windows writes through netsh, as the original tool did, and keeps no backup of the settings it
// replaces yet: clearing goes on as before there, and the backup commands say they are missing.
#include "DnsBackup.h"

namespace {

const char kUnsupported[] = "Windows 上还不能保存和恢复原有的DNS设置";

} // namespace

TBackupFaultHook SetDnsBackupFaultHook(TBackupFaultHook hook) {
    static TBackupFaultHook current;
    TBackupFaultHook previous = std::move(current);
    current = std::move(hook);
    return previous;
}

std::string DnsBackupFolder(std::string& error) {
    error = kUnsupported;
    return {};
}

std::string DnsBackupPath(std::string& error) {
    return DnsBackupFolder(error);
}

bool TDnsBackup::Load(std::string& error) {
    FEntries.clear();
    error = kUnsupported;
    return false;
}

bool TDnsBackup::Write(const std::vector<TDnsBackupEntry>&, std::string& error) {
    error = kUnsupported;
    return false;
}

bool TDnsBackup::Keep(const TDnsBackupEntry& entry, std::string& error) {
    return Write({entry}, error);
}

bool TDnsBackup::Remove(const std::string&, std::string& error) {
    return Write({}, error);
}

bool ReadDnsSettings(const std::string&, const std::string&, TDnsBackupEntry&, std::string& error) {
    error = kUnsupported;
    return false;
}

bool BackupBeforeChange(const std::string&, std::string&) {
    return true;
}

bool RestoreDnsSettings(const TDnsBackupEntry&, std::string& error) {
    error = kUnsupported;
    return false;
}
