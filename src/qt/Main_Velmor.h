// The main window: the candidate table and its rows, the status read-outs, the actions and
// menus from which every job of the program starts. It draws what the window model
// (model/VelmorModel.h) decides and passes the user's events to it.
#pragma once

#include "candidates/DNSItem.h"
#include "model/VelmorModel.h"
#include "qt/Wycontrolex.h"

#include <QMainWindow>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QTreeWidgetItem;

namespace Ui {
class TfrmVelmor;
}
namespace qt {
class TAnchorLayout;
}

class TfrmVelmor : public QMainWindow, private IVelmorView {
    Q_OBJECT

public:
    explicit TfrmVelmor(QWidget* owner = nullptr);
    ~TfrmVelmor() override;

    // The form's widgets, as its designer made them.
    Ui::TfrmVelmor* ui() const { return FUi; }
    TVelmorModel& Model() { return *FModel; }
    const qt::TListViewTool& ListViewTool() const { return FListViewTool; }

public slots:
    void tmrFlashTimer();
    void lvInfosSelectItem();
    void lvInfosColumnClick(int column);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    // The header's titles from the window's columns, the arrow pictures and the header clicks
    // (Main_Velmor_sort.cpp); the window icon (Main_Velmor_dialogs.cpp).
    void InitSorting();
    // The columns' widths as the titles, their arrows and the rows need them, and the window as
    // wide as the columns (Main_Velmor_sort.cpp).
    void FitColumns();
    void InitInfoDialogs();
    // The actions, menus, buttons and read-outs as the window's description (model/VelmorContent.h)
    // has them, every trigger going to the model.
    void InitActions();
    void InitPanels();
    QAction* ActionOf(TVelmorAction action) const { return FActions[static_cast<int>(action)]; }
    QLabel* PanelOf(TVelmorPanel panel) const { return FPanels[static_cast<int>(panel)]; }
    static void SetRowTexts(QTreeWidgetItem* row, const TRowTexts& texts);

    // IVelmorView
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

    Ui::TfrmVelmor* FUi;
    std::unique_ptr<TVelmorModel> FModel;
    qt::TListViewTool FListViewTool;
    QMenu* PopupMenu1 = nullptr;
    QTimer* tmrFlash = nullptr;
    qt::TAnchorLayout* FAnchors = nullptr;
    std::array<QAction*, kVelmorActionCount> FActions{};
    std::array<QLabel*, kVelmorPanelCount> FPanels{};
};

// The running program's one main window.
extern TfrmVelmor* frmVelmor;
