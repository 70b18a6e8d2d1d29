// Writing DNS servers into connections through the system commands: the commands built from
// their stored templates, the runner they go through, and the run that clears each connection
// and writes the servers of each address family at positions 1, 2, ... of that family's list,
// checks what is in effect and reports its steps. Shared by the progress dialogs and the CLI.
#pragma once

#include "ConnectionDNS.h"
#include "wylib/Wythread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

// Same signature as wylib::RunCommand, which is the default.
using TCommandRunner = std::function<bool(const std::string& folder, const std::vector<std::string>& argv,
                                          std::vector<std::string>* output, std::uint32_t& exitCode)>;

// Installs the runner the commands go through and returns the previous one; an empty runner
// restores wylib::RunCommand. Tests install fakes so nothing on the machine changes.
TCommandRunner SetCommandRunner(TCommandRunner runner);

// What a run asks of the system besides its commands: the families a connection takes, the servers
// in effect on it, and emptying the system's DNS cache (ConnectionDNS.h's ReadConnectionFamilies,
// ReadDnsInEffect, FlushSystemDnsCache).
// And, for a run with encrypted endpoints: looking up the address of an endpoint named alone
// (the system's resolver), and what the system can do with encrypted DNS (ReadEncryptedSupport).
struct TApplySystem {
    std::function<bool(const std::string& connection, TConnectionFamilies& families, std::string& error)> ReadFamilies;
    std::function<bool(const std::string& connection, std::vector<std::string>& servers, std::string& error)>
        ReadInEffect;
    std::function<bool(std::string& error)> FlushCache;
    std::function<bool(const std::string& host, std::string& address, std::string& error)> LookUp;
    std::function<bool(TEncryptedSupport& support, std::string& error)> ReadEncrypted;
};

// Installs what the run asks and returns the previous; an empty member means the real function.
// Tests install fakes so nothing is read from or flushed on the machine.
TApplySystem SetApplySystem(TApplySystem system);

// The folder the commands run in: the running program's folder with its trailing separator.
std::string CommandFolder();

// A run's targets read: what goes into the connections' lists, in order (an encrypted endpoint's
// address to reach it), the encrypted endpoints among them (each with its ReachAddress), and the
// targets as the writer process is handed them (an endpoint named alone with the address it was
// looked up to, so that it is looked up once).
struct TRunTargets {
    std::vector<std::string> Addresses;
    std::vector<TDNSItem> Endpoints;
    std::vector<std::string> Texts;
};
// Reads a run's targets: an address as it is (the commands check it), or an endpoint as
// ParseWriteTarget reads "ADDRESS#ENDPOINT" and "ENDPOINT" (looked up once through
// TApplySystem::LookUp). With an endpoint among them, what the system can do (TApplySystem::
// ReadEncrypted) decides whether each can be written so that the system really uses it
// encrypted. False with the message for the user when a target cannot be read or written: the
// run then changes nothing.
bool ReadRunTargets(const std::vector<std::string>& targets, TRunTargets& read, std::string& error);

// One-click's choice: of ranked (write targets, fastest first, as RankFastest returns them), up
// to count that this system can write, in their order, so that one-click writes the fastest it can
// use rather than nothing. An endpoint of a protocol the system cannot write is left out (what the
// system can do asked once through TApplySystem::ReadEncrypted, and only when an endpoint comes
// up; when it cannot be asked, every endpoint is left out). Where encryption is the connection's
// for all its servers (TEncryptedSupport::WholeConnection), the fastest kept target decides: an
// endpoint, then endpoints only; a plain server, then plain ones only. note: for the user, which
// of the first count of ranked (what one-click would have written) were left out and why; "" when
// none was.
std::vector<std::string> KeepWritableTargets(const std::vector<std::string>& ranked, size_t count, std::string& note);

// What the user is told of an encrypted endpoint that cannot be written (why: the reason); what
// the report says of a connection whose servers are used encrypted.
std::string EncryptedRefusedText(const std::string& endpoint, const std::string& why);
std::string OverTlsText(const std::string& connection);

