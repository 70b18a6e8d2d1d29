#include "CurrentDNS.h"

bool ReadCurrentServers(std::vector<TCurrentServer>& servers, std::vector<std::string>& notes, std::string& error) {
    servers.clear();
    notes.clear();
    error = "无法读取当前使用的DNS服务器";
    return false;
}
