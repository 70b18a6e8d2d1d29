// The two netsh commands as the window and `lumarodns-cli dns` run them, against a fake netsh
// beside the test program that records the words it was given.
#include "WinTestUtil.h"
#include "netconfig/ApplyDNS.h"
#include "netconfig/ConnectionDNS.h"
#include "netconfig/ConnectionDNS_win.h"
#include "netconfig/DnsBackup.h"
#include "netconfig/DnsInEffect_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

using wintest::ReadBytes;
using wintest::TEnvVar;
using wintest::TSeededAdapterTable;
using wintest::TSeededConnection;
using wintest::TSeededIpv6;
using wintest::TTempFolder;
using Words = std::vector<std::string>;

namespace {

// The name of a connection as users may have named it.
const std::string kAwkwardName = "本地连接 \"办公室\" \\2\\";

std::string TestFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring exe(path, n);
    return wylib::WideToUtf8(exe.substr(0, exe.find_last_of(L'\\') + 1));
}

// Each run of the fake, as the words it received.
std::vector<Words> Runs(const std::wstring& log) {
    std::vector<Words> runs(1);
    std::string word;
    for (char c : ReadBytes(log)) {
        if (c == '\x1f') {
            runs.back().push_back(word);
            word.clear();
        } else if (c == '\x1e') {
            runs.emplace_back();
        } else {
            word += c;
        }
    }
    runs.pop_back();
    return runs;
}

// The connections exist (each change saves their settings first), and the backup goes into the
// test's own folder.
class CommandsWin : public testing::Test {
protected:
    TTempFolder FTemp{L"lumaro-netsh"};
    std::wstring FLog = FTemp.Path() + L"netsh.log";
    TEnvVar FLogVar{L"LUMARO_FAKE_NETSH_LOG", FLog};
    TEnvVar FAppData{L"LOCALAPPDATA", FTemp.Path()};
    TEnvVar FMachineBackup{L"LUMARO_BACKUP_DIR", FTemp.Path() + L"lumarodns"};
    TSeededConnection FAwkward{L"6C1B0E3A-0001-4C2B-9D4E-000000000001", wylib::Utf8ToWide(kAwkwardName), L""};
    TSeededConnection FWlan{L"6C1B0E3A-0001-4C2B-9D4E-000000000002", L"WLAN", L"8.8.8.8"};
    TSeededConnection FEthernet{L"6C1B0E3A-0001-4C2B-9D4E-000000000003", L"以太网", L""};
    TSeededConnection FWlan2{L"6C1B0E3A-0001-4C2B-9D4E-000000000004", L"WLAN 2", L""};
    TSeededAdapterTable FTable;
};

// netsh also changes the registry, where the adapter table shows what it did.
class DualStackWin : public CommandsWin {
protected:
    TEnvVar FRegistry{L"LUMARO_FAKE_NETSH_REGISTRY", L"1"};

    // A whole run over one connection, as one-click and `apply` start it; the steps it reported.
    std::vector<TApplyStep> Run(const std::string& connection, const Words& addresses) {
        std::vector<TApplyStep> steps;
        const std::atomic<bool> never{false};
        ApplyDNSSettings(
            {connection}, addresses, [&steps](const TApplyStep& step) { steps.push_back(step); }, never);
        return steps;
    }
    static const TApplyStep* Find(const std::vector<TApplyStep>& steps, TApplyStep::TKind kind) {
        for (const TApplyStep& step : steps) {
            if (step.Kind == kind)
                return &step;
        }
        return nullptr;
    }
    Words InEffect(const std::string& connection) {
        Words servers{"stale"};
        std::string error;
        EXPECT_TRUE(ReadDnsInEffect(connection, servers, error)) << error;
        return servers;
    }
};

} // namespace

TEST_F(CommandsWin, TemplatesNameNetshBesideTheProgram) {
    EXPECT_EQ(CommandFolder(), TestFolder());
    const Words clear = ClearCommandLine(kAwkwardName);
    const Words expected = {TestFolder() + "netsh.exe", "interface",     "ip",       "set", "dns",
                            "name=" + kAwkwardName,     "source=static", "addr=none"};
    EXPECT_EQ(clear, expected);
}

