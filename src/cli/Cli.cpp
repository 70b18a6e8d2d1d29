#include "Cli.h"

#include "candidates/CandidateList.h"
#include "candidates/Hideinfo.h"
#include "wylib/Wystring.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace cli {

std::string TParsedArgs::Value(const std::string& name, const std::string& fallback) const {
    auto it = Options.find(name);
    return it == Options.end() || it->second.empty() ? fallback : it->second.back();
}

namespace {
std::string& CommandHelp() {
    static std::string text;
    return text;
}
} // namespace

void SetCommandHelp(std::string text) {
    CommandHelp() = std::move(text);
}

bool ParseArgs(const std::vector<std::string>& args, const TOptionTable& table, TParsedArgs& out, std::string& error) {
    auto contains = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    bool optionsDone = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsDone || a.size() < 2 || a[0] != '-' || a[1] != '-') {
            // A lone "-x" word is taken as a value too: connection names may start with '-'.
            out.Positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsDone = true;
            continue;
        }
        if (a == "--help" && !CommandHelp().empty()) {
            std::fputs(CommandHelp().c_str(), stdout);
            std::exit(std::fflush(stdout) == 0 ? kExitOk : kExitFailure);
        }
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        if (contains(table.WithValue, name)) {
            if (eq != std::string::npos) {
                out.Options[name].push_back(a.substr(eq + 1));
            } else if (i + 1 < args.size()) {
                out.Options[name].push_back(args[++i]);
            } else {
                error = "选项 " + name + " 需要一个值";
                return false;
            }
        } else if (contains(table.Flags, name) && eq == std::string::npos) {
            out.Options[name];
        } else {
            error = "未知选项 " + a;
            return false;
        }
    }
    return true;
}

bool IntOption(const TParsedArgs& args, const std::string& name, long long lo, long long hi, int& value,
               std::string& error) {
    if (!args.Has(name))
        return true;
    long long v = 0;
    if (!wylib::ParseInt(args.Value(name), v) || v < lo || v > hi) {
        error = name + " 的值必须在" + std::to_string(lo) + "到" + std::to_string(hi) + "之间: " + args.Value(name);
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "lumarodns-cli: %s\n", message.c_str());
    return kExitUsage;
}

bool LoadCandidatesFor(const TParsedArgs& args, std::vector<TDNSItem>& items) {
    if (!args.Has("--servers")) {
        ParseCandidates(CandidateListText(), items);
        return true;
    }
    const std::string path = args.Value("--servers");
    std::string error;
    std::vector<TSkippedLine> skipped;
    if (!LoadCandidateFile(path, items, error, &skipped)) {
        std::fprintf(stderr, "lumarodns-cli: %s\n", error.c_str());
        return false;
    }
    for (const TSkippedLine& line : skipped)
        std::fprintf(stderr, "lumarodns-cli: %s 第%d行没有有效的IPv4地址，已跳过: %s\n", path.c_str(), line.Line,
                     wylib::EscapeControl(line.Text).c_str());
    if (items.empty()) {
        std::fprintf(stderr, "lumarodns-cli: %s 中没有可用的备选DNS (每行应为 \"IPv4地址,所在地\")\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace cli
