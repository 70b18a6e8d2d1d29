#include "SpeedTestOptions.h"

#include "model/Config.h"
#include "wylib/Wyerror.h"
#include "wylib/Wyfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace cli {

namespace {

bool SettingOption(const TParsedArgs& parsed, const std::string& name, const TSettingRange& range, std::int32_t& value,
                   std::string& error) {
    int v = value;
    if (!IntOption(parsed, name, range.Min, range.Max, v, error))
        return false;
    value = v;
    return true;
}

// Told before the test, not once per encrypted row after it. Whether the file holds certificates
// the TLS library says when it reads it, in each row's error.
bool ReadableCaFile(const std::string& path) {
    if (path.empty()) {
        UsageError("--ca-file 需要一个文件名");
        return false;
    }
    std::ifstream in(wylib::Utf8Path(path), std::ios::binary);
    if (!in || std::filesystem::is_directory(wylib::Utf8Path(path))) {
        const int error = errno;
        std::fprintf(stderr, "lumarodns-cli: 无法读取证书文件 %s: %s\n", path.c_str(),
                     in ? "这是一个文件夹" : wylib::ErrnoText(error).c_str());
        return false;
    }
    return true;
}

} // namespace

bool ParseSpeedTestArgs(const TParsedArgs& parsed, TSpeedTestOptions& options, std::vector<TDNSItem>& items,
                        int& exitCode) {
    std::string error;
    exitCode = kExitUsage;
    // The window's parameters are the defaults: its INI file, found from the window program that
    // sits beside this one.
    TIniFile ini(ConfigFileFor(WindowExecutablePath()));
    TTestSettings settings = ReadTestSettings(&ini);
    int port = 53;
    if (!SettingOption(parsed, "--threads", TTestSettings::kThreadCount, settings.ThreadCount, error) ||
        !SettingOption(parsed, "--timeout", TTestSettings::kTimeOut, settings.TimeOut, error) ||
        !SettingOption(parsed, "--count", TTestSettings::kTestCount, settings.TestCount, error) ||
        !IntOption(parsed, "--port", 1, 65535, port, error)) {
        UsageError(error);
        return false;
    }
    if (parsed.Has("--ca-file") && !ReadableCaFile(parsed.Value("--ca-file")))
        return false;
    if (!LoadCandidatesFor(parsed, items))
        return false;
    options.Settings = settings;
    options.Port = static_cast<std::uint16_t>(port);
    options.CaFile = parsed.Value("--ca-file");
    exitCode = kExitOk;
    return true;
}

TProgressBar::TProgressBar(int total) : FOn(isatty(fileno(stderr)) != 0) {
    Show(0, total);
}

void TProgressBar::Show(int done, int total) {
    if (!FOn || total <= 0)
        return;
    const int width = 30;
    const int filled = static_cast<int>(static_cast<long long>(done) * width / total);
    std::fprintf(stderr, "\r测速 [%s%s] %d/%d", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), '.').c_str(), done, total);
    std::fflush(stderr);
    FShown = true;
}

void TProgressBar::End() {
    if (FShown)
        std::fputs("\n", stderr);
}

} // namespace cli
