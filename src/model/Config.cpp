#include "Config.h"

#include "wylib/Wyfile.h"
#include "wylib/Wystring.h"

#include <SimpleIni.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string Utf8Of(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

void Configure(CSimpleIniA& ini) {
    ini.SetUnicode(false);
    ini.SetSpaces(false);
    ini.SetMultiKey(false);
}

// Whole file into text; false when it exists but cannot be read.
bool ReadWhole(const fs::path& p, std::string& text, bool& exists) {
    std::error_code ec;
    exists = fs::exists(p, ec);
    text.clear();
    if (!exists)
        return true;
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        return false;
    text = ss.str();
    return true;
}

} // namespace

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, std::int32_t def) const {
    std::string text;
    bool exists = false;
    if (!ReadWhole(wylib::Utf8Path(FFileName), text, exists) || !exists)
        return def;
    CSimpleIniA ini;
    Configure(ini);
    if (ini.LoadData(text) < 0)
        return def;
    // Read with a default that no 32-bit value can take, so an out-of-range number (which
    // strtol saturates) cannot pass as a value.
    const long sentinel = LONG_MIN;
    const long v = ini.GetLongValue(section.c_str(), key.c_str(), sentinel);
    if (v == sentinel || v < INT32_MIN || v > INT32_MAX)
        return def;
    return static_cast<std::int32_t>(v);
}

namespace {

// The key set in the text of from, written as the file to; false when either fails.
bool SaveKey(const fs::path& from, const fs::path& to, const std::string& section, const std::string& key,
             std::int32_t value) {
    std::string text;
    bool exists = false;
    if (!ReadWhole(from, text, exists))
        return false;
    CSimpleIniA ini;
    Configure(ini);
    if (ini.LoadData(text) < 0 || ini.SetLongValue(section.c_str(), key.c_str(), value) < 0)
        return false;
    std::string out;
    if (ini.Save(out) < 0)
        return false;
    std::error_code ec;
    if (to.has_parent_path() && !fs::exists(to.parent_path(), ec))
        fs::create_directories(to.parent_path(), ec);
    std::ofstream file(to, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    file.close();
    return static_cast<bool>(file);
}

} // namespace

void TIniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
    const fs::path path = wylib::Utf8Path(FFileName);
    if (SaveKey(path, path, section, key, value))
        return;
    if (FFallback.empty() || FFallback == FFileName)
        throw EIniFileException("Unable to write to " + FFileName);
    // The user's own file takes what the one that cannot be written holds, with the change.
    const fs::path fallback = wylib::Utf8Path(FFallback);
    std::error_code ec;
    fs::path from = fs::exists(fallback, ec) ? fallback : path;
    std::string text;
    bool exists = false;
    if (from == path && !ReadWhole(path, text, exists))
        from = fallback; // not even readable: the user's file starts empty
    if (!SaveKey(from, fallback, section, key, value))
        throw EIniFileException("Unable to write to " + FFallback);
    FFileName = FFallback;
    FFallback.clear();
}

TTestSettings ReadTestSettings(const TIniFile* ini) {
    TTestSettings s;
    if (!ini)
        return s;
    s.TimeOut = ini->ReadInteger(kConfigSection, kKeyTimeOut, s.TimeOut);
    s.TestCount = ini->ReadInteger(kConfigSection, kKeyTestCount, s.TestCount);
    s.ThreadCount = ini->ReadInteger(kConfigSection, kKeyThreadCount, s.ThreadCount);
    return s.Clamped();
}

void WriteTestSettings(TIniFile& ini, const TTestSettings& settings) {
    ini.WriteInteger(kConfigSection, kKeyTimeOut, settings.TimeOut);
    ini.WriteInteger(kConfigSection, kKeyTestCount, settings.TestCount);
    ini.WriteInteger(kConfigSection, kKeyThreadCount, settings.ThreadCount);
}

