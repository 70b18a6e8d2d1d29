// The Win32 window's result chart under Wine, read back from the PNG it saves (decoded through
// WIC) pixel by pixel: the bars in order and to scale, red for a hijacker, every label whole,
// nothing at the edges. (The window test drives the dialog itself.)
#include "wylib/Wywindows.h"

#include "Forms.h"
#include "ResultChart_dialog.h"

#include "support/ChartSamples.h"
#include "WinTestUtil.h"
#include "WindowDriver.h"

#include <gtest/gtest.h>

#include <wincodec.h>

#include <cmath>

using testsupport::FindChartBars;
using testsupport::SampleChartItems;
using testsupport::TFoundBar;
using namespace wintest;

namespace {

// A drawing's pixels as 0xRRGGBB, top row first.
struct TPixels {
    int Width = 0, Height = 0;
    std::vector<std::uint32_t> Data;
    std::uint32_t At(int x, int y) const { return Data[static_cast<size_t>(y) * Width + x] & 0xffffff; }
    bool White(int x, int y) const { return At(x, y) == 0xffffff; }
};

// A 32-bit picture of size, top row first.
BITMAPINFO TopDown(SIZE size) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = -size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

TPixels PixelsOf(HBITMAP bitmap, SIZE size) {
    TPixels p;
    p.Width = size.cx;
    p.Height = size.cy;
    p.Data.resize(static_cast<size_t>(size.cx) * size.cy);
    BITMAPINFO info = TopDown(size);
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, bitmap, 0, static_cast<UINT>(size.cy), p.Data.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    return p;
}

std::vector<TFoundBar> Bars(const TPixels& p) {
    return FindChartBars(p.Width, p.Height, [&](int x, int y) { return p.At(x, y); });
}

// The ink (non-white pixels) of p within [left, right] x [top, bottom]; empty when none.
RECT Ink(const TPixels& p, int left, int top, int right, int bottom) {
    RECT box{p.Width, p.Height, -1, -1};
    for (int y = std::max(0, top); y <= std::min(bottom, p.Height - 1); ++y)
        for (int x = std::max(0, left); x <= std::min(right, p.Width - 1); ++x)
            if (!p.White(x, y))
                box = RECT{std::min(box.left, static_cast<LONG>(x)), std::min(box.top, static_cast<LONG>(y)),
                           std::max(box.right, static_cast<LONG>(x)), std::max(box.bottom, static_cast<LONG>(y))};
    return box;
}

// The ink of text drawn alone, whole, in font.
RECT LoneInk(const std::string& text, HFONT font) {
    const std::wstring wide = win32::Wide(text);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
    const SIZE size{extent.cx + 40, extent.cy + 20};
    BITMAPINFO info = TopDown(size);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    RECT all{0, 0, size.cx, size.cy};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    TextOutW(dc, 20, 10, wide.c_str(), static_cast<int>(wide.size()));
    GdiFlush();
    SelectObject(dc, oldBitmap);
    SelectObject(dc, oldFont);
    DeleteDC(dc);
    const TPixels p = PixelsOf(bitmap, size);
    DeleteObject(bitmap);
    return Ink(p, 0, 0, size.cx - 1, size.cy - 1);
}

// The PNG file's pixels, decoded by WIC.
bool ReadPng(const std::wstring& path, TPixels& p) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    bool ok = false;
    UINT w = 0, h = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(&factory))) &&
        SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&w, &h)) &&
        SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                        WICBitmapPaletteTypeCustom))) {
        p.Width = static_cast<int>(w);
        p.Height = static_cast<int>(h);
        p.Data.resize(static_cast<size_t>(w) * h);
        ok = SUCCEEDED(converter->CopyPixels(nullptr, w * 4, w * h * 4, reinterpret_cast<BYTE*>(p.Data.data())));
    }
    for (IUnknown* o : {static_cast<IUnknown*>(converter), static_cast<IUnknown*>(frame),
                        static_cast<IUnknown*>(decoder), static_cast<IUnknown*>(factory)})
        if (o)
            o->Release();
    CoUninitialize();
    return ok;
}

} // namespace

TEST(ChartWin, TheSavedPictureHasTheBarsInOrderAndEveryLabelWhole) {
    const TfrmResultChart dialog(SampleChartItems());
    const TResultChart& chart = dialog.Chart();
    TTempFolder folder{L"lumaro-chart"};
    const std::wstring path = folder.Path() + L"图表.png";
    ASSERT_TRUE(dialog.SaveImage(path));
    TPixels p;
    ASSERT_TRUE(ReadPng(path, p));
    HFONT font = win32::SongFont(12); // the dialog's

    const std::vector<TFoundBar> found = Bars(p);
    ASSERT_EQ(found.size(), chart.Bars.size());
    ASSERT_EQ(found.size(), 8u);
    EXPECT_LT(found.front().Length, found.back().Length);
    for (size_t i = 0; i < found.size(); ++i) {
        // Measured along the bar's edge rows: a spread mark's cap must stay inside the bar.
        EXPECT_EQ(found[i].Left, found.front().Left) << i;
        EXPECT_EQ(found[i].Color, chart.Bars[i].Hijacking ? kChartHijackColor : kChartBarColor) << i;
        const double expected = found.back().Length * chart.Bars[i].Mean / chart.Bars.back().Mean;
        EXPECT_LE(std::abs(found[i].Length - expected), 2) << i;
    }
    const int halfGap = (found[1].Top - found[0].Bottom) / 2;
    for (size_t i = 0; i < found.size(); ++i) {
        const RECT ink = Ink(p, 0, found[i].Top - halfGap, found[i].Left - 3, found[i].Bottom + halfGap);
        const RECT alone = LoneInk(chart.Bars[i].Label, font);
        EXPECT_GT(ink.left, 0) << chart.Bars[i].Label;
        EXPECT_LT(ink.right, found[i].Left - 3) << chart.Bars[i].Label;
        EXPECT_EQ(ink.right - ink.left, alone.right - alone.left) << chart.Bars[i].Label;
        EXPECT_EQ(ink.bottom - ink.top, alone.bottom - alone.top) << chart.Bars[i].Label;
    }
    for (int y = 0; y < p.Height; ++y)
        ASSERT_TRUE(p.White(0, y) && p.White(p.Width - 1, y)) << y;
    for (int x = 0; x < p.Width; ++x)
        ASSERT_TRUE(p.White(x, 0) && p.White(x, p.Height - 1)) << x;
    EXPECT_FALSE(dialog.SaveImage(folder.Path() + L"missing\\chart.png"));
}

int main(int argc, char** argv) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
