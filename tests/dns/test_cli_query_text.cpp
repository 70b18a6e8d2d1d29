// What lumarodns-cli query sends and prints for texts that are not plain ASCII host names: the
// IDNA form of a Chinese name on the wire, a server's control characters escaped before they
// reach the terminal, and a mistyped address refused instead of being looked up as a host name.
#include "support/Responder.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

using namespace dnstest;
using testsupport::RunProcess;

namespace {

// The question's name of a query as dotted text.
std::string QuestionName(const TQuery& q) {
    std::string name;
    for (size_t i = 12; i < q.Bytes.size() && q.Bytes[i] != 0; i += q.Bytes[i] + 1) {
        if (!name.empty())
            name += '.';
        name.append(q.Bytes.begin() + static_cast<long>(i) + 1, q.Bytes.begin() + static_cast<long>(i) + 1 + q.Bytes[i]);
    }
    return name;
}

} // namespace

TEST(CliQueryText, SendsTheIdnaFormOfNamesBeyondAscii) {
    TResponder server("127.0.1.71", [](const TQuery& q, TResponder& self) { self.Reply(q, MakeReply(q, {}, 0)); });
    const struct {
        const char* Given;
        const char* OnTheWire;
    } cases[] = {
        {"例子.测试", "xn--fsqu00a.xn--0zwm56d"},
        {"Bücher.example", "xn--bcher-kva.example"}, // mapped to lower case first
        {"www.lumarodns.org", "www.lumarodns.org"},   // ASCII goes as it is
        {"_dmarc.Example.org", "_dmarc.Example.org"}, // also where IDNA would refuse or fold it
    };
    for (const auto& c : cases) {
        const auto r = RunProcess({LUMARO_CLI, "query", server.Address(), "--port", std::to_string(server.Port()),
                                   "--timeout", "3000", "--name", c.Given});
        EXPECT_EQ(r.ExitCode, 0) << c.Given << r.Out << r.Err;
    }
    const auto queries = server.WaitForQueries(std::size(cases));
    ASSERT_EQ(queries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(QuestionName(queries[i]), cases[i].OnTheWire);
}

TEST(CliQueryText, ControlCharactersFromTheServerAreEscaped) {
    // A CNAME whose target label carries ESC [ 2 J (clear screen), a BEL and a backslash, and
    // a TXT string with a C1 control (U+009B, CSI) and invalid UTF-8 next to real Chinese.
    // clang-format off
    const TIdBytes answers = {
        0xC0, 0x0C, 0x00, 0x05, 0x00, 0x01, 0, 0, 0, 60, 0x00, 0x0A, // CNAME, RDLENGTH 10
        0x07, 0x1B, '[', '2', 'J', 0x07, '\\', 'x', 0xC0, 0x0E,      // "\e[2J\a\x" + pointer to "example"
        0xC0, 0x0C, 0x00, 0x10, 0x00, 0x01, 0, 0, 0, 60, 0x00, 0x0A, // TXT, RDLENGTH 10
        0x09, 0xC2, 0x9B, '"', 0xFF, 0xE4, 0xB8, 0xAD, 'o', 'k',     // U+009B, quote, 0xFF, 中
    };
    // clang-format on
    TResponder server("127.0.1.72",
                      [&](const TQuery& q, TResponder& self) { self.Reply(q, MakeReply(q, answers, 2)); });
    const auto r = RunProcess({LUMARO_CLI, "query", server.Address(), "--port", std::to_string(server.Port()),
                               "--timeout", "3000", "--name", "a.example"});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_EQ(r.Out, "flags: qr rd ra\n"
                     "a.example\t60\tIN\tCNAME\t\\027[2J\\007\\\\x.example\n"
                     "a.example\t60\tIN\tTXT\t\"\\194\\155\\\"\\255中ok\"\n");
    for (unsigned char c : r.Out)
        EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << "control byte " << int(c) << " printed raw";
}

TEST(CliQueryText, DottedTextThatIsNoAddressIsRefused) {
    for (const char* server : {"999.1.1.1", "1.2.3.256", "10.0.0.0.1", "1.2.3.4.", "0x1.0x100000000"}) {
        const auto r = RunProcess({LUMARO_CLI, "query", server, "--timeout", "50"});
        EXPECT_EQ(r.ExitCode, 2) << server << r.Out << r.Err;
        EXPECT_NE(r.Err.find(std::string("不是有效的IPv4地址: ") + server), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "") << server;
    }
}

TEST(CliQueryText, NameWithoutIdnaFormIsBadUsage) {
    // A label that is a lone combining mark, and text that is no UTF-8 at all.
    for (const char* name : {"\xCC\x81.example", "\xB1\xB1\xBE\xA9.example"}) {
        const auto r = RunProcess({LUMARO_CLI, "query", "127.0.1.73", "--name", name});
        EXPECT_EQ(r.ExitCode, 2) << r.Out << r.Err;
        EXPECT_NE(r.Err.find("--name"), std::string::npos) << r.Err;
    }
}