bool ReadCheckHijack(const TIniFile* ini) {
    return ReadConfigFlag(ini, kKeyCheckHijack);
}

void WriteCheckHijack(TIniFile& ini, bool on) {
    WriteConfigFlag(ini, kKeyCheckHijack, on);
}

bool ReadConfigFlag(const TIniFile* ini, const char* key) {
    return ini && ini->ReadInteger(kConfigSection, key, 0) != 0;
}

void WriteConfigFlag(TIniFile& ini, const char* key, bool on) {
    ini.WriteInteger(kConfigSection, key, on ? 1 : 0);
}

long long EntryValue(const std::string& text, long long fallback) {
    long long v = 0;
    return wylib::ParseInt(text, v) ? v : fallback;
}

int CheckConfigEntries(const std::string& threadCount, const std::string& timeOut, const std::string& testCount,
                       std::string& message) {
    struct TItem {
        const std::string& Text;
        const TSettingRange& Range;
    };
    const TItem items[] = {
        {threadCount, TTestSettings::kThreadCount},
        {timeOut, TTestSettings::kTimeOut},
        {testCount, TTestSettings::kTestCount},
    };
    for (int i = 0; i < 3; ++i) {
        const TSettingRange& range = items[i].Range;
        if (!range.Contains(EntryValue(items[i].Text, -1))) {
            message = "第" + std::to_string(i + 1) + "项的值必须在" + std::to_string(range.Min) + "到" +
                      std::to_string(range.Max) + "之间选择。";
            return i + 1;
        }
    }
    message.clear();
    return 0;
}

TTestSettings SettingsFromEntries(const std::string& threadCount, const std::string& timeOut,
                                  const std::string& testCount) {
    TTestSettings s;
    s.ThreadCount = static_cast<std::int32_t>(EntryValue(threadCount, s.ThreadCount));
    s.TimeOut = static_cast<std::int32_t>(EntryValue(timeOut, s.TimeOut));
    s.TestCount = static_cast<std::int32_t>(EntryValue(testCount, s.TestCount));
    return s;
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    const size_t slash = path.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart)
        return path + ext;
    return path.substr(0, dot) + ext;
}

namespace {

// Whether path lies inside the folder prefix, compared by whole names ("/usrx" is not in "/usr").
bool Inside(const std::string& path, const std::string& prefix) {
    if (prefix.empty())
        return false;
    const fs::path p = wylib::Utf8Path(path).lexically_normal();
    const fs::path root = wylib::Utf8Path(prefix).lexically_normal();
    auto part = p.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++part) {
        if (r->empty())
            continue; // the empty name after a trailing separator
        if (part == p.end() || *part != *r)
            return false;
    }
    return part != p.end();
}

} // namespace

TConfigLocation ConfigLocationFor(const std::string& exePath) {
    return ConfigLocationFor(exePath, config_platform::SystemPrefix());
}

TConfigLocation ConfigLocationFor(const std::string& exePath, const std::string& systemPrefix) {
    if (const char* overridden = std::getenv("LUMARO_CONFIG"); overridden && *overridden)
        return {overridden, {}};
    const std::string user = Utf8Of(wylib::Utf8Path(config_platform::UserConfigFolder()) / "lumarodns.ini");
    std::error_code ec;
    if (fs::exists(wylib::Utf8Path(user), ec) || Inside(exePath, systemPrefix))
        return {user, {}};
    const std::string beside = ChangeFileExt(exePath, ".ini");
    const fs::path p = wylib::Utf8Path(beside);
    if (fs::exists(p, ec) || config_platform::FolderWritable(Utf8Of(p.parent_path())))
        return {beside, user};
    return {user, {}};
}

std::string ConfigFileFor(const std::string& exePath) {
    return ConfigLocationFor(exePath).File;
}

std::string WindowExecutablePath() {
    return Utf8Of(wylib::Utf8Path(ExecutablePath()).parent_path() / config_platform::WindowProgramName());
}
