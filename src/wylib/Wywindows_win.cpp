// The command runner on Windows: CreateProcessW with a hidden console, no shell, stdout and
// stderr into one anonymous pipe that a reader thread drains while the process runs.
#include "Wytext_win.h"
#include "Wywindows.h"

#include <windows.h>

#include <atomic>

namespace wylib {

namespace {

// Closes the handle it holds on every way out.
class THandle {
public:
    THandle() = default;
    explicit THandle(HANDLE h) : FHandle(h) {}
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle() { Reset(); }
    HANDLE Get() const { return FHandle; }
    HANDLE* Out() {
        Reset();
        return &FHandle;
    }
    void Reset(HANDLE h = nullptr) {
        if (FHandle && FHandle != INVALID_HANDLE_VALUE)
            ::CloseHandle(FHandle);
        FHandle = h;
    }

private:
    HANDLE FHandle = nullptr;
};

struct TReader {
    HANDLE Pipe;
    std::string Bytes;
    std::atomic<bool> Stop{false};
};

// Reads until every write end is closed (ERROR_BROKEN_PIPE), or until told to stop and its
// read is cancelled.
DWORD WINAPI ReadAll(void* param) {
    TReader& reader = *static_cast<TReader*>(param);
    char buffer[16384];
    DWORD n = 0;
    while (!reader.Stop && ::ReadFile(reader.Pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        reader.Bytes.append(buffer, n);
    return 0;
}

// A pipe big enough that a chatty command rarely waits for the reader.
constexpr DWORD kPipeBytes = 65536;

// After the process has ended, what it wrote is already in the pipe; a longer wait means a
// process it started holds the write end open, and that one must not keep us waiting.
constexpr DWORD kDrainAfterExitMs = 2000;

} // namespace

bool RunCommandRaw(const std::string& folder, const std::vector<std::string>& argv, std::string* output,
                   std::uint32_t& exitCode) {
    if (output)
        output->clear();
    std::wstring commandLine;
    if (!BuildCommandLine(argv, commandLine))
        return false;
    const std::wstring wideFolder = Utf8ToWide(folder);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    THandle readEnd, writeEnd;
    if (!::CreatePipe(readEnd.Out(), writeEnd.Out(), &inherit, kPipeBytes))
        return false;
    // Only the write end goes to the child; an inherited read end would keep the pipe alive.
    ::SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
    // The command reads nothing: a command waiting for input ends at once instead of hanging.
    THandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                0, nullptr));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = input.Get() == INVALID_HANDLE_VALUE ? nullptr : input.Get();
    startup.hStdOutput = writeEnd.Get();
    startup.hStdError = writeEnd.Get();

    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line it is given.
    std::wstring mutableLine = commandLine;
    if (!::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          wideFolder.empty() ? nullptr : wideFolder.c_str(), &startup, &process))
        return false;
    THandle processHandle(process.hProcess);
    THandle threadHandle(process.hThread);
    // Our copy of the write end must go, or the pipe never reports its end.
    writeEnd.Reset();
    input.Reset();

    TReader reader;
    reader.Pipe = readEnd.Get();
    THandle readerThread(::CreateThread(nullptr, 0, ReadAll, &reader, 0, nullptr));
    if (!readerThread.Get())
        ReadAll(&reader); // no thread to spare: read here, until the pipe ends

    ::WaitForSingleObject(processHandle.Get(), INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(processHandle.Get(), &code))
        exitCode = code;

    if (readerThread.Get() && ::WaitForSingleObject(readerThread.Get(), kDrainAfterExitMs) == WAIT_TIMEOUT) {
        // The reader may be between two reads when a cancel comes, so cancel until it has gone.
        reader.Stop = true;
        do
            ::CancelSynchronousIo(readerThread.Get());
        while (::WaitForSingleObject(readerThread.Get(), 50) == WAIT_TIMEOUT);
    }
    if (output)
        *output = CodePageToUtf8(::GetOEMCP(), reader.Bytes);
    return true;
}

} // namespace wylib
