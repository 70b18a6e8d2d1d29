// The commands that read and write connections' DNS settings: connections, dns clear/add (the
// window's two system commands) and apply.
#include "Cli.h"

#include "netconfig/ApplyDNS.h"
#include "netconfig/ConnectionDNS.h"
#include "netconfig/DnsBackup.h"
#include "netconfig/SetDNS.h"
#include "wylib/Wystring.h"
#include "wylib/Wywindows.h"

#include <climits>
#include <cstdio>

namespace cli {

namespace {

// Writes through the same commands and with the same texts as the progress dialog, the steps
// on standard error. Unlike the dialog it also tells which addresses could not be written.
class TCliApplySteps : public TDNSApplySteps {
public:
    int FailedAdds = 0;

    void ShowStep(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    bool ClearDNS(const std::string& connection) override {
        std::vector<std::string> output;
        if (RunClearCommand(connection, output))
            return true;
        wylib::ShowError(ClearErrorReport(output));
        return false;
    }
    bool AddDNS(const std::string& connection, const std::string& address, int index) override {
        if (RunAddCommand(connection, address, index))
            return true;
        ++FailedAdds;
        std::fprintf(stderr, "未能向[%s]中写入DNS地址[%s]。\n", connection.c_str(), address.c_str());
        return false;
    }
    void StepDone() override {}
};

int ClearCommand(const std::vector<std::string>& words) {
    if (words.size() != 1)
        return UsageError("用法: lumarodns-cli dns clear NAME");
    if (words[0].empty())
        return UsageError("连接名不能为空");
    std::string error;
    if (BackupBeforeChange(words[0], error) && ClearConnectionDNS(words[0], error))
        return kExitOk;
    // Printed bare: the window shows this text to the user as the system's message.
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitFailure;
}

int AddCommand(const std::vector<std::string>& words) {
    if (words.size() != 3)
        return UsageError("用法: lumarodns-cli dns add NAME ADDRESS INDEX");
    if (words[0].empty())
        return UsageError("连接名不能为空");
    if (!IsDottedIPv4(words[1]))
        return UsageError("不是有效的IPv4地址: " + words[1]);
    long long index = 0;
    if (!wylib::ParseInt(words[2], index) || index < 1 || index > INT_MAX)
        return UsageError("INDEX 必须是从1开始的位置: " + words[2]);
    std::string error;
    if (BackupBeforeChange(words[0], error) && AddConnectionDNS(words[0], words[1], static_cast<int>(index), error))
        return kExitOk;
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitFailure;
}

} // namespace

int CmdConnections(const std::vector<std::string>& args) {
    TParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {}, parsed, error))
        return UsageError(error);
    if (!parsed.Positional.empty())
        return UsageError("connections 不接受参数: " + parsed.Positional.front());
    std::vector<std::string> names;
    if (!ListConnectionNames(names, error))
        std::fprintf(stderr, "lumarodns-cli: 找不到网络连接: %s\n", error.c_str());
    for (const std::string& name : names)
        std::printf("%s\n", name.c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

int CmdDns(const std::vector<std::string>& args) {
    TParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {}, parsed, error))
        return UsageError(error + " (以 -- 开头的连接名请写在 -- 之后)");
    std::vector<std::string> words = parsed.Positional;
    const std::string sub = words.empty() ? std::string() : words.front();
    if (!words.empty())
        words.erase(words.begin());
    if (sub == "clear")
        return ClearCommand(words);
    if (sub == "add")
        return AddCommand(words);
    if (sub == "restore")
        return DnsRestore(words);
    if (sub == "backup")
        return DnsBackupList(words);
    return UsageError(
        "用法: lumarodns-cli dns clear NAME | dns add NAME ADDRESS INDEX | dns restore [NAME] | dns backup");
}

int CmdApply(const std::vector<std::string>& args) {
    TParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {{"--connection"}, {}}, parsed, error))
        return UsageError(error);
    const std::vector<std::string>& addresses = parsed.Positional;
    if (addresses.empty())
        return UsageError("用法: lumarodns-cli apply [--connection NAME]... ADDRESS...");
    for (const std::string& a : addresses) {
        if (!IsDottedIPv4(a))
            return UsageError("不是有效的IPv4地址: " + a);
    }
    std::vector<std::string> connections;
    if (parsed.Has("--connection")) {
        connections = parsed.Options.at("--connection");
        for (const std::string& c : connections) {
            if (c.empty())
                return UsageError("连接名不能为空");
        }
    } else {
        GetConnectionNames(connections);
    }
    return ApplyToConnections(connections, addresses, "设置DNS完成。");
}

int ApplyToConnections(const std::vector<std::string>& connections, const std::vector<std::string>& addresses,
                       const std::string& doneMessage) {
    if (connections.empty()) {
        wylib::ShowInfo("找不到网络连接。(网卡驱动没有正确安装？)\n此次没有进行任何设置。");
        return kExitFailure;
    }
    TCliApplySteps steps;
    if (ApplyDNSSettings(connections, addresses, steps))
        return kExitFailure;
    if (steps.FailedAdds > 0) {
        std::fprintf(stderr, "有%d个DNS地址未能写入。\n", steps.FailedAdds);
        return kExitFailure;
    }
    wylib::ShowInfo(doneMessage);
    return kExitOk;
}

} // namespace cli