// A template argument: a text for %s, a number for %d.
using TCommandArg = std::variant<std::string, long long>;

// Splits the template into words at blanks first and then formats each word by itself (%s, %d,
// %% consume the arguments in order across the words), so every argument ends up inside exactly
// one word whatever characters it holds. An argument the template lacks is left out; a missing
// one formats as empty text. The program word, when it names no folder, is resolved by the
// platform file: on Linux the file beside the running program; on Windows beside it, then the
// system folder.
std::vector<std::string> FormatCommand(const std::string& templ, const std::vector<TCommandArg>& args);

// The commands, decoded from their stored templates and formatted: the clear; the clear of the
// IPv6 list, none (empty) where the clear takes both families; the add of an address into its
// family's list (the IPv6 template for an IPv6 address), index counting within that list.
std::vector<std::string> ClearCommandLine(const std::string& connection);
std::vector<std::string> Clear6CommandLine(const std::string& connection);
std::vector<std::string> AddCommandLine(const std::string& connection, const std::string& address, int index);

// Run a command in CommandFolder() with the exit code preset to -1: true exactly when it ended
// with 0. The clear runs the IPv6 clear after it where there is one and withIPv6 holds, and
// succeeds only when both do; the printed lines land in output.
bool RunClearCommand(const std::string& connection, std::vector<std::string>& output, bool withIPv6 = true);
bool RunAddCommand(const std::string& connection, const std::string& address, int index);
// The system's DNS over HTTPS registration of server with template (auto-upgrade on, UDP fallback
// off): a new one (add) or in place of the one the address has (set), and removing it; empty
// where the platform has no such command (NetworkManager takes encryption with the list).
std::vector<std::string> AddEncryptionCommandLine(const std::string& server, const std::string& templ);
std::vector<std::string> SetEncryptionCommandLine(const std::string& server, const std::string& templ);
std::vector<std::string> DeleteEncryptionCommandLine(const std::string& server);
// Any other command of the window (FormatCommand's words) run the same way.
bool RunCommandLine(const std::vector<std::string>& argv, std::vector<std::string>* output);

// `lumarodns-cli dns restore -- NAME` run the same way: the settings the connection had before
// this program first changed it put back. Its printed lines land in output.
bool RunRestoreCommand(const std::string& connection, std::vector<std::string>& output);

// The texts of a run.
std::string ClearingText(const std::string& connection);
std::string AddingText(const std::string& connection, const std::string& address);
// The error report of a failed clear, each captured line followed by CR LF.
std::string ClearErrorReport(const std::vector<std::string>& output);
// What the user is told when a run stopped after clearing connection (interrupted: by the user
// or a signal; else no address could be written) and its old settings were put back (restored)
// or could not be (output: the restore command's lines).
std::string RescueReport(const std::string& connection, bool interrupted, bool restored,
                         const std::vector<std::string>& output);
// A connection that takes none of the run's families (lacking4/lacking6: the run has addresses of
// that family and the connection has it off) is left alone; so is an address of a family the
// connection has off.
std::string SkippedConnectionText(const std::string& connection, bool lacking4, bool lacking6);
std::string SkippedAddressText(const std::string& connection, const std::string& address);
// What the check after the writes says: the servers in effect; that they are not what was written;
// that they could not be read. And a cache that could not be emptied.
std::string InEffectText(const std::string& connection, const std::vector<std::string>& servers);
std::string NotInEffectText(const std::string& connection, const std::vector<std::string>& written,
                            const std::vector<std::string>& inEffect);
std::string UnreadableText(const std::string& connection, const std::string& error);
std::string FlushFailedText(const std::string& error);
// What heads the report of a run in which some connection's check failed; what ends that of a run
// in which every connection was left alone.
std::string NotInEffectHead();
std::string NothingWrittenText();

