// Connections are NetworkManager profiles: in device order, the profile active on each device
// NetworkManager manages that can hold IP settings (Nmcli_linux.h says which).
#include "Connections.h"

#include "Nmcli_linux.h"

bool ListConnectionNames(std::vector<std::string>& names, std::string& error) {
    names.clear();
    std::vector<nmcli::TActiveProfile> profiles;
    if (!nmcli::ActiveProfiles(profiles, error))
        return false;
    for (nmcli::TActiveProfile& p : profiles)
        names.push_back(std::move(p.Name));
    return true;
}

void GetConnectionNames(std::vector<std::string>& names) {
    std::string error;
    ListConnectionNames(names, error);
}

std::string GetConnectionName(const std::string& adapterName) {
    std::vector<nmcli::TActiveProfile> profiles;
    std::string error;
    if (!nmcli::ActiveProfiles(profiles, error))
        return {};
    for (const nmcli::TActiveProfile& p : profiles) {
        if (p.Device == adapterName)
            return p.Name;
    }
    return {};
}
