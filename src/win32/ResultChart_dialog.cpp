// First: its message-box constants share their names with the system's macros.
#include "wylib/Wywindows.h"

#include "ResultChart_dialog.h"

#include <algorithm>
// GDI+'s headers use min and max, which NOMINMAX keeps out of the system's headers.
namespace Gdiplus {
using std::max;
using std::min;
} // namespace Gdiplus
// WIN32_LEAN_AND_MEAN leaves out the COM types GDI+ names.
#include <objidl.h>
#include <gdiplus.h>

#include <cmath>
#include <vector>

namespace {

const wchar_t kCanvasClass[] = L"TChartCanvas";

// The layout stores colours as 0xRRGGBB, while a COLORREF keeps red in its low byte: 0x3366CC must
// become 0x00CC6633, or red and blue would trade places.
COLORREF Rgb(std::uint32_t rgb) {
    return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

// Measures with the font currently selected into dc, so the caller selects the drawing font first;
// otherwise the widths would not match what Paint draws.
int TextWidth(HDC dc, const std::string& text) {
    const std::wstring wide = win32::Wide(text);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    return size.cx;
}

// DT_VCENTER works only together with DT_SINGLELINE, which is why that flag is added here for
// every caller. DT_NOPREFIX keeps an & in the text from turning into an underline.
void Text(HDC dc, const std::string& text, RECT r, UINT format) {
    const std::wstring wide = win32::Wide(text);
    ::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, format | DT_SINGLELINE | DT_NOPREFIX);
}

void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF color, int width) {
    // Flat ends, as the Qt drawing's: a wide pen's default round ends would reach past the
    // spread mark's caps into the bar's edges.
    const LOGBRUSH brush{BS_SOLID, color, 0};
    // End caps apply to geometric pens only; a cosmetic pen would ignore PS_ENDCAP_FLAT.
    HPEN pen = ::ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT, static_cast<DWORD>(width), &brush, 0, nullptr);
    // The old pen goes back before DeleteObject, since a pen still selected into a DC must not be
    // deleted.
    HGDIOBJ old = ::SelectObject(dc, pen);
    ::MoveToEx(dc, x1, y1, nullptr);
    ::LineTo(dc, x2, y2);
    ::SelectObject(dc, old);
    ::DeleteObject(pen);
}

void Fill(HDC dc, RECT r, COLORREF color) {
    HBRUSH brush = ::CreateSolidBrush(color);
    ::FillRect(dc, &r, brush);
    ::DeleteObject(brush);
}

// The chart laid out in the font selected into dc.
TChartLayout LayoutFor(HDC dc, const TResultChart& chart) {
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    // The layout measures its texts through this callback, so sizes and positions follow the font
    // in dc. ChartSize and Paint both select SongFont(12) before coming here; if one used another
    // font, scroll ranges and the saved bitmap would no longer fit the drawing.
    return LayoutResultChart(chart, metrics.tmHeight, [dc](const std::string& text) { return TextWidth(dc, text); });
}

// The whole chart on white at (0, 0) of dc, in the dialog's font.
void Paint(HDC dc, const TResultChart& chart) {
    HGDIOBJ oldFont = ::SelectObject(dc, win32::SongFont(12));
    const TChartLayout layout = LayoutFor(dc, chart);
    // A fresh bitmap from SaveImage has no background of its own, so the chart brings its white
    // with it. Text is then drawn transparently, which keeps the bars visible behind the letters.
    Fill(dc, RECT{0, 0, layout.Width, layout.Height}, RGB(255, 255, 255));
    ::SetBkMode(dc, TRANSPARENT);
    for (const TChartShape& shape : layout.Shapes) {
        // A RECT's right and bottom lie just outside the box: Left 10 with Width 30 gives 10 to 40
        // and fills columns 10 to 39.
        const RECT box{shape.Box.Left, shape.Box.Top, shape.Box.Left + shape.Box.Width,
                       shape.Box.Top + shape.Box.Height};
        switch (shape.Kind) {
        case TChartShapeKind::Fill:
            Fill(dc, box, Rgb(shape.Color));
            break;
        case TChartShapeKind::Line: {
            // LineTo stops short of its end point, which the layout paints too.
            const int dx = shape.X2 > shape.X1 ? 1 : shape.X2 < shape.X1 ? -1 : 0;
            // Each end is pushed one pixel along its own direction: a line from (10, 5) to (50, 5)
            // is drawn to (51, 5), and one going back to x = 10 is drawn to x = 9. An axis that
            // doesn't change gets 0.
            const int dy = shape.Y2 > shape.Y1 ? 1 : shape.Y2 < shape.Y1 ? -1 : 0;
            Line(dc, shape.X1, shape.Y1, shape.X2 + dx, shape.Y2 + dy, Rgb(shape.Color), shape.Width);
            break;
        }
        case TChartShapeKind::Text: {
            const UINT align = shape.Align == TChartAlign::Center  ? DT_CENTER
                               : shape.Align == TChartAlign::Right ? DT_RIGHT
                                                                   : DT_LEFT;
            ::SetTextColor(dc, Rgb(shape.Color));
            Text(dc, shape.Text, box, align | DT_VCENTER | (shape.Clip ? 0 : DT_NOCLIP));
            break;
        }
        }
    }
    ::SelectObject(dc, oldFont);
}

