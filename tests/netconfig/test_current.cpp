// The servers the connections use now: merged into the candidates as one row per address, read
// from NetworkManager's devices (the fake nmcli), and systemd-resolved's stub replaced by its
// upstream servers as `resolvectl dns` lists them (a stand-in printing recorded output).
#include "netconfig/CurrentDNS.h"
#include "netconfig/Resolved_linux.h"

#include "support/FakeNmcli.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TDNSItem Listed(const std::string& address, const std::string& place) {
    TDNSItem item;
    item.Address = address;
    item.Location = place;
    return item;
}

// A resolvectl first on PATH that prints output for `resolvectl --no-pager dns` and exits with
// exitCode; PATH is put back when it goes.
class TResolvectlStandIn {
public:
    TResolvectlStandIn(const std::string& output, int exitCode = 0) {
        std::ofstream(FDir.File("output")) << output;
        std::ofstream script(FDir.File("resolvectl"));
        script << "#!/bin/sh\n[ \"$*\" = \"--no-pager dns\" ] || exit 99\ncat '" << FDir.File("output") << "'\nexit "
               << exitCode << "\n";
        script.close();
        std::filesystem::permissions(FDir.File("resolvectl"), std::filesystem::perms::owner_all);
        FOldPath = std::getenv("PATH");
        ::setenv("PATH", (FDir.Path() + ":" + FOldPath).c_str(), 1);
    }
    ~TResolvectlStandIn() { ::setenv("PATH", FOldPath.c_str(), 1); }

private:
    TTempDir FDir;
    std::string FOldPath;
};

std::vector<std::string> Addresses(const std::vector<TCurrentServer>& servers) {
    std::vector<std::string> out;
    for (const TCurrentServer& s : servers)
        out.push_back(s.Address);
    return out;
}

} // namespace

TEST(CurrentServers, AListedServerIsOneRowAndOthersAreAppendedOnce) {
    std::vector<TDNSItem> items = {Listed("10.0.0.1", "北京"), Listed("10.0.0.2", "上海"),
                                   Listed("2001:db8::53", "广州")};
    items[1].Filtering = true;
    AddCurrentServers(items, {{"10.0.0.2", {"有线连接 1"}, ""},
                              {"127.0.0.9", {"有线连接 1"}, ""},
                              {"2001:db8::53", {"Wi-Fi"}, ""},
                              {"127.0.0.9", {"Wi-Fi"}, ""},
                              {"127.0.0.10", {"有线连接 1", "Wi-Fi"}, "systemd-resolved的上游"},
                              {"127.0.0.10", {"Wi-Fi"}, ""}});
    struct TRow {
        const char* Address;
        const char* Location;
        bool Current, Listed, Filtering;
    };
    const TRow want[] = {
        {"10.0.0.1", "北京", false, true, false},
        {"10.0.0.2", "上海", true, true, true}, // marked both ways
        {"2001:db8::53", "广州", true, true, false},
        {"127.0.0.9", "当前 (有线连接 1、Wi-Fi)", true, false, false},
        {"127.0.0.10", "当前 (有线连接 1、Wi-Fi) systemd-resolved的上游", true, false, false},
    };
    ASSERT_EQ(items.size(), std::size(want));
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].Address, want[i].Address) << i;
        EXPECT_EQ(items[i].Location, want[i].Location) << i;
        EXPECT_EQ(items[i].Current, want[i].Current) << i;
        EXPECT_EQ(items[i].Listed, want[i].Listed) << i;
        EXPECT_EQ(items[i].Filtering, want[i].Filtering) << i;
    }
    // A second test of the same table adds nothing again.
    AddCurrentServers(items, {{"127.0.0.9", {"有线连接 1"}, ""}, {"10.0.0.2", {"有线连接 1"}, ""}});
    EXPECT_EQ(items.size(), std::size(want));
}

