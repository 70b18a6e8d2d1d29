// The name lookup through the C library, which asks what the system is set to ask (hosts file,
// systemd-resolved, the servers of resolv.conf).
#include "HostLookup.h"

#include "wylib/Wyerror.h"
#include "wylib/Wynet.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace encrypted {

namespace {

std::string LookupErrorText(int code, int error) {
    switch (code) {
    case EAI_NONAME:
        return "没有这个名字";
    case EAI_NODATA:
        return "这个名字没有地址";
    case EAI_AGAIN:
        return "名字服务器暂时没有回答";
    case EAI_FAIL:
        return "名字服务器无法完成查询";
    case EAI_MEMORY:
        return "内存不足";
    case EAI_SYSTEM:
        return wylib::ErrnoText(error);
    default:
        return gai_strerror(code);
    }
}

} // namespace

bool LookUpHost(const std::string& name, std::string& address, std::string& reason) {
    wylib::TIpAddress literal;
    if (wylib::ParseAddress(name, literal)) {
        address = wylib::FormatAddress(literal);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only families this machine can reach: an IPv6 address on a machine without IPv6 would
    // fail every connection to it.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        reason = "无法解析 " + name + ": " + LookupErrorText(rc, errno);
        return false;
    }
    bool got = false;
    // The system's own order (RFC 6724 where it sorts), so the address is the one other programs
    // of this machine would use.
    for (const addrinfo* ai = found; ai && !got; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            address = wylib::FormatAddress(wylib::TIpAddress::FromIPv4(ntohl(in->sin_addr.s_addr)));
            got = true;
        } else if (ai->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            std::array<std::uint8_t, 16> bytes{};
            std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, 16);
            address = wylib::FormatAddress(wylib::TIpAddress::FromIPv6(bytes));
            got = true;
        }
    }
    freeaddrinfo(found);
    if (!got)
        reason = "无法解析 " + name + ": 这个名字没有地址";
    return got;
}

} // namespace encrypted
