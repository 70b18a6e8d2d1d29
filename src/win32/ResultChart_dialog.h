// The chart dialog on Windows: the finished test's answering servers as horizontal bars, drawn
// with GDI from the toolkit-free chart of model/ResultChart.h (so it shows what the Qt dialog and
// the HTML report show), how many bars chosen in a list, and saved as a PNG picture.
#pragma once

#include "Forms.h"
#include "candidates/DNSItem.h"
#include "model/ChartLayout.h"
#include "model/ResultChart.h"

#include <string>
#include <vector>

class TfrmResultChart : public win32::TDialog {
public:
    enum { lblLimit = 101, cboLimit, imgChart, btnSave };

    explicit TfrmResultChart(const std::vector<TDNSItem>& items);

    const TResultChart& Chart() const { return FChart; }
    // The whole chart as a PNG file; false when it could not be written.
    bool SaveImage(const std::wstring& path) const;

private:
    void OnInit() override;
    void OnCommand(int id, int code) override;
    void cboLimitChange();
    void btnSaveClick();

    std::vector<TDNSItem> FItems;
    TResultChart FChart;
};
