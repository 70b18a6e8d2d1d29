// The documents folder on Linux: the desktop's name for it (xdg-user-dirs), else ~/Documents.
#include "SaveDialogs.h"

#include "wylib/Wyhome.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace {

// XDG_DOCUMENTS_DIR="$HOME/文档" or ="/absolute/path", shell-quoted; anything else names none.
std::string UserDirsDocuments(const std::string& file, const std::string& home) {
    std::ifstream in(file);
    const std::string key = "XDG_DOCUMENTS_DIR=";
    std::string line, found;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string plain;
        for (std::size_t i = 0; i < value.size(); ++i)
            plain += value[i] == '\\' && i + 1 < value.size() ? value[++i] : value[i];
        if (plain.rfind("$HOME", 0) == 0 && (plain.size() == 5 || plain[5] == '/'))
            plain = home + plain.substr(5);
        // The last assignment holds, as when the shell reads the file.
        if (!plain.empty() && plain.front() == '/')
            found = plain;
    }
    while (found.size() > 1 && found.back() == '/')
        found.pop_back();
    return found;
}

} // namespace

namespace save_platform {

std::string DocumentsFolder() {
    const std::string home = wylib::HomeFolder();
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string config = xdg && *xdg == '/' ? std::string(xdg) : home + "/.config";
    if (std::string named = UserDirsDocuments(config + "/user-dirs.dirs", home); !named.empty())
        return named;
    return home.empty() ? std::string() : home + "/Documents";
}

std::string HomeFolder() {
    return wylib::HomeFolder();
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace save_platform
