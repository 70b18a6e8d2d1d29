// The store of the DNS settings connections had before we changed them: its text survives any
// connection name, damage is refused and never overwritten, the first backup of a connection is
// the one kept, and a failed write never costs the backup that was there.
#include "netconfig/DnsBackup.h"

#include "support/EnvGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void WriteBinary(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Names a connection can carry, each chosen to break a naive line or key=value format.
const std::vector<std::string> kHostileNames = {
    "Wired connection 1",
    "  blanks around  ",
    "say \"hi\" 'there'",
    "a=b==c",
    "[section]",
    "]",
    "[",
    "tab\there",
    "line\nbreak",
    "\n",
    "cr\rlf\r\n",
    "back\\slash\\",
    "\\x41\\n",
    "有线连接 1",
    "办公室\t网络\n二楼 \"宽带\"",
    "# not a comment",
    "end 0",
    "ipv4.dns=8.8.8.8",
    "-starts-with-dash",
    "comma,separated",
    "ctl\x01\x1f\x7f",
    "\xff\xfe not utf-8",
};

TDnsBackupEntry Entry(const std::string& name, const std::string& uuid, std::vector<std::string> dns, bool ignore) {
    TDnsBackupEntry e;
    e.Connection = name;
    e.Uuid = uuid;
    e.Dns = std::move(dns);
    e.IgnoreAutoDns = ignore;
    return e;
}

// A profile named name with a UUID made from it, for tests where the UUID does not matter.
TDnsBackupEntry Entry(const std::string& name, std::vector<std::string> dns, bool ignore) {
    std::string uuid;
    for (unsigned char c : name)
        uuid += "0123456789abcdef"[c % 16];
    return Entry(name, "u-" + uuid + "-" + std::to_string(name.size()), std::move(dns), ignore);
}

class TFaultHookGuard {
public:
    explicit TFaultHookGuard(TBackupFaultHook hook) : FPrevious(SetDnsBackupFaultHook(std::move(hook))) {}
    ~TFaultHookGuard() { SetDnsBackupFaultHook(FPrevious); }

private:
    TBackupFaultHook FPrevious;
};

} // namespace

TEST(DnsBackupText, HostileNamesRoundTrip) {
    std::vector<TDnsBackupEntry> entries;
    for (size_t i = 0; i < kHostileNames.size(); ++i) {
        std::vector<std::string> dns;
        for (size_t k = 0; k < i % 4; ++k)
            dns.push_back("10.0." + std::to_string(i) + "." + std::to_string(k + 1));
        entries.push_back(Entry(kHostileNames[i], dns, i % 2 == 0));
    }
    const std::string text = FormatDnsBackup(entries);
    std::vector<TDnsBackupEntry> read;
    std::string error;
    ASSERT_TRUE(ParseDnsBackup(text, read, error)) << error << "\n" << text;
    EXPECT_EQ(read, entries);
    // One connection is exactly four lines, whatever its name holds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(2 + 4 * entries.size() + 1));
}

TEST(DnsBackupText, ChineseNamesStayReadable) {
    const std::string text = FormatDnsBackup({Entry("有线连接 1", "0b9e-41", {"5.5.5.5", "8.8.8.8"}, false)});
    EXPECT_NE(text.find("[有线连接 1]\nuuid=0b9e-41\nipv4.dns=5.5.5.5,8.8.8.8\nipv4.ignore-auto-dns=no\n"),
              std::string::npos)
        << text;
}

TEST(DnsBackupText, EmptyBackupRoundTrips) {
    std::vector<TDnsBackupEntry> read{Entry("x", {}, true)};
    std::string error;
    ASSERT_TRUE(ParseDnsBackup(FormatDnsBackup({}), read, error)) << error;
    EXPECT_TRUE(read.empty());
}

