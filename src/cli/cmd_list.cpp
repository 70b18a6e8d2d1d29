#include "Cli.h"

#include <cstdio>

namespace cli {

int CmdList(const std::vector<std::string>& args) {
    TParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {{"--servers"}, {}}, parsed, error))
        return UsageError(error);
    if (!parsed.Positional.empty())
        return UsageError("list 不接受参数: " + parsed.Positional.front());
    std::vector<TDNSItem> items;
    if (!LoadCandidatesFor(parsed, items))
        return kExitUsage;
    for (const TDNSItem& item : items)
        std::printf("%s,%s\n", item.Address.c_str(), item.Location.c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

} // namespace cli
