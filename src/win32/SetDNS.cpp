// First: its message-box constants share their names with the system's macros.
#include "wylib/Wywindows.h"

#include "SetDNS.h"

#include "SetDNSProccess.h"
#include "netconfig/Connections.h"

#include <commctrl.h>

namespace {

// Tab order: the two buttons, the check list (its label's accelerator reaches it), the list of
// addresses last. The check list is a report list view without a header and with check boxes.
const win32::TControlEntry kControls[] = {
    {WC_BUTTONW, "设置(&S)", TfrmSetDNS::btnConfirm, 24, 242, 87, 25, WS_TABSTOP | BS_PUSHBUTTON},
    {WC_BUTTONW, "取消(&C)", IDCANCEL, 122, 242, 87, 25, WS_TABSTOP | BS_PUSHBUTTON},
    {WC_STATICW, "设置到的连接(&L):", TfrmSetDNS::lblLinks, 8, 154, 96, 12, 0},
    {WC_LISTVIEWW, "", TfrmSetDNS::clbLinks, 8, 176, 201, 59,
     WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS},
    {WC_STATICW, "选中的DNS地址(&A):", TfrmSetDNS::lblDNS, 8, 5, 102, 12, 0},
    {WC_LISTBOXW, "", TfrmSetDNS::lbDNSLists, 8, 24, 201, 125,
     WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY},
};

} // namespace

TfrmSetDNS::TfrmSetDNS() : TDialog(WS_CAPTION | WS_SYSMENU, "设置DNS", 217, 273) {
    std::vector<std::string> names;
    GetConnectionNames(names);
    FDialog.SetConnections(std::move(names));
}

void TfrmSetDNS::OnInit() {
    win32::CreateControls(Handle(), kControls, win32::SongFont(12));
    HWND list = Item(lbDNSLists);
    ::SendMessageW(list, LB_SETITEMHEIGHT, 0, 12);
    for (const std::string& address : FDialog.Addresses())
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win32::Wide(address).c_str()));

    HWND links = Item(clbLinks);
    ListView_SetExtendedListViewStyle(links, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    column.cx = 180;
    ::SendMessageW(links, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    const std::vector<std::string>& names = FDialog.Connections();
    for (size_t i = 0; i < names.size(); ++i) {
        // An empty name stays an empty entry, at its place.
        std::wstring name = win32::Wide(names[i]);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = name.data();
        ::SendMessageW(links, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    ::SetFocus(Item(btnConfirm));
}

bool TfrmSetDNS::OnMessage(UINT message, WPARAM, LPARAM lParam, INT_PTR& result) {
    // The address list is a read-out on the dialog's own face.
    if (message == WM_CTLCOLORLISTBOX && reinterpret_cast<HWND>(lParam) == Item(lbDNSLists)) {
        result = reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
        return true;
    }
    return false;
}

void TfrmSetDNS::OnCommand(int id, int code) {
    if (code != BN_CLICKED)
        return;
    if (id == btnConfirm)
        btnConfirmClick();
    else if (id == IDCANCEL)
        Close();
}

void TfrmSetDNS::btnConfirmClick() {
    HWND links = Item(clbLinks);
    std::vector<bool> checked;
    for (size_t i = 0; i < FDialog.Connections().size(); ++i)
        checked.push_back(ListView_GetCheckState(links, static_cast<int>(i)) != 0);
    const bool done = FDialog.Confirm(checked, [this](const auto& connections, const auto& addresses) {
        TfrmSetDNSProccess progress;
        progress.SetTargets(connections, addresses);
        progress.ShowModal(Handle());
        return progress.FStopped;
    });
    if (!done) {
        ::SetFocus(links);
        return;
    }
    Close();
}