// One step of a run as it is reported: what the dialog shows in its label, progress bar and
// boxes, and the CLI on standard error.
struct TApplyStep {
    enum class TKind {
        Clearing,     // the clear of Connection begins; Text: ClearingText
        Adding,       // the add of Address, the Number-th of Count, at position Index of its family's
                      // list begins; Text: AddingText
        StepDone,     // the clear or add just begun ended with Succeeded (a clear's lines in Output)
        Skipped,      // Connection (Address empty) or the Number-th address, Address, is left alone: its
                      // family is off there (SkippedConnectionText, SkippedAddressText in Text); it
                      // stands for Steps steps of the bar; the run goes on
        ClearFailed,  // the clear failed and the run stops; Text: ClearErrorReport of Output
        Restoring,    // the run stops after Connection was cleared (Interrupted: by the stop request);
                      // its old settings are being put back
        Rescued,      // ... and were (Succeeded) or not; Text: RescueReport, Output: the command's lines
        Checked,      // Connection's servers in effect read back (Servers) and compared with what was
                      // written: Succeeded when the same, in order; Text: InEffectText, else
                      // NotInEffectText or UnreadableText
        Recovered,    // before the run: what an interrupted run left was put right; Text says how
        CacheFlushed, // the system's DNS cache emptied after the writes, or not (Text: FlushFailedText)
        Finished,     // the run is over; Stopped as ApplyDNSSettings returns it; Failed when some
                      // connection's check failed (Text begins with NotInEffectHead) or every one was
                      // skipped (Text ends with NothingWrittenText). Text: the report for the user,
                      // one line per connection (Checked's and Skipped's texts) and the cache's failure
    };
    TKind Kind = TKind::Finished;
    std::string Connection;
    std::string Address;
    int Index = 0;
    int Number = 0;
    int Count = 0;
    bool Succeeded = false;
    bool Interrupted = false;
    bool Stopped = false;
    bool Failed = false;
    int Steps = 0;
    std::string Text;
    std::vector<std::string> Output;
    std::vector<std::string> Servers;
};
using TApplyObserver = std::function<void(const TApplyStep&)>;

// A step as one line of text without its line end (what the writer process prints for the
// process that started it), and that line read back; false for a line that is no step.
std::string FormatApplyStep(const TApplyStep& step);
bool ParseApplyStep(const std::string& line, TApplyStep& step);
// What the writer process takes on its standard input as the stop request.
extern const char kStopLine[];

// Steps of a run over connections x addresses: one clear and one add per address, per connection
// (a skipped connection or address stands for its steps, so the bar always reaches its end).
int ApplyStepCount(size_t connections, size_t addresses);

// For each connection in order: the families it takes are read (TApplySystem; when they cannot
// be, the addresses go to it as they are and the commands say what it refuses). One that takes
// none of the addresses' families is skipped, and the run goes on. Otherwise it is cleared, then
// each address it takes is added at positions from 1 of its family's list, in the order given, a
// failed add leaving its position to the next address of its family; addresses of a family it has
// off are skipped. Then the servers in effect are read back and must be what was written, in
// order: a difference fails that connection (reported, not undone: the commands have checked
// their own change, so something else changed it since, and the old settings are no better),
// and the run goes on. The commands run here, each step is reported to observer as it begins
// and ends. Once anything was cleared, the system's DNS cache is emptied at the end.
// Stops at the first connection that cannot be cleared. stop is looked at before each connection
// and each add: once set, the run ends there. Never leaves a connection without DNS: stopped
// between its clear and its last add, or with none of the addresses it takes written, it gets the
// settings back it had before this program first changed it (`dns restore`; on Windows those it
// had before the run, from the run's journal), and the run stops.
// Returns true when it stopped, some connection's check failed or every connection was skipped:
// not everything went through.
// Two runs over one connection take turns (TConnectionLock::TKind::Run).
// On NetworkManager this is the command road only under a runner a test installed: the machine's
// writer gives each connection its whole list in one step (no partial list, nothing to rescue),
// recorded in the run's journal first (RunJournal.h); any other process has one `lumarodns-cli
// write` do the whole run, elevated once, and reports the steps it prints. On Windows every run
// is this one, recorded in the run's journal: each connection before its clear, closed once it
// is written and checked (ApplyDNSPlatform.h).
//
// addresses are the run's targets (ReadRunTargets): an encrypted endpoint's address goes into the
// lists like any other, and the system is told to reach it encrypted (NetworkManager: the same
// modify sets connection.dns-over-tls; Windows: its DNS over HTTPS registration after the
// connection's adds, RegisterEncryptedServers; one that fails there is rescued like a connection
// none of whose addresses could be written). A target that cannot be read or written stops the
// run before anything changed, its reason the Finished step's Text.
bool ApplyDNSSettings(const std::vector<std::string>& connections, const std::vector<std::string>& addresses,
                      const TApplyObserver& observer, const std::atomic<bool>& stop);

