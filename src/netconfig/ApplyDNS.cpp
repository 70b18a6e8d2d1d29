#include "ApplyDNS.h"

#include "ApplyDNSPlatform.h"
#include "ConnectionLock.h"
#include "candidates/Endpoint.h"
#include "command_texts.h"
#include "dns/UdpSocket.h"
#include "wylib/Wynet.h"
#include "wylib/Wystring.h"
#include "wylib/Wywindows.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

// Platform parts (ApplyDNS_linux.cpp, ApplyDNS_win.cpp): the program word resolved beside the
// running program; and what must happen before a command changes a connection, false with the
// reason in output when the change must not be made.
std::string ResolveCommandProgram(const std::string& word);
bool BeforeConnectionChange(const std::string& connection, std::vector<std::string>* output);
namespace {

std::mutex& RunnerMutex() {
    static std::mutex m;
    return m;
}

TCommandRunner& Runner() {
    static TCommandRunner r = wylib::RunCommand;
    return r;
}

bool& RunnerReplaced() {
    static bool replaced = false;
    return replaced;
}

bool RunInCommandFolder(const std::vector<std::string>& argv, std::vector<std::string>* output) {
    TCommandRunner runner;
    {
        std::lock_guard lock(RunnerMutex());
        runner = Runner();
    }
    std::uint32_t exitCode = 0xFFFFFFFFu;
    runner(CommandFolder(), argv, output, exitCode);
    return exitCode == 0;
}

TApplySystem& System() {
    static TApplySystem s;
    return s;
}

TApplySystem CurrentSystem() {
    TApplySystem s;
    {
        std::lock_guard lock(RunnerMutex());
        s = System();
    }
    if (!s.ReadFamilies)
        s.ReadFamilies = ReadConnectionFamilies;
    if (!s.ReadInEffect)
        s.ReadInEffect = ReadDnsInEffect;
    if (!s.FlushCache)
        s.FlushCache = FlushSystemDnsCache;
    if (!s.LookUp)
        s.LookUp = [](const std::string& host, std::string& address, std::string& error) {
            try {
                address = wylib::FormatAddress(udp::ResolveHost(host));
                return true;
            } catch (const std::exception& e) {
                error = e.what();
                return false;
            }
        };
    if (!s.ReadEncrypted)
        s.ReadEncrypted = ReadEncryptedSupport;
    return s;
}

std::string ArgText(const TCommandArg& arg) {
    if (const auto* s = std::get_if<std::string>(&arg))
        return *s;
    return std::to_string(std::get<long long>(arg));
}

} // namespace

TCommandRunner SetCommandRunner(TCommandRunner runner) {
    std::lock_guard lock(RunnerMutex());
    TCommandRunner previous = std::move(Runner());
    RunnerReplaced() = static_cast<bool>(runner);
    Runner() = runner ? std::move(runner) : TCommandRunner(wylib::RunCommand);
    return previous;
}

TApplySystem SetApplySystem(TApplySystem system) {
    std::lock_guard lock(RunnerMutex());
    TApplySystem previous = std::move(System());
    System() = std::move(system);
    return previous;
}

std::vector<std::string> FormatCommand(const std::string& templ, const std::vector<TCommandArg>& args) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    size_t next = 0;
    for (size_t i = 0; i <= templ.size(); ++i) {
        const char c = i < templ.size() ? templ[i] : ' ';
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '%' && i + 1 < templ.size() && (templ[i + 1] == 's' || templ[i + 1] == 'd')) {
            if (next < args.size())
                word += ArgText(args[next]);
            ++next;
            ++i;
        } else if (c == '%' && i + 1 < templ.size() && templ[i + 1] == '%') {
            word += '%';
            ++i;
        } else {
            word += c;
        }
    }
    if (!words.empty())
        words[0] = ResolveCommandProgram(words[0]);
    return words;
}

std::vector<std::string> ClearCommandLine(const std::string& connection) {
    return FormatCommand(UnhideText(hidden::ClearDNSCommand), {connection});
}

std::vector<std::string> Clear6CommandLine(const std::string& connection) {
    return FormatCommand(UnhideText(hidden::ClearDNS6Command), {connection});
}

std::vector<std::string> AddCommandLine(const std::string& connection, const std::string& address, int index) {
    const bool ipv6 = wylib::FamilyOfText(address) == wylib::TAddressFamily::IPv6;
    return FormatCommand(UnhideText(ipv6 ? hidden::AddDNS6Command : hidden::AddDNSCommand),
                         {connection, address, static_cast<long long>(index)});
}

std::vector<std::string> AddEncryptionCommandLine(const std::string& server, const std::string& templ) {
    return FormatCommand(UnhideText(hidden::AddEncryptionCommand), {server, templ});
}

std::vector<std::string> SetEncryptionCommandLine(const std::string& server, const std::string& templ) {
    return FormatCommand(UnhideText(hidden::SetEncryptionCommand), {server, templ});
}

std::vector<std::string> DeleteEncryptionCommandLine(const std::string& server) {
    return FormatCommand(UnhideText(hidden::DeleteEncryptionCommand), {server});
}

