#include "Wyerror.h"

#include <cerrno>

namespace wylib {

namespace {

struct TErrnoText {
    int Error;
    const char* Text;
};

// The wording of glibc's own Chinese catalogue, where it has one.
const TErrnoText kErrnoTexts[] = {
    {EPERM, "不允许的操作"},
    {ENOENT, "没有那个文件或目录"},
    {EINTR, "被中断的系统调用"},
    {EIO, "输入/输出错误"},
    {ENXIO, "没有那个设备或地址"},
    {EBADF, "错误的文件描述符"},
    {EAGAIN, "资源暂时不可用"},
    {ENOMEM, "无法分配内存"},
    {EACCES, "权限不够"},
    {EBUSY, "设备或资源忙"},
    {EEXIST, "文件已存在"},
    {ENODEV, "没有那个设备"},
    {ENOTDIR, "不是目录"},
    {EISDIR, "是一个目录"},
    {EINVAL, "无效的参数"},
    {ENFILE, "系统中打开的文件过多"},
    {EMFILE, "打开的文件过多"},
    {ETXTBSY, "文本文件忙"},
    {EFBIG, "文件过大"},
    {ENOSPC, "设备上没有空间"},
    {EROFS, "只读文件系统"},
    {ENAMETOOLONG, "文件名过长"},
    {ELOOP, "符号连接的层数过多"},
    {EMSGSIZE, "消息过长"},
    {EAFNOSUPPORT, "协议不支持该地址族"},
    {EADDRINUSE, "地址已在使用"},
    {EADDRNOTAVAIL, "无法指定被请求的地址"},
    {ENETDOWN, "网络已关闭"},
    {ENETUNREACH, "网络不可达"},
    {ENOBUFS, "没有可用的缓冲区空间"},
    {ETIMEDOUT, "连接超时"},
    {ECONNREFUSED, "拒绝连接"},
    {EHOSTUNREACH, "没有到主机的路由"},
};

} // namespace

std::string ErrnoText(int error) {
    for (const TErrnoText& t : kErrnoTexts)
        if (t.Error == error)
            return t.Text;
    return "系统错误 " + std::to_string(error) + " (" + std::generic_category().message(error) + ")";
}

std::string SystemErrorText(const std::error_code& code) {
    const std::error_condition condition = code.default_error_condition();
    if (condition.category() == std::generic_category())
        return ErrnoText(condition.value());
    return code.message();
}

} // namespace wylib
