// A fake nmcli first on PATH for the length of a test: it records every call and answers like a
// NetworkManager with one device (fake-nmcli.sh says how), so no test touches real settings. XDG_STATE_HOME and
// LUMARO_BACKUP_DIR (the machine's backup) point into its folder meanwhile.
#pragma once

#include <string>
#include <vector>

class TFakeNmcli {
public:
    explicit TFakeNmcli(const std::string& connectionName = "Wired connection 1");
    ~TFakeNmcli();
    TFakeNmcli(const TFakeNmcli&) = delete;
    TFakeNmcli& operator=(const TFakeNmcli&) = delete;

    void SetName(const std::string& name);
    // The profile's ipv4.dns from now on, until a modify changes it.
    void SetDns(const std::string& commaSeparated);
    // The profile's ipv6.dns the same way.
    void SetDns6(const std::string& commaSeparated);
    // The profile's ipv4.method and ipv6.method (at first "manual" and "disabled").
    void SetMethods(const std::string& ipv4, const std::string& ipv6);
    // The profile as the calls so far have left it ("" before the first call).
    std::string Dns() const;
    std::string IgnoreAutoDns() const;
    std::string Dns6() const;
    std::string IgnoreAutoDns6() const;
    // The profile's connection.dns-over-tls ("-1" at first) from now on, and as calls left it.
    void SetDnsOverTls(const std::string& value);
    std::string DnsOverTls() const;
    // NetworkManager's DNS mode as the bus reports it ("default" at first); with
    // "systemd-resolved", whether systemd-resolved answers on the bus.
    void SetDnsMode(const std::string& mode, bool resolvedRuns = true);
    // How many times busctl was asked.
    size_t BusctlCalls() const;
    void FailOn(const std::string& word); // "" for no failure
    void HangOn(const std::string& word); // "" for no hang
    // A device that does not take what is reapplied.
    void SetDeviceStuck(bool stuck);
    // Every call fails as nmcli does while NetworkManager is stopped (exit 8).
    void SetStopped(bool stopped);
    // NetworkManager runs, but no device has a connection up.
    void SetDisconnected(bool disconnected);
    // The lists the device shows, comma-separated.
    std::string DeviceDns() const;
    std::string DeviceDns6() const;
    // The calls of `resolvectl` so far, one line each: a stand-in first on PATH, should the
    // machine run systemd-resolved, whose cache a test must never empty.
    std::string ResolvectlCalls() const;

    // The folder it keeps everything in: the log, the profile, the machine's backup ("machine").
    const std::string& Folder() const { return FDir; }

    // The arguments of every call so far, in order.
    std::vector<std::vector<std::string>> Calls() const;
    void ClearCalls();

private:
    std::string ReadProfileFile(const char* what) const;
    std::string FDir;
    std::string FOldPath;
    std::string FOldState;
    bool FHadState = false;
};
