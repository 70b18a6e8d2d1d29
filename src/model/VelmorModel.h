// The main window without a toolkit: its records and their row texts, the running test, the
// sort state, one-click from the test to the written settings, which actions are enabled and
// what the read-outs say. A front end (the Qt window, the Win32 window) draws what the model
// tells it through IVelmorView and forwards the user's events to it.
#pragma once

#include "candidates/DNSItem.h"
#include "speedtest/ResultColumns.h"
#include "speedtest/TestSettings.h"
#include "wylib/Wythread.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TIniFile;

class TSpendingGuard;
struct TPickOptions;

// The window's actions. New ones go at the end, before Count.
enum class TVelmorAction {
    EditConfig,       // actEditConfig, the parameters dialog
    TestSpending,     // actTestSpending, the speed test
    SetDNS,           // actSetDNS, the selected rows into connections the user checks
    RestoreDNS,       // actRestoreDNS, the settings from before our changes
    AutoSet,          // actAutoSet, one-click (btnAutoSet, Enter)
    About,            // actAbout
    Help,             // actHelp
    CheckHijack,      // actCheckHijack, checkable: each test ends with the hijack check
    Chart,            // actChart, the last test's results as a bar chart
    ExportResults,    // actExportResults, the table into a CSV file
    IncludeFiltering, // actIncludeFiltering, checkable: one-click may write servers that filter content
    IncludeEncrypted, // actIncludeEncrypted, checkable: one-click may write encrypted endpoints
    Count
};
inline constexpr int kVelmorActionCount = static_cast<int>(TVelmorAction::Count);

// The read-outs: the four panels of the status bar and its status line.
enum class TVelmorPanel {
    Finish,    // pnlFinish, measurements reported in this test
    ItemCount, // pnlItemCount, rows in the table
    AvgTime,   // pnlAvgTime, the mean response time of the last test
    SpendTime, // pnlSpendTime, the time the running test has taken
    Status,    // StatusBar's own text
    Count
};
inline constexpr int kVelmorPanelCount = static_cast<int>(TVelmorPanel::Count);

// A row of lvInfos holds one text per column of WindowColumns(), in that order.

// What the model needs of a front end. Every call comes on the main thread.
class IVelmorView {
public:
    virtual ~IVelmorView() = default;

    // The table anew: the rows in display order, nothing selected.
    virtual void ShowRows(const std::vector<TRowTexts>& rows) = 0;
    // The row at this place in display order takes these texts.
    virtual void UpdateRow(std::size_t position, const TRowTexts& row) = 0;
    virtual void SetPanelText(TVelmorPanel panel, const std::string& text) = 0;
    virtual void SetActionEnabled(TVelmorAction action, bool enabled) = 0;
    // A checkable action's check mark (CheckHijack).
    virtual void SetActionChecked(TVelmorAction action, bool checked) = 0;
    // on: pnlAvgTime back to the button face, and the flash timer (kVelmorFlashMs) started, each tick of
    // which toggles pnlAvgTime between green and the face and then calls FlashTimer. off: the
    // timer stopped and the panel back to the face.
    virtual void SetFlashing(bool on) = 0;
    // The sort state changed: the header shows the arrow (column -1: none), and the rows stand
    // in a new order, rows as they are to be shown. from[i] is where the row now at i stood
    // before: its selection (and the current row) go with it.
    virtual void SortRows(int column, bool descending, const std::vector<TRowTexts>& rows,
                          const std::vector<std::size_t>& from) = 0;
    // The places of the selected rows in display order, ascending: the model knows which record
    // each shows.
    virtual std::vector<std::size_t> SelectedPositions() const = 0;
    // Paints what changed at once, taking no user input: a table rebuilt for a new test shows
    // before its first measurements start.
    virtual void PaintNow() = 0;
    // Modal message boxes with one OK button, captions "信息" and "错误".
    virtual void ShowInfo(const std::string& text) = 0;
    virtual void ShowError(const std::string& text) = 0;

