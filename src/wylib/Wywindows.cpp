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

void SplitOutputLines(const std::string& text, std::vector<std::string>& lines) {
    lines.clear();
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
}

bool RunCommand(const std::string& folder, const std::vector<std::string>& argv, std::vector<std::string>* output,
                std::uint32_t& exitCode) {
    if (output)
        output->clear();
    std::string text;
    const bool ran = RunCommandRaw(folder, argv, output ? &text : nullptr, exitCode);
    if (ran && output)
        SplitOutputLines(text, *output);
    return ran;
}

} // namespace wylib