TEST_F(CommandsWin, NameReachesNetshAsOneWord) {
    std::vector<std::string> output{"stale"};
    EXPECT_TRUE(RunClearCommand(kAwkwardName, output));
    EXPECT_TRUE(output.empty());
    EXPECT_TRUE(RunAddCommand(kAwkwardName, "223.5.5.5", 2));
    EXPECT_TRUE(RunAddCommand(kAwkwardName, "2400:3200::1", 1));
    const std::vector<Words> expected = {
        {"interface", "ip", "set", "dns", "name=" + kAwkwardName, "source=static", "addr=none"},
        {"interface", "ipv6", "set", "dnsservers", "name=" + kAwkwardName, "source=static", "address=none"},
        {"interface", "ip", "add", "dns", "name=" + kAwkwardName, "addr=223.5.5.5", "index=2"},
        {"interface", "ipv6", "add", "dnsservers", "name=" + kAwkwardName, "address=2400:3200::1", "index=1"},
    };
    EXPECT_EQ(Runs(FLog), expected);
}

TEST_F(CommandsWin, FailureIsTheExitCodeWithNetshsText) {
    TEnvVar fail(L"LUMARO_FAKE_NETSH_FAIL", L"name=" + wylib::Utf8ToWide(kAwkwardName));
    std::vector<std::string> output;
    EXPECT_FALSE(RunClearCommand(kAwkwardName, output));
    EXPECT_EQ(output, Words{"The interface is unknown."});
    EXPECT_FALSE(RunAddCommand(kAwkwardName, "223.5.5.5", 1));
    std::string error;
    EXPECT_FALSE(ClearConnectionDNS(kAwkwardName, error));
    EXPECT_EQ(error, "The interface is unknown.");
    EXPECT_FALSE(AddConnectionDNS(kAwkwardName, "223.5.5.5", 1, error));
    EXPECT_NE(error.find(kAwkwardName), std::string::npos) << error;
    // Another connection is not refused.
    EXPECT_TRUE(ClearConnectionDNS("WLAN", error));
    EXPECT_TRUE(AddConnectionDNS("WLAN", "223.5.5.5", 1, error));
}

// A whole run: a refused address leaves its position to the next one. netsh changes the
// registry, so what is in effect afterwards is what was written.
TEST_F(CommandsWin, ApplyRunsTheCommandsInOrder) {
    TEnvVar registry(L"LUMARO_FAKE_NETSH_REGISTRY", L"1");
    TEnvVar fail(L"LUMARO_FAKE_NETSH_FAIL", L"addr=1.1.1.1");
    const std::atomic<bool> never{false};
    EXPECT_FALSE(ApplyDNSSettings({"以太网", "WLAN 2"}, {"1.1.1.1", "2.2.2.2"}, {}, never));
    const std::vector<Words> expected = {
        {"interface", "ip", "set", "dns", "name=以太网", "source=static", "addr=none"},
        {"interface", "ipv6", "set", "dnsservers", "name=以太网", "source=static", "address=none"},
        {"interface", "ip", "add", "dns", "name=以太网", "addr=1.1.1.1", "index=1"},
        {"interface", "ip", "add", "dns", "name=以太网", "addr=2.2.2.2", "index=1"},
        {"interface", "ip", "set", "dns", "name=WLAN 2", "source=static", "addr=none"},
        {"interface", "ipv6", "set", "dnsservers", "name=WLAN 2", "source=static", "address=none"},
        {"interface", "ip", "add", "dns", "name=WLAN 2", "addr=1.1.1.1", "index=1"},
        {"interface", "ip", "add", "dns", "name=WLAN 2", "addr=2.2.2.2", "index=1"},
    };
    EXPECT_EQ(Runs(FLog), expected);
}