SIZE ChartSize(const TResultChart& chart) {
    // A memory DC is enough for measuring; no bitmap has to be selected, as nothing is drawn.
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, win32::SongFont(12));
    const TChartLayout layout = LayoutFor(dc, chart);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    return SIZE{layout.Width, layout.Height};
}

// The canvas: the chart at its full size, scrolled when the dialog is smaller.
struct TCanvas {
    // Points at the dialog's FChart and is not owned. A new limit is assigned into that same
    // object, so the pointer stays good.
    const TResultChart* Chart = nullptr;
    int X = 0, Y = 0; // scroll offsets
};

// Brings ranges, pages and offsets in line with the chart and the client area. The canvas must
// already have its TCanvas with Chart set, because both are dereferenced unchecked.
void UpdateScrollBars(HWND canvas) {
    auto* state = reinterpret_cast<TCanvas*>(::GetWindowLongPtrW(canvas, GWLP_USERDATA));
    RECT client{};
    ::GetClientRect(canvas, &client);
    const SIZE size = ChartSize(*state->Chart);
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    // The range is inclusive, hence the - 1. With a chart 900 wide and a client of 600, nMax is
    // 899, the page 600 and the furthest position 300, the same limit the clamp below gives X. If
    // the chart fits, the limit is 0 and the offset returns to the origin.
    info.nMax = size.cx - 1;
    info.nPage = static_cast<UINT>(client.right);
    state->X = std::clamp(state->X, 0, std::max(0, static_cast<int>(size.cx - client.right)));
    info.nPos = state->X;
    ::SetScrollInfo(canvas, SB_HORZ, &info, TRUE);
    info.nMax = size.cy - 1;
    info.nPage = static_cast<UINT>(client.bottom);
    state->Y = std::clamp(state->Y, 0, std::max(0, static_cast<int>(size.cy - client.bottom)));
    info.nPos = state->Y;
    ::SetScrollInfo(canvas, SB_VERT, &info, TRUE);
}

// Serves both bars: the left and right requests have the same values as SB_LINEUP, SB_LINEDOWN and
// the page codes.
void Scroll(HWND canvas, int bar, int request) {
    auto* state = reinterpret_cast<TCanvas*>(::GetWindowLongPtrW(canvas, GWLP_USERDATA));
    SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
    ::GetScrollInfo(canvas, bar, &info);
    int pos = info.nPos;
    switch (request) {
    case SB_LINEUP:
        pos -= 20;
        break;
    case SB_LINEDOWN:
        pos += 20;
        break;
    case SB_PAGEUP:
        pos -= static_cast<int>(info.nPage);
        break;
    case SB_PAGEDOWN:
        pos += static_cast<int>(info.nPage);
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        // nTrackPos is a full 32-bit position, while the one packed into wParam has just 16 bits.
        pos = info.nTrackPos;
        break;
    default:
        break;
    }
    (bar == SB_HORZ ? state->X : state->Y) = pos;
    // pos may be negative or past the end at this point; the clamp in here corrects it before the
    // repaint.
    UpdateScrollBars(canvas);
    ::InvalidateRect(canvas, nullptr, FALSE);
}