std::string EncryptedRefusedText(const std::string& endpoint, const std::string& why) {
    return "无法写入加密DNS[" + endpoint + "]: " + why + "。此次没有进行任何设置。";
}

std::string OverTlsText(const std::string& connection) {
    return "[" + connection + "]的DNS服务器只通过DNS over TLS使用(systemd-resolved)。";
}

namespace {

const char kWholeConnectionReason[] = "systemd-resolved对一个网络连接的DNS服务器一律加密或一律不加密";

// Why this system cannot write endpoint so that it is used encrypted; "" when it can.
std::string WhyNotWritable(const TDNSItem& endpoint, const TEncryptedSupport& support) {
    const bool tls = endpoint.Protocol == TDnsProtocol::Tls;
    const std::string& why = tls ? support.WhyNotTls : support.WhyNotHttps;
    if (!why.empty())
        return why;
    if (support.WholeConnection && tls && endpoint.EndpointPort != 853)
        return "systemd-resolved只在853端口使用DNS over TLS";
    return "";
}

} // namespace

bool ReadRunTargets(const std::vector<std::string>& targets, TRunTargets& read, std::string& error) {
    read = {};
    const TApplySystem system = CurrentSystem();
    for (const std::string& text : targets) {
        if (text.find('#') == std::string::npos && !IsEndpointText(text)) {
            read.Addresses.push_back(text);
            read.Texts.push_back(text);
            continue;
        }
        TDNSItem item;
        std::string reason;
        if (!ParseWriteTarget(text, item, &reason)) {
            error = reason + "。此次没有进行任何设置。";
            return false;
        }
        if (item.Protocol == TDnsProtocol::Udp) {
            read.Addresses.push_back(item.Address);
            read.Texts.push_back(item.Address);
            continue;
        }
        if (item.ReachAddress.empty() && !system.LookUp(item.Host, item.ReachAddress, reason)) {
            error = "查不到[" + item.Host + "]的地址, 无法写入加密DNS[" + item.Address + "]: " + reason +
                    "。此次没有进行任何设置。";
            return false;
        }
        read.Addresses.push_back(item.ReachAddress);
        read.Texts.push_back(WriteTarget(item));
        read.Endpoints.push_back(std::move(item));
    }
    if (read.Endpoints.empty())
        return true;
    TEncryptedSupport support;
    std::string reason;
    if (!system.ReadEncrypted(support, reason)) {
        error = EncryptedRefusedText(read.Endpoints.front().Address, reason);
        return false;
    }
    for (const TDNSItem& e : read.Endpoints) {
        const std::string why = WhyNotWritable(e, support);
        if (!why.empty()) {
            error = EncryptedRefusedText(e.Address, why);
            return false;
        }
    }
    if (support.WholeConnection && read.Endpoints.size() != read.Addresses.size()) {
        const auto plain = std::find_if(targets.begin(), targets.end(), [](const std::string& t) {
            return t.find('#') == std::string::npos && !IsEndpointText(t);
        });
        error = EncryptedRefusedText(read.Endpoints.front().Address,
                                     std::string(kWholeConnectionReason) + ", 它不能与不加密的DNS地址[" +
                                         (plain == targets.end() ? std::string() : *plain) + "]一起写入");
        return false;
    }
    // The command road writes encryption with commands of its own; a platform without them
    // takes it with the list (the machine's writer), never one address at a time.
    bool replaced = false;
    {
        std::lock_guard lock(RunnerMutex());
        replaced = RunnerReplaced();
    }
    if (RunWay(replaced) == TRunWay::Commands && AddEncryptionCommandLine("0.0.0.0", "x").empty()) {
        error = EncryptedRefusedText(read.Endpoints.front().Address, "这里只能随整个DNS列表一起写入加密设置");
        return false;
    }
    return true;
}

