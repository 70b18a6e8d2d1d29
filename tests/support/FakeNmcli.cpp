#include "FakeNmcli.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TFakeNmcli::TFakeNmcli(const std::string& connectionName) {
    std::string templ = (fs::temp_directory_path() / "lumaro-fake-nm-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    FDir = templ;
    fs::create_directory(FDir + "/log");
    fs::create_symlink(LUMARO_FAKE_NMCLI, FDir + "/nmcli");
    fs::create_symlink(LUMARO_FAKE_NMCLI, FDir + "/busctl");
    {
        std::ofstream resolvectl(FDir + "/resolvectl");
        resolvectl << "#!/bin/sh\necho \"$*\" >>\"$(dirname \"$0\")/resolvectl.log\"\n";
    }
    fs::permissions(FDir + "/resolvectl", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    FOldPath = path ? path : "/usr/bin:/bin";
    ::setenv("PATH", (FDir + ":" + FOldPath).c_str(), 1);
    ::setenv("FAKE_NM_LOG", (FDir + "/log").c_str(), 1);
    for (const char* v : {"FAKE_NM_FAIL_ON", "FAKE_NM_DNS", "FAKE_NM_DNS6", "FAKE_NM_HANG_ON", "FAKE_NM_DEVICE_STUCK",
                          "FAKE_NM_STOPPED", "FAKE_NM_DISCONNECTED", "FAKE_NM_METHOD4", "FAKE_NM_METHOD6",
                          "FAKE_NM_DNS_OVER_TLS", "FAKE_NM_DNS_MODE", "FAKE_NM_NO_RESOLVED"})
        ::unsetenv(v);
    // Whatever our programs keep for the user goes here, not into the home folder.
    fs::create_directory(FDir + "/state");
    const char* state = std::getenv("XDG_STATE_HOME");
    FOldState = state ? state : "";
    FHadState = state != nullptr;
    ::setenv("XDG_STATE_HOME", (FDir + "/state").c_str(), 1);
    // So does the machine's backup, which would otherwise be root's in /var/lib.
    ::setenv("LUMARO_BACKUP_DIR", (FDir + "/machine").c_str(), 1);
    SetName(connectionName);
}

TFakeNmcli::~TFakeNmcli() {
    ::setenv("PATH", FOldPath.c_str(), 1);
    if (FHadState)
        ::setenv("XDG_STATE_HOME", FOldState.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("LUMARO_BACKUP_DIR");
    for (const char* v :
         {"FAKE_NM_LOG", "FAKE_NM_NAME", "FAKE_NM_DNS", "FAKE_NM_DNS6", "FAKE_NM_FAIL_ON", "FAKE_NM_HANG_ON",
          "FAKE_NM_DEVICE_STUCK", "FAKE_NM_STOPPED", "FAKE_NM_DISCONNECTED", "FAKE_NM_METHOD4", "FAKE_NM_METHOD6",
          "FAKE_NM_DNS_OVER_TLS", "FAKE_NM_DNS_MODE", "FAKE_NM_NO_RESOLVED"})
        ::unsetenv(v);
    std::error_code ec;
    fs::remove_all(FDir, ec);
}

void TFakeNmcli::SetName(const std::string& name) {
    ::setenv("FAKE_NM_NAME", name.c_str(), 1);
}
void TFakeNmcli::SetDns(const std::string& commaSeparated) {
    ::setenv("FAKE_NM_DNS", commaSeparated.c_str(), 1);
    std::error_code ec;
    fs::remove(FDir + "/profile.dns", ec);
    fs::remove(FDir + "/profile.device", ec);
}

void TFakeNmcli::SetDns6(const std::string& commaSeparated) {
    ::setenv("FAKE_NM_DNS6", commaSeparated.c_str(), 1);
    std::error_code ec;
    fs::remove(FDir + "/profile.dns6", ec);
    fs::remove(FDir + "/profile.device6", ec);
}

void TFakeNmcli::SetMethods(const std::string& ipv4, const std::string& ipv6) {
    ::setenv("FAKE_NM_METHOD4", ipv4.c_str(), 1);
    ::setenv("FAKE_NM_METHOD6", ipv6.c_str(), 1);
}

std::string TFakeNmcli::Dns() const {
    return ReadProfileFile("dns");
}
std::string TFakeNmcli::IgnoreAutoDns() const {
    return ReadProfileFile("ignore");
}
std::string TFakeNmcli::Dns6() const {
    return ReadProfileFile("dns6");
}
std::string TFakeNmcli::IgnoreAutoDns6() const {
    return ReadProfileFile("ignore6");
}
void TFakeNmcli::SetDnsOverTls(const std::string& value) {
    ::setenv("FAKE_NM_DNS_OVER_TLS", value.c_str(), 1);
    std::error_code ec;
    fs::remove(FDir + "/profile.tls", ec);
}
std::string TFakeNmcli::DnsOverTls() const {
    return ReadProfileFile("tls");
}
void TFakeNmcli::SetDnsMode(const std::string& mode, bool resolvedRuns) {
    ::setenv("FAKE_NM_DNS_MODE", mode.c_str(), 1);
    if (resolvedRuns)
        ::unsetenv("FAKE_NM_NO_RESOLVED");
    else
        ::setenv("FAKE_NM_NO_RESOLVED", "1", 1);
}
size_t TFakeNmcli::BusctlCalls() const {
    std::ifstream in(FDir + "/busctl.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string log = ss.str();
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
}
std::string TFakeNmcli::DeviceDns6() const {
    return ReadProfileFile("device6");
}
std::string TFakeNmcli::ResolvectlCalls() const {
    std::ifstream in(FDir + "/resolvectl.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TFakeNmcli::ReadProfileFile(const char* what) const {
    std::ifstream in(FDir + "/profile." + what, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void TFakeNmcli::HangOn(const std::string& word) {
    if (word.empty())
        ::unsetenv("FAKE_NM_HANG_ON");
    else
        ::setenv("FAKE_NM_HANG_ON", word.c_str(), 1);
}

void TFakeNmcli::SetDeviceStuck(bool stuck) {
    if (stuck)
        ::setenv("FAKE_NM_DEVICE_STUCK", "1", 1);
    else
        ::unsetenv("FAKE_NM_DEVICE_STUCK");
}

namespace {

void SetFlag(const char* name, bool on) {
    if (on)
        ::setenv(name, "1", 1);
    else
        ::unsetenv(name);
}

} // namespace

void TFakeNmcli::SetStopped(bool stopped) {
    SetFlag("FAKE_NM_STOPPED", stopped);
}

void TFakeNmcli::SetDisconnected(bool disconnected) {
    SetFlag("FAKE_NM_DISCONNECTED", disconnected);
}

std::string TFakeNmcli::DeviceDns() const {
    return ReadProfileFile("device");
}

void TFakeNmcli::FailOn(const std::string& word) {
    if (word.empty())
        ::unsetenv("FAKE_NM_FAIL_ON");
    else
        ::setenv("FAKE_NM_FAIL_ON", word.c_str(), 1);
}

std::vector<std::vector<std::string>> TFakeNmcli::Calls() const {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(FDir + "/log"))
        files.push_back(e.path().string());
    // File names are the call numbers, zero-padded.
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::string>> calls;
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string data = ss.str();
        std::vector<std::string> args;
        size_t start = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            if (data[i] == '\0') {
                args.push_back(data.substr(start, i - start));
                start = i + 1;
            }
        }
        calls.push_back(std::move(args));
    }
    return calls;
}

void TFakeNmcli::ClearCalls() {
    for (const auto& e : fs::directory_iterator(FDir + "/log"))
        fs::remove(e.path());
}
