// An address the list writes in another form of the classic conversion ("127.0.2.010" is
// octal 010, 127.0.2.8) names one server everywhere: the list shows it, the test queries it and
// one-click writes it as 127.0.2.8. A responder at 127.0.2.10, where a plain decimal reading
// would send the query, must get nothing.
#include "support/FakeNmcli.h"
#include "support/LoopbackBed.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using testsupport::RunProcess;

TEST(CliAddressForms, ListedQueriedAndWrittenAsTheSameAddress) {
    struct Case {
        const char* written;
        const char* canonical;
    } cases[] = {
        {"127.0.2.010", "127.0.2.8"},
        {"0x7f.0.2.8", "127.0.2.8"},
        {"127.0.520", "127.0.2.8"}, // three parts: the last fills two bytes
    };
    testbed::TLoopbackBed bed(
        {{"127.0.2.8", testbed::TBehaviour::Answer, 0}, {"127.0.2.10", testbed::TBehaviour::Answer, 0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        TTempDir dir;
        const std::string servers = dir.File("servers.txt");
        std::ofstream(servers) << c.written << ",八进制\n";

        const auto list = RunProcess({LUMARO_CLI, "list", "--servers", servers});
        EXPECT_EQ(list.ExitCode, 0) << list.Err;
        EXPECT_EQ(list.Out, std::string(c.canonical) + ",八进制\n");

        TFakeNmcli nm;
        const int before = bed.Queries(0);
        const auto run = RunProcess({LUMARO_CLI, "auto", "--servers", servers, "--port", std::to_string(bed.Port()),
                                     "--count", "1", "--timeout", "600"});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, std::string(c.canonical) + "\n");
        EXPECT_EQ(nm.Dns(), c.canonical);
        EXPECT_EQ(bed.Queries(0), before + 1);
        EXPECT_EQ(bed.Queries(1), 0);
    }
}