LRESULT CALLBACK CanvasProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<TCanvas*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(window, &ps);
        RECT client{};
        ::GetClientRect(window, &client);
        // Filled in client coordinates, before the origin moves, so the area beyond a small chart
        // is white too. Shifting the origin by -X, -Y then puts chart point (X, Y) in the top left
        // corner.
        Fill(dc, client, RGB(255, 255, 255));
        if (state && state->Chart) {
            ::SetViewportOrgEx(dc, -state->X, -state->Y, nullptr);
            Paint(dc, *state->Chart);
        }
        ::EndPaint(window, &ps);
        return 0;
    }
    case WM_SIZE:
        // The window gets its first WM_SIZE while being created, before OnInit has attached the
        // state.
        if (state && state->Chart)
            UpdateScrollBars(window);
        return 0;
    case WM_HSCROLL:
        Scroll(window, SB_HORZ, LOWORD(wParam));
        return 0;
    case WM_VSCROLL:
        Scroll(window, SB_VERT, LOWORD(wParam));
        return 0;
    case WM_MOUSEWHEEL:
        // One wheel message moves one line step of 20 pixels, whatever the size of its delta.
        Scroll(window, SB_VERT, GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? SB_LINEUP : SB_LINEDOWN);
        return 0;
    case WM_NCDESTROY:
        // The canvas owns its TCanvas and frees it with the last message a window receives;
        // clearing the pointer leaves nothing dangling.
        delete state;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void RegisterCanvas() {
    // The static runs the registration once per process, so opening the dialog again doesn't
    // register the same class name twice.
    static const ATOM atom = [] {
        // The background brush stays null, so Windows erases nothing before WM_PAINT, which fills
        // the whole client itself.
        WNDCLASSW c{};
        c.lpfnWndProc = CanvasProc;
        c.hInstance = ::GetModuleHandleW(nullptr);
        c.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        c.lpszClassName = kCanvasClass;
        return ::RegisterClassW(&c);
    }();
    (void)atom;
}

// The client size that shows the whole chart, or as much as 85 % of the screen's work area holds.
SIZE DialogSize(const TResultChart& chart) {
    const SIZE size = ChartSize(chart);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int scroll = ::GetSystemMetrics(SM_CXVSCROLL);
    // The 16, 34 and 41 are what OnInit takes off again around the canvas. With 17-pixel scroll
    // bars, a 600 x 400 chart asks for 637 x 496. The minimum of 320 x 200 is applied last and so
    // wins over the 85 % cap.
    const int w = std::min<int>(size.cx + 16 + scroll + 4, (work.right - work.left) * 85 / 100);
    const int h = std::min<int>(size.cy + 34 + 41 + scroll + 4, (work.bottom - work.top) * 85 / 100);
    return SIZE{std::max(w, 320), std::max(h, 200)};
}

// Works only between GdiplusStartup and GdiplusShutdown. On false, clsid is left unset.
bool PngEncoder(CLSID& clsid) {
    UINT count = 0, bytes = 0;
    Gdiplus::GetImageEncodersSize(&count, &bytes);
    if (bytes == 0)
        return false;
    // Sized by bytes, not count times the struct: the strings the entries point to lie in the same
    // block.
    std::vector<unsigned char> buffer(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, bytes, codecs);
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring(codecs[i].MimeType) == L"image/png") {
            clsid = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

} // namespace

TfrmResultChart::TfrmResultChart(const std::vector<TDNSItem>& items)
    : TDialog(WS_CAPTION | WS_SYSMENU, "结果图表", 0, 0), FItems(items),
      FChart(MakeResultChart(FItems, kChartDefaultLimit)) {
    const SIZE size = DialogSize(FChart);
    SetClientSize(size.cx, size.cy);
}

