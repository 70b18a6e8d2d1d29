#include "ConnectionDNS.h"

bool IsDottedIPv4(const std::string& text) {
    int parts = 0;
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = i;
        int value = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - i < 4)
            value = value * 10 + (text[j++] - '0');
        const size_t digits = j - i;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[i] == '0'))
            return false;
        ++parts;
        if (j == text.size())
            return parts == 4;
        if (text[j] != '.' || parts == 4)
            return false;
        i = j + 1;
    }
    return false;
}

bool CheckAddArguments(const std::string& address, int index, std::string& error) {
    if (!IsDottedIPv4(address)) {
        error = "不是有效的IPv4地址: " + address;
        return false;
    }
    if (index < 1) {
        error = "位置必须从1开始: " + std::to_string(index);
        return false;
    }
    return true;
}
