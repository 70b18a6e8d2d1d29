// Connections are NetworkManager profiles: in device order, the profile active on each device,
// leaving out the loopback device and devices without a profile.
#include "SetDNS.h"

#include "Nmcli_linux.h"

namespace {

// The profile's name, read on its own so that ':' and line ends in it survive. False when the
// profile went away since the device list was read.
bool ProfileName(const std::string& uuid, std::string& name) {
    const nmcli::TResult r = nmcli::Run({"-e", "no", "-g", "connection.id", "connection", "show", "uuid", uuid});
    if (!r.Ok())
        return false;
    name = nmcli::SingleValue(r.Output);
    return true;
}

bool Listed(const nmcli::TDevice& d) {
    return d.Type != "loopback" && !d.ConnectionUuid.empty();
}

} // namespace

bool ListConnectionNames(std::vector<std::string>& names, std::string& error) {
    names.clear();
    std::vector<nmcli::TDevice> devices;
    if (!nmcli::ListDevices(devices, error))
        return false;
    for (const nmcli::TDevice& d : devices) {
        std::string name;
        if (Listed(d) && ProfileName(d.ConnectionUuid, name))
            names.push_back(std::move(name));
    }
    return true;
}

void GetConnectionNames(std::vector<std::string>& names) {
    std::string error;
    ListConnectionNames(names, error);
}

std::string GetConnectionName(const std::string& adapterName) {
    std::vector<nmcli::TDevice> devices;
    std::string error;
    if (!nmcli::ListDevices(devices, error))
        return {};
    for (const nmcli::TDevice& d : devices) {
        std::string name;
        if (d.Name == adapterName && Listed(d) && ProfileName(d.ConnectionUuid, name))
            return name;
    }
    return {};
}
