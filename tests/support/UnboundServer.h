// A real DNS over TLS and DNS over HTTPS server for tests: Debian's unbound on a loopback address
// and free ports, with a certificate for a given name from a test CA made for it. It answers the
// speed test's own name from its local data and every other name NXDOMAIN, so it never asks
// anyone upstream.
#pragma once

#include "support/TempDir.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A CA of the test's own, and certificates it signs, made with the openssl program in a folder.
// Throws std::runtime_error when openssl fails.
class TTestCa {
public:
    // The CA's key and certificate as dir/prefix-ca.key and dir/prefix-ca.pem.
    TTestCa(const std::string& dir, const std::string& prefix);
    const std::string& CertFile() const { return FCert; }
    // A server key and certificate signed by this CA, for the DNS names and IP addresses given
    // (each a subject alternative name; the first is also the common name). Returns the paths.
    void Issue(const std::vector<std::string>& names, const std::string& keyFile, const std::string& certFile) const;

private:
    std::string FDir;
    std::string FKey;
    std::string FCert;
};

class TUnboundServer {
public:
    // The address the speed test's name has in the server's answers.
    static constexpr const char* kAnswer = "192.0.2.53";

    // Starts unbound on addresses (127.0.0.0/8, ::1; the same ports on each) with a certificate
    // for certNames, from a CA of its own. Ready() says whether it runs; Why() why not (no
    // unbound, no port).
    explicit TUnboundServer(const std::vector<std::string>& certNames = {"dns.lumaro.test"},
                            const std::vector<std::string>& addresses = {"127.0.0.1"});
    ~TUnboundServer(); // ends unbound by its pid
    TUnboundServer(const TUnboundServer&) = delete;
    TUnboundServer& operator=(const TUnboundServer&) = delete;

    bool Ready() const { return FPid > 0; }
    const std::string& Why() const { return FWhy; }
    const std::string& Address() const { return FAddresses.at(0); }
    std::uint16_t TlsPort() const { return FTlsPort; }
    std::uint16_t HttpsPort() const { return FHttpsPort; }
    // The CA that signed the server's certificate (trusted by nothing on this machine).
    const std::string& CaFile() const { return FCa.CertFile(); }
    // The server's key and certificate, for a test's own TLS server.
    std::string KeyFile() const { return FDir.File("server.key"); }
    std::string CertFile() const { return FDir.File("server.pem"); }
    // A folder for the test's own files, removed with the server.
    const TTempDir& Dir() const { return FDir; }
    // What unbound logged.
    std::string Log() const;

private:
    bool Start(std::uint16_t tlsPort, std::uint16_t httpsPort);
    void Stop();

    TTempDir FDir;
    TTestCa FCa;
    std::vector<std::string> FAddresses;
    std::uint16_t FTlsPort = 0;
    std::uint16_t FHttpsPort = 0;
    pid_t FPid = -1;
    std::string FWhy;
};

// Ports free for TCP on address just now (each bound once by the system's choice, then let go).
std::vector<std::uint16_t> FreeTcpPorts(const std::string& address, int count);

} // namespace testsupport
