// The servers the connections use now, read from the adapter table (seeded from the registry, as
// Wine's own table knows nothing of the adapters a test makes up): each server once with the
// connections that use it, IPv4 first, Windows's fec0:0:0:ffff::1-3 placeholders and the
// adapters that are not up left out.
#include "WinTestUtil.h"
#include "netconfig/CurrentDNS.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using wintest::TSeededAdapterTable;
using wintest::TSeededConnection;
using wintest::TSeededIpv6;

namespace {

using Words = std::vector<std::string>;

struct TRead {
    bool Ok = false;
    std::vector<TCurrentServer> Servers;
    std::string Error;
};

TRead Read() {
    TRead read;
    std::vector<std::string> notes;
    read.Ok = ReadCurrentServers(read.Servers, notes, read.Error);
    EXPECT_TRUE(notes.empty());
    return read;
}

} // namespace

TEST(CurrentWin, EachServerInUseOnceWithItsConnections) {
    TSeededAdapterTable table;
    TSeededConnection wired(L"6c1b0e3a-0024-4c2b-9d4e-000000000001", L"以太网", L"127.0.0.1,127.0.0.2");
    // Handed out, with IPv6 of its own beside Windows's placeholders.
    TSeededConnection wlan(L"6c1b0e3a-0024-4c2b-9d4e-000000000002", L"WLAN", L"", L"127.0.0.2",
                           TSeededIpv6{true, L"fec0:0:0:ffff::1,FD00::0053,fec0:0:0:ffff::2,fec0:0:0:ffff::3"});
    const TRead read = Read();
    ASSERT_TRUE(read.Ok) << read.Error;
    ASSERT_EQ(read.Servers.size(), 3u);
    EXPECT_EQ(read.Servers[0].Address, "127.0.0.1");
    EXPECT_EQ(read.Servers[0].Connections, Words{"以太网"});
    EXPECT_EQ(read.Servers[1].Address, "127.0.0.2");
    EXPECT_EQ(read.Servers[1].Connections, (Words{"以太网", "WLAN"}));
    EXPECT_EQ(read.Servers[2].Address, "fd00::53");
    EXPECT_EQ(read.Servers[2].Connections, Words{"WLAN"});

    // Into the candidates: the listed one marked, the others appended once.
    TDNSItem listed;
    listed.Address = "127.0.0.2";
    listed.Location = "列表";
    std::vector<TDNSItem> items = {listed};
    AddCurrentServers(items, read.Servers);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].Current);
    EXPECT_TRUE(items[0].Listed);
    EXPECT_EQ(items[0].Location, "列表");
    EXPECT_EQ(items[1].Address, "127.0.0.1");
    EXPECT_EQ(items[1].Location, "当前 (以太网)");
    EXPECT_FALSE(items[1].Listed);
    EXPECT_EQ(items[2].Address, "fd00::53");
    EXPECT_EQ(items[2].Location, "当前 (WLAN)");
}

TEST(CurrentWin, AnAdapterThatIsNotUpUsesNothing) {
    TSeededConnection wired(L"6c1b0e3a-0024-4c2b-9d4e-000000000003", L"以太网", L"127.0.0.1");
    TSeededConnection unplugged(L"6c1b0e3a-0024-4c2b-9d4e-000000000004", L"以太网 2", L"127.0.0.5");
    auto ip = [](const char* text) {
        wylib::TIpAddress a;
        EXPECT_TRUE(wylib::ParseAddress(text, a)) << text;
        return a;
    };
    const TAdapterTableReader previous = SetAdapterTableReader([&](std::vector<TAdapterState>& adapters, std::string&) {
        adapters = {{"{6c1b0e3a-0024-4c2b-9d4e-000000000004}", true, false, {ip("127.0.0.5")}, false},
                    {"{6c1b0e3a-0024-4c2b-9d4e-000000000003}",
                     true,
                     true,
                     {ip("fec0:0:0:ffff::1"), ip("127.0.0.1"), ip("127.0.0.1")},
                     true}};
        return true;
    });
    const TRead read = Read();
    EXPECT_TRUE(read.Ok) << read.Error;
    ASSERT_EQ(read.Servers.size(), 1u);
    EXPECT_EQ(read.Servers[0].Address, "127.0.0.1");
    EXPECT_EQ(read.Servers[0].Connections, Words{"以太网"});

    // A table that cannot be read is an error, not an empty list.
    SetAdapterTableReader([](std::vector<TAdapterState>&, std::string& error) {
        error = "无法读取网络适配器列表 (GetAdaptersAddresses: 87)";
        return false;
    });
    const TRead failed = Read();
    EXPECT_FALSE(failed.Ok);
    EXPECT_EQ(failed.Error, "无法读取网络适配器列表 (GetAdaptersAddresses: 87)");
    SetAdapterTableReader(previous);
}
