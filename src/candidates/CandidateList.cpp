#include "CandidateList.h"

#include "wylib/Wynet.h"
#include "wylib/Wystring.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

void ParseCandidates(const std::string& text, std::vector<TDNSItem>& items) {
    items.clear();
    const std::string whole = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    wylib::SplitText(whole, {"\r\n", "\r", "\n"}, lines);
    for (const std::string& line : lines) {
        TDNSItem item;
        item.Address = wylib::TrimControl(wylib::GetField(line, 0, ','));
        item.Location = wylib::GetField(line, 1, ',');
        item.AvgTime = 0.0;
        item.State = wylib::tsWaiting;
        item.FailCount = 0;
        const std::uint32_t address = wylib::InetAddr(item.Address);
        if (address == wylib::kInAddrNone)
            continue;
        // Rows, queries and the written settings all show and use this one text, whatever form
        // the list wrote the address in.
        item.Address = wylib::FormatIPv4(address);
        items.push_back(std::move(item));
    }
}

bool LoadCandidateFile(const std::string& path, std::vector<TDNSItem>& items, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "无法读取备选DNS列表文件 " + path + ": 这是一个目录";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "无法读取备选DNS列表文件 " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        error = "无法读取备选DNS列表文件 " + path;
        return false;
    }
    ParseCandidates(ss.str(), items);
    return true;
}
