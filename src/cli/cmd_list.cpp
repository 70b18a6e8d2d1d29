#include "Cli.h"

#include <cstdio>

namespace cli {

namespace {

// A candidate as a line of the list it came from, attributes included, so what list prints can be
// read back by --servers and a person sees each mark where they would write it.
std::string ListLine(const TDNSItem& item) {
    std::string line = item.Address + "," + item.Location;
    if (!item.ReachAddress.empty())
        line += "," + item.ReachAddress;
    if (item.Filtering)
        line += ",filter";
    return line;
}

} // namespace

int CmdList(const TParsedArgs& parsed) {
    std::vector<TDNSItem> items;
    if (!LoadCandidatesFor(parsed, items))
        return kExitUsage;
    for (const TDNSItem& item : items)
        std::printf("%s\n", ListLine(item).c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

} // namespace cli