std::vector<std::string> KeepWritableTargets(const std::vector<std::string>& ranked, size_t count, std::string& note) {
    note.clear();
    const TApplySystem system = CurrentSystem();
    bool asked = false;
    bool readable = false;
    TEncryptedSupport support;
    std::string unreadable;
    // Set by the first target kept: whether it is a plain server, and what the user knows it by.
    std::optional<bool> firstPlain;
    std::string firstName;
    struct TLeftOut {
        bool Plain;
        std::string Why;
        std::vector<std::string> Names;
    };
    std::vector<TLeftOut> leftOut;
    const auto leave = [&](size_t rank, bool plain, const std::string& why, const std::string& name) {
        // Only those one-click would have written are worth naming; the slower ones never were.
        if (rank >= count)
            return;
        const auto same = std::find_if(leftOut.begin(), leftOut.end(),
                                       [&](const TLeftOut& l) { return l.Plain == plain && l.Why == why; });
        if (same == leftOut.end())
            leftOut.push_back({plain, why, {name}});
        else
            same->Names.push_back(name);
    };

    std::vector<std::string> kept;
    for (size_t i = 0; i < ranked.size() && kept.size() < count; ++i) {
        const std::string& text = ranked[i];
        TDNSItem item;
        // A text that is no endpoint goes on as it is: the writer says what is wrong with it.
        const bool encrypted = (text.find('#') != std::string::npos || IsEndpointText(text)) &&
                               ParseWriteTarget(text, item) && item.Protocol != TDnsProtocol::Udp;
        if (!encrypted) {
            if (firstPlain == false && support.WholeConnection) {
                leave(i, true, std::string(kWholeConnectionReason) + ", 最快的[" + firstName + "]是加密DNS", text);
                continue;
            }
            kept.push_back(text);
            if (!firstPlain) {
                firstPlain = true;
                firstName = text;
            }
            continue;
        }
        if (!asked) {
            asked = true;
            readable = system.ReadEncrypted(support, unreadable);
            if (!readable)
                support = {};
        }
        const std::string why = readable ? WhyNotWritable(item, support) : "无法确定本机能否使用加密DNS: " + unreadable;
        if (!why.empty()) {
            leave(i, false, why, item.Address);
            continue;
        }
        if (firstPlain == true && support.WholeConnection) {
            leave(i, false, std::string(kWholeConnectionReason) + ", 最快的DNS地址[" + firstName + "]不加密",
                  item.Address);
            continue;
        }
        kept.push_back(text);
        if (!firstPlain) {
            firstPlain = false;
            firstName = item.Address;
        }
    }
    for (const TLeftOut& l : leftOut) {
        std::string names;
        for (const std::string& name : l.Names)
            names += (names.empty() ? "" : ", ") + name;
        note += (note.empty() ? "" : "\n") + std::string("一键完成没有写入") +
                (l.Plain ? "不加密的DNS地址[" : "加密DNS[") + names + "]: " + l.Why + "。";
    }
    return kept;
}

bool RunClearCommand(const std::string& connection, std::vector<std::string>& output, bool withIPv6) {
    output.clear();
    if (!BeforeConnectionChange(connection, &output) || !RunInCommandFolder(ClearCommandLine(connection), &output))
        return false;
    const std::vector<std::string> clear6 = withIPv6 ? Clear6CommandLine(connection) : std::vector<std::string>();
    if (clear6.empty())
        return true;
    std::vector<std::string> more;
    const bool cleared = RunInCommandFolder(clear6, &more);
    output.insert(output.end(), more.begin(), more.end());
    return cleared;
}

bool RunAddCommand(const std::string& connection, const std::string& address, int index) {
    return BeforeConnectionChange(connection, nullptr) &&
           RunInCommandFolder(AddCommandLine(connection, address, index), nullptr);
}

bool RunCommandLine(const std::vector<std::string>& argv, std::vector<std::string>* output) {
    return RunInCommandFolder(argv, output);
}

bool RunRestoreCommand(const std::string& connection, std::vector<std::string>& output) {
    return RunInCommandFolder(FormatCommand("lumarodns-cli dns restore -- %s", {connection}), &output);
}

std::string ClearingText(const std::string& connection) {
    return "正在清除[" + connection + "]中原有的DNS设置。";
}

std::string AddingText(const std::string& connection, const std::string& address) {
    return "正在向[" + connection + "]中写入DNS地址[" + address + "]。";
}

std::string ClearErrorReport(const std::vector<std::string>& output) {
    std::string captured;
    for (const std::string& line : output)
        captured += line + "\r\n";
    return "设置中遇到问题。设置停止。\n若不能解决问题，测试结果仍然有效，可据此在网络属性中手工设置DNS。\n系统错误提示"
           "为:\n" +
           captured;
}

std::string RescueReport(const std::string& connection, bool interrupted, bool restored,
                         const std::vector<std::string>& output) {
    std::string text = interrupted ? "设置被中断。" : "没能向[" + connection + "]中写入任何DNS地址。";
    if (restored)
        return text + "为免[" + connection + "]没有DNS可用, 已恢复它原有的DNS设置。";
    text += "未能恢复[" + connection + "]原有的DNS设置, 它现在可能没有DNS可用:\n";
    for (const std::string& line : output)
        text += line + "\n";
    return text + "请运行 lumarodns-cli dns restore, 或在网络设置中手工设置DNS。";
}

namespace {

std::string Listed(const std::vector<std::string>& servers) {
    std::string text;
    for (const std::string& s : servers)
        text += (text.empty() ? "" : ", ") + s;
    return text;
}

} // namespace

std::string SkippedConnectionText(const std::string& connection, bool lacking4, bool lacking6) {
    const std::string off = lacking4 && lacking6 ? "IPv4和IPv6" : lacking4 ? "IPv4" : "IPv6";
    return "[" + connection + "]没有启用" + off + ", 用不了这次的DNS地址, 没有修改它。";
}

std::string SkippedAddressText(const std::string& connection, const std::string& address) {
    const bool ipv6 = wylib::FamilyOfText(address) == wylib::TAddressFamily::IPv6;
    return "[" + connection + "]没有启用" + (ipv6 ? "IPv6" : "IPv4") + ", 没有写入DNS地址[" + address + "]。";
}

