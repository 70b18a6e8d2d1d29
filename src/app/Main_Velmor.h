// The main window: the candidate table and its rows, the status read-outs, the actions and
// menus from which every job of the program starts. It draws what the window model
// (model/VelmorModel.h) decides and passes the user's events to it.
#pragma once

#include "candidates/DNSItem.h"
#include "model/VelmorModel.h"
#include "wylib/Wycontrolex.h"

#include <QMainWindow>
#include <QTreeWidgetItem>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QTimer;

namespace Ui {
class TfrmVelmor;
}
namespace wylib {
class TAnchorLayout;
}

// A row of lvInfos. Sorting compares rows through the form's compare handler.
class TListItem : public QTreeWidgetItem {
public:
    using TCompare = std::function<int(const QTreeWidgetItem*, const QTreeWidgetItem*)>;
    TListItem(QTreeWidget* view, const TCompare* compare) : QTreeWidgetItem(view), FCompare(compare) {}
    bool operator<(const QTreeWidgetItem& other) const override;

private:
    const TCompare* FCompare;
};

class TfrmVelmor : public QMainWindow, private IVelmorView {
    Q_OBJECT

public:
    explicit TfrmVelmor(QWidget* owner = nullptr);
    ~TfrmVelmor() override;

    // The form's widgets, as its designer made them.
    Ui::TfrmVelmor* ui() const { return FUi; }
    TVelmorModel& Model() { return *FModel; }
    const wylib::TListViewTool& ListViewTool() const { return FListViewTool; }

    // The record's texts into row, or (row null) into the first row showing its address.
    void UpdateItemRow(QTreeWidgetItem* row, const TDNSItem* item);
    // The order of two rows in the model's sort column and direction.
    void lvInfosCompare(QObject* sender, const QTreeWidgetItem* item1, const QTreeWidgetItem* item2, void* data,
                        int& compare);

public slots:
    void tmrFlashTimer();
    void lvInfosSelectItem();
    void lvInfosColumnClick(int column);
    void actAboutExecute();
    void actHelpExecute();
    void actAutoSetExecute();
    void actSetDNSExecute();
    void actRestoreDNSExecute();
    void actTestSpendingExecute();
    void actEditConfigExecute();
    void actCheckHijackExecute();
    void actChartExecute();
    void actExportResultsExecute();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    // The arrow pictures, the row compare handler and the header clicks (Main_Velmor_sort.cpp);
    // the About and Help actions and the window icon (Main_Velmor_dialogs.cpp).
    void InitSorting();
    // The columns' widths as the titles, their arrows and the rows need them, and the window as
    // wide as the columns (Main_Velmor_sort.cpp).
    void FitColumns();
    void InitInfoDialogs();
    // The window's actions by the model's names, and their triggers into the model.
    void InitActions();
    QAction* ActionOf(TVelmorAction action) const;
    QLabel* PanelOf(TVelmorPanel panel) const;

    // IVelmorView
    void ShowRows(const std::vector<TRowTexts>& rows) override;
    void UpdateRow(const TRowTexts& row) override;
    void SetPanelText(TVelmorPanel panel, const std::string& text) override;
    void SetActionEnabled(TVelmorAction action, bool enabled) override;
    void SetActionChecked(TVelmorAction action, bool checked) override;
    void SetFlashing(bool on) override;
    void SortRows(int column, bool descending) override;
    std::vector<std::string> SelectedAddresses() const override;
    void PaintNow() override;
    void ShowInfo(const std::string& text) override;
    void ShowError(const std::string& text) override;
    bool RunEditConfig(TTestSettings& settings) override;
    bool RunSetDNS(const std::vector<std::string>& addresses) override;
    bool RunSetDNSProccess(const std::vector<std::string>& connections,
                           const std::vector<std::string>& addresses) override;
    void RunAbout() override;
    void RunHelp() override;
    void RunChart(const std::vector<TDNSItem>& items) override;
    bool DisplayedRows(std::vector<TRowTexts>& rows) const override;
    bool RunExportDialog(std::string& path) override;

    Ui::TfrmVelmor* FUi;
    std::unique_ptr<TVelmorModel> FModel;
    wylib::TListViewTool FListViewTool;
    QMenu* PopupMenu1 = nullptr;
    QTimer* tmrFlash = nullptr;
    wylib::TAnchorLayout* FAnchors = nullptr;
    TListItem::TCompare FRowCompare;
};

// The running program's one main window.
extern TfrmVelmor* frmVelmor;
