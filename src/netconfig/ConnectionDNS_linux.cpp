// NetworkManager: a connection is a profile, named by its id. The name is resolved to the
// profiles' UUIDs once, so every later step hits the same profiles whatever the name looks like
// (an option, a keyword of nmcli); several profiles sharing the name are all changed. Changes go
// to the stored profile and are then reapplied to each device the profile is active on.
#include "ConnectionDNS.h"

#include "Nmcli_linux.h"
#include "wylib/Wystring.h"

#include <algorithm>
#include <vector>

namespace {

bool ProfileUuids(const std::string& connection, std::vector<std::string>& uuids, std::string& error) {
    const nmcli::TResult r = nmcli::Run({"-g", "connection.uuid", "connection", "show", "id", connection});
    uuids = r.Ok() ? nmcli::ValueLines(r.Output) : std::vector<std::string>{};
    if (!r.Ok() || uuids.empty()) {
        error = nmcli::ErrorText(r);
        return false;
    }
    return true;
}

bool Modify(const std::string& uuid, const std::vector<std::string>& settings, std::string& error) {
    std::vector<std::string> args = {"connection", "modify", "uuid", uuid};
    args.insert(args.end(), settings.begin(), settings.end());
    const nmcli::TResult r = nmcli::Run(args);
    if (!r.Ok())
        error = nmcli::ErrorText(r);
    return r.Ok();
}

bool ReadDnsList(const std::string& uuid, std::vector<std::string>& servers, std::string& error) {
    const nmcli::TResult r = nmcli::Run({"-g", "ipv4.dns", "connection", "show", "uuid", uuid});
    if (!r.Ok()) {
        error = nmcli::ErrorText(r);
        return false;
    }
    servers.clear();
    std::vector<std::string> fields;
    wylib::SplitText(wylib::TrimControl(r.Output), {","}, fields);
    for (const std::string& f : fields) {
        std::string s = wylib::TrimControl(f);
        if (!s.empty())
            servers.push_back(std::move(s));
    }
    return true;
}

// Puts the stored profiles into effect on the devices they are active on. A profile active
// nowhere takes the change when it is next activated.
bool Reapply(const std::vector<std::string>& uuids, std::string& error) {
    std::vector<nmcli::TDevice> devices;
    if (!nmcli::ListDevices(devices, error))
        return false;
    for (const std::string& uuid : uuids) {
        bool reactivate = false;
        std::string reapplyError;
        for (const nmcli::TDevice& d : devices) {
            if (d.ConnectionUuid != uuid)
                continue;
            const nmcli::TResult r = nmcli::Run({"device", "reapply", d.Name});
            if (!r.Ok()) {
                reactivate = true;
                reapplyError = nmcli::ErrorText(r);
            }
        }
        if (!reactivate)
            continue;
        // Reapply refuses some changes on some devices; activating the profile again always
        // takes them, at the price of a short drop of the link.
        const nmcli::TResult up = nmcli::Run({"connection", "up", "uuid", uuid});
        if (!up.Ok()) {
            error = reapplyError + "\n" + nmcli::ErrorText(up);
            return false;
        }
    }
    return true;
}

} // namespace

bool nmcli::ProfileUuids(const std::string& connection, std::vector<std::string>& uuids, std::string& error) {
    return ::ProfileUuids(connection, uuids, error);
}

bool nmcli::ReapplyProfiles(const std::vector<std::string>& uuids, std::string& error) { return Reapply(uuids, error); }

bool ClearConnectionDNS(const std::string& connection, std::string& error) {
    std::vector<std::string> uuids;
    if (!ProfileUuids(connection, uuids, error))
        return false;
    for (const std::string& uuid : uuids) {
        if (!Modify(uuid, {"ipv4.ignore-auto-dns", "yes", "ipv4.dns", ""}, error))
            return false;
    }
    return Reapply(uuids, error);
}

bool AddConnectionDNS(const std::string& connection, const std::string& address, int index, std::string& error) {
    if (!CheckAddArguments(address, index, error))
        return false;
    std::vector<std::string> uuids;
    if (!ProfileUuids(connection, uuids, error))
        return false;
    std::vector<std::vector<std::string>> lists(uuids.size());
    for (size_t i = 0; i < uuids.size(); ++i) {
        if (!ReadDnsList(uuids[i], lists[i], error))
            return false;
        if (std::find(lists[i].begin(), lists[i].end(), address) != lists[i].end()) {
            error = "DNS地址[" + address + "]已在[" + connection + "]的DNS列表中。";
            return false;
        }
    }
    for (size_t i = 0; i < uuids.size(); ++i) {
        std::vector<std::string>& list = lists[i];
        const size_t at = std::min(static_cast<size_t>(index - 1), list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), address);
        if (!Modify(uuids[i], {"ipv4.dns", nmcli::JoinList(list)}, error))
            return false;
    }
    return Reapply(uuids, error);
}