TEST(DnsBackupText, RefusesDamage) {
    const std::string head = "LumaroDNS DNS backup 1\n";
    const std::string good = "[a]\nuuid=u-1\nipv4.dns=1.1.1.1\nipv4.ignore-auto-dns=no\n";
    const std::string goodB = "[b]\nuuid=u-2\nipv4.dns=1.1.1.1\nipv4.ignore-auto-dns=no\n";
    // One section with a name line and a settings tail of one's choosing.
    auto section = [](const std::string& name, const std::string& tail) { return "[" + name + "]\n" + tail; };
    const std::string tail = "uuid=u-9\nipv4.dns=\nipv4.ignore-auto-dns=no\n";
    struct TCase {
        const char* What;
        std::string Text;
    };
    const TCase cases[] = {
        {"empty file", ""},
        {"another program's file", "[a]\nipv4.dns=1.1.1.1\n"},
        {"a later version", "LumaroDNS DNS backup 4\n" + good + "end 1\n"},
        {"version 0", "LumaroDNS DNS backup 0\n" + good + "end 1\n"},
        {"an IPv6 line without its partner",
         head + section("a", "uuid=u-1\nipv4.dns=\nipv4.ignore-auto-dns=no\nipv6.dns=\n") + "end 1\n"},
        {"an IPv6 flag not yes/no",
         head + section("a", "uuid=u-1\nipv4.dns=\nipv4.ignore-auto-dns=no\nipv6.dns=\nipv6.ignore-auto-dns=1\n") +
             "end 1\n"},
        {"version with a leading zero", "LumaroDNS DNS backup 01\n" + good + "end 1\n"},
        {"no end line", head + good},
        {"end count too small", head + good + goodB + "end 1\n"},
        {"end count too large", head + good + "end 2\n"},
        {"end count not a number", head + good + "end one\n"},
        {"content after the end", head + good + "end 1\n" + "[b]\n"},
        {"unknown escape", head + section("a\\q", tail) + "end 1\n"},
        {"cut-off escape", head + section("a\\x4", tail) + "end 1\n"},
        {"trailing backslash", head + section("a\\", tail) + "end 1\n"},
        {"literal = in a name", head + section("a=b", tail) + "end 1\n"},
        {"literal [ in a name", head + section("[a", tail) + "end 1\n"},
        {"empty name", head + section("", tail) + "end 1\n"},
        {"a profile twice", head + good + good + "end 2\n"},
        {"a profile twice under two names", head + good + "[b]\nuuid=u-1\nipv4.dns=\nipv4.ignore-auto-dns=no\nend 2\n"},
        {"missing uuid line", head + "[a]\nipv4.dns=1.1.1.1\nipv4.ignore-auto-dns=no\nend 1\n"},
        {"empty uuid", head + section("a", "uuid=\nipv4.dns=\nipv4.ignore-auto-dns=no\n") + "end 1\n"},
        {"uuid with a blank", head + section("a", "uuid=u 1\nipv4.dns=\nipv4.ignore-auto-dns=no\n") + "end 1\n"},
        {"missing ignore line", head + section("a", "uuid=u-1\nipv4.dns=1.1.1.1\n") + "end 1\n"},
        {"keys swapped", head + section("a", "uuid=u-1\nipv4.ignore-auto-dns=no\nipv4.dns=1.1.1.1\n") + "end 1\n"},
        {"flag not yes/no", head + section("a", "uuid=u-1\nipv4.dns=1.1.1.1\nipv4.ignore-auto-dns=true\n") + "end 1\n"},
        {"empty address in the list",
         head + section("a", "uuid=u-1\nipv4.dns=1.1.1.1,,2.2.2.2\nipv4.ignore-auto-dns=no\n") + "end 1\n"},
        {"trailing comma", head + section("a", "uuid=u-1\nipv4.dns=1.1.1.1,\nipv4.ignore-auto-dns=no\n") + "end 1\n"},
        {"a tab in an address",
         head + section("a", "uuid=u-1\nipv4.dns=1.1.1.1\t2.2.2.2\nipv4.ignore-auto-dns=no\n") + "end 1\n"},
        {"a stray line", head + good + "hello\nend 1\n"},
        {"a zeroed block", head + std::string(16, '\0') + "\n" + "end 0\n"},
    };
    for (const TCase& c : cases) {
        std::vector<TDnsBackupEntry> read{Entry("left over", {}, false)};
        std::string error;
        EXPECT_FALSE(ParseDnsBackup(c.Text, read, error)) << c.What;
        EXPECT_FALSE(error.empty()) << c.What;
        EXPECT_TRUE(read.empty()) << c.What;
    }
}

