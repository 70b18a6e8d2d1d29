// The INI file that keeps the test settings: where the file lies, how a value is read and
// written, and the checks of the parameters dialog. No Qt: the CLI reads the same file.
#pragma once

#include "speedtest/TestSettings.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// The error of a failed key write: "Unable to write to <file>".
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An INI file read and written key by key, nothing cached: every read loads the file, every
// write loads, changes one key and saves at once, as the system's profile-string service does.
class TIniFile {
public:
    // fallback: the file that takes the changes when fileName cannot be written (empty: none).
    explicit TIniFile(std::string fileName, std::string fallback = {})
        : FFileName(std::move(fileName)), FFallback(std::move(fallback)) {}
    // The file read now: the fallback once a change has gone there.
    const std::string& FileName() const { return FFileName; }

    // The value as a whole number; decimal, or hexadecimal after "0x"/"0X" when longer than two
    // characters. A missing file, section or key, or anything that is not such a number within
    // 32 bits, gives def.
    std::int32_t ReadInteger(const std::string& section, const std::string& key, std::int32_t def) const;
    // Writes the number as decimal text, creating the file (and its folder) when missing. A file
    // this user cannot write (one root made beside the program, say) leaves the change to the
    // fallback, which starts as a copy of it and is the file read from then on. Throws
    // EIniFileException, naming the file, when no file can be written; the files are then left
    // as they were.
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);

private:
    std::string FFileName;
    std::string FFallback;
};

inline constexpr const char* kConfigSection = "Config";
inline constexpr const char* kKeyTimeOut = "TimeOut";
inline constexpr const char* kKeyTestCount = "TestCount";
inline constexpr const char* kKeyThreadCount = "ThreadCount";
inline constexpr const char* kKeyCheckHijack = "CheckHijack";
inline constexpr const char* kKeyIncludeFiltering = "IncludeFiltering";
inline constexpr const char* kKeyIncludeEncrypted = "IncludeEncrypted";

// The defaults, then the file's values (each with the current value as default), each brought
// into its range once here, so every reader of the settings sees the same numbers. Null ini:
// the defaults.
TTestSettings ReadTestSettings(const TIniFile* ini);
// TimeOut, TestCount, ThreadCount in this order, one write each; the first failure throws and
// the later keys are not written.
void WriteTestSettings(TIniFile& ini, const TTestSettings& settings);

// The window's hijack check, [Config] CheckHijack: on for any number but 0; off when the key, the
// file or the object (null) is missing. Written as 1 or 0; throws as WriteInteger does.
bool ReadCheckHijack(const TIniFile* ini);
void WriteCheckHijack(TIniFile& ini, bool on);

// A check item of the window kept as [Config] key the same way (kKeyIncludeFiltering,
// kKeyIncludeEncrypted: what one-click may write besides the plain general servers).
bool ReadConfigFlag(const TIniFile* ini, const char* key);
void WriteConfigFlag(TIniFile& ini, const char* key, bool on);

// An entry's text with blanks around it removed, read as a decimal whole number; fallback when it
// is none.
long long EntryValue(const std::string& text, long long fallback);

// The dialog's checks in the order of its items. 0 when all pass; otherwise the number (1 to 3)
// of the first failing item, with its message.
int CheckConfigEntries(const std::string& threadCount, const std::string& timeOut, const std::string& testCount,
                       std::string& message);
// The numbers of three entries that passed CheckConfigEntries (a default for an entry that is
// no number).
TTestSettings SettingsFromEntries(const std::string& threadCount, const std::string& timeOut,
                                  const std::string& testCount);

// The path with the extension of its file name replaced by ext (ext appended when it has none).
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// Where an executable's settings are read and where changes go when that file cannot take them.
struct TConfigLocation {
    std::string File;
    std::string Fallback; // empty: none
};

// The INI file of an executable: $LUMARO_CONFIG when set; else the user's own
// lumarodns.ini in the user's configuration folder once it exists; else "<exe>.ini" beside the
// program when that file exists or its folder is writable, with the user's file as the fallback
// for changes; else the user's file. An installed program (its executable inside systemPrefix)
// never reads or writes beside itself: a file there would be one that no package owns and every
// user reads, so the user's own file is used, root's too.
TConfigLocation ConfigLocationFor(const std::string& exePath, const std::string& systemPrefix);
// The same for the platform's prefix of installed programs (config_platform::SystemPrefix).
TConfigLocation ConfigLocationFor(const std::string& exePath);
// The file ConfigLocationFor reads.
std::string ConfigFileFor(const std::string& exePath);

// The running program's full path.
std::string ExecutablePath();
// The window program that sits beside the running program (the CLI reads the window's file).
std::string WindowExecutablePath();

// Platform parts (Config_linux.cpp, Config_win.cpp).
namespace config_platform {
bool FolderWritable(const std::string& folder);
// Where installed programs live: /usr (packages, and /usr/local for a local install); empty on
// Windows, where the program keeps its file beside itself.
std::string SystemPrefix();
// $XDG_CONFIG_HOME/lumarodns (~/.config/lumarodns), %APPDATA%\lumarodns on Windows.
std::string UserConfigFolder();
// The window program's file name ("lumarodns", "lumarodns.exe").
const char* WindowProgramName();
} // namespace config_platform
