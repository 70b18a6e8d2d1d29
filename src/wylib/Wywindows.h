// Message boxes whose caption follows from the kind of message, and a command runner (a program
// and its arguments, never a shell). The boxes go through one replaceable handler: the window
// installs its own, the CLI prints, tests record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wylib {

inline constexpr std::uint8_t MB_ICONERROR = 0x10;
inline constexpr std::uint8_t MB_ICONQUESTION = 0x20;
inline constexpr std::uint8_t MB_ICONWARNING = 0x30;
inline constexpr std::uint8_t MB_ICONINFORMATION = 0x40;
inline constexpr std::uint8_t MB_OK = 0x00;
inline constexpr int IDOK = 1;

std::string IconCaption(std::uint8_t icon);

struct TMessageBoxRequest {
    std::string Text;
    std::string Caption;
    std::uint8_t Icon;
    std::uint8_t Buttons;
    std::uint16_t Flags;
};
using TMessageBoxHandler = std::function<int(const TMessageBoxRequest&)>;

// Installs the handler that shows boxes; returns the previous one. An empty handler restores
// the default, which writes the text to standard error and answers IDOK.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

int ShowMessageBox(const std::string& text, std::uint8_t icon, std::uint8_t buttons, std::uint16_t flags);
int ShowInfo(const std::string& text);
int ShowError(const std::string& text);

// Runs argv (argv[0] found on PATH unless it holds a '/') in folder, without a shell, waits for
// it and hands back its exit code and printed lines (stdout and stderr together). False, with
// exitCode untouched and output emptied, when it cannot be started.
// Lines end at CR, LF or CRLF; a final line end adds no empty entry.
bool RunCommand(const std::string& folder, const std::vector<std::string>& argv, std::vector<std::string>* output,
                std::uint32_t& exitCode);

// The same with the printed bytes handed back unsplit (one platform file implements it).
bool RunCommandRaw(const std::string& folder, const std::vector<std::string>& argv, std::string* output,
                   std::uint32_t& exitCode);

// Linux only: RunCommandRaw with a time limit. A command still running after timeoutMs is
// killed and reported as started with timedOut set and exitCode untouched; timeoutMs < 0 waits
// as long as it takes. Every command runs in a process group of its own, so a Ctrl-C at the
// terminal reaches this process, which decides what its commands should do.
bool RunCommandRawWithin(const std::string& folder, const std::vector<std::string>& argv, std::string* output,
                         std::uint32_t& exitCode, int timeoutMs, bool& timedOut);

// Splits printed text into lines as RunCommand does.
void SplitOutputLines(const std::string& text, std::vector<std::string>& lines);

} // namespace wylib