TEST(DnsBackupText, EveryCutOffFileIsRefused) {
    const std::string text =
        FormatDnsBackup({Entry("有线连接 1", {"5.5.5.5", "8.8.8.8"}, false), Entry("b\nc", {}, true)});
    ASSERT_NE(text.find("end 2\n"), std::string::npos);
    // Only the final line end may go: editors leave files like that.
    for (size_t n = 0; n + 1 < text.size(); ++n) {
        std::vector<TDnsBackupEntry> read;
        std::string error;
        EXPECT_FALSE(ParseDnsBackup(text.substr(0, n), read, error)) << "cut at " << n;
    }
}

TEST(DnsBackupText, WhatEditorsDoReadsAsTheSameFile) {
    TDnsBackupEntry v6 = Entry("b", "u-2", {"1.1.1.1"}, true);
    v6.HasIpv6 = true;
    v6.Dns6 = {"2001:db8::53", "fd00::1"};
    const std::vector<TDnsBackupEntry> entries = {Entry("a", "u-1", {"5.5.5.5"}, false), v6};
    const std::string text = FormatDnsBackup(entries);
    auto crlf = [](std::string t) {
        std::string out;
        for (char c : t)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    const std::string edited[] = {
        text + "\n\n\n",                             // blank lines at the end
        text.substr(0, text.size() - 1),             // no final line end
        crlf(text),                                  // CRLF line ends
        crlf(text).substr(0, crlf(text).size() - 2), // CRLF without the last one
        text + "  \r\n\t\n",                         // blanks after the end
    };
    for (const std::string& t : edited) {
        std::vector<TDnsBackupEntry> read;
        std::vector<TDamagedBackupEntry> damaged;
        std::string error;
        ASSERT_TRUE(ParseDnsBackup(t, read, damaged, error)) << error;
        EXPECT_EQ(read, entries);
        EXPECT_TRUE(damaged.empty());
    }
}

TEST(DnsBackupText, OlderFilesReadWithoutIPv6) {
    const std::string v1 = "LumaroDNS DNS backup 1\n[a]\nuuid=u-1\nipv4.dns=5.5.5.5\nipv4.ignore-auto-dns=no\nend 1\n";
    std::vector<TDnsBackupEntry> read;
    std::string error;
    ASSERT_TRUE(ParseDnsBackup(v1, read, error)) << error;
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], Entry("a", "u-1", {"5.5.5.5"}, false));
    EXPECT_FALSE(read[0].HasIpv6);
}

// What a run changed of encryption comes back from the file; a file that holds none is written
// as the versions before wrote it, and their files (and this version's without encryption) read
// with nothing of it.
TEST(DnsBackupText, EncryptionIsKeptAndOlderFilesReadWithoutIt) {
    TDnsBackupEntry tls = Entry("有线连接 1", "u-1", {"5.5.5.5"}, false);
    tls.DnsOverTls = "0";
    TDnsBackupEntry doh = Entry("以太网", "0d5e-77", {}, false);
    doh.Doh = {{"223.5.5.5", ""}, {"1.1.1.1", "https://cloudflare-dns.com/dns-query,x=[1]"}, {"2400:3200::1", ""}};
    const std::vector<TDnsBackupEntry> entries = {tls, doh, Entry("plain", "u-3", {"8.8.8.8"}, true)};
    const std::string text = FormatDnsBackup(entries);
    EXPECT_EQ(text.rfind("LumaroDNS DNS backup 3\n", 0), 0u) << text;
    std::vector<TDnsBackupEntry> read;
    std::string error;
    ASSERT_TRUE(ParseDnsBackup(text, read, error)) << error << "\n" << text;
    EXPECT_EQ(read, entries);

    EXPECT_EQ(FormatDnsBackup({Entry("plain", "u-3", {"8.8.8.8"}, true)}).rfind("LumaroDNS DNS backup 2\n", 0), 0u);
    const std::string v2 = "LumaroDNS DNS backup 2\n[a]\nuuid=u-1\nipv4.dns=5.5.5.5\nipv4.ignore-auto-dns=no\n"
                           "ipv6.dns=\nipv6.ignore-auto-dns=no\nend 1\n";
    ASSERT_TRUE(ParseDnsBackup(v2, read, error)) << error;
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].DnsOverTls, "");
    EXPECT_TRUE(read[0].Doh.empty());
    EXPECT_TRUE(read[0].HasIpv6);

    // The encryption lines belong to version 3; a version 2 file holding them is damaged there,
    // as are values that are none.
    const std::string section = "[a]\nuuid=u-1\nipv4.dns=\nipv4.ignore-auto-dns=no\n";
    struct TCase {
        const char* What;
        std::string Text;
    };
    const TCase bad[] = {
        {"in version 2", "LumaroDNS DNS backup 2\n" + section + "connection.dns-over-tls=2\nend 1\n"},
        {"not a value", "LumaroDNS DNS backup 3\n" + section + "connection.dns-over-tls=yes\nend 1\n"},
        {"twice",
         "LumaroDNS DNS backup 3\n" + section + "connection.dns-over-tls=2\nconnection.dns-over-tls=0\nend 1\n"},
        {"a server twice", "LumaroDNS DNS backup 3\n" + section + "doh=1.1.1.1\ndoh=1.1.1.1,https://a/b\nend 1\n"},
        {"no server", "LumaroDNS DNS backup 3\n" + section + "doh=\nend 1\n"},
        {"three parts", "LumaroDNS DNS backup 3\n" + section + "doh=1.1.1.1,a,b\nend 1\n"},
    };
    for (const TCase& c : bad) {
        std::vector<TDamagedBackupEntry> damaged;
        ASSERT_TRUE(ParseDnsBackup(c.Text, read, damaged, error)) << c.What << ": " << error;
        EXPECT_TRUE(read.empty()) << c.What;
        EXPECT_EQ(damaged.size(), 1u) << c.What;
    }
}

