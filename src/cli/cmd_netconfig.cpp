// The commands that read and write connections' DNS settings: connections, dns clear/add (the
// window's two system commands) and apply.
#include "Cli.h"
#include "Writer.h"

#include "candidates/Endpoint.h"
#include "netconfig/ApplyDNS.h"
#include "netconfig/ConnectionDNS.h"
#include "netconfig/ConnectionLock.h"
#include "netconfig/Connections.h"
#include "wylib/Wynet.h"
#include "wylib/Wystring.h"
#include "wylib/Wywindows.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>

namespace cli {

namespace {

// Shows a run's steps as the progress dialog does, on standard error. Unlike the dialog it also
// tells which addresses could not be written, and the servers in effect on each connection as
// soon as it is done.
class TCliApplySteps {
public:
    int FailedAdds = 0;
    int FailedChecks = 0;
    // The run stopped at a connection (its clear failed, or it got its old settings back).
    bool Halted = false;

    void Show(const TApplyStep& step) {
        switch (step.Kind) {
        case TApplyStep::TKind::Clearing:
        case TApplyStep::TKind::Adding:
            std::fprintf(stderr, "%s\n", step.Text.c_str());
            break;
        case TApplyStep::TKind::StepDone:
            if (!step.Succeeded && step.Number > 0) { // an add; a failed clear is ClearFailed
                ++FailedAdds;
                std::fprintf(stderr, "未能向[%s]中写入DNS地址[%s]。\n", step.Connection.c_str(), step.Address.c_str());
            }
            break;
        case TApplyStep::TKind::Skipped:
            std::fprintf(stderr, "%s\n", step.Text.c_str());
            break;
        case TApplyStep::TKind::Checked:
            if (!step.Succeeded)
                ++FailedChecks;
            std::fprintf(stderr, "%s\n", step.Text.c_str());
            break;
        case TApplyStep::TKind::CacheFlushed:
            if (!step.Succeeded)
                std::fprintf(stderr, "%s\n", step.Text.c_str());
            break;
        case TApplyStep::TKind::ClearFailed:
            Halted = true;
            wylib::ShowError(step.Text);
            break;
        case TApplyStep::TKind::Rescued:
            Halted = true;
            std::fprintf(stderr, "%s\n", step.Text.c_str());
            break;
        case TApplyStep::TKind::Finished:
            // Every connection skipped; or the writer ended before its end (say, the
            // authorisation was refused), and its text says why.
            if (step.Failed && FailedChecks == 0) {
                const std::string nothing = NothingWrittenText();
                const bool skipped = step.Text.size() >= nothing.size() &&
                                     step.Text.compare(step.Text.size() - nothing.size(), nothing.size(), nothing) == 0;
                std::fprintf(stderr, "%s\n", skipped ? nothing.c_str() : step.Text.c_str());
            }
            break;
        case TApplyStep::TKind::Recovered:
            std::fprintf(stderr, "%s\n", step.Text.c_str());
            break;
        case TApplyStep::TKind::Restoring:
            break;
        }
    }
};

// A typed server address of either family: a strict dotted quad (the classic reading would write
// "1.2.3" as 1.2.0.3) or RFC 4291 text, then one a DNS server can have. canonical: the text that
// goes on, the same for every way of writing one IPv6 address.
bool ReadTypedAddress(const std::string& typed, std::string& canonical, std::string& error) {
    wylib::TIpAddress address;
    if (!wylib::ReadAddress(typed, address, error))
        return false;
    canonical = wylib::FormatAddress(address);
    return CheckServerAddress(canonical, error);
}

// Every typed target, in order, as the writer takes it: an address as ReadTypedAddress reads
// one; an encrypted endpoint as "ADDRESS#ENDPOINT" or "ENDPOINT" alone (ParseWriteTarget), its
// address one a DNS server can have. Each comes out in its canonical form; false at the first
// refused.
bool ReadTypedAddresses(const std::vector<std::string>& typed, std::vector<std::string>& addresses,
                        std::string& error) {
    for (const std::string& text : typed) {
        std::string address;
        if (text.find('#') == std::string::npos && !IsEndpointText(text)) {
            if (!ReadTypedAddress(text, address, error))
                return false;
            addresses.push_back(std::move(address));
            continue;
        }
        TDNSItem item;
        if (!ParseWriteTarget(text, item, &error) ||
            (!item.ReachAddress.empty() && !CheckServerAddress(item.ReachAddress, error)))
            return false;
        addresses.push_back(WriteTarget(item));
    }
    return true;
}

// A name as `connections` prints it: as it is, unless it holds a control character (a line end
// would split it in two) or a byte that is no UTF-8; then whole in wylib::EscapeControl's form.
std::string PrintedName(const std::string& name) {
    std::string doubled;
    for (const char c : name) {
        doubled += c;
        if (c == '\\')
            doubled += c;
    }
    const std::string escaped = wylib::EscapeControl(name);
    return escaped == doubled ? name : escaped;
}

// A connection given back in the form `connections` printed it means that connection. One that
// bears the text as given wins, so a name with a backslash of its own is never taken apart.
std::string ConnectionNamed(const std::string& given) {
    const std::string plain = wylib::UnescapeControl(given);
    if (plain == given)
        return given;
    std::vector<std::string> names;
    std::string error;
    if (!ListConnectionNames(names, error) || std::find(names.begin(), names.end(), given) != names.end() ||
        std::find(names.begin(), names.end(), plain) == names.end())
        return given;
    return plain;
}

// A wait for another writer of the same connection; each of them is done in seconds.
constexpr int kWriteWaitMs = 120 * 1000;

int ChangeCommand(const std::string& connection, const std::function<bool(std::string&)>& change) {
    TConnectionLock lock;
    std::string error;
    if (lock.Acquire(TConnectionLock::TKind::Write, connection, kWriteWaitMs, error) && BeginWriting(error) &&
        change(error))
        return kExitOk;
    // Printed bare: the window shows this text to the user as the system's message.
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitFailure;
}

} // namespace

int DnsClear(const TParsedArgs& args) {
    const std::vector<std::string>& words = args.Positional;
    if (words[0].empty())
        return UsageError("连接名不能为空");
    const std::string connection = ConnectionNamed(words[0]);
    int exitCode = kExitFailure;
    if (RunElevated({"dns", "clear", "--", connection}, exitCode))
        return exitCode;
    return ChangeCommand(connection, [&](std::string& error) { return ClearConnectionDNS(connection, error); });
}

int DnsAdd(const TParsedArgs& args) {
    const std::vector<std::string>& words = args.Positional;
    if (words[0].empty())
        return UsageError("连接名不能为空");
    std::string error;
    std::string address;
    if (!ReadTypedAddress(words[1], address, error))
        return UsageError(error);
    long long index = 0;
    if (!wylib::ParseInt(words[2], index) || index < 1 || index > INT_MAX)
        return UsageError("INDEX 必须是从1开始的位置: " + words[2]);
    const std::string connection = ConnectionNamed(words[0]);
    int exitCode = kExitFailure;
    if (RunElevated({"dns", "add", "--", connection, address, words[2]}, exitCode))
        return exitCode;
    return ChangeCommand(
        connection, [&](std::string& e) { return AddConnectionDNS(connection, address, static_cast<int>(index), e); });
}

int CmdWrite(const TParsedArgs& parsed) {
    std::string error;
    std::vector<std::string> addresses;
    if (!ReadTypedAddresses(parsed.Positional, addresses, error))
        return UsageError(error);
    // Neither connections nor addresses: only an interrupted run is put right.
    if (!parsed.Has("--connection") && !addresses.empty())
        return UsageError("write 需要 --connection NAME");
    std::vector<std::string> connections;
    if (parsed.Has("--connection"))
        connections = parsed.Options.at("--connection");
    std::vector<std::string> again = {"write"};
    for (std::string& c : connections) {
        if (c.empty())
            return UsageError("连接名不能为空");
        c = ConnectionNamed(c);
        again.push_back("--connection=" + c);
    }
    again.push_back("--");
    again.insert(again.end(), addresses.begin(), addresses.end());
    int exitCode = kExitFailure;
    if (RunElevated(again, exitCode))
        return exitCode;
    CatchStopSignals();
    WatchStopLine();
    const bool notDone = ApplyDNSSettings(
        connections, addresses,
        [](const TApplyStep& step) {
            std::printf("%s\n", FormatApplyStep(step).c_str());
            std::fflush(stdout);
        },
        StopRequest());
    return notDone ? kExitFailure : kExitOk;
}

int CmdConnections(const TParsedArgs&) {
    std::vector<std::string> names;
    std::string error;
    if (!ListConnectionNames(names, error)) {
        std::fprintf(stderr, "lumarodns-cli: 无法读取网络连接: %s\n", error.c_str());
        return kExitFailure;
    }
    // One line per name whatever it holds (a Wi-Fi profile is named after the network, any
    // bytes); the commands that take a connection take this form back.
    for (const std::string& name : names)
        std::printf("%s\n", PrintedName(name).c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

int CmdApply(const TParsedArgs& parsed) {
    std::string error;
    std::vector<std::string> addresses;
    if (!ReadTypedAddresses(parsed.Positional, addresses, error))
        return UsageError(error);
    std::vector<std::string> connections;
    if (parsed.Has("--connection")) {
        connections = parsed.Options.at("--connection");
        for (const std::string& c : connections) {
            if (c.empty())
                return UsageError("连接名不能为空");
        }
        for (std::string& c : connections)
            c = ConnectionNamed(c);
    } else if (!ListConnectionNames(connections, error)) {
        std::fprintf(stderr, "lumarodns-cli: 无法读取网络连接: %s\n此次没有进行任何设置。\n", error.c_str());
        return kExitFailure;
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
    // From the first write on a Ctrl-C ends the run between two commands, where the connection
    // being written can still get its old settings back.
    CatchStopSignals();
    const bool notDone = ApplyDNSSettings(
        connections, addresses, [&steps](const TApplyStep& step) { steps.Show(step); }, StopRequest());
    if (notDone && StopWanted())
        std::fprintf(stderr, "设置已中断。\n");
    if (steps.Halted)
        return kExitFailure;
    if (steps.FailedAdds > 0)
        std::fprintf(stderr, "有%d个DNS地址未能写入。\n", steps.FailedAdds);
    if (steps.FailedChecks > 0)
        std::fprintf(stderr, "有%d个网络连接的DNS设置没有生效。\n", steps.FailedChecks);
    if (notDone || steps.FailedAdds > 0)
        return kExitFailure;
    wylib::ShowInfo(doneMessage);
    return kExitOk;
}

} // namespace cli
