#include "Wywindows.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace wylib {

namespace {

int DefaultHandler(const TMessageBoxRequest& request) {
    std::fprintf(stderr, "%s: %s\n", request.Caption.c_str(), request.Text.c_str());
    return IDOK;
}

std::mutex& HandlerMutex() {
    static std::mutex m;
    return m;
}

TMessageBoxHandler& Handler() {
    static TMessageBoxHandler h = DefaultHandler;
    return h;
}

} // namespace

std::string IconCaption(std::uint8_t icon) {
    switch (icon) {
    case MB_ICONERROR:
        return "错误";
    case MB_ICONQUESTION:
        return "询问";
    case MB_ICONWARNING:
        return "注意";
    default:
        return "信息";
    }
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
    std::lock_guard lock(HandlerMutex());
    TMessageBoxHandler previous = std::move(Handler());
    Handler() = handler ? std::move(handler) : TMessageBoxHandler(DefaultHandler);
    return previous;
}

int ShowMessageBox(const std::string& text, std::uint8_t icon, std::uint8_t buttons, std::uint16_t flags) {
    TMessageBoxHandler handler;
    {
        std::lock_guard lock(HandlerMutex());
        handler = Handler();
    }
    return handler(TMessageBoxRequest{text, IconCaption(icon), icon, buttons, flags});
}

int ShowInfo(const std::string& text) { return ShowMessageBox(text, MB_ICONINFORMATION, MB_OK, 0); }
int ShowError(const std::string& text) { return ShowMessageBox(text, MB_ICONERROR, MB_OK, 0); }

} // namespace wylib