    // Modal dialogs, run to their end before they return.
    // The parameters dialog, its entries filled from settings; true when confirmed, settings then
    // holding the entered numbers (CheckConfigEntries and SettingsFromEntries of model/Config.h).
    virtual bool RunEditConfig(TTestSettings& settings) = 0;
    // The Set-DNS dialog (model/SetDNSDialog.h) writing the records' addresses in this order; true
    // when it applied them.
    virtual bool RunSetDNS(const std::vector<TDNSItem>& records) = 0;
    // The progress dialog writing addresses into connections; true when it stopped on an error,
    // false when it wrote everything.
    virtual bool RunSetDNSProccess(const std::vector<std::string>& connections,
                                   const std::vector<std::string>& addresses) = 0;
    virtual void RunAbout() = 0;
    virtual void RunHelp() = 0;
    // The chart dialog of the finished test's records (MakeResultChart of model/ResultChart.h).
    virtual void RunChart(const std::vector<TDNSItem>& items) { (void)items; }

    // The export's save dialog: true with the chosen file (UTF-8 path), false when cancelled.
    virtual bool RunExportDialog(std::string& path) {
        (void)path;
        return false;
    }
};

class TVelmorModel {
public:
    explicit TVelmorModel(IVelmorView& view);
    // Withdraws the records from a running test: its measurements end without writing or
    // reporting, and nobody waits for them.
    ~TVelmorModel();
    TVelmorModel(const TVelmorModel&) = delete;
    TVelmorModel& operator=(const TVelmorModel&) = delete;

    // The window's creation, once the view can take calls: the INI file beside the program, the
    // settings from it, the built-in candidates shown, the actions' states sent. Measurements
    // report through wylib's main-thread executor, which the front end installs before.
    void FormCreate();

    // ---- events of the front end ----
    // A menu item, button or shortcut of an action; nothing while the action is disabled.
    void Execute(TVelmorAction action);
    // A click on the header of column: sorts by it, a second click reverses the direction.
    void ColumnClick(int column);
    // The table's selection changed.
    void SelectionChanged(bool anySelected);
    // A tick of the flash timer: the elapsed time of the running test.
    void FlashTimer();

    // -1, 0 or 1: the order of two rows by their texts in SortColumn(), in SortDesc()'s direction.
    int CompareTexts(const std::string& first, const std::string& second) const;

    // The window's columns, as both views show them.
    static const std::vector<const TResultColumn*>& WindowColumns();

    // ---- what the front end and tests read ----
    const std::vector<TDNSItem>& Items() const { return FItems; }
    // The texts of the rows as shown, in the records' order.
    const std::vector<TRowTexts>& Rows() const { return FRows; }
    // The records' indices in the order the table shows their rows: the records' order after
    // every rebuild, the sort's after a header click.
    const std::vector<std::size_t>& DisplayOrder() const { return FOrder; }
    // The texts of the rows in display order.
    std::vector<TRowTexts> DisplayedRows() const;
    // The records of the rows the view has selected, in display order.
    std::vector<TDNSItem> SelectedRecords() const;
    const std::string& PanelText(TVelmorPanel panel) const { return FPanels[static_cast<int>(panel)]; }
    bool Enabled(TVelmorAction action) const { return FEnabled[static_cast<int>(action)]; }
    const TTestSettings& Settings() const { return FSettings; }
    // Whether tests end with the hijack check: a hijacking server's time then reads "劫持",
    // after "没响应" in the sort order, and one-click never writes it.
    bool CheckHijack() const { return FCheckHijack; }
    // Whether one-click may write servers the list marks as filtering content, and encrypted
    // endpoints: off unless the user ticks them ([Config] IncludeFiltering, IncludeEncrypted).
    // Set-DNS writes whatever the user selected either way.
    bool IncludeFiltering() const { return FIncludeFiltering; }
    bool IncludeEncrypted() const { return FIncludeEncrypted; }
    // The INI file the settings are kept in; null when none could be made.
    const TIniFile* IniFile() const { return FIniFile.get(); }
    bool AutoMode() const { return FAutoMode; }
    std::int32_t RunningCount() const { return FRunningCount; }
    std::uint32_t StartTick() const { return FStartTick; }
    std::int32_t SortColumn() const { return FSortColumn; }
    bool SortDesc() const { return FSortDesc; }
    std::uint16_t Port() const { return FPort; }
    TRowTexts RowTextsOf(const TDNSItem& item) const;