// Each address into its family's list, in rank order; the IPv6 list through its own netsh
// context, the name one word there too. What is in effect then is what was written, and the
// system's cache is emptied (Wine's dnsapi has the function, as a stub).
TEST_F(DualStackWin, BothListsAreWrittenInOrder) {
    const std::string name = kAwkwardName + " 2";
    TSeededConnection office(L"6C1B0E3A-0001-4C2B-9D4E-00000000000A", wylib::Utf8ToWide(name), L"8.8.8.8", L"",
                             TSeededIpv6{true, L"2001:4860:4860::8888", L""});
    const std::vector<TApplyStep> steps = Run(name, {"223.5.5.5", "2400:3200::1", "119.29.29.29", "2402:4e00::"});
    EXPECT_EQ(office.NameServer(), "223.5.5.5,119.29.29.29");
    EXPECT_EQ(office.NameServer6(), "2400:3200::1,2402:4e00::");
    const std::vector<Words> expected = {
        {"interface", "ip", "set", "dns", "name=" + name, "source=static", "addr=none"},
        {"interface", "ipv6", "set", "dnsservers", "name=" + name, "source=static", "address=none"},
        {"interface", "ip", "add", "dns", "name=" + name, "addr=223.5.5.5", "index=1"},
        {"interface", "ipv6", "add", "dnsservers", "name=" + name, "address=2400:3200::1", "index=1"},
        {"interface", "ip", "add", "dns", "name=" + name, "addr=119.29.29.29", "index=2"},
        {"interface", "ipv6", "add", "dnsservers", "name=" + name, "address=2402:4e00::", "index=2"},
    };
    EXPECT_EQ(Runs(FLog), expected);
    const TApplyStep* checked = Find(steps, TApplyStep::TKind::Checked);
    ASSERT_NE(checked, nullptr);
    EXPECT_TRUE(checked->Succeeded) << checked->Text;
    EXPECT_EQ(checked->Servers, (Words{"223.5.5.5", "119.29.29.29", "2400:3200::1", "2402:4e00::"}));
    const TApplyStep* flushed = Find(steps, TApplyStep::TKind::CacheFlushed);
    ASSERT_NE(flushed, nullptr);
    EXPECT_TRUE(flushed->Succeeded) << flushed->Text;
    EXPECT_FALSE(steps.back().Stopped);

    // `dns add` of an IPv6 address goes into the IPv6 list at its position.
    std::string error;
    EXPECT_TRUE(AddConnectionDNS(name, "2001:4860:4860::8888", 2, error)) << error;
    EXPECT_EQ(office.NameServer6(), "2400:3200::1,2001:4860:4860::8888,2402:4e00::");
}

// Only IPv4 servers written: the adapter's own IPv6 list is gone. What the network announces
// is not a list netsh can clear; the table still shows it, and the run fails the connection
// with the reason instead of calling it done.
TEST_F(DualStackWin, ClearingLeavesNoIpv6ListOfItsOwn) {
    TSeededConnection fixed(L"6C1B0E3A-0001-4C2B-9D4E-00000000000B", L"以太网 5", L"8.8.8.8", L"",
                            TSeededIpv6{true, L"2001:4860:4860::8888,2606:4700:4700::1111", L""});
    TSeededConnection announced(L"6C1B0E3A-0001-4C2B-9D4E-00000000000C", L"WLAN 5", L"", L"192.168.1.1",
                                TSeededIpv6{true, L"", L"2408:8000::8"});
    EXPECT_EQ(InEffect("以太网 5"), (Words{"8.8.8.8", "2001:4860:4860::8888", "2606:4700:4700::1111"}));
    std::vector<TApplyStep> steps = Run("以太网 5", {"223.5.5.5"});
    EXPECT_EQ(fixed.NameServer6(), "");
    const TApplyStep* checked = Find(steps, TApplyStep::TKind::Checked);
    ASSERT_NE(checked, nullptr);
    EXPECT_TRUE(checked->Succeeded) << checked->Text;
    EXPECT_EQ(checked->Servers, Words{"223.5.5.5"});
    EXPECT_FALSE(steps.back().Failed);

    steps = Run("WLAN 5", {"223.5.5.5"});
    EXPECT_EQ(announced.NameServer(), "223.5.5.5");
    checked = Find(steps, TApplyStep::TKind::Checked);
    ASSERT_NE(checked, nullptr);
    EXPECT_FALSE(checked->Succeeded);
    EXPECT_EQ(checked->Servers, (Words{"223.5.5.5", "2408:8000::8"}));
    EXPECT_EQ(checked->Text, NotInEffectText("WLAN 5", {"223.5.5.5"}, {"223.5.5.5", "2408:8000::8"}));
    EXPECT_TRUE(steps.back().Failed);
    EXPECT_NE(steps.back().Text.find(checked->Text), std::string::npos) << steps.back().Text;
}