std::string InEffectText(const std::string& connection, const std::vector<std::string>& servers) {
    if (servers.empty())
        return "[" + connection + "]现在没有使用任何DNS服务器。";
    return "[" + connection + "]现在使用的DNS服务器: " + Listed(servers);
}

std::string NotInEffectText(const std::string& connection, const std::vector<std::string>& written,
                            const std::vector<std::string>& inEffect) {
    return "[" + connection + "]的DNS设置没有生效: 写入的是[" + Listed(written) + "], 系统现在使用的是[" +
           Listed(inEffect) + "]。";
}

std::string UnreadableText(const std::string& connection, const std::string& error) {
    return "无法读出[" + connection + "]现在使用的DNS服务器, 不知道设置是否生效: " + error;
}

std::string FlushFailedText(const std::string& error) {
    return "未能清空系统的DNS缓存, 缓存中的旧结果过期后新的DNS设置才完全生效: " + error;
}

std::string NotInEffectHead() {
    return "有的网络连接的DNS设置没有生效:";
}

std::string NothingWrittenText() {
    return "没有一个网络连接能用这次的DNS地址, 此次没有进行任何设置。";
}

int ApplyStepCount(size_t connections, size_t addresses) {
    return static_cast<int>(connections * (addresses + 1));
}

namespace {

// Reports and runs the steps of one run.
bool SameAddress(const std::string& a, const std::string& b) {
    wylib::TIpAddress x;
    wylib::TIpAddress y;
    return a == b || (wylib::ParseAddress(a, x) && wylib::ParseAddress(b, y) && x == y);
}

// The families of a run's addresses.
TConnectionFamilies FamiliesOf(const std::vector<std::string>& addresses) {
    TConnectionFamilies given;
    for (const std::string& address : addresses)
        (wylib::FamilyOfText(address) == wylib::TAddressFamily::IPv6 ? given.IPv6 : given.IPv4) = true;
    return given;
}

class TApplyRunner {
public:
    TApplyRunner(const TApplyObserver& observer, const std::atomic<bool>& stop) : FObserver(observer), FStop(stop) {}

    bool StopRequested() const { return FStop.load(); }

    bool Clear(const std::string& connection, bool withIPv6) {
        TApplyStep step = Step(TApplyStep::TKind::Clearing, connection);
        step.Text = ClearingText(connection);
        Report(step);
        std::vector<std::string> output;
        if (!RunClearCommand(connection, output, withIPv6)) {
            step.Kind = TApplyStep::TKind::ClearFailed;
            step.Text = ClearErrorReport(output);
            step.Output = std::move(output);
            Report(step);
            return false;
        }
        step.Kind = TApplyStep::TKind::StepDone;
        step.Succeeded = true;
        step.Text.clear();
        step.Output = std::move(output);
        Report(step);
        return true;
    }

    bool Add(const std::string& connection, const std::string& address, int index, int number, int count) {
        TApplyStep step = Step(TApplyStep::TKind::Adding, connection);
        step.Address = address;
        step.Index = index;
        step.Number = number;
        step.Count = count;
        step.Text = AddingText(connection, address);
        Report(step);
        step.Kind = TApplyStep::TKind::StepDone;
        step.Succeeded = RunAddCommand(connection, address, index);
        step.Text.clear();
        Report(step);
        return step.Succeeded;
    }

    // The connection's whole list in one step; the clear and the adds it stands for reported as
    // they would be done one by one, after it.
    bool WriteWhole(const std::string& connection, const std::vector<std::string>& addresses,
                    const TConnectionFamilies& takes, bool overTls, std::vector<std::string>& written) {
        TApplyStep step = Step(TApplyStep::TKind::Clearing, connection);
        step.Text = ClearingText(connection);
        Report(step);
        // An address given twice is refused the second time, as a list holds a server once.
        written.clear();
        std::vector<bool> refused(addresses.size(), false);
        for (size_t i = 0; i < addresses.size(); ++i) {
            const std::string& address = addresses[i];
            if (!(wylib::FamilyOfText(address) == wylib::TAddressFamily::IPv6 ? takes.IPv6 : takes.IPv4))
                continue;
            refused[i] = std::any_of(written.begin(), written.end(),
                                     [&](const std::string& w) { return SameAddress(w, address); });
            if (!refused[i])
                written.push_back(address);
        }
        std::string error;
        if (!WriteWholeList(connection, written, overTls, error)) {
            step.Kind = TApplyStep::TKind::ClearFailed;
            wylib::SplitOutputLines(error, step.Output);
            step.Text = ClearErrorReport(step.Output);
            Report(step);
            return false;
        }
        step.Kind = TApplyStep::TKind::StepDone;
        step.Succeeded = true;
        step.Text.clear();
        Report(step);
        const int count = static_cast<int>(addresses.size());
        int index[2] = {1, 1};
        for (int number = 1; number <= count; ++number) {
            const std::string& address = addresses[static_cast<size_t>(number - 1)];
            const bool ipv6 = wylib::FamilyOfText(address) == wylib::TAddressFamily::IPv6;
            if (!(ipv6 ? takes.IPv6 : takes.IPv4)) {
                Skip(connection, address, number, count, 1, SkippedAddressText(connection, address));
                continue;
            }
            TApplyStep add = Step(TApplyStep::TKind::Adding, connection);
            add.Address = address;
            add.Index = index[ipv6 ? 1 : 0];
            if (!refused[static_cast<size_t>(number - 1)])
                ++index[ipv6 ? 1 : 0];
            add.Number = number;
            add.Count = count;
            add.Text = AddingText(connection, address);
            Report(add);
            add.Kind = TApplyStep::TKind::StepDone;
            add.Succeeded = !refused[static_cast<size_t>(number - 1)];
            add.Text.clear();
            Report(add);
        }
        return true;
    }