TEST(DnsBackupText, ADamagedSectionIsSetAsideAndTheOthersRead) {
    const std::string good = "[a]\nuuid=u-1\nipv4.dns=5.5.5.5\nipv4.ignore-auto-dns=no\n";
    struct TCase {
        const char* What;
        std::string Section;
        std::string Name; // what of the damaged one could still be read
        std::string Uuid;
    };
    const TCase cases[] = {
        {"a bad address list", "[b]\nuuid=u-2\nipv4.dns=1.1.1.1,,2\nipv4.ignore-auto-dns=no\n", "b", "u-2"},
        {"a bad flag", "[b]\nuuid=u-2\nipv4.dns=\nipv4.ignore-auto-dns=perhaps\n", "b", "u-2"},
        {"no uuid", "[b]\nipv4.dns=\nipv4.ignore-auto-dns=no\n", "b", ""},
        {"a bad name", "[b\\q]\nuuid=u-2\nipv4.dns=\nipv4.ignore-auto-dns=no\n", "", ""},
        {"a stray line", "[b]\nuuid=u-2\nhello\nipv4.dns=\nipv4.ignore-auto-dns=no\n", "b", "u-2"},
        {"the same profile again", "[b]\nuuid=u-1\nipv4.dns=\nipv4.ignore-auto-dns=no\n", "b", "u-1"},
    };
    for (const TCase& c : cases) {
        const std::string text = "LumaroDNS DNS backup 2\n" + good + c.Section + "end 2\n";
        std::vector<TDnsBackupEntry> read;
        std::vector<TDamagedBackupEntry> damaged;
        std::string error;
        ASSERT_TRUE(ParseDnsBackup(text, read, damaged, error)) << c.What << ": " << error;
        EXPECT_EQ(read, (std::vector<TDnsBackupEntry>{Entry("a", "u-1", {"5.5.5.5"}, false)})) << c.What;
        ASSERT_EQ(damaged.size(), 1u) << c.What;
        EXPECT_EQ(damaged[0].Connection, c.Name) << c.What;
        EXPECT_EQ(damaged[0].Uuid, c.Uuid) << c.What;
        EXPECT_EQ(damaged[0].Line, 6u) << c.What;
        EXPECT_EQ(damaged[0].Text, c.Section) << c.What;
        // Written again, the damaged section stays as it was.
        EXPECT_EQ(FormatDnsBackup(read, damaged).find(c.Section) != std::string::npos, true) << c.What;
    }
}

