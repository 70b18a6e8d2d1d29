// A front end for the window model without any toolkit: it keeps what the model showed (rows in
// display order, panels, enabled actions, flashing, sort arrow), records the message boxes and
// dialogs, and answers the dialogs as a test sets it up.
#pragma once

#include "model/VelmorModel.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class TFakeVelmorView : public IVelmorView {
public:
    struct TBox {
        bool Error;
        std::string Text;
    };

    std::vector<TRowTexts> Rows; // display order
    std::vector<bool> Selected;  // per displayed row
    std::array<std::string, kVelmorPanelCount> Panels;
    std::array<bool, kVelmorActionCount> Enabled{};
    std::array<bool, kVelmorActionCount> Checked{};
    bool Flashing = false;
    int SortColumn = -1;
    bool SortDescending = false;
    int Paints = 0;
    std::vector<TBox> Boxes;
    std::vector<std::string> Dialogs; // "EditConfig", "SetDNS", "SetDNSProccess", "About", "Help", "Chart", "Export"

    // Set by a test: what the dialogs answer.
    std::function<bool(TTestSettings&)> EditConfigAnswer = [](TTestSettings&) { return false; };
    bool SetDNSApplies = false;
    bool ProccessStops = false;
    std::vector<std::string> SetDNSAddresses;
    std::vector<std::string> ProccessConnections, ProccessAddresses;
    std::vector<TDNSItem> ChartItems; // what the chart dialog was given
    bool ExportChosen = false;        // the save dialog's answer: ExportPath, or cancelled
    std::string ExportPath;

    const std::string& Panel(TVelmorPanel p) const { return Panels[static_cast<int>(p)]; }
    bool IsEnabled(TVelmorAction a) const { return Enabled[static_cast<int>(a)]; }
    bool IsChecked(TVelmorAction a) const { return Checked[static_cast<int>(a)]; }
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> texts;
        for (const TRowTexts& row : Rows)
            texts.push_back(row[column]);
        return texts;
    }

    void ShowRows(const std::vector<TRowTexts>& rows) override {
        Rows = rows;
        Selected.assign(rows.size(), false);
    }
    void UpdateRow(std::size_t position, const TRowTexts& row) override {
        if (position < Rows.size())
            Rows[position] = row;
    }
    void SetPanelText(TVelmorPanel panel, const std::string& text) override { Panels[static_cast<int>(panel)] = text; }
    void SetActionEnabled(TVelmorAction action, bool enabled) override { Enabled[static_cast<int>(action)] = enabled; }
    void SetActionChecked(TVelmorAction action, bool checked) override { Checked[static_cast<int>(action)] = checked; }
    void SetFlashing(bool on) override { Flashing = on; }
    void SortRows(int column, bool descending, const std::vector<TRowTexts>& rows,
                  const std::vector<std::size_t>& from) override {
        SortColumn = column;
        SortDescending = descending;
        std::vector<bool> selected(rows.size(), false);
        for (size_t i = 0; i < rows.size() && i < from.size(); ++i)
            selected[i] = from[i] < Selected.size() && Selected[from[i]];
        Rows = rows;
        Selected = selected;
    }
    std::vector<std::size_t> SelectedPositions() const override {
        std::vector<std::size_t> out;
        for (size_t i = 0; i < Rows.size(); ++i) {
            if (i < Selected.size() && Selected[i])
                out.push_back(i);
        }
        return out;
    }
    void PaintNow() override { ++Paints; }
    void ShowInfo(const std::string& text) override { Boxes.push_back({false, text}); }
    void ShowError(const std::string& text) override { Boxes.push_back({true, text}); }
    bool RunEditConfig(TTestSettings& settings) override {
        Dialogs.push_back("EditConfig");
        return EditConfigAnswer(settings);
    }
    bool RunSetDNS(const std::vector<TDNSItem>& records) override {
        Dialogs.push_back("SetDNS");
        SetDNSAddresses.clear();
        for (const TDNSItem& record : records)
            SetDNSAddresses.push_back(record.Address);
        return SetDNSApplies;
    }
    bool RunSetDNSProccess(const std::vector<std::string>& connections,
                           const std::vector<std::string>& addresses) override {
        Dialogs.push_back("SetDNSProccess");
        ProccessConnections = connections;
        ProccessAddresses = addresses;
        return ProccessStops;
    }
    bool RunExportDialog(std::string& path) override {
        Dialogs.push_back("Export");
        if (ExportChosen)
            path = ExportPath;
        return ExportChosen;
    }
    void RunAbout() override { Dialogs.push_back("About"); }
    void RunHelp() override { Dialogs.push_back("Help"); }
    void RunChart(const std::vector<TDNSItem>& items) override {
        Dialogs.push_back("Chart");
        ChartItems = items;
    }
};

} // namespace testsupport
