#include "ApplyDNS.h"

#include "ConnectionLock.h"
#include "command_texts.h"
#include "wylib/Wywindows.h"

#include <mutex>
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

std::string ArgText(const TCommandArg& arg) {
    if (const auto* s = std::get_if<std::string>(&arg))
        return *s;
    return std::to_string(std::get<long long>(arg));
}

} // namespace

TCommandRunner SetCommandRunner(TCommandRunner runner) {
    std::lock_guard lock(RunnerMutex());
    TCommandRunner previous = std::move(Runner());
    Runner() = runner ? std::move(runner) : TCommandRunner(wylib::RunCommand);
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

std::vector<std::string> AddCommandLine(const std::string& connection, const std::string& address, int index) {
    return FormatCommand(UnhideText(hidden::AddDNSCommand), {connection, address, static_cast<long long>(index)});
}

bool RunClearCommand(const std::string& connection, std::vector<std::string>& output) {
    output.clear();
    return BeforeConnectionChange(connection, &output) && RunInCommandFolder(ClearCommandLine(connection), &output);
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

int ApplyStepCount(size_t connections, size_t addresses) {
    return static_cast<int>(connections * (addresses + 1));
}

namespace {

// Reports and runs the steps of one run.
class TApplyRunner {
public:
    TApplyRunner(const TApplyObserver& observer, const std::atomic<bool>& stop) : FObserver(observer), FStop(stop) {}

    bool StopRequested() const { return FStop.load(); }

    bool Clear(const std::string& connection) {
        TApplyStep step = Step(TApplyStep::TKind::Clearing, connection);
        step.Text = ClearingText(connection);
        Report(step);
        std::vector<std::string> output;
        if (!RunClearCommand(connection, output)) {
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

    void Rescue(const std::string& connection, bool interrupted) {
        TApplyStep step = Step(TApplyStep::TKind::Restoring, connection);
        step.Interrupted = interrupted;
        Report(step);
        step.Kind = TApplyStep::TKind::Rescued;
        step.Succeeded = RunRestoreCommand(connection, step.Output);
        step.Text = RescueReport(connection, interrupted, step.Succeeded, step.Output);
        Report(step);
    }

    bool Finish(bool stopped) {
        TApplyStep step = Step(TApplyStep::TKind::Finished, {});
        step.Stopped = stopped;
        Report(step);
        return stopped;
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

    const TApplyObserver& FObserver;
    const std::atomic<bool>& FStop;
};

} // namespace

bool ApplyDNSSettings(const std::vector<std::string>& connections, const std::vector<std::string>& addresses,
                      const TApplyObserver& observer, const std::atomic<bool>& stop) {
    // Another run over the same connection (a second window, an `auto` in a terminal) would
    // interleave its clear and adds with ours; without the lock file the run still goes on.
    constexpr int kRunWaitMs = 5 * 60 * 1000;
    TApplyRunner run(observer, stop);
    const int count = static_cast<int>(addresses.size());
    for (const std::string& connection : connections) {
        if (run.StopRequested())
            return run.Finish(true);
        TConnectionLock turn;
        std::string lockError;
        turn.Acquire(TConnectionLock::TKind::Run, connection, kRunWaitMs, lockError);
        if (!run.Clear(connection))
            return run.Finish(true);
        int index = 1;
        int number = 0;
        bool interrupted = false;
        for (const std::string& address : addresses) {
            if ((interrupted = run.StopRequested()))
                break;
            if (run.Add(connection, address, index, ++number, count))
                ++index;
        }
        if (interrupted || (!addresses.empty() && index == 1)) {
            run.Rescue(connection, interrupted);
            return run.Finish(true);
        }
    }
    return run.Finish(false);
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
    case TApplyStep::TKind::ClearFailed:
        ClearOutput(step.Output);
        wylib::ShowError(step.Text);
        break;
    case TApplyStep::TKind::Rescued:
        wylib::ShowError(step.Text);
        break;
    case TApplyStep::TKind::Restoring:
        break;
    case TApplyStep::TKind::Finished:
        RunOver(step.Stopped);
        break;
    }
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