// An adapter IPv6 is not bound to takes only the IPv4 servers; netsh would refuse the IPv6
// commands there, and none is sent, neither by a run nor by `dns clear`.
TEST_F(DualStackWin, AnAdapterWithoutIpv6TakesOnlyIpv4) {
    TSeededConnection old(L"6C1B0E3A-0001-4C2B-9D4E-00000000000D", L"旧网卡", L"8.8.8.8", L"", TSeededIpv6{false});
    TConnectionFamilies families{false, true};
    std::string error;
    ASSERT_TRUE(ReadConnectionFamilies("旧网卡", families, error)) << error;
    EXPECT_TRUE(families.IPv4);
    EXPECT_FALSE(families.IPv6);
    const std::vector<TApplyStep> steps = Run("旧网卡", {"223.5.5.5", "2400:3200::1"});
    EXPECT_EQ(old.NameServer(), "223.5.5.5");
    EXPECT_EQ(old.NameServer6(), "(missing)");
    const TApplyStep* skipped = Find(steps, TApplyStep::TKind::Skipped);
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ(skipped->Address, "2400:3200::1");
    const TApplyStep* checked = Find(steps, TApplyStep::TKind::Checked);
    ASSERT_NE(checked, nullptr);
    EXPECT_TRUE(checked->Succeeded) << checked->Text;

    EXPECT_TRUE(ClearConnectionDNS("旧网卡", error)) << error;
    EXPECT_TRUE(AddConnectionDNS("旧网卡", "119.29.29.29", 1, error)) << error;
    EXPECT_EQ(old.NameServer(), "119.29.29.29");
    for (const Words& run : Runs(FLog))
        EXPECT_NE(run.at(1), "ipv6") << run.at(4);
}

namespace {

const std::wstring kDohServers = L"SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters\\DohWellKnownServers\\";

// The system's DNS over HTTPS registration of one server address for the length of a test:
// what the fake netsh left there ("(missing)" when none), and none left behind.
class TDohRegistration {
public:
    explicit TDohRegistration(const std::wstring& server) : FKey(kDohServers + server) { Drop(); }
    ~TDohRegistration() { Drop(); }
    TDohRegistration(const TDohRegistration&) = delete;
    TDohRegistration& operator=(const TDohRegistration&) = delete;
    // As Windows' own list has it: a template alone.
    void Seed(const std::wstring& templ) {
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, FKey.c_str(), L"Template", REG_SZ, templ.c_str(),
                        static_cast<DWORD>((templ.size() + 1) * sizeof(wchar_t)));
    }
    // "TEMPLATE AUTOUPGRADE UDPFALLBACK", or "(missing)".
    std::string Shown() const {
        const std::string templ = Value(L"Template");
        return templ.empty() ? "(missing)" : templ + " " + Value(L"AutoUpgrade") + " " + Value(L"UdpFallback");
    }

private:
    void Drop() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, FKey.c_str()); }
    std::string Value(const wchar_t* name) const {
        wchar_t data[1024];
        DWORD bytes = sizeof data - sizeof(wchar_t);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, FKey.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS)
            return {};
        return wylib::WideToUtf8(data);
    }
    std::wstring FKey;
};

// The build number the program reads while it lives.
class TWindowsBuild {
public:
    explicit TWindowsBuild(unsigned long build) : FOld(SetWindowsBuildReader([build] { return build; })) {}
    ~TWindowsBuild() { SetWindowsBuildReader(FOld); }
    TWindowsBuild(const TWindowsBuild&) = delete;
    TWindowsBuild& operator=(const TWindowsBuild&) = delete;

private:
    TWindowsBuildReader FOld;
};

const Words kEncryptedTargets = {"223.5.5.5#https://dns.alidns.com/dns-query",
                                 "1.1.1.1#https://cloudflare-dns.com/dns-query"};

} // namespace

