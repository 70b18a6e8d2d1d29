#include "UnboundServer.h"

#include "support/Subprocess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

std::string FindProgram(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        if (access(path.c_str(), X_OK) == 0)
            return path;
    return "";
}

std::string OpenSsl() {
    return FindProgram({"/usr/bin/openssl", "/bin/openssl"});
}

void RunOpenSsl(std::vector<std::string> args) {
    const std::string program = OpenSsl();
    if (program.empty())
        throw std::runtime_error("no openssl program (Debian package openssl)");
    args.insert(args.begin(), program);
    const TProcessResult r = RunProcess(args);
    if (r.ExitCode != 0)
        throw std::runtime_error("openssl " + args[1] + " failed: " + r.Err);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

bool IsAddress(const std::string& text) {
    in6_addr six;
    in_addr four;
    return inet_pton(AF_INET, text.c_str(), &four) == 1 || inet_pton(AF_INET6, text.c_str(), &six) == 1;
}

} // namespace

TTestCa::TTestCa(const std::string& dir, const std::string& prefix)
    : FDir(dir), FKey(dir + "/" + prefix + "-ca.key"), FCert(dir + "/" + prefix + "-ca.pem") {
    RunOpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", FKey,
                "-out", FCert, "-subj", "/CN=LumaroDNS test CA " + prefix, "-days", "2", "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

void TTestCa::Issue(const std::vector<std::string>& names, const std::string& keyFile,
                    const std::string& certFile) const {
    std::string sans;
    for (const std::string& name : names)
        sans += (sans.empty() ? "" : ",") + std::string(IsAddress(name) ? "IP:" : "DNS:") + name;
    const std::string ext = certFile + ".ext";
    WriteText(ext, "subjectAltName=" + sans + "\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
    const std::string request = certFile + ".csr";
    RunOpenSsl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyFile,
                "-out", request, "-subj", "/CN=" + names.at(0)});
    RunOpenSsl({"x509", "-req", "-in", request, "-CA", FCert, "-CAkey", FKey, "-CAcreateserial", "-out", certFile,
                "-days", "2", "-extfile", ext});
}

std::vector<std::uint16_t> FreeTcpPorts(const std::string& address, int count) {
    std::vector<int> held;
    std::vector<std::uint16_t> ports;
    const bool v6 = address.find(':') != std::string::npos;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage sa{};
        socklen_t length;
        if (v6) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(sa);
            in6.sin6_family = AF_INET6;
            inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr);
            length = sizeof in6;
        } else {
            auto& in = reinterpret_cast<sockaddr_in&>(sa);
            in.sin_family = AF_INET;
            inet_pton(AF_INET, address.c_str(), &in.sin_addr);
            length = sizeof in;
        }
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
            if (fd >= 0)
                close(fd);
            break;
        }
        held.push_back(fd); // held until all are chosen, so no two are the same
        ports.push_back(
            ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(sa).sin6_port : reinterpret_cast<sockaddr_in&>(sa).sin_port));
    }
    for (int fd : held)
        close(fd);
    return ports;
}

TUnboundServer::TUnboundServer(const std::vector<std::string>& certNames, const std::vector<std::string>& addresses)
    : FCa(FDir.Path(), "unbound"), FAddresses(addresses) {
    FCa.Issue(certNames, KeyFile(), CertFile());
    if (FindProgram({"/usr/sbin/unbound", "/usr/bin/unbound"}).empty()) {
        FWhy = "no unbound (Debian package unbound)";
        return;
    }
    // A port taken by someone else between the choice and unbound's bind: choose again.
    for (int attempt = 0; attempt < 5 && !Ready(); ++attempt) {
        const std::vector<std::uint16_t> ports = FreeTcpPorts(Address(), 2);
        if (ports.size() < 2) {
            FWhy = "no free TCP port on " + Address();
            return;
        }
        Start(ports[0], ports[1]);
    }
}

TUnboundServer::~TUnboundServer() {
    Stop();
}

std::string TUnboundServer::Log() const {
    std::ifstream in(FDir.File("unbound.log"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TUnboundServer::Start(std::uint16_t tlsPort, std::uint16_t httpsPort) {
    FTlsPort = tlsPort;
    FHttpsPort = httpsPort;
    bool v6 = false;
    std::ostringstream conf;
    conf << "server:\n";
    for (const std::string& address : FAddresses) {
        conf << "    interface: " << address << "@" << tlsPort << "\n"
             << "    interface: " << address << "@" << httpsPort << "\n";
        v6 = v6 || address.find(':') != std::string::npos;
    }
    conf << "    tls-port: " << tlsPort << "\n"
         << "    https-port: " << httpsPort << "\n"
         << "    tls-service-key: \"" << KeyFile() << "\"\n"
         << "    tls-service-pem: \"" << CertFile() << "\"\n"
         << "    do-udp: no\n"
         << "    do-ip6: " << (v6 ? "yes" : "no") << "\n"
         << "    do-daemonize: no\n"
         << "    use-syslog: no\n"
         << "    logfile: \"" << FDir.File("unbound.log") << "\"\n"
         << "    verbosity: 1\n"
         << "    chroot: \"\"\n"
         << "    username: \"\"\n"
         << "    directory: \"" << FDir.Path() << "\"\n"
         << "    pidfile: \"\"\n"
         << "    num-threads: 1\n"
         // No validator, no trust anchor, no recursion: the one local name, NXDOMAIN for the rest.
         << "    module-config: \"iterator\"\n"
         << "    access-control: 127.0.0.0/8 allow\n"
         << "    access-control: ::1 allow\n"
         << "    local-zone: \".\" static\n"
         << "    local-data: \"www.baidu.com. 300 IN A " << kAnswer << "\"\n"
         << "    outgoing-interface: " << Address() << "\n";
    const std::string confFile = FDir.File("unbound.conf");
    WriteText(confFile, conf.str());
    std::remove(FDir.File("unbound.log").c_str());

    const std::string program = FindProgram({"/usr/sbin/unbound", "/usr/bin/unbound"});
    const std::string out = FDir.File("unbound.out");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> args = {program, "-d", "-c", confFile};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        FWhy = "cannot start unbound";
        return false;
    }
    // unbound logs the start of service once its ports are open; an exit before says why not.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            FWhy = "unbound ended at its start: " + Log() + ReadBinary(out);
            return false;
        }
        if (Log().find("start of service") != std::string::npos) {
            FPid = pid;
            FWhy.clear();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FPid = pid;
    Stop();
    FWhy = "unbound did not start in time: " + Log();
    return false;
}

void TUnboundServer::Stop() {
    if (FPid <= 0)
        return;
    kill(FPid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(FPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(FPid, SIGKILL);
            waitpid(FPid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FPid = -1;
}

} // namespace testsupport