    void Recovered(const std::string& text) {
        TApplyStep step = Step(TApplyStep::TKind::Recovered, {});
        step.Text = text;
        Report(step);
    }

    // The run's journal taken through begin: what an interrupted run left and what was done
    // about it reported; false, the run stopped before any change, when it cannot be kept.
    bool Begin(const std::function<bool(std::vector<std::string>&, std::string&)>& begin) {
        std::vector<std::string> told;
        std::string error;
        const bool begun = begin(told, error);
        for (const std::string& line : told)
            Recovered(line);
        if (!begun)
            Refused(error);
        return begun;
    }

    // Nothing of connection changed, and the run stops: error says why.
    void Refused(const std::string& error, const std::string& connection = {}) {
        TApplyStep step = Step(TApplyStep::TKind::ClearFailed, connection);
        wylib::SplitOutputLines(error, step.Output);
        step.Text = ClearErrorReport(step.Output);
        Report(step);
    }

    void Skip(const std::string& connection, const std::string& address, int number, int count, int steps,
              std::string text) {
        TApplyStep step = Step(TApplyStep::TKind::Skipped, connection);
        step.Address = address;
        step.Number = number;
        step.Count = count;
        step.Steps = steps;
        step.Text = std::move(text);
        if (address.empty()) {
            FSkipped = true;
            Note(step.Text);
        }
        Report(step);
    }

    // The servers in effect against what was written, each family in its order.
    // notes: what else is in effect now (the encryption), told after the servers.
    bool Check(const std::string& connection, const std::vector<std::string>& written,
               const std::vector<std::string>& notes = {}) {
        TApplyStep step = Step(TApplyStep::TKind::Checked, connection);
        std::string error;
        if (!FSystem.ReadInEffect(connection, step.Servers, error)) {
            step.Text = UnreadableText(connection, error);
        } else {
            step.Succeeded = Canonical(step.Servers) == Canonical(InEffectOrder(written));
            step.Text = step.Succeeded ? InEffectText(connection, step.Servers)
                                       : NotInEffectText(connection, InEffectOrder(written), step.Servers);
        }
        for (const std::string& note : notes)
            step.Text += "\n" + note;
        FFailed = FFailed || !step.Succeeded;
        Note(step.Text);
        Report(step);
        return step.Succeeded;
    }

    // why: the reason when it is not that no address could be written or the stop request.
    void Rescue(const std::string& connection, bool interrupted, const std::string& why = {}) {
        TApplyStep step = Step(TApplyStep::TKind::Restoring, connection);
        step.Interrupted = interrupted;
        Report(step);
        step.Kind = TApplyStep::TKind::Rescued;
        step.Succeeded = RescueConnection(connection, step.Output);
        step.Text = RescueReport(connection, interrupted, step.Succeeded, step.Output);
        if (!why.empty())
            step.Text = why + "\n" + step.Text.substr(step.Text.find("。") + std::string("。").size());
        Report(step);
    }

    // Anything cleared: the system's cache goes, so that the next lookup asks the new servers.
    bool Finish(bool stopped) {
        if (FChanged) {
            TApplyStep step = Step(TApplyStep::TKind::CacheFlushed, {});
            std::string error;
            step.Succeeded = FSystem.FlushCache(error);
            if (!step.Succeeded) {
                step.Text = FlushFailedText(error);
                Note(step.Text);
            }
            Report(step);
        }
        TApplyStep step = Step(TApplyStep::TKind::Finished, {});
        // Every connection left alone is no success either.
        const bool nothing = !stopped && !FChanged && FSkipped;
        step.Failed = FFailed || nothing;
        step.Stopped = stopped || step.Failed;
        step.Text = FFailed   ? NotInEffectHead() + "\n" + FReport
                    : nothing ? FReport + "\n" + NothingWrittenText()
                              : FReport;
        Report(step);
        return step.Stopped;
    }

    void Changed() { FChanged = true; }
    const TApplySystem& System() const { return FSystem; }

