// The main window on Windows: the candidate table (a report list view whose header shows the
// sort arrows), the status bar with its four read-outs, the one-click button, the menus. It
// draws what the window model tells it and forwards the user's events to it; the model decides.
#pragma once

#include "Wycontrolex.h"
#include "model/VelmorModel.h"

#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

class TfrmVelmor : public IVelmorView {
public:
    // The command ids of the actions (kCommandBase + the action's number). Every way to an
    // action sends its command: the menu entries, the keys, and the controls, whose own id is
    // their action's command, so a click, Space or a mnemonic on a button arrives as the entry does.
    static constexpr int kCommandBase = 1000;
    static constexpr int CommandOf(TVelmorAction action) { return kCommandBase + static_cast<int>(action); }
    // Child ids; the ids of the controls that run an action are their commands.
    enum { lblInfos = 101, lblHotKeyHint, lvInfos, StatusBar };
    static constexpr int btnAutoSet = kCommandBase + static_cast<int>(TVelmorAction::AutoSet);
    // The status bar's parts: the status line, then pnlFinish, pnlItemCount, pnlAvgTime,
    // pnlSpendTime.
    static int PartOf(TVelmorPanel panel);

    // Creates the window (not yet shown) with its controls, and the model's window creation
    // (INI file, candidates, actions). quitOnClose: closing it ends the message loop.
    explicit TfrmVelmor(bool quitOnClose = true);
    ~TfrmVelmor() override;
    TfrmVelmor(const TfrmVelmor&) = delete;
    TfrmVelmor& operator=(const TfrmVelmor&) = delete;

    // Shows the window and gives the table and the button their margins (FormShow).
    void Show(int showCommand);

    HWND Handle() const { return FHandle; }
    HWND Control(int id) const { return ::GetDlgItem(FHandle, id); }
    HMENU MainMenu() const { return FMainMenu; }
    HMENU PopupMenu() const { return FPopupMenu; }
    HACCEL Accelerators() const { return FAccelerators; }
    // The window's model; it lives as long as the window.
    TVelmorModel& Model() { return *FModel; }
    const win32::TListViewTool& ListViewTool() const { return *FListViewTool; }
    // pnlAvgTime's text and whether its background is green now (the panel draws itself).
    const std::string& AvgTimeText() const { return FAvgTimeText; }
    bool AvgTimeGreen() const { return FAvgTimeGreen; }

    // ---- IVelmorView ----
    void ShowRows(const std::vector<TRowTexts>& rows) override;
    void UpdateRow(std::size_t position, const TRowTexts& row) override;
    void SetPanelText(TVelmorPanel panel, const std::string& text) override;
    void SetActionEnabled(TVelmorAction action, bool enabled) override;
    void SetActionChecked(TVelmorAction action, bool checked) override;
    void SetFlashing(bool on) override;
    void SortRows(int column, bool descending, const std::vector<TRowTexts>& rows,
                  const std::vector<std::size_t>& from) override;
    std::vector<std::size_t> SelectedPositions() const override;
    void PaintNow() override;
    void ShowInfo(const std::string& text) override;
    void ShowError(const std::string& text) override;
    bool RunEditConfig(TTestSettings& settings) override;
    bool RunSetDNS(const std::vector<TDNSItem>& records) override;
    bool RunSetDNSProccess(const std::vector<std::string>& connections,
                           const std::vector<std::string>& addresses) override;
    void RunAbout() override;
    void RunHelp() override;
    void RunChart(const std::vector<TDNSItem>& items) override;
    bool RunExportDialog(std::string& path) override;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    void CreateMenus();
    // The columns' widths as the captions, their arrows and the rows need them, and the window as
    // wide as the columns.
    void FitColumns();
    // Places the controls for the client size: the anchors of the form.
    void Layout(int width, int height);
    // A command from a menu (code 0), an accelerator (1) or a control (its notification).
    void OnCommand(int id, int code, HWND control);
    LRESULT OnNotify(const NMHDR& header);
    void DrawPanel(const DRAWITEMSTRUCT& item);
    void lvInfosSelectItem();
    void tmrFlashTimer();
    void SetRowTexts(int index, const TRowTexts& texts);

    std::unique_ptr<TVelmorModel> FModel;
    bool FQuitOnClose;
    HWND FHandle = nullptr;
    HWND FToolTips = nullptr;
    HMENU FMainMenu = nullptr;
    HMENU FPopupMenu = nullptr;
    HACCEL FAccelerators = nullptr;
    HBITMAP imgUp = nullptr;
    HBITMAP imgDown = nullptr;
    std::unique_ptr<win32::TListViewTool> FListViewTool;
    std::string FAvgTimeText;
    bool FAvgTimeGreen = false;
    bool FRebuilding = false;
};
