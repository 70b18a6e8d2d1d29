// Where the INI file can live on Linux.
#include "Config.h"

#include "wylib/Wyhome.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

std::string ExecutablePath() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return "lumarodns";
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

namespace config_platform {

bool FolderWritable(const std::string& folder) {
    return access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

std::string UserConfigFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/lumarodns";
    return wylib::HomeFolder() + "/.config/lumarodns";
}

std::string SystemPrefix() {
    return "/usr";
}

const char* WindowProgramName() {
    return "lumarodns";
}

} // namespace config_platform