// Windows 11: each DNS over HTTPS endpoint's address goes into the list as any address, then the
// system is told to reach it over HTTPS only (a new registration, or ours in place of the one
// Windows had). The backup keeps what each address had; restoring removes ours and gives the
// old one back.
TEST_F(DualStackWin, Windows11RegistersTheTemplateAfterTheAddressAndRestoreTakesItBack) {
    TWindowsBuild eleven(22631);
    TDohRegistration ali(L"223.5.5.5");
    TDohRegistration cloudflare(L"1.1.1.1");
    cloudflare.Seed(L"https://cloudflare-dns.com/dns-query");
    TSeededConnection office(L"6C1B0E3A-0001-4C2B-9D4E-00000000000E", L"办公室", L"8.8.8.8", L"", TSeededIpv6{false});
    const std::vector<TApplyStep> steps = Run("办公室", kEncryptedTargets);
    ASSERT_FALSE(steps.back().Stopped) << steps.back().Text;
    const std::vector<Words> expected = {
        {"interface", "ip", "set", "dns", "name=办公室", "source=static", "addr=none"},
        {"interface", "ip", "add", "dns", "name=办公室", "addr=223.5.5.5", "index=1"},
        {"interface", "ip", "add", "dns", "name=办公室", "addr=1.1.1.1", "index=2"},
        {"dns", "add", "encryption", "server=223.5.5.5", "dohtemplate=https://dns.alidns.com/dns-query",
         "autoupgrade=yes", "udpfallback=no"},
        {"dns", "set", "encryption", "server=1.1.1.1", "dohtemplate=https://cloudflare-dns.com/dns-query",
         "autoupgrade=yes", "udpfallback=no"},
    };
    EXPECT_EQ(Runs(FLog), expected);
    EXPECT_EQ(office.NameServer(), "223.5.5.5,1.1.1.1");
    EXPECT_EQ(ali.Shown(), "https://dns.alidns.com/dns-query yes no");
    EXPECT_EQ(cloudflare.Shown(), "https://cloudflare-dns.com/dns-query yes no");
    const TApplyStep* checked = Find(steps, TApplyStep::TKind::Checked);
    ASSERT_NE(checked, nullptr);
    EXPECT_NE(checked->Text.find("[223.5.5.5]只通过DNS over HTTPS使用: https://dns.alidns.com/dns-query"),
              std::string::npos)
        << checked->Text;

    // A second run, and a run over another adapter, find our registrations; the backup still
    // holds what was there first, for either adapter.
    Run("办公室", kEncryptedTargets);
    TSeededConnection lab(L"6C1B0E3A-0001-4C2B-9D4E-000000000010", L"实验室", L"", L"", TSeededIpv6{false});
    ASSERT_FALSE(Run("实验室", kEncryptedTargets).back().Stopped);
    std::string error;
    TDnsBackup backup(DnsBackupPath(error));
    ASSERT_TRUE(backup.Load(error)) << error;
    const std::vector<TDohRecord> first = {{"223.5.5.5", ""}, {"1.1.1.1", "https://cloudflare-dns.com/dns-query"}};
    ASSERT_NE(backup.Find(lab.Guid()), nullptr);
    EXPECT_EQ(backup.Find(lab.Guid())->Doh, first);
    const TDnsBackupEntry* entry = backup.Find(office.Guid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Doh, first);

    EXPECT_EQ(RestoreDnsSettings(*entry, error), TRestoreResult::Restored) << error;
    EXPECT_EQ(office.NameServer(), "8.8.8.8");
    EXPECT_EQ(ali.Shown(), "(missing)");
    EXPECT_EQ(cloudflare.Shown(), "https://cloudflare-dns.com/dns-query no no");
    const std::vector<Words> runs = Runs(FLog);
    EXPECT_EQ(std::count(runs.begin(), runs.end(), Words{"dns", "delete", "encryption", "server=223.5.5.5"}), 1);
}

// Windows 10 has no DNS over HTTPS client, and no general release of Windows one for DNS over
// TLS: the run is refused before any command, and says why.
TEST_F(DualStackWin, WhatWindowsCannotUseEncryptedChangesNothing) {
    const struct {
        unsigned long Build;
        Words Targets;
        const char* Told;
    } cases[] = {
        {19045, kEncryptedTargets, "Windows 11才能使用DNS over HTTPS, 这台电脑是更早的Windows(内部版本 19045)"},
        {22631, {"223.5.5.5", "223.5.5.5#tls://dns.alidns.com"}, "Windows的正式版没有DNS over TLS客户端"},
    };
    for (const auto& c : cases) {
        TWindowsBuild build(c.Build);
        TDohRegistration ali(L"223.5.5.5");
        TSeededConnection office(L"6C1B0E3A-0001-4C2B-9D4E-00000000000F", L"办公室", L"8.8.8.8", L"",
                                 TSeededIpv6{false});
        const std::vector<TApplyStep> steps = Run("办公室", c.Targets);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_TRUE(steps[0].Failed);
        EXPECT_NE(steps[0].Text.find(c.Told), std::string::npos) << steps[0].Text;
        EXPECT_NE(steps[0].Text.find("此次没有进行任何设置。"), std::string::npos) << steps[0].Text;
        EXPECT_TRUE(Runs(FLog).empty());
        EXPECT_EQ(office.NameServer(), "8.8.8.8");
        EXPECT_EQ(ali.Shown(), "(missing)");
    }
}

