// Connections and their DNS settings against a fake nmcli: what NetworkManager is asked, with
// which argument vectors, and how its answers and failures come back.
#include "support/FakeNmcli.h"
#include "support/TempDir.h"

#include "netconfig/ConnectionDNS.h"
#include "netconfig/Nmcli_linux.h"
#include "netconfig/Connections.h"

#include <gtest/gtest.h>

#include <algorithm>

using TCall = std::vector<std::string>;
using TCalls = std::vector<TCall>;

namespace {

// Names a user or another program may give a profile; each must reach nmcli as one argument.
const std::vector<std::string> kHostileNames = {
    "Wired connection 1",
    "two  blanks and a\ttab",
    "it's \"quoted\"",
    "a;b && c | d",
    "$(touch /tmp/lumaro-pwned) `id`",
    "line one\nline two",
    "-x",
    "--help",
    "id",
    "有线连接 1",
    "colon:back\\slash",
};

const TCall kDeviceList = {"-t", "-f", "DEVICE,TYPE,STATE,CON-UUID", "device", "status"};
const TCall kReapply = {"--wait", "3", "device", "reapply", "v0"};

// The settings of every modify call, in order.
std::vector<TCall> Modifications(const TCalls& calls) {
    std::vector<TCall> out;
    for (const TCall& c : calls) {
        if (c.size() > 4 && c[0] == "connection" && c[1] == "modify")
            out.emplace_back(c.begin() + 4, c.end());
    }
    return out;
}

size_t Count(const TCalls& calls, const TCall& call) {
    return std::count(calls.begin(), calls.end(), call);
}

} // namespace

