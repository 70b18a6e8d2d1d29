// On Windows the two system commands are netsh itself (dns_commands_win.txt), so `lumarodns-cli dns
// clear/add` run the same commands the window runs.
#include "ConnectionDNS.h"

#include "ApplyDNS.h"

#include <vector>

bool ClearConnectionDNS(const std::string& connection, std::string& error) {
    std::vector<std::string> output;
    if (RunClearCommand(connection, output))
        return true;
    error.clear();
    for (const std::string& line : output) {
        if (!line.empty())
            error += (error.empty() ? "" : "\n") + line;
    }
    if (error.empty())
        error = "未能清除[" + connection + "]中原有的DNS设置。";
    return false;
}

bool AddConnectionDNS(const std::string& connection, const std::string& address, int index, std::string& error) {
    if (!CheckAddArguments(address, index, error))
        return false;
    if (RunAddCommand(connection, address, index))
        return true;
    error = "未能向[" + connection + "]中写入DNS地址[" + address + "]。";
    return false;
}
