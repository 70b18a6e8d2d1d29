// The bash completion offers connection names as they are: a name is data chosen by whoever named
// the network, so nothing in it runs while completing or on the completed command line, and each
// name stays one word.
#include "CompletionBed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

// Names that mean something to a shell. "gx" lies in the folder, so an unquoted g*?[x] would
// become it.
const std::vector<std::string> kNames = {
    "a1 $(touch pwned-dollar)",
    "a2 `touch pwned-backtick`",
    "a3 it's \"q\" \\ back\\slash",
    "a4 ${HOME} $HOME $((1+1))",
    "a5 !x ~y #z {a,b} ;|&<> (p)",
    "g*?[x]",
    "办公室 LAN",
    "-x y",
    "t\tab",
    "w:x=y z",
};

std::vector<std::string> Pwned(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("pwned", 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(CliCompletion, ConnectionNamesAreOfferedAsOneLiteralWordEach) {
    TCompletionBed bed(kNames);
    std::ofstream(bed.Folder() + "/gx") << "";
    std::vector<std::string> startingWithA;
    std::copy_if(kNames.begin(), kNames.end(), std::back_inserter(startingWithA),
                 [](const std::string& n) { return n[0] == 'a'; });
    const struct {
        std::vector<std::string> Words;
        std::vector<std::string> Names;
    } cases[] = {
        {{"lumarodns-cli", "dns", "clear", ""}, kNames},           {{"lumarodns-cli", "dns", "add", "--", ""}, kNames},
        {{"lumarodns-cli", "dns", "restore", "a"}, startingWithA}, {{"lumarodns-cli", "dns", "forget", ""}, kNames},
        {{"lumarodns-cli", "apply", "--connection", ""}, kNames},  {{"lumarodns-cli", "dns", "clear", "g"}, {"g*?[x]"}},
        {{"lumarodns-cli", "dns", "clear", "办"}, {"办公室 LAN"}},
    };
    for (const auto& c : cases) {
        const std::string line = c.Words[1] + " " + c.Words[2] + " '" + c.Words.back() + "'";
        std::vector<std::string> read;
        for (const TCompletionBed::TOffer& offer : bed.Complete(c.Words)) {
            ASSERT_EQ(offer.Read.size(), 1u) << line << ": " << offer.Text;
            read.push_back(offer.Read[0]);
        }
        EXPECT_EQ(Sorted(read), Sorted(c.Names)) << line;
        EXPECT_EQ(Pwned(bed.Folder()), std::vector<std::string>{}) << line;
    }
}

// The way a person uses it: TAB in an interactive bash, through readline, then Enter. The fake
// lumarodns-cli writes down the words it was started with.
TEST(CliCompletion, TabCompletesAConnectionNameThatRunsAsOneArgument) {
    TCompletionBed bed(kNames);
    std::ofstream(bed.Folder() + "/gx") << "";
    const struct {
        const char* Typed;
        std::vector<std::string> Words;
    } cases[] = {
        {"lumarodns-cli dns clear a1\t\n", {"dns", "clear", kNames[0]}},
        {"lumarodns-cli dns clear a2\t\n", {"dns", "clear", kNames[1]}},
        {"lumarodns-cli dns restore a3\t\n", {"dns", "restore", kNames[2]}},
        {"lumarodns-cli dns forget a4\t\n", {"dns", "forget", kNames[3]}},
        {"lumarodns-cli dns clear a5\t\n", {"dns", "clear", kNames[4]}},
        {"lumarodns-cli dns clear g\t\n", {"dns", "clear", kNames[5]}},
        {"lumarodns-cli dns clear 办\t\n", {"dns", "clear", kNames[6]}},
        {"lumarodns-cli dns add -- -\t 1.2.3.4 1\n", {"dns", "add", "--", kNames[7], "1.2.3.4", "1"}},
        {"lumarodns-cli apply --connection t\t 1.2.3.4\n", {"apply", "--connection", kNames[8], "1.2.3.4"}},
        // Readline takes ':' and '=' for word breaks, so the rest of the name follows them.
        {"lumarodns-cli dns clear w:\t\n", {"dns", "clear", kNames[9]}},
        {"lumarodns-cli dns clear w:x=\t\n", {"dns", "clear", kNames[9]}},
        {"lumarodns-cli apply --connection=a1\t\n", {"apply", "--connection=" + kNames[0]}},
        // A name begun in quotes is finished inside them.
        {"lumarodns-cli dns clear \"a1\t\n", {"dns", "clear", kNames[0]}},
        {"lumarodns-cli dns clear \"a5\t\n", {"dns", "clear", kNames[4]}},
        {"lumarodns-cli dns clear 'a3\t\n", {"dns", "clear", kNames[2]}},
        {"lumarodns-cli dns clear 'a2\t\n", {"dns", "clear", kNames[1]}},
    };
    std::string typed;
    std::vector<std::vector<std::string>> expected;
    for (const auto& c : cases) {
        typed += c.Typed;
        expected.push_back(c.Words);
    }
    const auto calls = bed.Type(typed);
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], expected[i]) << cases[i].Typed;
    EXPECT_EQ(Pwned(bed.Folder()), std::vector<std::string>{});
}
