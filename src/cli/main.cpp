// lumarodns-cli: the window's engine without the window, for scripts and servers, and the
// system command through which the window writes DNS settings.
#include "Cli.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TCommand {
    const char* Name;
    int (*Run)(const std::vector<std::string>&);
};

// Each command's file adds its line here.
const TCommand kCommands[] = {
    {"list", cli::CmdList}, {"query", cli::CmdQuery}, {"test", cli::CmdTest}, {"connections", cli::CmdConnections},
    {"dns", cli::CmdDns},   {"apply", cli::CmdApply}, {"auto", cli::CmdAuto},
};

const char kUsage[] = "用法:\n"
                      "  lumarodns-cli list    [--servers FILE]\n"
                      "  lumarodns-cli query   SERVER [--port P] [--timeout MS] [--name HOST]\n"
                      "  lumarodns-cli test    [--servers FILE] [--threads N] [--timeout MS] [--count N] [--port P] "
                      "[--hijack] [--json]\n"
                      "  lumarodns-cli connections\n"
                      "  lumarodns-cli dns clear NAME\n"
                      "  lumarodns-cli dns add NAME ADDRESS INDEX\n"
                      "  lumarodns-cli dns restore [NAME]\n"
                      "  lumarodns-cli dns backup\n"
                      "  lumarodns-cli apply   [--connection NAME]... ADDRESS...\n"
                      "  lumarodns-cli auto    [test options] [--hijack]\n"
                      "  lumarodns-cli --help | --version\n"
                      "\n"
                      "退出码: 0 完成, 1 任务失败, 2 用法错误\n";

} // namespace

int main(int argc, char** argv) {
    // Numbers are formatted locale-independently; keep the C locale anyway so nothing drifts.
    std::setlocale(LC_ALL, "C");
    std::vector<std::string> args = cli::StartConsole(argc, argv);
    if (args.empty())
        return cli::UsageError(std::string("缺少命令\n") + kUsage);
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, stdout);
        return cli::kExitOk;
    }
    if (args[0] == "--version") {
        std::printf("lumarodns-cli %s\n", LUMARO_VERSION);
        return cli::kExitOk;
    }
    for (const TCommand& c : kCommands) {
        if (args[0] == c.Name)
            return c.Run(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    return cli::UsageError("未知命令 " + args[0] + "\n" + kUsage);
}