void TfrmResultChart::OnInit() {
    // Must precede CreateControls, which creates the canvas by this class name.
    RegisterCanvas();
    RECT client{};
    ::GetClientRect(Handle(), &client);
    const int w = client.right, h = client.bottom;
    const win32::TControlEntry controls[] = {
        {WC_STATICW, "显示(&V):", lblLimit, 8, 10, 60, 12, 0},
        {WC_COMBOBOXW, "", cboLimit, 70, 6, 110, 120, WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL},
        {kCanvasClass, "", imgChart, 8, 34, w - 16, h - 34 - 41, WS_HSCROLL | WS_VSCROLL, WS_EX_CLIENTEDGE},
        {WC_BUTTONW, "保存图片(&S)…", btnSave, w - 8 - 87 - 8 - 87, h - 33, 87, 25, WS_TABSTOP | BS_PUSHBUTTON},
        {WC_BUTTONW, "关闭(&C)", IDOK, w - 8 - 87, h - 33, 87, 25, WS_TABSTOP | BS_DEFPUSHBUTTON},
    };
    win32::CreateControls(Handle(), controls, win32::SongFont(12));
    HWND limits = Item(cboLimit);
    for (int limit : kChartLimits) {
        // Each entry carries its limit as item data, so cboLimitChange reads the number back
        // without parsing the caption.
        const int index = static_cast<int>(::SendMessageW(
            limits, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win32::Wide(ChartLimitText(limit)).c_str())));
        ::SendMessageW(limits, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(limit));
        if (limit == kChartDefaultLimit)
            ::SendMessageW(limits, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    HWND canvas = Item(imgChart);
    // Handed over to the canvas, which deletes it in WM_NCDESTROY. It has to be attached before
    // UpdateScrollBars reads it.
    auto* state = new TCanvas;
    state->Chart = &FChart;
    ::SetWindowLongPtrW(canvas, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    UpdateScrollBars(canvas);
    ::SetFocus(Item(IDOK));
}

void TfrmResultChart::OnCommand(int id, int code) {
    if (id == cboLimit && code == CBN_SELCHANGE)
        cboLimitChange();
    else if (id == btnSave && code == BN_CLICKED)
        btnSaveClick();
    else if ((id == IDOK || id == IDCANCEL) && code == BN_CLICKED)
        Close();
}

void TfrmResultChart::cboLimitChange() {
    HWND limits = Item(cboLimit);
    // CB_GETCURSEL gives -1 when nothing is selected; the default limit is used then.
    const LRESULT index = ::SendMessageW(limits, CB_GETCURSEL, 0, 0);
    const int limit = index < 0
                          ? kChartDefaultLimit
                          : static_cast<int>(::SendMessageW(limits, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    FChart = MakeResultChart(FItems, limit);
    // The new chart may be smaller, so the old offsets are clamped again: at X = 900, a chart now
    // 700 wide in a client of 600 goes back to 100.
    UpdateScrollBars(Item(imgChart));
    ::InvalidateRect(Item(imgChart), nullptr, FALSE);
}

// Draws the whole chart afresh from its origin, so the scroll position and the dialog's size don't
// affect the picture.
bool TfrmResultChart::SaveImage(const std::wstring& path) const {
    const SIZE size = ChartSize(FChart);
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    // Made compatible with the screen, not with the memory DC, whose initial bitmap is monochrome
    // and would yield a black and white image.
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, size.cx, size.cy);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    // The bitmap must be out of the DC again before GDI+ wraps it below, so drawing ends and the
    // DC goes first.
    Paint(memory, FChart);
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);

    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    bool saved = false;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) {
        CLSID png;
        if (PngEncoder(png)) {
            // The inner block destroys picture before GdiplusShutdown, after which no GDI+ object
            // may be used, and before DeleteObject frees the bitmap it was built from.
            Gdiplus::Bitmap picture(bitmap, nullptr);
            saved = picture.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
        }
        Gdiplus::GdiplusShutdown(token);
    }
    ::DeleteObject(bitmap);
    return saved;
}

void TfrmResultChart::btnSaveClick() {
    std::wstring path;
    // A false result ends the save silently; the error message is kept for a chosen path that
    // could not be written.
    if (!win32::RunSaveDialog(Handle(), ChartImageDialogSetup(), path))
        return;
    if (!SaveImage(path))
        wylib::ShowError("无法保存图片：\n" + win32::Utf8(path));
}
