// First: its message-box constants share their names with the system's macros.
#include "wylib/Wywindows.h"

#include "EditConfig.h"

#include "model/Config.h"

namespace {

// The edit boxes lie over the runs of blanks in their sentences, so each line reads as a
// sentence with the box in it. Boxes and buttons come first: they are the tab order, and lying
// above the labels they are never painted over.
const win32::TControlEntry kControls[] = {
    {WC_EDITW, "", TfrmEditConfig::edtThreadCount, 130, 10, 49, 20, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
    {WC_EDITW, "", TfrmEditConfig::edtTimeOut, 202, 58, 49, 20, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
    {WC_EDITW, "", TfrmEditConfig::edtTestCount, 57, 108, 49, 20, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
    {WC_BUTTONW, "设置(&S)", TfrmEditConfig::btnConfirm, 284, 152, 87, 25, WS_TABSTOP | BS_PUSHBUTTON},
    {WC_BUTTONW, "取消(&C)", IDCANCEL, 382, 152, 87, 25, WS_TABSTOP | BS_PUSHBUTTON},
    {WC_STATICW, "1.一次同时可发起对           (1-100)条备选DNS项进行测速。", TfrmEditConfig::Label2, 14, 14, 371, 13,
     WS_CLIPSIBLINGS},
    {WC_STATICW, "该参数值越大，测速就越快。但会消耗更多的计算机资源。", TfrmEditConfig::Label1, 27, 30, 440, 12,
     WS_CLIPSIBLINGS},
    {WC_STATICW, "2.向任一条备选DNS查询域名时,若           (50-10000)毫秒没有反应就当作没响应。",
     TfrmEditConfig::Label3, 14, 62, 483, 19, WS_CLIPSIBLINGS},
    {WC_STATICW, "该参数值越小，测速就越快。但可能使得一些反映迟钝的备选DNS项测速无响应。", TfrmEditConfig::Label4, 27,
     79, 440, 12, WS_CLIPSIBLINGS},
    {WC_STATICW, "3.重复          (1-20)次对同一条备选DNS进行测速，取平均值作为最终结果。", TfrmEditConfig::Label5, 14,
     112, 483, 19, WS_CLIPSIBLINGS},
    {WC_STATICW, "该参数值越大，测速结果越准确。但测速会变慢。", TfrmEditConfig::Label6, 27, 128, 440, 12,
     WS_CLIPSIBLINGS},
};

} // namespace

TfrmEditConfig::TfrmEditConfig() : TDialog(WS_CAPTION | WS_SYSMENU, "调整参数", 478, 189) {}

void TfrmEditConfig::OnInit() {
    win32::CreateControls(Handle(), kControls, win32::SongFont(12));
    win32::SetWindowText(Item(edtThreadCount), FThreadCount);
    win32::SetWindowText(Item(edtTimeOut), FTimeOut);
    win32::SetWindowText(Item(edtTestCount), FTestCount);
    ::SetFocus(Item(edtThreadCount));
}

void TfrmEditConfig::OnCommand(int id, int code) {
    if (code != BN_CLICKED)
        return;
    if (id == btnConfirm)
        btnConfirmClick();
    else if (id == IDCANCEL)
        Close(); // 取消, Esc and the title bar's close button; FConfirmed stays as it was
    // IDOK (Enter): the dialog has no default button.
}

void TfrmEditConfig::btnConfirmClick() {
    FThreadCount = win32::WindowText(Item(edtThreadCount));
    FTimeOut = win32::WindowText(Item(edtTimeOut));
    FTestCount = win32::WindowText(Item(edtTestCount));
    std::string message;
    const int failed = CheckConfigEntries(FThreadCount, FTimeOut, FTestCount, message);
    if (failed != 0) {
        wylib::ShowInfo(message);
        // The failing entry takes the focus with its text selected, ready to be typed over.
        const int entries[] = {edtThreadCount, edtTimeOut, edtTestCount};
        HWND entry = Item(entries[failed - 1]);
        ::SetFocus(entry);
        ::SendMessageW(entry, EM_SETSEL, 0, -1);
        return;
    }
    FConfirmed = true;
    Close();
}
