// Takes the README's pictures of the Win32 window under Wine: the main window after a speed test
// (sorted by response time), the Set-DNS dialog, the chart, About and Help. The servers measured are the
// loopback ones of scripts/windows-screenshots.sh, never the built-in list.
//   lumaro_window_shots OUTPUT-FOLDER    (LUMARO_TEST_DNS_PORT, LUMARO_TEST_DNS_SERVERS set)
// Writes windows-main-window.bmp, windows-set-dns.bmp, windows-chart.bmp, windows-about.bmp and
// windows-help.bmp.
#include "wylib/Wywindows.h"

#include "About.h"
#include "Application.h"
#include "Main_Velmor.h"
#include "WinTestUtil.h"
#include "WindowDriver.h"
#include "about_texts.h"

#include <shellapi.h>
#include <winsock2.h>
#include <iphlpapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace wintest;

namespace {

int failures = 0;

void Fail(const std::string& why) {
    std::fprintf(stderr, "window_shots: %s\n", why.c_str());
    ++failures;
}

std::vector<std::string> Split(const char* text) {
    std::vector<std::string> parts;
    std::string list = text ? text : "";
    for (size_t start = 0; start < list.size();) {
        const size_t comma = list.find(',', start);
        parts.push_back(list.substr(start, comma - start));
        start = comma == std::string::npos ? list.size() : comma + 1;
    }
    return parts;
}

std::vector<std::string> AdapterGuids() {
    ULONG size = 0;
    GetAdaptersInfo(nullptr, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    std::vector<std::string> guids;
    if (GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size) == NO_ERROR) {
        for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next) {
            const std::string name = a->AdapterName;
            guids.push_back(name.size() > 2 ? name.substr(1, name.size() - 2) : name);
        }
    }
    return guids;
}

void Save(HWND window, const std::wstring& folder, const wchar_t* name) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    Pump(300);
    if (!SaveBmp(Capture(window), folder + name))
        Fail("cannot write " + wylib::WideToUtf8(folder + name));
}

// Shows the dialog that command opens, saves its picture and closes it with IDCANCEL.
void ShootDialog(TfrmVelmor& window, TVelmorAction action, const std::string& caption, const std::wstring& folder,
                 const wchar_t* name) {
    TDialogHook hook(
        caption,
        [&](HWND dialog) {
            Save(dialog, folder, name);
            SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        },
        Fail);
    SendMessageW(window.Handle(), WM_COMMAND, static_cast<WPARAM>(TfrmVelmor::CommandOf(action)), 0);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumaro_window_shots OUTPUT-FOLDER\n");
        return 2;
    }
    std::wstring folder = argv[1];
    if (folder.back() != L'\\')
        folder += L'\\';
    // Read before the environment changes below (which may move getenv's texts).
    const char* portText = std::getenv("LUMARO_TEST_DNS_PORT");
    const int port = portText ? std::atoi(portText) : 0;
    const std::vector<std::string> servers = Split(std::getenv("LUMARO_TEST_DNS_SERVERS"));
    if (port <= 0 || servers.size() < 4) {
        std::fprintf(stderr, "window_shots: LUMARO_TEST_DNS_PORT and four LUMARO_TEST_DNS_SERVERS are needed\n");
        return 2;
    }
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // Nothing is written and no box waits: the pictures are of the windows only.
    wylib::SetMessageBoxHandler([](const wylib::TMessageBoxRequest&) { return IDOK; });
    TTempFolder temp(L"lumaro-shots");
    _wputenv_s(L"LUMARO_CONFIG", (temp.Path() + L"lumarodns.ini").c_str());
    std::vector<std::unique_ptr<TSeededConnection>> connections;
    const wchar_t* names[] = {L"以太网", L"WLAN", L"以太网 2"};
    const std::vector<std::string> guids = AdapterGuids();
    for (size_t i = 0; i < guids.size() && i < 3; ++i)
        connections.push_back(std::make_unique<TSeededConnection>(wylib::Utf8ToWide(guids[i]), names[i], L""));

    TfrmVelmor window(false);
    window.Show(SW_SHOWNORMAL);
    Pump(300);
    // The loopback servers under the places of real ones, and two that never answer.
    const char* places[] = {"江苏南京 114DNS", "浙江杭州 阿里DNS", "广东深圳 腾讯DNSPod", "北京 百度DNS"};
    std::vector<TDNSItem> items;
    for (size_t i = 0; i < 4; ++i) {
        TDNSItem item;
        item.Address = servers[i];
        item.Location = places[i];
        items.push_back(item);
    }
    for (const char* silent : {"127.0.3.8", "127.0.3.9"}) {
        TDNSItem item;
        item.Address = silent;
        item.Location = "无人应答";
        items.push_back(item);
    }
    TVelmorModel& model = window.Model();
    model.SetItems(items);
    model.SetPort(static_cast<std::uint16_t>(port));
    TTestSettings settings;
    settings.TimeOut = 300;
    model.SetSettings(settings);
    SendMessageW(window.Handle(), WM_COMMAND, static_cast<WPARAM>(TfrmVelmor::CommandOf(TVelmorAction::TestSpending)),
                 0);
    if (!PumpUntil([&] { return model.RunningCount() == 0 && model.Enabled(TVelmorAction::TestSpending); }, 20000,
                   window.Handle(), window.Accelerators()))
        Fail("the speed test did not end");
    // Sorted by response time: the header shows its arrow.
    HWND header = reinterpret_cast<HWND>(SendMessageW(window.Control(TfrmVelmor::lvInfos), LVM_GETHEADER, 0, 0));
    NMHEADERW click{};
    click.hdr.hwndFrom = header;
    click.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(header));
    click.hdr.code = HDN_ITEMCLICKW;
    click.iItem = 2;
    SendMessageW(window.Control(TfrmVelmor::lvInfos), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
    SelectRow(window.Control(TfrmVelmor::lvInfos), 0, true);
    SelectRow(window.Control(TfrmVelmor::lvInfos), 1, true);
    Save(window.Handle(), folder, L"windows-main-window.bmp");

    ShootDialog(window, TVelmorAction::SetDNS, "设置DNS", folder, L"windows-set-dns.bmp");
    ShootDialog(window, TVelmorAction::Chart, "结果图表", folder, L"windows-chart.bmp");
    ShootDialog(window, TVelmorAction::About, UnhideText(hidden::AboutCaption), folder, L"windows-about.bmp");
    ShootDialog(window, TVelmorAction::Help, "帮助", folder, L"windows-help.bmp");
    return failures == 0 ? 0 : 1;
}