TEST_F(DualStackWin, FamiliesOfTheConnectionsAdapter) {
    TConnectionFamilies families;
    std::string error;
    ASSERT_TRUE(ReadConnectionFamilies("WLAN", families, error)) << error;
    EXPECT_TRUE(families.IPv4);
    EXPECT_TRUE(families.IPv6);

    // Named in the registry, but not in the system's table: disabled or unplugged.
    SetAdapterTableReader([](std::vector<TAdapterState>& adapters, std::string&) {
        adapters = {{"{6C1B0E3A-0001-4C2B-9D4E-00000000000F}", true, true, {}}};
        return true;
    });
    EXPECT_FALSE(ReadConnectionFamilies("WLAN", families, error));
    EXPECT_NE(error.find("[WLAN]不在系统的网络适配器列表中"), std::string::npos) << error;
    Words servers;
    EXPECT_FALSE(ReadDnsInEffect("WLAN", servers, error));
    EXPECT_NE(error.find("[WLAN]不在系统的网络适配器列表中"), std::string::npos) << error;
    // The table itself cannot be read: its reason.
    SetAdapterTableReader([](std::vector<TAdapterState>&, std::string& why) {
        why = "无法读取网络适配器列表 (GetAdaptersAddresses: 87)";
        return false;
    });
    EXPECT_FALSE(ReadDnsInEffect("WLAN", servers, error));
    EXPECT_EQ(error, "无法读取网络适配器列表 (GetAdaptersAddresses: 87)");
    // No connection of that name at all.
    EXPECT_FALSE(ReadConnectionFamilies("没有这个连接", families, error));
    EXPECT_NE(error.find("找不到名为[没有这个连接]的网络连接"), std::string::npos) << error;
}

// What the table lists, as the comparison with what was written needs it: canonical texts,
// IPv4 first, each family in the system's order, each server once, no placeholder.
TEST_F(DualStackWin, ServersInEffectAsTheTableListsThem) {
    auto ip = [](const char* text) {
        wylib::TIpAddress a;
        EXPECT_TRUE(wylib::ParseAddress(text, a)) << text;
        return a;
    };
    // Windows names the GUID in capitals; the table's case does not matter.
    SetAdapterTableReader([&](std::vector<TAdapterState>& adapters, std::string&) {
        adapters = {
            {"{6c1b0e3a-0001-4c2b-9d4e-000000000002}",
             true,
             true,
             {ip("2400:3200:0:0:0:0:0:1"), ip("223.5.5.5"), ip("fec0:0:0:ffff::1"), ip("2400:3200::1"),
              ip("119.29.29.29"), ip("fec0:0:0:ffff::2"), ip("2402:4E00::"), ip("fec0:0:0:ffff::3")}},
            {"{6C1B0E3A-0001-4C2B-9D4E-000000000003}", true, false, {ip("1.1.1.1")}},
        };
        return true;
    });
    EXPECT_EQ(InEffect("WLAN"), (Words{"223.5.5.5", "119.29.29.29", "2400:3200::1", "2402:4e00::"}));
    EXPECT_EQ(InEffect("以太网"), Words{"1.1.1.1"});
}

// dnsapi's DnsFlushResolverCache (Wine's is a stub that does nothing), taken from the system
// folder; what is missing is named.
TEST(FlushWin, TheResolverCacheIsFlushedThroughTheSystemsDnsapi) {
    std::string error;
    EXPECT_TRUE(FlushSystemDnsCache(error)) << error;
    EXPECT_FALSE(CallSystemFunction(L"dnsapi.dll", "DnsFlushEveryCacheThereIs", error));
    EXPECT_NE(error.find("dnsapi.dll 中没有 DnsFlushEveryCacheThereIs"), std::string::npos) << error;
    EXPECT_FALSE(CallSystemFunction(L"lumaro-no-such.dll", "DnsFlushResolverCache", error));
    EXPECT_NE(error.find("无法载入 "), std::string::npos) << error;
    EXPECT_NE(error.find("lumaro-no-such.dll"), std::string::npos) << error;
}