    // The families connection takes (both when they cannot be read: the commands then say what
    // they refuse). False, the connection reported skipped, when it takes none of those given.
    bool TakesAny(const std::string& connection, const TConnectionFamilies& given, int count,
                  TConnectionFamilies& takes) {
        std::string error;
        if (!FSystem.ReadFamilies(connection, takes, error))
            takes = {true, true};
        if ((given.IPv4 || given.IPv6) && !(given.IPv4 && takes.IPv4) && !(given.IPv6 && takes.IPv6)) {
            Skip(connection, {}, 0, count, count + 1,
                 SkippedConnectionText(connection, given.IPv4 && !takes.IPv4, given.IPv6 && !takes.IPv6));
            return false;
        }
        return true;
    }

private:
    static TApplyStep Step(TApplyStep::TKind kind, const std::string& connection) {
        TApplyStep step;
        step.Kind = kind;
        step.Connection = connection;
        return step;
    }
    void Report(const TApplyStep& step) const {
        if (FObserver)
            FObserver(step);
    }
    void Note(const std::string& line) { FReport += (FReport.empty() ? "" : "\n") + line; }

    // IPv4 first, as the system lists them.
    static std::vector<std::string> InEffectOrder(const std::vector<std::string>& servers) {
        std::vector<std::string> ordered;
        for (const wylib::TAddressFamily family : {wylib::TAddressFamily::IPv4, wylib::TAddressFamily::IPv6}) {
            for (const std::string& s : servers)
                if (wylib::FamilyOfText(s) == family)
                    ordered.push_back(s);
        }
        return ordered;
    }
    static std::vector<std::string> Canonical(const std::vector<std::string>& servers) {
        std::vector<std::string> texts;
        for (const std::string& s : servers) {
            wylib::TIpAddress a;
            texts.push_back(wylib::ParseAddress(s, a) ? wylib::FormatAddress(a) : s);
        }
        return texts;
    }

    const TApplyObserver& FObserver;
    const std::atomic<bool>& FStop;
    const TApplySystem FSystem = CurrentSystem();
    bool FChanged = false;
    bool FFailed = false;
    bool FSkipped = false;
    std::string FReport;
};

bool Takes(const TConnectionFamilies& families, const std::string& address) {
    return wylib::FamilyOfText(address) == wylib::TAddressFamily::IPv6 ? families.IPv6 : families.IPv4;
}

// What a run means to leave in a connection that takes families: the addresses of those, each
// once, in order.
std::vector<std::string> TakenAddresses(const std::vector<std::string>& addresses, const TConnectionFamilies& takes) {
    std::vector<std::string> taken;
    for (const std::string& address : addresses) {
        if (Takes(takes, address) &&
            std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return SameAddress(t, address); }))
            taken.push_back(address);
    }
    return taken;
}

} // namespace

namespace {

// The machine's writer on NetworkManager: each connection takes its whole list in one step, so
// nothing is ever half-written and there is nothing to rescue; the journal covers a run cut off.
bool ApplyWholeLists(const std::vector<std::string>& connections, const std::vector<std::string>& addresses,
                     bool overTls, const TApplyObserver& observer, const std::atomic<bool>& stop) {
    constexpr int kRunWaitMs = 5 * 60 * 1000;
    TApplyRunner run(observer, stop);
    if (!run.Begin(BeginWholeLists))
        return run.Finish(true);
    struct TEnd {
        ~TEnd() { EndWholeLists(); }
    } end;
    const int count = static_cast<int>(addresses.size());
    const TConnectionFamilies given = FamiliesOf(addresses);
    for (const std::string& connection : connections) {
        if (run.StopRequested())
            return run.Finish(true);
        // The writer is root, whose lock of a run would sit in the user's folder: the journal's
        // lock already keeps runs apart, and the connection's own keeps out a command by hand.
        TConnectionLock turn;
        std::string lockError;
        turn.Acquire(TConnectionLock::TKind::Write, connection, kRunWaitMs, lockError);
        TConnectionFamilies takes;
        if (!run.TakesAny(connection, given, count, takes))
            continue;
        std::vector<std::string> written;
        if (!run.WriteWhole(connection, addresses, takes, overTls, written))
            return run.Finish(true);
        run.Changed();
        run.Check(connection, written,
                  overTls ? std::vector<std::string>{OverTlsText(connection)} : std::vector<std::string>());
    }
    return run.Finish(false);
}

} // namespace

