// The command table: every command, its operands and options, and the texts of its usage. A new
// command is a row here and its cmd_*.cpp; the completion script and the manual page are checked
// against these rows by the CLI's tests.
#include "Cli.h"

#include "speedtest/TestSettings.h"

#include <string>

namespace cli {

namespace {

std::string Range(const TSettingRange& range) {
    return std::to_string(range.Min) + "-" + std::to_string(range.Max);
}

// What `test` and `auto` both take (SpeedTestOptions.cpp reads them).
std::vector<TOptionEntry> SpeedTestOptions(std::vector<TOptionEntry> own) {
    std::vector<TOptionEntry> options = {
        {"--servers", "FILE",
         "备选DNS列表文件, 每行 \"IPv4或IPv6地址,所在地\" (UTF-8、GBK 或带BOM的UTF-16); 默认为内置列表"},
        {"--threads", "N", "同时测速的条数 (" + Range(TTestSettings::kThreadCount) + ")"},
        {"--timeout", "MS", "一次查询的超时毫秒数 (" + Range(TTestSettings::kTimeOut) + ")"},
        {"--count", "N", "每条备选DNS的查询次数 (" + Range(TTestSettings::kTestCount) + ")"},
        {"--port", "P", "目标端口 (默认 53)"},
        {"--ca-file", "FILE", "验证加密DNS (tls://、https://) 服务器证书时, 除系统证书库外也信任此文件中的证书 (PEM)"},
    };
    options.insert(options.end(), own.begin(), own.end());
    return options;
}

const char kSpeedTestNotes[] = "未给出的参数取自窗口程序的配置文件。\n";

std::vector<TCommandEntry> MakeCommands() {
    std::vector<TCommandEntry> commands;
    commands.push_back({"list",
                        "",
                        0,
                        0,
                        false,
                        {{"--servers", "FILE", "备选DNS列表文件 (默认为内置列表)"}},
                        "每行打印一条备选DNS, 与 --servers 文件的格式相同: 地址,所在地[,连接地址][,filter]。"
                        "连接地址只属于加密DNS服务器 (tls://、https://), filter 标出按设计过滤内容的服务器。",
                        "",
                        CmdList});
    commands.push_back({"query",
                        "SERVER",
                        1,
                        1,
                        true,
                        {{"--port", "P", "目标端口 (默认 53)"},
                         {"--timeout", "MS",
                          "超时毫秒数 (" + Range(TTestSettings::kTimeOut) + ", 默认 " +
                              std::to_string(TTestSettings::kTimeOut.Default) + ")"},
                         {"--name", "HOST", "要查询的主机名; 非ASCII的名字按IDNA发送"}},
                        "像测速的一次尝试那样向 SERVER 查询一次, 打印解码后的回复。",
                        "退出码: 0 回复被接受, 1 查询失败, 2 用法错误\n",
                        CmdQuery});
    commands.push_back(
        {"test", "", 0, 0, false,
         SpeedTestOptions({
             {"--hijack", "", "测速后检查每条备选DNS是否劫持域名 (表中加一列, JSON 中加 hijack)"},
             {"--current", "", "同时测速各网络连接当前使用的DNS服务器 (标为“当前”), 并说明最快的DNS比它们快多少"},
             {"--include-filtering", "", "最快的DNS中也包括拦截部分内容的DNS服务器 (列表中标为 filter 的)"},
             {"--include-encrypted", "", "最快的DNS中也包括加密DNS (DNS over TLS/HTTPS)"},
             {"--json", "", "以一个JSON对象打印结果", 1},
             {"--csv", "", "以CSV打印结果表 (UTF-8, 带BOM)", 1},
             {"--report", "FILE.html", "另把结果图表、结果表和测速参数写成一个网页文件 (HTML, 不引用任何外部资源)"},
         }),
         "对每条备选DNS测速, 按响应时间从快到慢打印结果表, 最后是平均响应时间。", kSpeedTestNotes, CmdTest});
    commands.push_back({"connections", "", 0, 0, false, {}, "每行打印一个可写入DNS的网络连接名。", "", CmdConnections});
    commands.push_back({"dns clear", "NAME", 1, 1, false, {}, "清空连接 NAME 的DNS服务器", "", DnsClear});
    commands.push_back({"dns add",
                        "NAME ADDRESS INDEX",
                        3,
                        3,
                        false,
                        {},
                        "把 ADDRESS 写到连接 NAME 的第 INDEX 位 (1 为第一位)",
                        "",
                        DnsAdd});
    commands.push_back({"dns restore", "[NAME]", 0, 1, false, {}, "恢复第一次修改前保存的DNS设置", "", DnsRestore});
    commands.push_back({"dns backup", "", 0, 0, false, {}, "列出保存的DNS设置", "", DnsBackupList});
    commands.push_back({"dns forget",
                        "NAME|UUID",
                        1,
                        1,
                        false,
                        {},
                        "从保存的DNS设置中删去连接 NAME (或 UUID) 的记录, 不恢复",
                        "",
                        DnsForget});
    commands.push_back(
        {"write",
         "[ADDRESS...]",
         0,
         -1,
         false,
         {{"--connection", "NAME", "写入这个连接, 可给出多次", 0, true}},
         "在一个进程中按顺序把这些DNS地址写入每个 --connection 连接, 替换原有的DNS服务器; "
         "每一步在标准输出上打印一行报告, 标准输入上的一行 stop 让它在下一个连接前停下。窗口程序通过它写入。",
         "",
         CmdWrite});
    commands.push_back({"apply",
                        "ADDRESS...",
                        1,
                        -1,
                        false,
                        {{"--connection", "NAME", "只写入这个连接, 可给出多次 (默认写入每个网络连接)", 0, true}},
                        "按顺序把这些DNS地址写入每个网络连接, 或写入 --connection 给出的连接。"
                        "加密DNS写作 ADDRESS#tls://NAME 或 ADDRESS#https://NAME/PATH (只写端点时查一次它的地址); "
                        "系统用不了的加密DNS不写, 并说明原因。",
                        "",
                        CmdApply});
    commands.push_back({"auto", "", 0, 0, false,
                        SpeedTestOptions({
                            {"--hijack", "", "检查劫持; 只写入检测证实正常的DNS"},
                            {"--include-filtering", "", "也写入拦截部分内容的DNS服务器 (列表中标为 filter 的)"},
                            {"--include-encrypted", "", "也写入本机能用的加密DNS (DNS over TLS/HTTPS)"},
                            {"--json", "", "测速结果以一个JSON对象打印, 与 test --json 相同"},
                        }),
                        "一键完成: 对每条备选DNS和各网络连接当前使用的DNS测速, "
                        "把列表中本机能写入的最快的10个按从快到慢写入每个网络连接 "
                        "(默认不选用拦截部分内容的DNS服务器和加密DNS; 本机用不了的加密DNS不写, 并说明原因)。",
                        kSpeedTestNotes, CmdAuto});
    return commands;
}

} // namespace

const std::vector<TCommandEntry>& Commands() {
    static const std::vector<TCommandEntry> commands = MakeCommands();
    return commands;
}

const std::vector<TCommandGroup>& CommandGroups() {
    static const std::vector<TCommandGroup> groups = {{"dns", "以 -- 开头的连接名请写在 -- 之后"}};
    return groups;
}

} // namespace cli
