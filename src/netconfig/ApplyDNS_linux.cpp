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

std::string CommandFolder() {
    return ExecutableFolder();
}

// The commands are our own program: a bare word always means the file beside the running
// program, never whatever PATH would find under that name. Missing there, it is not started.
std::string ResolveCommandProgram(const std::string& word) {
    if (word.empty() || word.find('/') != std::string::npos)
        return word;
    const std::string folder = ExecutableFolder();
    return folder.empty() ? word : folder + word;
}

// The commands are lumarodns-cli, which saves what it changes itself.
bool BeforeConnectionChange(const std::string&, std::vector<std::string>*) {
    return true;
}