TEST(CurrentServers, ResolvectlListsPerLinkServers) {
    const auto links = resolved::ParseResolvectlDns("Global: 9.9.9.9#dns.quad9.net 2620:FE::FE\n"
                                                    "Link 2 (v0): 127.0.0.61 [fd00::61]:53 fe80::1%2 127.0.0.62:5353\n"
                                                    "Link 3 (wlan 0):\n"
                                                    "Failed to get global data: something\n"
                                                    "Link 4 (w0): 127.0.0.61 bogus 127.0.0.61\n");
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0].Link, "");
    EXPECT_EQ(links[0].Servers, (std::vector<std::string>{"9.9.9.9", "2620:fe::fe"}));
    EXPECT_EQ(links[1].Link, "v0");
    EXPECT_EQ(links[1].Servers, (std::vector<std::string>{"127.0.0.61", "fd00::61", "127.0.0.62"}));
    EXPECT_EQ(links[2].Link, "wlan 0");
    EXPECT_TRUE(links[2].Servers.empty());
    EXPECT_EQ(links[3].Link, "w0");
    EXPECT_EQ(links[3].Servers, (std::vector<std::string>{"127.0.0.61"}));
}

TEST(CurrentServers, DeviceDnsWithTheStubReplacedByItsUpstreams) {
    struct TCase {
        const char* Name;
        const char* Dns4;
        const char* Dns6;
        const char* Resolvectl; // nullptr: resolvectl fails
        std::vector<std::string> Servers;
        std::vector<std::string> Notes;
    };
    const TCase cases[] = {
        {"plain servers", "127.0.0.71,127.0.0.72", "fd00::71", "", {"127.0.0.71", "127.0.0.72", "fd00::71"}, {}},
        {"the stub, the link's own upstreams",
         "127.0.0.53,127.0.0.71",
         "",
         "Global: 127.0.0.81\nLink 2 (v0): 127.0.0.61 127.0.0.53 127.0.0.71\nLink 3 (w0): 127.0.0.62\n",
         {"127.0.0.61", "127.0.0.71"},
         {"127.0.0.53 是本机的systemd-resolved, 改测它的上游服务器。"}},
        {"the other stub, no link servers: the global and other links' ones",
         "127.0.0.54",
         "",
         "Global: 127.0.0.81\nLink 2 (v0):\nLink 3 (w0): 127.0.0.62\n",
         {"127.0.0.81", "127.0.0.62"},
         {"127.0.0.54 是本机的systemd-resolved, 改测它的上游服务器。"}},
        {"resolved not answering",
         "127.0.0.53,127.0.0.71",
         "",
         nullptr,
         {"127.0.0.71"},
         {"127.0.0.53 是本机的systemd-resolved, 但读不到它的上游服务器 (Failed to get global data: Connection "
          "refused), 不测它。"}},
        {"a link-local server",
         "127.0.0.71",
         "fe80::1,fd00::71",
         "",
         {"127.0.0.71", "fd00::71"},
         {"fe80::1 是链路本地地址 ([有线连接 1]), 无法测速。"}},
    };
    for (const TCase& c : cases) {
        TFakeNmcli nm("有线连接 1");
        nm.SetMethods("manual", "manual");
        nm.SetDns(c.Dns4);
        nm.SetDns6(c.Dns6);
        TResolvectlStandIn resolvectl(c.Resolvectl ? c.Resolvectl : "Failed to get global data: Connection refused\n",
                                      c.Resolvectl ? 0 : 1);
        std::vector<TCurrentServer> servers;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(ReadCurrentServers(servers, notes, error)) << c.Name << ": " << error;
        EXPECT_EQ(Addresses(servers), c.Servers) << c.Name;
        EXPECT_EQ(notes, c.Notes) << c.Name;
        for (const TCurrentServer& s : servers)
            EXPECT_EQ(s.Connections, std::vector<std::string>{"有线连接 1"}) << c.Name << " " << s.Address;
        // Nothing but reading.
        for (const auto& call : nm.Calls())
            EXPECT_TRUE(std::find(call.begin(), call.end(), "modify") == call.end()) << c.Name;
    }
}

TEST(CurrentServers, NoNetworkManagerIsAnError) {
    TFakeNmcli nm;
    nm.SetStopped(true);
    std::vector<TCurrentServer> servers;
    std::vector<std::string> notes;
    std::string error;
    EXPECT_FALSE(ReadCurrentServers(servers, notes, error));
    EXPECT_NE(error.find("NetworkManager没有运行"), std::string::npos) << error;
    EXPECT_TRUE(servers.empty());
}