TEST(Nmcli, SplitTerse) {
    struct TCase {
        const char* Line;
        std::vector<std::string> Fields;
    };
    const TCase cases[] = {
        {"v0:ethernet:u-1", {"v0", "ethernet", "u-1"}},
        {"v1:ethernet:", {"v1", "ethernet", ""}},
        {"a\\:b:c\\\\d", {"a:b", "c\\d"}},
        {"", {""}},
        {"trailing\\", {"trailing\\"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(nmcli::SplitTerse(c.Line), c.Fields) << c.Line;
}

TEST(Connections, ActiveProfilesInDeviceOrderWithoutLoopback) {
    for (const std::string& name : kHostileNames) {
        TFakeNmcli nm(name);
        std::vector<std::string> names = {"stale"};
        std::string error;
        ASSERT_TRUE(ListConnectionNames(names, error)) << error;
        // lo is left out, v1 has no profile; the name comes back whole, line ends included.
        EXPECT_EQ(names, std::vector<std::string>{name});
        const TCalls calls = nm.Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], kDeviceList);
        EXPECT_EQ(calls[1],
                  (TCall{"-e", "no", "-g", "connection.master,connection.id", "connection", "show", "uuid", "u-1"}));

        GetConnectionNames(names);
        EXPECT_EQ(names, std::vector<std::string>{name});
        EXPECT_EQ(GetConnectionName("v0"), name);
        EXPECT_EQ(GetConnectionName("v1"), "");
        EXPECT_EQ(GetConnectionName("lo"), "");
        EXPECT_EQ(GetConnectionName("nosuch"), "");
    }
}

TEST(Connections, NoNetworkManagerGivesAnEmptyList) {
    TTempDir empty;
    TFakeNmcli nm;
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", empty.Path().c_str(), 1); // nmcli nowhere
    std::vector<std::string> names = {"stale"};
    std::string error;
    EXPECT_FALSE(ListConnectionNames(names, error));
    EXPECT_TRUE(names.empty());
    EXPECT_NE(error.find("nmcli"), std::string::npos) << error;
    names = {"stale"};
    GetConnectionNames(names);
    EXPECT_TRUE(names.empty());
    ::setenv("PATH", path.c_str(), 1);

    // nmcli there, NetworkManager not answering: nmcli's message.
    nm.FailOn("device");
    EXPECT_FALSE(ListConnectionNames(names, error));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(error, "Error: fake failure at 'device'.");
}

TEST(Connections, HungNetworkManagerIsReportedWithinSeconds) {
    TFakeNmcli nm;
    nm.HangOn("status");
    std::vector<std::string> names;
    std::string error;
    EXPECT_FALSE(ListConnectionNames(names, error));
    EXPECT_NE(error.find("NetworkManager没有回应"), std::string::npos) << error;
    EXPECT_NE(error.find("device status"), std::string::npos) << error;
}

TEST(ConnectionDNS, ClearEmptiesTheListTurnsAutomaticDnsOffAndWaitsForTheDevice) {
    for (const std::string& name : kHostileNames) {
        TFakeNmcli nm(name);
        nm.SetDns("5.5.5.5");
        std::string error;
        ASSERT_TRUE(ClearConnectionDNS(name, error)) << error;
        // IPv6 is off in this profile: only IPv4 is written.
        const std::vector<TCall> cleared = {{"ipv4.dns", "", "ipv4.ignore-auto-dns", "yes"}};
        EXPECT_EQ(Modifications(nm.Calls()), cleared) << name;
        EXPECT_EQ(Count(nm.Calls(), kReapply), 1u);
        EXPECT_EQ(nm.DeviceDns(), "");
        EXPECT_EQ(nm.IgnoreAutoDns(), "yes");
    }
}

TEST(ConnectionDNS, AddInsertsAtThePosition) {
    struct TCase {
        const char* Before;
        int Index;
        const char* After;
    };
    const TCase cases[] = {
        {"", 1, "1.2.3.4"},
        {"", 5, "1.2.3.4"},
        {"9.9.9.9,8.8.8.8", 1, "1.2.3.4,9.9.9.9,8.8.8.8"},
        {"9.9.9.9,8.8.8.8", 2, "9.9.9.9,1.2.3.4,8.8.8.8"},
        {"9.9.9.9,8.8.8.8", 3, "9.9.9.9,8.8.8.8,1.2.3.4"},
        {"9.9.9.9,8.8.8.8", 99, "9.9.9.9,8.8.8.8,1.2.3.4"},
    };
    for (const std::string& name : {std::string("c"), std::string("有线连接 1")}) {
        for (const TCase& c : cases) {
            TFakeNmcli nm(name);
            nm.SetDns(c.Before);
            std::string error;
            ASSERT_TRUE(AddConnectionDNS(name, "1.2.3.4", c.Index, error)) << error;
            const std::vector<TCall> modifications = Modifications(nm.Calls());
            ASSERT_EQ(modifications.size(), 1u);
            EXPECT_EQ(modifications[0][1], c.After) << c.Before << " @" << c.Index;
            EXPECT_EQ(nm.DeviceDns(), c.After) << c.Before << " @" << c.Index;
        }
    }
}

TEST(ConnectionDNS, AddRefusesBadInputAndDuplicatesWithoutChangingAnything) {
    TFakeNmcli nm("c");
    nm.SetDns("9.9.9.9,1.2.3.4");
    std::string error;
    EXPECT_FALSE(AddConnectionDNS("c", "1.2.3.4", 1, error));
    EXPECT_NE(error.find("1.2.3.4"), std::string::npos);
    EXPECT_TRUE(Modifications(nm.Calls()).empty());

    nm.ClearCalls();
    for (const char* bad :
         {"1.2.3", "0.0.0.0", "255.255.255.255", "224.0.0.1", "239.255.255.250", "240.0.0.1", "0.1.2.3"}) {
        EXPECT_FALSE(AddConnectionDNS("c", bad, 1, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
    EXPECT_FALSE(AddConnectionDNS("c", "1.2.3.4", 0, error));
    EXPECT_TRUE(nm.Calls().empty());
}

TEST(ConnectionDNS, ServerAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"1.2.3.4", true},    {"223.5.5.5", true},  {"127.0.0.53", true},       {"10.0.0.1", true},
        {"0.0.0.0", false},   {"0.9.9.9", false},   {"255.255.255.255", false}, {"224.0.0.251", false},
        {"239.1.1.1", false}, {"240.0.0.1", false}, {"1.2.3", false},           {"", false},
    };
    for (const auto& [text, possible] : cases) {
        std::string error;
        EXPECT_EQ(CheckServerAddress(text, error), possible) << text;
        EXPECT_EQ(error.empty(), possible) << text << ": " << error;
    }
}

TEST(ConnectionDNS, OnlyActiveConnectionsAreWritten) {
    TFakeNmcli nm("c");
    std::string error;
    EXPECT_FALSE(ClearConnectionDNS("not active", error));
    EXPECT_NE(error.find("[not active]"), std::string::npos) << error;
    EXPECT_FALSE(AddConnectionDNS("not active", "1.2.3.4", 1, error));
    EXPECT_TRUE(Modifications(nm.Calls()).empty());
}

TEST(ConnectionDNS, FailuresCarryNmclisMessage) {
    TFakeNmcli nm("c");
    std::string error;
    // NetworkManager cannot be asked.
    nm.FailOn("status");
    EXPECT_FALSE(ClearConnectionDNS("c", error));
    EXPECT_EQ(error, "Error: fake failure at 'status'.");
    EXPECT_FALSE(AddConnectionDNS("c", "1.2.3.4", 1, error));
    EXPECT_EQ(error, "Error: fake failure at 'status'.");

    // The change is refused: nothing is reapplied.
    nm.ClearCalls();
    nm.FailOn("modify");
    EXPECT_FALSE(ClearConnectionDNS("c", error));
    EXPECT_EQ(error, "Error: fake failure at 'modify'.");
    EXPECT_EQ(Count(nm.Calls(), kReapply), 0u);
}

TEST(ConnectionDNS, RefusedReapplyFallsBackToActivatingTheProfile) {
    TFakeNmcli nm("c");
    nm.FailOn("reapply");
    std::string error;
    ASSERT_TRUE(ClearConnectionDNS("c", error)) << error;
    const TCalls calls = nm.Calls();
    EXPECT_EQ(Count(calls, kReapply), 1u);
    EXPECT_EQ(Count(calls, TCall{"--wait", "6", "connection", "up", "uuid", "u-1"}), 1u);
}

TEST(ConnectionDNS, ChangeTheDeviceDoesNotShowIsTakenBackAndReported) {
    TFakeNmcli nm("c");
    nm.SetDns("5.5.5.5");
    nm.SetDeviceStuck(true);
    std::string error;
    EXPECT_FALSE(AddConnectionDNS("c", "1.2.3.4", 1, error));
    EXPECT_NE(error.find("没有生效"), std::string::npos) << error;
    EXPECT_NE(error.find("原来的设置已放回"), std::string::npos) << error;
    EXPECT_EQ(nm.Dns(), "5.5.5.5");
}

TEST(ConnectionDNS, DottedIPv4Form) {
    const std::pair<const char*, bool> cases[] = {
        {"1.2.3.4", true},    {"0.0.0.0", true},    {"255.255.255.255", true}, {"223.5.5.5", true},
        {"256.1.1.1", false}, {"1.2.3", false},     {"1.2.3.4.5", false},      {"01.2.3.4", false},
        {"1.2.3.4 ", false},  {" 1.2.3.4", false},  {"1..3.4", false},         {"1.2.3.", false},
        {"0x1.2.3.4", false}, {"", false},          {"a.b.c.d", false},        {"1.2.3.1000", false},
        {"-1.2.3.4", false},  {"1.2.3.4\n", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsDottedIPv4(text), valid) << '"' << text << '"';
}
