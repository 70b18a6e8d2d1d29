// Connections and their DNS settings against a fake nmcli: what NetworkManager is asked, with
// which argument vectors, and how its answers and failures come back.
#include "support/FakeNmcli.h"
#include "support/TempDir.h"

#include "netconfig/ConnectionDNS.h"
#include "netconfig/Nmcli_linux.h"
#include "netconfig/SetDNS.h"

#include <gtest/gtest.h>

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

const TCall kDeviceList = {"-t", "-f", "DEVICE,TYPE,CON-UUID", "device", "status"};

TCall Resolve(const std::string& name) {
    return {"-g", "connection.uuid", "connection", "show", "id", name};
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
        EXPECT_EQ(calls[1], (TCall{"-e", "no", "-g", "connection.id", "connection", "show", "uuid", "u-1"}));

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

TEST(ConnectionDNS, ClearSetsIgnoreAutoDnsAndEmptyListThenReapplies) {
    for (const std::string& name : kHostileNames) {
        TFakeNmcli nm;
        std::string error;
        ASSERT_TRUE(ClearConnectionDNS(name, error)) << error;
        const TCalls expected = {
            Resolve(name),
            {"connection", "modify", "uuid", "u-1", "ipv4.ignore-auto-dns", "yes", "ipv4.dns", ""},
            kDeviceList,
            {"device", "reapply", "v0"},
        };
        EXPECT_EQ(nm.Calls(), expected) << name;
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
    for (const std::string& name : kHostileNames) {
        for (const TCase& c : cases) {
            TFakeNmcli nm;
            nm.SetDns(c.Before);
            std::string error;
            ASSERT_TRUE(AddConnectionDNS(name, "1.2.3.4", c.Index, error)) << error;
            const TCalls expected = {
                Resolve(name),
                {"-g", "ipv4.dns", "connection", "show", "uuid", "u-1"},
                {"connection", "modify", "uuid", "u-1", "ipv4.dns", c.After},
                kDeviceList,
                {"device", "reapply", "v0"},
            };
            EXPECT_EQ(nm.Calls(), expected) << name << " " << c.Before << " @" << c.Index;
        }
    }
}

TEST(ConnectionDNS, AddRefusesBadInputAndDuplicatesWithoutChangingAnything) {
    TFakeNmcli nm;
    nm.SetDns("9.9.9.9,1.2.3.4");
    std::string error;
    EXPECT_FALSE(AddConnectionDNS("c", "1.2.3.4", 1, error));
    EXPECT_NE(error.find("1.2.3.4"), std::string::npos);
    for (const TCall& call : nm.Calls())
        EXPECT_NE(call[1], "modify");

    nm.ClearCalls();
    EXPECT_FALSE(AddConnectionDNS("c", "1.2.3", 1, error));
    EXPECT_FALSE(AddConnectionDNS("c", "1.2.3.4", 0, error));
    EXPECT_TRUE(nm.Calls().empty());
}

TEST(ConnectionDNS, FailuresCarryNmclisMessage) {
    TFakeNmcli nm;
    std::string error;
    // The profile cannot be found.
    nm.FailOn("id");
    EXPECT_FALSE(ClearConnectionDNS("nosuch", error));
    EXPECT_EQ(error, "Error: fake failure at 'id'.");
    EXPECT_EQ(nm.Calls().size(), 1u);
    EXPECT_FALSE(AddConnectionDNS("nosuch", "1.2.3.4", 1, error));
    EXPECT_EQ(error, "Error: fake failure at 'id'.");

    // The change is refused: nothing is reapplied.
    nm.ClearCalls();
    nm.FailOn("modify");
    EXPECT_FALSE(ClearConnectionDNS("c", error));
    EXPECT_EQ(error, "Error: fake failure at 'modify'.");
    EXPECT_EQ(nm.Calls().size(), 2u);
}

TEST(ConnectionDNS, RefusedReapplyFallsBackToActivatingTheProfile) {
    TFakeNmcli nm;
    nm.FailOn("reapply");
    std::string error;
    ASSERT_TRUE(ClearConnectionDNS("c", error)) << error;
    const TCalls calls = nm.Calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3], (TCall{"device", "reapply", "v0"}));
    EXPECT_EQ(calls[4], (TCall{"connection", "up", "uuid", "u-1"}));

    // When activating fails too, the run fails with both messages.
    nm.FailOn("u-1");
    EXPECT_FALSE(ClearConnectionDNS("c", error));
    EXPECT_NE(error.find("Error: fake failure at 'u-1'."), std::string::npos) << error;
}

TEST(ConnectionDNS, DottedIPv4) {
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
