#include "Help.h"

#include "resource.h"

#include <richedit.h>

#include <algorithm>
#include <string>

namespace {

// The help text the program carries (resource IDR_HELP_RTF), as stored: RTF in GBK escapes.
std::string HelpRtf() {
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(IDR_HELP_RTF), MAKEINTRESOURCEW(10)); // RT_RCDATA
    HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
    const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
    return bytes ? std::string(bytes, ::SizeofResource(module, found)) : std::string();
}

struct TStreamSource {
    const std::string* Text;
    size_t Done = 0;
};

DWORD CALLBACK ReadRtf(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given) {
    auto& source = *reinterpret_cast<TStreamSource*>(cookie);
    const size_t n = std::min(static_cast<size_t>(wanted), source.Text->size() - source.Done);
    std::copy_n(source.Text->data() + source.Done, n, buffer);
    source.Done += n;
    *given = static_cast<LONG>(n);
    return 0;
}

} // namespace

TfrmHelp::TfrmHelp() : TDialog(WS_CAPTION | WS_SYSMENU, "帮助", 386, 384) {}

void TfrmHelp::OnInit() {
    // The RichEdit of version 4.1 and later lives in Msftedit.dll; loaded once, kept.
    static const HMODULE richEdit = ::LoadLibraryW(L"Msftedit.dll");
    (void)richEdit;
    // No tab stop and no caret: Enter and Esc always reach the close button.
    const win32::TControlEntry controls[] = {
        {WC_BUTTONW, "取消(&C)", IDOK, 303, 351, 75, 25, WS_TABSTOP | BS_DEFPUSHBUTTON},
        {MSFTEDIT_CLASS, "", RTFLabel1, 8, 8, 369, 341, ES_MULTILINE | ES_READONLY | WS_VSCROLL},
    };
    win32::CreateControls(Handle(), controls, win32::SongFont(12));
    HWND text = Item(RTFLabel1);
    ::SendMessageW(text, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(::GetSysColor(COLOR_BTNFACE)));
    const std::string rtf = HelpRtf();
    TStreamSource source{&rtf};
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, ReadRtf};
    ::SendMessageW(text, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    ::SetFocus(Item(IDOK));
}

void TfrmHelp::OnCommand(int id, int code) {
    if ((id == IDOK || id == IDCANCEL) && code == BN_CLICKED)
        Close();
}
