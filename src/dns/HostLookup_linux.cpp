// The name lookup through the C library, which asks what the system is set to ask (hosts file,
// systemd-resolved, the servers of resolv.conf).
#include "SystemLookup.h"

#include "Sockets_linux.h"

#include "wylib/Wyerror.h"
#include "wylib/Wynet.h"

#include <netdb.h>

#include <cerrno>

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

bool SystemAddress(const std::string& name, wylib::TIpAddress& address, std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only families this machine can reach: an IPv6 address on a machine without IPv6 would
    // fail every connection to it.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        why = LookupErrorText(rc, errno);
        return false;
    }
    bool got = false;
    std::uint16_t port = 0;
    // The system's own order (RFC 6724 where it sorts), so the address is the one other programs
    // of this machine would use.
    for (const addrinfo* ai = found; ai && !got; ai = ai->ai_next)
        got = ai->ai_addr && sockets::FromSockaddr(*ai->ai_addr, address, port);
    freeaddrinfo(found);
    return got;
}

} // namespace encrypted