TEST(DnsBackupStore, ADamagedEntryBlocksOnlyItsOwnProfile) {
    TTempDir dir;
    const std::string path = dir.Path() + "/dns-backup";
    const std::string bad = "[b]\nuuid=u-2\nipv4.dns=1.1.1.1,,2\nipv4.ignore-auto-dns=no\n";
    WriteBinary(path,
                "LumaroDNS DNS backup 2\n[a]\nuuid=u-1\nipv4.dns=5.5.5.5\nipv4.ignore-auto-dns=no\n" + bad + "end 2\n");
    std::string error;
    TDnsBackup backup(path);
    ASSERT_TRUE(backup.Load(error)) << error;
    // Another profile is kept, and the damaged section survives the rewrite.
    ASSERT_TRUE(backup.Keep(Entry("c", "u-3", {}, false), error)) << error;
    EXPECT_NE(ReadBinary(path).find(bad), std::string::npos);
    // Its own profile (by UUID) is refused, with the file and what to do.
    EXPECT_FALSE(backup.Keep(Entry("b", "u-2", {"9.9.9.9"}, false), error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("dns forget u-2"), std::string::npos) << error;
    // Restoring one leaves it too.
    ASSERT_TRUE(backup.Remove("u-1", error)) << error;
    EXPECT_NE(ReadBinary(path).find(bad), std::string::npos);
    // Forgetting drops it by UUID or by name.
    size_t dropped = 0;
    ASSERT_TRUE(backup.Forget("u-2", dropped, error)) << error;
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(ReadBinary(path).find("[b]"), std::string::npos);
    ASSERT_TRUE(backup.Keep(Entry("b", "u-2", {"9.9.9.9"}, false), error)) << error;
    ASSERT_TRUE(backup.Forget("c", dropped, error)) << error;
    EXPECT_EQ(dropped, 1u);
    ASSERT_TRUE(backup.Forget("nothing", dropped, error)) << error;
    EXPECT_EQ(dropped, 0u);
    ASSERT_TRUE(backup.Forget("b", dropped, error)) << error;
    EXPECT_FALSE(fs::exists(path));
}

TEST(DnsBackupText, DescribesOneLinePerConnection) {
    struct TCase {
        TDnsBackupEntry Entry;
        std::string Line;
    };
    const TCase cases[] = {
        {Entry("有线连接 1", {"5.5.5.5", "8.8.8.8"}, false),
         "[有线连接 1] DNS服务器: 5.5.5.5, 8.8.8.8; 自动获取DNS: 是"},
        {Entry("Wi-Fi", {}, true), "[Wi-Fi] DNS服务器: (无); 自动获取DNS: 否"},
        {Entry("a\nb\\c\t", {"1.2.3.4"}, true), "[a\\x0Ab\\\\c\\x09] DNS服务器: 1.2.3.4; 自动获取DNS: 否"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DescribeDnsBackupEntry(c.Entry), c.Line);
}

TEST(DnsBackupPath, AUsersOldFileFollowsXdgStateHomeElseHome) {
    TEnvGuard state("XDG_STATE_HOME");
    TEnvGuard home("HOME");
    std::string error;
    ::setenv("XDG_STATE_HOME", "/srv/state/", 1);
    EXPECT_EQ(UserDnsBackupPath(error), "/srv/state/lumarodns/dns-backup");
    ::setenv("HOME", "/home/王", 1);
    // A relative XDG_STATE_HOME is to be ignored.
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(UserDnsBackupPath(error), "/home/王/.local/state/lumarodns/dns-backup");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(UserDnsBackupPath(error), "/home/王/.local/state/lumarodns/dns-backup");
    ::setenv("XDG_STATE_HOME", "", 1);
    EXPECT_EQ(UserDnsBackupPath(error), "/home/王/.local/state/lumarodns/dns-backup");
}

TEST(DnsBackupPath, TheMachinesFileIsTheSameForEveryUser) {
    TEnvGuard state("XDG_STATE_HOME");
    TEnvGuard home("HOME");
    TEnvGuard moved("LUMARO_BACKUP_DIR");
    std::string error;
    ::unsetenv("LUMARO_BACKUP_DIR");
    for (const char* h : {"/home/王", "/root"}) {
        ::setenv("HOME", h, 1);
        ::setenv("XDG_STATE_HOME", (std::string(h) + "/state").c_str(), 1);
        EXPECT_EQ(DnsBackupPath(error), LUMARO_MACHINE_STATE_DIR "/dns-backup") << h;
    }
    // The tests' own folder, when absolute.
    ::setenv("LUMARO_BACKUP_DIR", "/tmp/lumaro-test/", 1);
    EXPECT_EQ(DnsBackupPath(error), "/tmp/lumaro-test/dns-backup");
    EXPECT_TRUE(MayWriteDnsBackup());
    ::setenv("LUMARO_BACKUP_DIR", "relative", 1);
    EXPECT_EQ(DnsBackupPath(error), LUMARO_MACHINE_STATE_DIR "/dns-backup");
}

TEST(DnsBackupStore, MissingFileIsAnEmptyBackup) {
    TTempDir dir;
    TDnsBackup backup(dir.Path() + "/none/dns-backup");
    std::string error;
    ASSERT_TRUE(backup.Load(error)) << error;
    EXPECT_TRUE(backup.Entries().empty());
    EXPECT_TRUE(backup.Remove("x", error)) << error;
    EXPECT_FALSE(fs::exists(dir.Path() + "/none"));
}

TEST(DnsBackupStore, HostileNamesRoundTripThroughTheFile) {
    TTempDir dir;
    const std::string path = dir.Path() + "/state/lumarodns/dns-backup";
    std::string error;
    {
        TDnsBackup backup(path);
        for (const std::string& name : kHostileNames)
            ASSERT_TRUE(backup.Keep(Entry(name, {"5.5.5.5"}, false), error)) << error;
    }
    TDnsBackup again(path);
    ASSERT_TRUE(again.Load(error)) << error;
    ASSERT_EQ(again.Entries().size(), kHostileNames.size());
    for (size_t i = 0; i < kHostileNames.size(); ++i)
        EXPECT_EQ(again.Entries()[i], Entry(kHostileNames[i], {"5.5.5.5"}, false));
}

TEST(DnsBackupStore, FirstBackupOfAProfileIsKept) {
    TTempDir dir;
    const std::string path = dir.Path() + "/dns-backup";
    std::string error;
    TDnsBackup backup(path);
    ASSERT_TRUE(backup.Keep(Entry("eth", "u-1", {"5.5.5.5"}, false), error)) << error;
    // A second clear sees our own settings; they must not replace the user's, also when the
    // profile was renamed in between.
    ASSERT_TRUE(TDnsBackup(path).Keep(Entry("eth", "u-1", {"1.1.1.1", "8.8.8.8"}, true), error)) << error;
    ASSERT_TRUE(TDnsBackup(path).Keep(Entry("renamed", "u-1", {"1.1.1.1"}, true), error)) << error;
    // Another profile of the same name is another backup.
    ASSERT_TRUE(TDnsBackup(path).Keep(Entry("eth", "u-2", {}, false), error)) << error;

    TDnsBackup read(path);
    ASSERT_TRUE(read.Load(error)) << error;
    EXPECT_EQ(read.Entries(),
              (std::vector<TDnsBackupEntry>{Entry("eth", "u-1", {"5.5.5.5"}, false), Entry("eth", "u-2", {}, false)}));
    EXPECT_EQ(read.Find("u-3"), nullptr);
}

TEST(DnsBackupStore, RefusesToWriteWhatItCouldNotReadBack) {
    TTempDir dir;
    const std::string path = dir.Path() + "/dns-backup";
    std::string error;
    TDnsBackup backup(path);
    ASSERT_TRUE(backup.Keep(Entry("eth", "u-1", {"5.5.5.5"}, false), error)) << error;
    const std::string before = ReadBinary(path);
    for (const TDnsBackupEntry& bad : {Entry("", "u-2", {}, false), Entry("x", "", {}, false),
                                       Entry("x", "u 2\n", {}, false), Entry("x", "u-2", {""}, false)}) {
        EXPECT_FALSE(backup.Keep(bad, error)) << bad.Connection << "/" << bad.Uuid;
        EXPECT_EQ(ReadBinary(path), before);
    }
}

TEST(DnsBackupStore, RemoveDropsOneEntryAndTheFileWithTheLast) {
    TTempDir dir;
    const std::string path = dir.Path() + "/dns-backup";
    std::string error;
    TDnsBackup backup(path);
    ASSERT_TRUE(backup.Keep(Entry("a", {"5.5.5.5"}, false), error)) << error;
    ASSERT_TRUE(backup.Keep(Entry("b", {"6.6.6.6"}, true), error)) << error;
    ASSERT_TRUE(backup.Remove(Entry("a", {}, false).Uuid, error)) << error;
    TDnsBackup read(path);
    ASSERT_TRUE(read.Load(error)) << error;
    ASSERT_EQ(read.Entries().size(), 1u);
    EXPECT_EQ(read.Entries()[0].Connection, "b");
    ASSERT_TRUE(backup.Remove("not saved", error)) << error;
    ASSERT_TRUE(backup.Remove(Entry("b", {}, false).Uuid, error)) << error;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(backup.Entries().empty());
}

TEST(DnsBackupStore, FoldersItMakesArePrivate) {
    TTempDir dir;
    const std::string state = dir.Path() + "/home/.local/state";
    std::string error;
    ASSERT_TRUE(TDnsBackup(state + "/lumarodns/dns-backup").Keep(Entry("a", {}, false), error)) << error;
    for (const std::string& folder : {dir.Path() + "/home", dir.Path() + "/home/.local", state, state + "/lumarodns"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    struct stat st {};
    ASSERT_EQ(::stat((state + "/lumarodns/dns-backup").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the backup and its lock file: no temporary file left behind.
    EXPECT_EQ(FolderNames(state + "/lumarodns"), (std::vector<std::string>{"dns-backup", "dns-backup.lock"}));
}

TEST(DnsBackupStore, DamagedFileIsReportedAndNeverReplaced) {
    TTempDir dir;
    const std::string path = dir.Path() + "/dns-backup";
    const std::string damaged = FormatDnsBackup({Entry("eth", {"5.5.5.5"}, false)}).substr(0, 40);
    WriteBinary(path, damaged);
    std::string error;
    TDnsBackup backup(path);
    EXPECT_FALSE(backup.Load(error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("已损坏"), std::string::npos) << error;

    error.clear();
    EXPECT_FALSE(backup.Keep(Entry("wifi", {}, true), error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(backup.Remove(Entry("eth", {}, false).Uuid, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(ReadBinary(path), damaged);
}

TEST(DnsBackupStore, UnreadableFileIsReportedAndNeverReplaced) {
    TTempDir dir;
    const std::string path = dir.Path() + "/dns-backup";
    // A folder where the file should be cannot be read as one, by root neither.
    ASSERT_TRUE(fs::create_directory(path));
    ASSERT_TRUE(fs::create_directory(path + "/inside"));
    std::string error;
    TDnsBackup backup(path);
    EXPECT_FALSE(backup.Load(error));
    EXPECT_NE(error.find("无法读取"), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(backup.Keep(Entry("a", {}, false), error));
    EXPECT_TRUE(fs::is_directory(path + "/inside"));

    if (::geteuid() != 0) {
        const std::string file = dir.Path() + "/locked";
        WriteBinary(file, FormatDnsBackup({Entry("a", {}, false)}));
        ::chmod(file.c_str(), 0);
        TDnsBackup locked(file);
        error.clear();
        EXPECT_FALSE(locked.Load(error));
        EXPECT_NE(error.find(file), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(EACCES)), std::string::npos) << error;
    }
}

// Each step of replacing the file failing in turn: the backup on disk stays what it was, no
// half-written file is left, and the message names the file and the system's reason.
TEST(DnsBackupStore, FailedWriteKeepsTheOldBackup) {
    const struct {
        TBackupWriteStep Step;
        int Error;
    } cases[] = {
        {TBackupWriteStep::CreateTemp, EROFS},
        {TBackupWriteStep::Write, ENOSPC},
        {TBackupWriteStep::Sync, EIO},
        {TBackupWriteStep::Rename, EXDEV},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        const std::string path = dir.Path() + "/dns-backup";
        std::string error;
        TDnsBackup backup(path);
        ASSERT_TRUE(backup.Keep(Entry("eth", {"5.5.5.5"}, false), error)) << error;
        ASSERT_TRUE(backup.Keep(Entry("lan", {}, true), error)) << error;
        const std::string before = ReadBinary(path);

        TFaultHookGuard fault([&](TBackupWriteStep step) { return step == c.Step ? c.Error : 0; });
        EXPECT_FALSE(backup.Keep(Entry("wifi", {"6.6.6.6"}, true), error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(c.Error)), std::string::npos) << error;
        EXPECT_FALSE(backup.Remove(Entry("eth", {"5.5.5.5"}, false).Uuid, error)) << "remove, step " << int(c.Step);
        EXPECT_EQ(ReadBinary(path), before) << "step " << int(c.Step);
        EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"dns-backup", "dns-backup.lock"}));
        ASSERT_EQ(backup.Entries().size(), 2u);
        EXPECT_EQ(backup.Entries()[0].Connection, "eth");
    }
}

TEST(DnsBackupStore, FailedFolderSyncIsReportedWithNothingLost) {
    TTempDir dir;
    const std::string path = dir.Path() + "/dns-backup";
    std::string error;
    TDnsBackup backup(path);
    ASSERT_TRUE(backup.Keep(Entry("eth", {"5.5.5.5"}, false), error)) << error;
    TFaultHookGuard fault([](TBackupWriteStep step) { return step == TBackupWriteStep::SyncFolder ? EIO : 0; });
    EXPECT_FALSE(backup.Keep(Entry("wifi", {}, true), error));
    EXPECT_NE(error.find(std::strerror(EIO)), std::string::npos) << error;
    // The new file is already in place, and it still holds the old entry.
    TDnsBackup read(path);
    ASSERT_TRUE(read.Load(error)) << error;
    ASSERT_NE(read.Find(Entry("eth", {}, false).Uuid), nullptr);
    EXPECT_EQ(*read.Find(Entry("eth", {}, false).Uuid), Entry("eth", {"5.5.5.5"}, false));
}

// A real full disk and a real read-only folder: a tiny tmpfs in a mount namespace of this test
// process alone (each test case runs in its own process), so the machine's mounts stay as they are.
class DnsBackupOnTmpfs : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a private tmpfs";
        ASSERT_FALSE(FDir.Path().empty());
        if (::unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        FMount = FDir.Path() + "/mnt";
        ASSERT_TRUE(fs::create_directory(FMount));
        ASSERT_EQ(::mount("tmpfs", FMount.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0) << std::strerror(errno);
        FMounted = true;
        FPath = FMount + "/state/lumarodns/dns-backup";
    }
    void TearDown() override {
        if (FMounted)
            ::umount2(FMount.c_str(), MNT_DETACH);
    }

    TTempDir FDir;
    std::string FMount;
    std::string FPath;
    bool FMounted = false;
};

TEST_F(DnsBackupOnTmpfs, FullDiskKeepsTheOldBackup) {
    std::string error;
    TDnsBackup backup(FPath);
    ASSERT_TRUE(backup.Keep(Entry("eth", {"5.5.5.5"}, false), error)) << error;
    const std::string before = ReadBinary(FPath);
    {
        std::ofstream filler(FMount + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    // A name far larger than what is left, so the write cannot squeeze into a partial block.
    EXPECT_FALSE(backup.Keep(Entry(std::string(20000, 'n'), "u-big", {"6.6.6.6"}, false), error));
    EXPECT_NE(error.find(FPath), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    EXPECT_EQ(ReadBinary(FPath), before);
    EXPECT_EQ(FolderNames(FMount + "/state/lumarodns"), (std::vector<std::string>{"dns-backup", "dns-backup.lock"}));
}

TEST_F(DnsBackupOnTmpfs, ReadOnlyFolderKeepsTheOldBackup) {
    std::string error;
    TDnsBackup backup(FPath);
    ASSERT_TRUE(backup.Keep(Entry("eth", {"5.5.5.5"}, false), error)) << error;
    const std::string before = ReadBinary(FPath);
    ASSERT_EQ(::mount(nullptr, FMount.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);

    EXPECT_FALSE(backup.Keep(Entry("wifi", {}, true), error));
    EXPECT_NE(error.find(FPath), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(EROFS)), std::string::npos) << error;
    EXPECT_FALSE(backup.Remove(Entry("eth", {}, false).Uuid, error));
    EXPECT_EQ(ReadBinary(FPath), before);
    TDnsBackup read(FPath);
    ASSERT_TRUE(read.Load(error)) << error;
    EXPECT_EQ(read.Entries(), backup.Entries());
}