bool ApplyDNSSettings(const std::vector<std::string>& connections, const std::vector<std::string>& targets,
                      const TApplyObserver& observer, const std::atomic<bool>& stop) {
    TRunTargets read;
    std::string refused;
    if (!ReadRunTargets(targets, read, refused)) {
        TApplyStep step;
        step.Kind = TApplyStep::TKind::Finished;
        step.Stopped = true;
        step.Failed = true;
        step.Text = refused;
        if (observer)
            observer(step);
        return true;
    }
    const std::vector<std::string>& addresses = read.Addresses;
    bool replaced = false;
    {
        std::lock_guard lock(RunnerMutex());
        replaced = RunnerReplaced();
    }
    switch (RunWay(replaced)) {
    case TRunWay::WholeLists:
        return ApplyWholeLists(connections, addresses, !read.Endpoints.empty(), observer, stop);
    case TRunWay::Writer:
        return RunInWriter(connections, read.Texts, observer, stop);
    case TRunWay::Commands:
        break;
    }
    // Another run over the same connection (a second window, an `auto` in a terminal) would
    // interleave its clear and adds with ours; without the lock file the run still goes on.
    constexpr int kRunWaitMs = 5 * 60 * 1000;
    TApplyRunner run(observer, stop);
    // A connection takes several commands: where the platform keeps a journal of them, a run cut
    // off between two is put right at the next start.
    if (!run.Begin(BeginCommandRun))
        return run.Finish(true);
    struct TEnd {
        ~TEnd() { EndCommandRun(); }
    } end;
    const int count = static_cast<int>(addresses.size());
    const TConnectionFamilies given = FamiliesOf(addresses);
    for (const std::string& connection : connections) {
        if (run.StopRequested())
            return run.Finish(true);
        TConnectionLock turn;
        std::string lockError;
        turn.Acquire(TConnectionLock::TKind::Run, connection, kRunWaitMs, lockError);
        TConnectionFamilies takes;
        if (!run.TakesAny(connection, given, count, takes))
            continue;
        std::string recordError;
        if (!OpenCommandRecord(connection, TakenAddresses(addresses, takes), takes.IPv6, recordError)) {
            run.Refused(recordError, connection);
            return run.Finish(true);
        }
        if (!run.Clear(connection, takes.IPv6)) {
            CloseCommandRecord(connection, true);
            return run.Finish(true);
        }
        run.Changed();
        int index[2] = {1, 1}; // the next position in the IPv4 and the IPv6 list
        int number = 0;
        bool interrupted = false;
        std::vector<std::string> written;
        for (const std::string& address : addresses) {
            if ((interrupted = run.StopRequested()))
                break;
            ++number;
            if (!Takes(takes, address)) {
                run.Skip(connection, address, number, count, 1, SkippedAddressText(connection, address));
                continue;
            }
            int& at = index[wylib::FamilyOfText(address) == wylib::TAddressFamily::IPv6 ? 1 : 0];
            if (run.Add(connection, address, at, number, count)) {
                ++at;
                written.push_back(address);
            }
        }
        if (interrupted || (!addresses.empty() && written.empty())) {
            run.Rescue(connection, interrupted);
            return run.Finish(true);
        }
        // After the adds, so that the system never upgrades an address the connection does not
        // use yet; a registration that fails leaves the connection as it was.
        std::vector<TDNSItem> encrypted;
        for (const TDNSItem& e : read.Endpoints) {
            if (std::any_of(written.begin(), written.end(),
                            [&](const std::string& w) { return SameAddress(w, e.ReachAddress); }))
                encrypted.push_back(e);
        }
        std::vector<std::string> notes;
        std::string error;
        if (!encrypted.empty() && !RegisterEncryptedServers(connection, encrypted, notes, error)) {
            run.Rescue(connection, false, error);
            return run.Finish(true);
        }
        run.Check(connection, written, notes);
        // Written and checked: a check that failed is reported, not undone (see above).
        CloseCommandRecord(connection, false);
    }
    return run.Finish(false);
}

bool PutRightInterruptedRun(std::string& told) {
    told.clear();
    if (!RunRecordPresent())
        return false;
    const std::atomic<bool> never{false};
    ApplyDNSSettings(
        {}, {},
        [&told](const TApplyStep& step) {
            if (step.Kind == TApplyStep::TKind::Recovered ||
                (step.Kind == TApplyStep::TKind::Finished && step.Failed && !step.Text.empty()) ||
                step.Kind == TApplyStep::TKind::ClearFailed)
                told += (told.empty() ? "" : "\n") + step.Text;
        },
        never);
    return !told.empty();
}

void TApplyProgress::KeepTargets(const std::vector<std::string>& connections,
                                 const std::vector<std::string>& addresses) {
    FConnections = &connections;
    FAddresses = &addresses;
}

const std::vector<std::string>& TApplyProgress::Connections() const {
    static const std::vector<std::string> none;
    return FConnections ? *FConnections : none;
}

const std::vector<std::string>& TApplyProgress::Addresses() const {
    static const std::vector<std::string> none;
    return FAddresses ? *FAddresses : none;
}

int TApplyProgress::RunStepCount() const {
    return ApplyStepCount(Connections().size(), Addresses().size());
}

void TApplyProgress::StartRun() {
    LatestReport().clear();
    FRun.Start(Connections(), Addresses(), [this](const TApplyStep& step) { ShowApplyStep(step); });
}

