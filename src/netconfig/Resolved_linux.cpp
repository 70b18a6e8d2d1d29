#include "Resolved_linux.h"

#include "wylib/Wynet.h"
#include "wylib/Wystring.h"
#include "wylib/Wywindows.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace resolved {

namespace {

// resolvectl answers at once; one that waits means the service hangs.
constexpr int kFlushMs = 5000;

// One server word of `resolvectl dns` to its canonical address; false for one that cannot be
// asked here.
bool ServerAddress(std::string word, std::string& address) {
    const size_t name = word.find('#');
    if (name != std::string::npos)
        word.erase(name);
    if (word.find('%') != std::string::npos)
        return false;
    if (!word.empty() && word.front() == '[') {
        const size_t close = word.find(']');
        if (close == std::string::npos)
            return false;
        word = word.substr(1, close - 1);
    } else if (std::count(word.begin(), word.end(), ':') == 1) {
        word.erase(word.find(':')); // an IPv4 address with its port
    }
    wylib::TIpAddress parsed;
    std::string ignored;
    if (!wylib::ReadAddress(word, parsed, ignored))
        return false;
    address = wylib::FormatAddress(parsed);
    return true;
}

} // namespace

bool Runs(const std::string& socketPath) {
    sockaddr_un address{};
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A listening socket takes the connection at once (its backlog holds it); a stale file refuses.
    const bool listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return listening;
}

bool FlushCaches(const std::string& socketPath, std::string& error) {
    if (!Runs(socketPath))
        return true;
    std::string output;
    std::uint32_t exitCode = 0xFFFFFFFFu;
    bool timedOut = false;
    const bool started =
        wylib::RunCommandRawWithin({}, {"resolvectl", "flush-caches"}, &output, exitCode, kFlushMs, timedOut);
    if (started && !timedOut && exitCode == 0)
        return true;
    if (!started)
        error = "systemd-resolved在运行, 但无法运行resolvectl";
    else if (timedOut)
        error = "systemd-resolved没有回应(resolvectl flush-caches 超时)";
    else {
        error = wylib::TrimControl(output);
        if (error.empty())
            error = "resolvectl flush-caches 失败, 退出码 " + std::to_string(exitCode);
    }
    return false;
}

bool IsStubAddress(const std::string& address) {
    return address == "127.0.0.53" || address == "127.0.0.54";
}

std::vector<TLinkServers> ParseResolvectlDns(const std::string& text) {
    std::vector<TLinkServers> links;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = wylib::TrimControl(line);
        const size_t colon = line.find(": ");
        const std::string head =
            colon == std::string::npos ? line.substr(0, line.size() - (line.empty() ? 0 : 1)) : line.substr(0, colon);
        TLinkServers link;
        if (head == "Global") {
            link.Link.clear();
        } else if (head.rfind("Link ", 0) == 0 && head.size() > 2 && head.back() == ')' &&
                   head.find(" (") != std::string::npos) {
            const size_t open = head.find(" (");
            link.Link = head.substr(open + 2, head.size() - open - 3);
        } else {
            continue;
        }
        if (colon != std::string::npos) {
            std::istringstream words(line.substr(colon + 2));
            std::string word, address;
            while (words >> word)
                if (ServerAddress(word, address) &&
                    std::find(link.Servers.begin(), link.Servers.end(), address) == link.Servers.end())
                    link.Servers.push_back(address);
        }
        links.push_back(std::move(link));
    }
    return links;
}

bool UpstreamServers(std::vector<TLinkServers>& links, std::string& error) {
    links.clear();
    std::string output;
    std::uint32_t exitCode = 0xFFFFFFFFu;
    bool timedOut = false;
    const bool started =
        wylib::RunCommandRawWithin({}, {"resolvectl", "--no-pager", "dns"}, &output, exitCode, kFlushMs, timedOut);
    if (!started)
        error = "无法运行resolvectl";
    else if (timedOut)
        error = "systemd-resolved没有回应(resolvectl dns 超时)";
    else if (exitCode != 0) {
        error = wylib::TrimControl(output);
        if (error.empty())
            error = "resolvectl dns 失败, 退出码 " + std::to_string(exitCode);
    } else {
        links = ParseResolvectlDns(output);
        return true;
    }
    return false;
}

} // namespace resolved
