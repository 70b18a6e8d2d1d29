// The main window: the candidate table and its rows, the status read-outs, the actions and
// menus from which every job of the program starts.
#pragma once

#include "candidates/DNSItem.h"
#include "wylib/Wycontrolex.h"

#include <QMainWindow>
#include <QTreeWidgetItem>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMenu;
class QTimer;
class TIniFile;

namespace Ui {
class TfrmVelmor;
}
namespace wylib {
class TAnchorLayout;
class TSpendingGuard;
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

class TfrmVelmor : public QMainWindow {
    Q_OBJECT

public:
    explicit TfrmVelmor(QWidget* owner = nullptr);
    ~TfrmVelmor() override;

    Ui::TfrmVelmor* ui;

    std::vector<TDNSItem> FItems;
    std::int32_t FRunningCount = 0;
    bool FAutoMode = false;
    std::recursive_mutex FLock;
    std::int32_t FSortColumn = -1;
    bool FSortDesc = false;
    wylib::TListViewTool FListViewTool;
    std::uint32_t FStartTick = 0;
    std::int32_t FTimeOut = 800;
    std::int32_t FTestCount = 3;
    std::int32_t FThreadCount = 30;
    TIniFile* FIniFile = nullptr; // owned; null when it could not be created
    // Destination port of the test's exchanges: 53; tests point it at their own responders.
    std::uint16_t FPort = 53;

    QMenu* PopupMenu1 = nullptr;
    QTimer* tmrFlash = nullptr;

    void LoadCandidates();
    // One-click: the end of the test when FAutoMode is set (Main_Velmor_setdns.cpp).
    void AutoSetCompletion();
    void UpdateItemRow(QTreeWidgetItem* row, const TDNSItem* item);
    void RefreshItemList();
    // Column sorting (Main_Velmor_sort.cpp).
    void UpdateSortState(int column);
    void lvInfosCompare(QObject* sender, const QTreeWidgetItem* item1, const QTreeWidgetItem* item2, void* data,
                        int& compare);
    // The speed test and its parameters (Main_Velmor_speedtest.cpp).
    void LoadConfig();
    void DispatchTests(int count);
    void CalcSpendingDone(wylib::TCalcSpendingItem* item);
    void ShowAvgTime();
    void GetFastestDNS(std::vector<std::string>& out, int count);

public slots:
    void tmrFlashTimer();
    void lvInfosSelectItem();
    void lvInfosColumnClick(int column);
    // The Help menu (Main_Velmor_dialogs.cpp).
    void actAboutExecute();
    void actHelpExecute();
    // One-click and by hand (Main_Velmor_setdns.cpp).
    void actAutoSetExecute();
    void actSetDNSExecute();
    // Putting back the DNS settings from before our changes (Main_Velmor_restore.cpp).
    void actRestoreDNSExecute();
    void actTestSpendingExecute();
    void actEditConfigExecute();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    // The arrow pictures, the row compare handler and the header clicks; the About and Help
    // actions and the window icon.
    void InitSorting();
    void InitInfoDialogs();
    void InitRestoreDNS();
    // Constructor steps 3 and 4 (INI object, LoadConfig) and the test's action connections; and
    // the destructor's first step, which withdraws the records from a running test.
    void CreateSpeedTest();
    void DestroySpeedTest();

    std::shared_ptr<wylib::TSpendingGuard> FTestGuard; // of the running or last test

    wylib::TAnchorLayout* FAnchors = nullptr;
    TListItem::TCompare FRowCompare;
};

// The running program's one main window.
extern TfrmVelmor* frmVelmor;