void TApplyProgress::ShowApplyStep(const TApplyStep& step) {
    switch (step.Kind) {
    case TApplyStep::TKind::Clearing:
    case TApplyStep::TKind::Adding:
        ShowStepText(step.Text);
        break;
    case TApplyStep::TKind::StepDone:
        if (step.Number == 0)
            ClearOutput(step.Output);
        StepIt();
        break;
    case TApplyStep::TKind::Skipped:
        ShowStepText(step.Text);
        for (int i = 0; i < step.Steps; ++i)
            StepIt();
        break;
    case TApplyStep::TKind::ClearFailed:
        ClearOutput(step.Output);
        wylib::ShowError(step.Text);
        break;
    case TApplyStep::TKind::Rescued:
        wylib::ShowError(step.Text);
        break;
    case TApplyStep::TKind::Recovered:
        wylib::ShowInfo(step.Text);
        break;
    case TApplyStep::TKind::Restoring:
    case TApplyStep::TKind::Checked:
    case TApplyStep::TKind::CacheFlushed:
        break;
    case TApplyStep::TKind::Finished:
        LatestReport() = step.Text;
        // After the last command, so that the box never stands in the way of the run.
        if (step.Failed)
            wylib::ShowError(step.Text);
        RunOver(step.Stopped);
        break;
    }
}

std::string& TApplyProgress::LatestReport() {
    static std::string report;
    return report;
}

std::string TApplyProgress::TakeLatestReport() {
    return std::exchange(LatestReport(), std::string());
}

TDNSApplyRun::~TDNSApplyRun() {
    Stop();
}

void TDNSApplyRun::Start(std::vector<std::string> connections, std::vector<std::string> addresses,
                         TApplyObserver observer) {
    Stop();
    FStop = false;
    FActive = true;
    FWorker.Start(
        [this, connections = std::move(connections), addresses = std::move(addresses), observer = std::move(observer)] {
            ApplyDNSSettings(
                connections, addresses,
                [this, &observer](const TApplyStep& step) {
                    // The observer gets its copy on the main thread; Active() turns false just before
                    // the last step, so that the observer may start the next run from there.
                    FWorker.Post([this, step, observer] {
                        if (step.Kind == TApplyStep::TKind::Finished)
                            FActive = false;
                        observer(step);
                    });
                },
                FStop);
        });
}

void TDNSApplyRun::Stop() {
    FStop = true;
    FWorker.Join();
    FActive = false;
}

const char kStopLine[] = "stop";

namespace {

const char kStepWord[] = "lumarodns-step";

void AddField(std::string& line, const std::string& field) {
    line += '\t';
    line += wylib::EscapeControl(field);
}

} // namespace

std::string FormatApplyStep(const TApplyStep& step) {
    std::string line = kStepWord;
    AddField(line, std::to_string(static_cast<int>(step.Kind)));
    AddField(line, step.Connection);
    AddField(line, step.Address);
    for (const int n : {step.Index, step.Number, step.Count, step.Steps})
        AddField(line, std::to_string(n));
    std::string flags;
    for (const bool b : {step.Succeeded, step.Interrupted, step.Stopped, step.Failed})
        flags += b ? '1' : '0';
    AddField(line, flags);
    AddField(line, step.Text);
    for (const std::vector<std::string>* list : {&step.Output, &step.Servers}) {
        AddField(line, std::to_string(list->size()));
        for (const std::string& item : *list)
            AddField(line, item);
    }
    return line;
}

bool ParseApplyStep(const std::string& line, TApplyStep& step) {
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
        const size_t tab = line.find('\t', at);
        fields.push_back(wylib::UnescapeControl(line.substr(at, tab == std::string::npos ? tab : tab - at)));
        if (tab == std::string::npos)
            break;
        at = tab + 1;
    }
    if (fields.size() < 12 || fields[0] != kStepWord)
        return false;
    long long numbers[5] = {};
    for (int i = 0; i < 5; ++i) {
        if (!wylib::ParseInt(fields[i == 0 ? 1 : static_cast<size_t>(i + 3)], numbers[i]) || numbers[i] < 0 ||
            numbers[i] > 1000000)
            return false;
    }
    if (numbers[0] > static_cast<long long>(TApplyStep::TKind::Finished) || fields[8].size() != 4 ||
        fields[8].find_first_not_of("01") != std::string::npos)
        return false;
    TApplyStep s;
    s.Kind = static_cast<TApplyStep::TKind>(numbers[0]);
    s.Connection = fields[2];
    s.Address = fields[3];
    s.Index = static_cast<int>(numbers[1]);
    s.Number = static_cast<int>(numbers[2]);
    s.Count = static_cast<int>(numbers[3]);
    s.Steps = static_cast<int>(numbers[4]);
    s.Succeeded = fields[8][0] == '1';
    s.Interrupted = fields[8][1] == '1';
    s.Stopped = fields[8][2] == '1';
    s.Failed = fields[8][3] == '1';
    s.Text = fields[9];
    size_t at = 10;
    for (std::vector<std::string>* list : {&s.Output, &s.Servers}) {
        long long n = 0;
        if (at >= fields.size() || !wylib::ParseInt(fields[at], n) || n < 0 ||
            static_cast<unsigned long long>(n) > fields.size() - at - 1)
            return false;
        ++at;
        list->assign(fields.begin() + static_cast<std::ptrdiff_t>(at),
                     fields.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(n)));
        at += static_cast<size_t>(n);
    }
    if (at != fields.size())
        return false;
    step = std::move(s);
    return true;
}