// At the window's start: a run cut off before its end is put right (on Linux through the writer,
// which may ask for authorisation once; on Windows in this process, which runs elevated), and what was done comes back
// in told for the user; false, with nothing run, when no such run was recorded.
bool PutRightInterruptedRun(std::string& told);

// ApplyDNSSettings on a worker thread the window keeps, so its main thread goes on handling
// events while a command waits for the system. The steps reach the observer on the main thread
// (wylib's executor), in order; the last is Finished.
class TDNSApplyRun {
public:
    TDNSApplyRun() = default;
    TDNSApplyRun(const TDNSApplyRun&) = delete;
    TDNSApplyRun& operator=(const TDNSApplyRun&) = delete;
    // A run still going is stopped and waited for (Stop).
    ~TDNSApplyRun();

    // The lists are copied; the observer must last until Finished or Stop.
    void Start(std::vector<std::string> connections, std::vector<std::string> addresses, TApplyObserver observer);
    // The run ends before its next command, a connection it cleared getting its settings back.
    void RequestStop() { FStop = true; }
    // RequestStop, then waits until the worker has ended; the steps not yet delivered are dropped.
    void Stop();
    // Started and not yet over: the worker runs, or its Finished has not been delivered.
    bool Active() const { return FActive; }

private:
    std::atomic<bool> FStop{false};
    bool FActive = false;
    wylib::TWorker FWorker;
};

// What a progress dialog makes of a run, the same in every front end: the run on its worker, the
// step's text in the label, the bar one further after each command (as many as a skipped
// connection or address stands for), the error boxes (wylib::ShowError; a run that failed without
// stopping shows its report at the end), and the end of the run.
class TApplyProgress {
public:
    virtual ~TApplyProgress() = default;
    void ShowApplyStep(const TApplyStep& step);
    // The report the latest run a progress dialog showed ended with (Finished's Text), given once
    // and then forgotten; empty when no run ended since. The window's closing message adds it.
    // Main thread only.
    static std::string TakeLatestReport();

protected:
    // The caller keeps both vectors alive and unchanged until the dialog has closed; at least
    // one connection, the addresses may be none.
    void KeepTargets(const std::vector<std::string>& connections, const std::vector<std::string>& addresses);
    // How many steps the bar counts for the kept targets.
    int RunStepCount() const;
    // The kept targets written on the run's worker, each step shown through ShowApplyStep.
    void StartRun();
    // A dialog stops its run (Stop) before its widgets go: the steps call back into them.
    TDNSApplyRun& Run() { return FRun; }

    virtual void ShowStepText(const std::string& text) = 0;
    virtual void StepIt() = 0;
    // The printed lines of the clear that just ended.
    virtual void ClearOutput(const std::vector<std::string>& output) = 0;
    virtual void RunOver(bool stopped) = 0;

private:
    static std::string& LatestReport();
    const std::vector<std::string>& Connections() const;
    const std::vector<std::string>& Addresses() const;

    const std::vector<std::string>* FConnections = nullptr;
    const std::vector<std::string>* FAddresses = nullptr;
    TDNSApplyRun FRun;
};
