#include "Cli.h"

#include <cstdio>

namespace cli {

int CmdList(const TParsedArgs& parsed) {
    std::vector<TDNSItem> items;
    if (!LoadCandidatesFor(parsed, items))
        return kExitUsage;
    for (const TDNSItem& item : items)
        std::printf("%s,%s\n", item.Address.c_str(), item.Location.c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

} // namespace cli