    // ---- steps of the window, public for front ends' and model tests ----
    void LoadCandidates();
    void RefreshItemList();
    // The record's texts into the first row (in display order) showing its address; no such
    // row: nothing.
    void UpdateItemRow(const TDNSItem& item);
    void LoadConfig();
    // One-click: the end of the test when AutoMode() is set.
    void AutoSetCompletion();
    // Up to count write targets of the answering rows, fastest first, by the time texts shown;
    // only those one-click may pick (Pickable): with the hijack check those it proved honest,
    // filtering and encrypted servers only when their check items are on, and never a current
    // server the list does not carry.
    void GetFastestDNS(std::vector<std::string>& out, int count) const;
    // What one-click may pick in this test, from the check items.
    TPickOptions PickOptions() const;
    void ShowAvgTime();

    // Adds the servers the machine's connections use now to the records before a test, marking
    // a listed one Current and appending the others as rows of their own (not Listed), with what
    // the user should know of the reading in notes; false with the reason when they could not be
    // read (AddMachineCurrentServers of netconfig/CurrentDNS.h).
    using TCurrentServersReader =
        std::function<bool(std::vector<TDNSItem>& items, std::vector<std::string>& notes, std::string& error)>;

    // ---- test seam: state set directly, as a test needs it ----
    // The records replaced and shown. They are measured as given from then on: the machine's
    // current servers are no longer read at a test's start (a test may mark records Current
    // itself, or give its own reader), so a test never measures a server outside its bed.
    void SetItems(std::vector<TDNSItem> items);
    // Each test's start, as after FormCreate, asks reader (null: nothing is added) and drops the
    // rows the previous test appended.
    void SetCurrentServersReader(TCurrentServersReader reader);
    // Used as given, not brought into the ranges (a test of what the engine does with them).
    void SetSettings(const TTestSettings& settings) { FSettings = settings; }
    // Destination port of the test's exchanges: 53; tests point it at their own responders.
    void SetPort(std::uint16_t port) { FPort = port; }
    void SetAutoMode(bool on) { FAutoMode = on; }
    void SetStartTick(std::uint32_t tick) { FStartTick = tick; }
    void SetSort(std::int32_t column, bool descending);
    // As when no INI object could be made: confirmed settings then hold for this run only.
    void DropIniFile();

private:
    void actEditConfigExecute();
    void actTestSpendingExecute();
    void actSetDNSExecute();
    void actRestoreDNSExecute();
    void RestoreDNSDone(bool restored, const std::vector<std::string>& output);
    void actAutoSetExecute();
    void actCheckHijackExecute();
    // A check item kept in the INI file under key: toggled, written, its mark sent.
    void ToggleFlag(TVelmorAction action, const char* key, bool& value);
    // The machine's current servers beside the list, for every test.
    void AddCurrentServers();
    void actExportResultsExecute();

    void SetEnabled(TVelmorAction action, bool enabled);
    void SetPanel(TVelmorPanel panel, const std::string& text);
    void DispatchTests(int count);
    void CalcSpendingDone(wylib::TCalcSpendingItem* item);
    void CloseTest();
    void EndAutoSet();
    // The machine's connections; false, with the reason shown, when the system cannot be asked.
    bool ReadConnections(std::vector<std::string>& connections);
    void UpdateSortState(int column);
    // FOrder by the sort state: a stable sort of the order shown.
    void SortDisplayOrder();

    IVelmorView& FView;
    std::vector<TDNSItem> FItems;
    std::vector<TRowTexts> FRows;
    std::vector<std::size_t> FOrder;
    std::array<std::string, kVelmorPanelCount> FPanels;
    std::array<bool, kVelmorActionCount> FEnabled{};
    TTestSettings FSettings;
    bool FCheckHijack = false;
    bool FIncludeFiltering = false;
    bool FIncludeEncrypted = false;
    TCurrentServersReader FCurrentReader;
    std::string FCurrentNote; // what the reader said of the last test's current servers
    std::unique_ptr<TIniFile> FIniFile;
    std::uint16_t FPort = 53;
    std::int32_t FRunningCount = 0;
    bool FAutoMode = false;
    std::recursive_mutex FLock;
    std::int32_t FSortColumn = -1;
    bool FSortDesc = false;
    std::uint32_t FStartTick = 0;
    std::shared_ptr<TSpendingGuard> FTestGuard; // of the running or last test
    // `dns restore` while it runs; last, so that the model's other members outlive its job.
    bool FRestoring = false;
    wylib::TWorker FRestore;
};
