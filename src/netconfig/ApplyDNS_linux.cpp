#include "ApplyDNS.h"

#include <climits>
#include <unistd.h>

namespace {

std::string ExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

} // namespace

std::string CommandFolder() { return ExecutableFolder(); }

std::string ResolveCommandProgram(const std::string& word) {
    if (word.find('/') != std::string::npos)
        return word;
    const std::string beside = ExecutableFolder() + word;
    return ::access(beside.c_str(), X_OK) == 0 ? beside : word;
}
