// lumarodns-cli: the window's engine without the window, for scripts and servers, and the
// system command through which the window writes DNS settings.
#include "Cli.h"
#include "Writer.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TCommand {
    const char* Name;
    int (*Run)(const std::vector<std::string>&);
    const char* Usage;     // what `lumarodns-cli NAME --help` prints
    bool TakesTestOptions; // the speed test's options follow the usage
};

const char kTestOptions[] =
    "  --servers FILE  备选DNS列表文件, 每行 \"IPv4地址,所在地\" (UTF-8 或 GBK); 默认为内置列表\n"
    "  --threads N     同时测速的条数 (1-100)\n"
    "  --timeout MS    一次查询的超时毫秒数 (50-10000)\n"
    "  --count N       每条备选DNS的查询次数 (1-20)\n"
    "  --port P        目标端口 (默认 53)\n"
    "  未给出的参数取自窗口程序的配置文件。\n";

// Each command's file adds its line here.
const TCommand kCommands[] = {
    {"list", cli::CmdList,
     "用法: lumarodns-cli list [--servers FILE]\n"
     "每行打印一条备选DNS: 地址,所在地。\n"
     "  --servers FILE  备选DNS列表文件 (默认为内置列表)\n",
     false},
    {"query", cli::CmdQuery,
     "用法: lumarodns-cli query SERVER [--port P] [--timeout MS] [--name HOST]\n"
     "像测速的一次尝试那样向 SERVER 查询一次, 打印解码后的回复。\n"
     "  --port P        目标端口 (默认 53)\n"
     "  --timeout MS    超时毫秒数 (50-10000, 默认 800)\n"
     "  --name HOST     要查询的主机名; 非ASCII的名字按IDNA发送\n"
     "退出码: 0 回复被接受, 1 查询失败, 2 用法错误\n",
     false},
    {"test", cli::CmdTest,
     "用法: lumarodns-cli test [--servers FILE] [--threads N] [--timeout MS] [--count N] [--port P] [--hijack] "
     "[--json | --csv] [--report FILE.html]\n"
     "对每条备选DNS测速, 按响应时间从快到慢打印结果表, 最后是平均响应时间。\n"
     "  --hijack        测速后检查每条备选DNS是否劫持域名 (表中加一列, JSON 中加 hijack)\n"
     "  --json          以一个JSON对象打印结果\n"
     "  --csv           以CSV打印结果表 (UTF-8, 带BOM)\n"
     "  --report FILE   另把结果图表、结果表和测速参数写成一个网页文件 (HTML, 不引用任何外部资源)\n",
     true},
    {"connections", cli::CmdConnections,
     "用法: lumarodns-cli connections\n"
     "每行打印一个可写入DNS的网络连接名。\n",
     false},
    {"dns", cli::CmdDns,
     "用法:\n"
     "  lumarodns-cli dns clear NAME                清空连接 NAME 的DNS服务器\n"
     "  lumarodns-cli dns add NAME ADDRESS INDEX    把 ADDRESS 写到连接 NAME 的第 INDEX 位 (1 为第一位)\n"
     "  lumarodns-cli dns restore [NAME]            恢复第一次修改前保存的DNS设置\n"
     "  lumarodns-cli dns backup                    列出保存的DNS设置\n"
     "以 -- 开头的连接名请写在 -- 之后。\n",
     false},
    {"apply", cli::CmdApply,
     "用法: lumarodns-cli apply [--connection NAME]... ADDRESS...\n"
     "按顺序把这些DNS地址写入每个网络连接, 或写入 --connection 给出的连接。\n",
     false},
    {"auto", cli::CmdAuto,
     "用法: lumarodns-cli auto [--servers FILE] [--threads N] [--timeout MS] [--count N] [--port P] [--hijack] "
     "[--json]\n"
     "一键完成: 对每条备选DNS测速, 把最快的10个按从快到慢写入每个网络连接。\n"
     "  --hijack        检查劫持; 劫持域名的DNS不会被写入\n"
     "  --json          测速结果以一个JSON对象打印, 与 test --json 相同\n",
     true},
};

const char kUsage[] = "用法:\n"
                      "  lumarodns-cli list    [--servers FILE]\n"
                      "  lumarodns-cli query   SERVER [--port P] [--timeout MS] [--name HOST]\n"
                      "  lumarodns-cli test    [--servers FILE] [--threads N] [--timeout MS] [--count N] [--port P] "
                      "[--hijack] [--json | --csv] [--report FILE.html]\n"
                      "  lumarodns-cli connections\n"
                      "  lumarodns-cli dns clear NAME\n"
                      "  lumarodns-cli dns add NAME ADDRESS INDEX\n"
                      "  lumarodns-cli dns restore [NAME]\n"
                      "  lumarodns-cli dns backup\n"
                      "  lumarodns-cli dns forget NAME|UUID\n"
                      "  lumarodns-cli apply   [--connection NAME]... ADDRESS...\n"
                      "  lumarodns-cli auto    [test options] [--hijack] [--json]\n"
                      "  lumarodns-cli --help | --version\n"
                      "\n"
                      "lumarodns-cli COMMAND --help 打印该命令的用法。\n"
                      "退出码: 0 完成, 1 任务失败, 2 用法错误\n";

} // namespace

int main(int argc, char** argv) {
    // Numbers are formatted locale-independently; keep the C locale anyway so nothing drifts.
    std::setlocale(LC_ALL, "C");
    cli::NoteStarter();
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
        if (args[0] != c.Name)
            continue;
        cli::SetCommandHelp(std::string(c.Usage) + (c.TakesTestOptions ? kTestOptions : ""));
        return c.Run(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    return cli::UsageError("未知命令 " + args[0] + "\n" + kUsage);
}
