#include "About.h"

#include "Application.h"
#include "about_texts.h"

namespace {

// The brush-style face of the title where it is installed; the system substitutes another.
const wchar_t kTitleFace[] = L"华文行楷";

const win32::TControlEntry kControls[] = {
    {WC_BUTTONW, "btnExit", IDOK, 238, 169, 75, 25, WS_TABSTOP | BS_DEFPUSHBUTTON},
    {WC_STATICW, "lblTitle", TfrmAbout::lblTitle, 9, 8, 198, 22, SS_LEFTNOWORDWRAP},
    {WC_STATICW, "lblVersion", TfrmAbout::lblVersion, 203, 38, 54, 12, SS_LEFTNOWORDWRAP},
    {WC_STATICW, "lblDate", TfrmAbout::lblDate, 203, 54, 30, 12, SS_LEFTNOWORDWRAP},
    {WC_STATICW, "lblAuthor", TfrmAbout::lblAuthor, 9, 38, 60, 12, SS_LEFTNOWORDWRAP},
    {WC_STATICW, "lblQQ", TfrmAbout::lblQQ, 9, 54, 60, 12, SS_LEFTNOWORDWRAP},
    {WC_STATICW, "lblEmail", TfrmAbout::lblEmail, 9, 70, 60, 12, SS_LEFTNOWORDWRAP},
    {WC_STATICW, "lblInfo", TfrmAbout::lblInfo, 9, 136, 60, 12, SS_LEFTNOWORDWRAP},
    {WC_STATICW, "lblWeb", TfrmAbout::lblWeb, 9, 150, 60, 12, SS_LEFTNOWORDWRAP | SS_NOTIFY},
};

// A label that sizes itself to its text, as the form's labels do (all but the version's).
void FitToText(HWND label) {
    const std::wstring text = win32::Wide(win32::WindowText(label));
    HDC dc = ::GetDC(label);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    ::SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string Text(const THiddenBlock& block) {
    return UnhideText(block);
}

} // namespace

// The caption is set from its block like every other text.
TfrmAbout::TfrmAbout() : TDialog(WS_CAPTION | WS_SYSMENU, "TfrmAbout", 321, 202) {}

void TfrmAbout::OnInit() {
    win32::CreateControls(Handle(), kControls, win32::SongFont(12));
    ::SendMessageW(Item(lblTitle), WM_SETFONT, reinterpret_cast<WPARAM>(win32::Font(kTitleFace, 21, true, false)),
                   FALSE);
    ::SendMessageW(Item(lblWeb), WM_SETFONT, reinterpret_cast<WPARAM>(win32::Font(L"宋体", 12, false, true)), FALSE);

    win32::SetWindowText(Item(lblAuthor), Text(hidden::AboutAuthor));
    win32::SetWindowText(Item(lblQQ), Text(hidden::AboutQQ));
    win32::SetWindowText(Item(lblEmail), Text(hidden::AboutEmail));
    win32::SetWindowText(Item(lblTitle), Text(hidden::AboutTitle));
    win32::SetWindowText(Item(lblVersion), Text(hidden::AboutVersion));
    win32::SetWindowText(Item(lblDate), Text(hidden::AboutDate));
    win32::SetWindowText(Item(lblInfo), Text(hidden::AboutInfo));
    win32::SetWindowText(Item(lblWeb), Text(hidden::AboutWeb));
    win32::SetWindowText(Handle(), Text(hidden::AboutCaption));
    win32::SetWindowText(Item(IDOK), Text(hidden::AboutExit));
    for (int id : {lblTitle, lblDate, lblAuthor, lblQQ, lblEmail, lblInfo, lblWeb})
        FitToText(Item(id));
    ::SetFocus(Item(IDOK));
}

void TfrmAbout::OnCommand(int id, int code) {
    if (id == lblWeb && code == STN_CLICKED)
        lblWebClick();
    else if ((id == IDOK || id == IDCANCEL) && code == BN_CLICKED)
        Close(); // btnExit is the default and the cancel button: Enter and Esc close
}

bool TfrmAbout::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
    if (message == WM_CTLCOLORSTATIC) {
        const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        HDC dc = reinterpret_cast<HDC>(wParam);
        ::SetBkMode(dc, TRANSPARENT);
        if (id == lblAuthor || id == lblQQ || id == lblEmail)
            ::SetTextColor(dc, RGB(128, 128, 128));
        else if (id == lblWeb)
            ::SetTextColor(dc, RGB(0, 0, 255));
        else
            ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        result = reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
        return true;
    }
    if (message == WM_SETCURSOR && reinterpret_cast<HWND>(wParam) == Item(lblWeb)) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        result = TRUE;
        return true;
    }
    return false;
}

void TfrmAbout::lblWebClick() {
    // The shell's default action for the address; what it does is not looked at.
    win32::ShellOpen(win32::WindowText(Item(lblWeb)));
}
