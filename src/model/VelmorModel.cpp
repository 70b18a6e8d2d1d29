#include "VelmorModel.h"

#include "candidates/CandidateList.h"
#include "candidates/Hideinfo.h"
#include "model/Config.h"
#include "model/SortCompare.h"
#include "netconfig/ApplyDNS.h"
#include "netconfig/DnsBackup.h"
#include "netconfig/Connections.h"
#include "netconfig/CurrentDNS.h"
#include "speedtest/Ranking.h"
#include "speedtest/ResultCsv.h"
#include "speedtest/RowText.h"
#include "speedtest/TestSchedule.h"
#include "wylib/Wyfile.h"
#include "wylib/Wystring.h"
#include "wylib/Wythread.h"

#include <algorithm>
#include <limits>
#include <utility>

TVelmorModel::TVelmorModel(IVelmorView& view) : FView(view) {}

TVelmorModel::~TVelmorModel() {
    // Measurements still running keep pointers to FItems and to this model: after Cancel none
    // of them writes a record or reports, and the window does not wait for them.
    if (FTestGuard)
        FTestGuard->Cancel();
}

void TVelmorModel::FormCreate() {
    FItems.clear();
    try {
        const TConfigLocation location = ConfigLocationFor(ExecutablePath());
        FIniFile = std::make_unique<TIniFile>(location.File, location.Fallback);
    } catch (...) {
        FIniFile.reset();
    }
    LoadConfig();
    // Every test of the window measures the servers the machine uses now beside the list.
    FCurrentReader = AddMachineCurrentServers;
    FSortColumn = -1;
    FSortDesc = false;
    for (int i = 0; i < kVelmorActionCount; ++i)
        SetEnabled(static_cast<TVelmorAction>(i), true);
    LoadCandidates();
    // Rows were just made, none is selected: Set-DNS waits for a selection.
    SetEnabled(TVelmorAction::SetDNS, false);
    // Nothing measured yet: the chart waits for the end of a test.
    SetEnabled(TVelmorAction::Chart, false);
    // Nothing measured yet: there is no result to export.
    SetEnabled(TVelmorAction::ExportResults, false);
    FAutoMode = false;
}

void TVelmorModel::Execute(TVelmorAction action) {
    // A front end may pass on a key or a queued click after the action was disabled; a test must
    // not start twice, nor a dialog open over a run.
    if (action == TVelmorAction::Count || !Enabled(action))
        return;
    switch (action) {
    case TVelmorAction::EditConfig:
        actEditConfigExecute();
        break;
    case TVelmorAction::TestSpending:
        actTestSpendingExecute();
        break;
    case TVelmorAction::SetDNS:
        actSetDNSExecute();
        break;
    case TVelmorAction::RestoreDNS:
        actRestoreDNSExecute();
        break;
    case TVelmorAction::AutoSet:
        actAutoSetExecute();
        break;
    case TVelmorAction::About:
        FView.RunAbout();
        break;
    case TVelmorAction::Help:
        FView.RunHelp();
        break;
    case TVelmorAction::CheckHijack:
        actCheckHijackExecute();
        break;
    case TVelmorAction::IncludeFiltering:
        ToggleFlag(action, kKeyIncludeFiltering, FIncludeFiltering);
        break;
    case TVelmorAction::IncludeEncrypted:
        ToggleFlag(action, kKeyIncludeEncrypted, FIncludeEncrypted);
        break;
    case TVelmorAction::Chart:
        FView.RunChart(FItems);
        break;
    case TVelmorAction::ExportResults:
        actExportResultsExecute();
        break;
    case TVelmorAction::Count:
        break;
    }
}

void TVelmorModel::SetEnabled(TVelmorAction action, bool enabled) {
    FEnabled[static_cast<int>(action)] = enabled;
    FView.SetActionEnabled(action, enabled);
    // Restoring is possible exactly when one-click is: not while a test runs, and not while a
    // one-click run writes its servers, both of which hold AutoSet disabled to their end.
    if (action == TVelmorAction::AutoSet)
        SetEnabled(TVelmorAction::RestoreDNS, enabled);
    // The checks belong to the test's settings: they cannot change while a test uses them, nor
    // what one-click may write while its test runs.
    if (action == TVelmorAction::EditConfig) {
        SetEnabled(TVelmorAction::CheckHijack, enabled);
        SetEnabled(TVelmorAction::IncludeFiltering, enabled);
        SetEnabled(TVelmorAction::IncludeEncrypted, enabled);
    }
}

void TVelmorModel::SetPanel(TVelmorPanel panel, const std::string& text) {
    FPanels[static_cast<int>(panel)] = text;
    FView.SetPanelText(panel, text);
}

const std::vector<const TResultColumn*>& TVelmorModel::WindowColumns() {
    static const std::vector<const TResultColumn*> columns = ResultColumns(TResultTable::Window);
    return columns;
}

TRowTexts TVelmorModel::RowTextsOf(const TDNSItem& item) const {
    TCellContext context;
    context.Attempts = FSettings.TestCount;
    return RowTexts(WindowColumns(), item, context);
}

std::vector<TRowTexts> TVelmorModel::DisplayedRows() const {
    std::vector<TRowTexts> rows;
    rows.reserve(FOrder.size());
    for (std::size_t record : FOrder)
        rows.push_back(FRows[record]);
    return rows;
}

std::vector<TDNSItem> TVelmorModel::SelectedRecords() const {
    std::vector<TDNSItem> records;
    for (std::size_t position : FView.SelectedPositions()) {
        if (position < FOrder.size())
            records.push_back(FItems[FOrder[position]]);
    }
    return records;
}

void TVelmorModel::LoadCandidates() {
    ParseCandidates(CandidateListText(), FItems);
    RefreshItemList();
}

void TVelmorModel::RefreshItemList() {
    FRows.clear();
    FRows.reserve(FItems.size());
    FOrder.clear();
    for (const TDNSItem& item : FItems) {
        FOrder.push_back(FRows.size());
        FRows.push_back(RowTextsOf(item));
    }
    FView.ShowRows(FRows);
    SetPanel(TVelmorPanel::ItemCount, std::to_string(FRows.size()));
    SetPanel(TVelmorPanel::Finish, "");
    FView.PaintNow();
}

void TVelmorModel::UpdateItemRow(const TDNSItem& item) {
    const int address = ColumnIndex(WindowColumns(), TResultColumnId::Address);
    for (std::size_t position = 0; position < FOrder.size(); ++position) {
        TRowTexts& row = FRows[FOrder[position]];
        if (row[static_cast<std::size_t>(address)] == item.Address) {
            row = RowTextsOf(item);
            FView.UpdateRow(position, row);
            return;
        }
    }
}

void TVelmorModel::SetItems(std::vector<TDNSItem> items) {
    FItems = std::move(items);
    FCurrentReader = nullptr;
    RefreshItemList();
}

void TVelmorModel::SetCurrentServersReader(TCurrentServersReader reader) {
    FCurrentReader = std::move(reader);
}

void TVelmorModel::AddCurrentServers() {
    FCurrentNote.clear();
    if (!FCurrentReader)
        return;
    // The servers in use may have changed since the last test (one-click wrote new ones): the
    // baseline is read anew each time, the list's rows as the list has them.
    std::erase_if(FItems, [](const TDNSItem& item) { return !item.Listed; });
    for (TDNSItem& item : FItems)
        item.Current = false;
    std::vector<std::string> notes;
    std::string error;
    // Unreadable servers leave the test to the list; the status line says why there is no baseline.
    if (!FCurrentReader(FItems, notes, error))
        notes = {error + "。"};
    for (const std::string& note : notes)
        FCurrentNote += (FCurrentNote.empty() ? "" : " ") + note;
}

void TVelmorModel::FlashTimer() {
    SetPanel(TVelmorPanel::SpendTime, ElapsedText(wylib::GetTickCount() - FStartTick));
}

void TVelmorModel::SelectionChanged(bool anySelected) {
    if (FAutoMode || FRestoring)
        return;
    SetEnabled(TVelmorAction::SetDNS, anySelected);
}

// ---- sorting ----

void TVelmorModel::ColumnClick(int column) {
    if (column < 0 || column >= static_cast<int>(WindowColumns().size()))
        return;
    UpdateSortState(column);
    const std::vector<std::size_t> before = FOrder;
    SortDisplayOrder();
    std::vector<std::size_t> from(FOrder.size());
    std::vector<std::size_t> placeOf(FRows.size());
    for (std::size_t position = 0; position < before.size(); ++position)
        placeOf[before[position]] = position;
    for (std::size_t position = 0; position < FOrder.size(); ++position)
        from[position] = placeOf[FOrder[position]];
    FView.SortRows(FSortColumn, FSortDesc, DisplayedRows(), from);
}

void TVelmorModel::SortDisplayOrder() {
    const std::size_t column = static_cast<std::size_t>(FSortColumn);
    // Stable: rows whose keys compare equal keep the order they were shown in, in every view.
    std::stable_sort(FOrder.begin(), FOrder.end(), [&](std::size_t a, std::size_t b) {
        return CompareTexts(FRows[a][column], FRows[b][column]) < 0;
    });
}

void TVelmorModel::UpdateSortState(int column) {
    if (column == FSortColumn) {
        FSortDesc = !FSortDesc;
    } else {
        FSortColumn = column;
        FSortDesc = false;
    }
}

void TVelmorModel::SetSort(std::int32_t column, bool descending) {
    FSortColumn = column;
    FSortDesc = descending;
}

int TVelmorModel::CompareTexts(const std::string& first, const std::string& second) const {
    const std::vector<const TResultColumn*>& columns = WindowColumns();
    const TColumnOrder order = FSortColumn >= 0 && FSortColumn < static_cast<int>(columns.size())
                                   ? columns[static_cast<std::size_t>(FSortColumn)]->Order
                                   : TColumnOrder::Text;
    const int compare = CompareColumnTexts(order, first, second);
    return FSortDesc ? -compare : compare;
}

// ---- the speed test and its settings ----

void TVelmorModel::LoadConfig() {
    FSettings = ReadTestSettings(FIniFile.get());
    FCheckHijack = ReadCheckHijack(FIniFile.get());
    FView.SetActionChecked(TVelmorAction::CheckHijack, FCheckHijack);
    FIncludeFiltering = ReadConfigFlag(FIniFile.get(), kKeyIncludeFiltering);
    FView.SetActionChecked(TVelmorAction::IncludeFiltering, FIncludeFiltering);
    FIncludeEncrypted = ReadConfigFlag(FIniFile.get(), kKeyIncludeEncrypted);
    FView.SetActionChecked(TVelmorAction::IncludeEncrypted, FIncludeEncrypted);
}

void TVelmorModel::actCheckHijackExecute() {
    ToggleFlag(TVelmorAction::CheckHijack, kKeyCheckHijack, FCheckHijack);
}

void TVelmorModel::ToggleFlag(TVelmorAction action, const char* key, bool& value) {
    const bool on = !value;
    if (FIniFile) {
        try {
            WriteConfigFlag(*FIniFile, key, on);
        } catch (const EIniFileException&) {
            // The check stays as it was, and says so, as the file does.
            FView.SetActionChecked(action, value);
            FView.ShowError("无法写入配置文件：\n" + FIniFile->FileName());
            return;
        }
    }
    value = on;
    FView.SetActionChecked(action, value);
}

void TVelmorModel::DropIniFile() {
    FIniFile.reset();
}

void TVelmorModel::actEditConfigExecute() {
    TTestSettings entered = FSettings;
    if (!FView.RunEditConfig(entered))
        return;
    if (!FIniFile) {
        // No file to keep them in: the accepted values hold for this run.
        FSettings = entered;
        return;
    }
    try {
        WriteTestSettings(*FIniFile, entered);
        LoadConfig();
    } catch (const EIniFileException&) {
        // The fields keep their values; the user learns which file could not be written.
        FView.ShowError("无法写入配置文件：\n" + FIniFile->FileName());
    }
}

void TVelmorModel::actTestSpendingExecute() {
    SetEnabled(TVelmorAction::TestSpending, false);
    SetEnabled(TVelmorAction::EditConfig, false);
    SetEnabled(TVelmorAction::Chart, false);
    SetEnabled(TVelmorAction::ExportResults, false);
    FStartTick = wylib::GetTickCount();
    SetPanel(TVelmorPanel::AvgTime, "");
    FView.SetFlashing(true);
    SetPanel(TVelmorPanel::Status, "测速正在进行中,请稍候...");
    SetEnabled(TVelmorAction::AutoSet, false);
    AddCurrentServers();
    for (TDNSItem& item : FItems)
        item.State = wylib::tsWaiting;
    RefreshItemList();
    FRunningCount = 0;
    SetPanel(TVelmorPanel::Finish, "0");
    FTestGuard = std::make_shared<TSpendingGuard>();
    DispatchTests(FSettings.ThreadCount);
    // No candidate, or no thread: no report will ever close this test, so it closes now
    // instead of leaving the actions disabled.
    if (FRunningCount == 0)
        CloseTest();
}

void TVelmorModel::DispatchTests(int count) {
    TDispatchContext context;
    context.Callback = BindSpending(this, &TVelmorModel::CalcSpendingDone);
    context.Settings = FSettings;
    context.Port = FPort;
    context.CheckHijack = FCheckHijack;
    context.Guard = FTestGuard;
    FRunningCount += ::DispatchTests(FItems, count, context, [this](TDNSItem& record) { UpdateItemRow(record); });
}

void TVelmorModel::CalcSpendingDone(wylib::TCalcSpendingItem* item) {
    std::lock_guard lock(FLock);
    DispatchTests(1);
    --FRunningCount;
    UpdateItemRow(*static_cast<TDNSItem*>(item));
    long long finished = 0;
    if (!wylib::ParseInt(PanelText(TVelmorPanel::Finish), finished))
        finished = 0;
    SetPanel(TVelmorPanel::Finish, std::to_string(finished + 1));
    if (FRunningCount == 0)
        CloseTest();
}

// The close of a test, reached by the last report, or at once by a test that started nothing.
void TVelmorModel::CloseTest() {
    const std::string noRoute = NoRouteSummary(FItems);
    SetPanel(TVelmorPanel::Status,
             "测速已完成。" + noRoute + (noRoute.empty() || FCurrentNote.empty() ? "" : " ") + FCurrentNote);
    SetEnabled(TVelmorAction::TestSpending, true);
    SetEnabled(TVelmorAction::EditConfig, true);
    SetEnabled(TVelmorAction::Chart, true);
    SetEnabled(TVelmorAction::ExportResults, true);
    SetPanel(TVelmorPanel::Finish, "");
    FView.SetFlashing(false);
    ShowAvgTime();
    if (FAutoMode)
        AutoSetCompletion();
    else
        SetEnabled(TVelmorAction::AutoSet, true);
}

void TVelmorModel::ShowAvgTime() {
    SetPanel(TVelmorPanel::AvgTime, AvgTimeText(FItems));
}

void TVelmorModel::GetFastestDNS(std::vector<std::string>& out, int count) const {
    const std::size_t address = static_cast<std::size_t>(ColumnIndex(WindowColumns(), TResultColumnId::Address));
    const std::size_t time = static_cast<std::size_t>(ColumnIndex(WindowColumns(), TResultColumnId::Time));
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(FRows.size());
    for (const TRowTexts& row : FRows)
        rows.emplace_back(row[address], row[time]);
    RankFastest(PickableRows(FItems, rows, PickOptions()), out, count);
}

TPickOptions TVelmorModel::PickOptions() const {
    // The checks cannot change during a test, so they are the ones this test ran with.
    TPickOptions pick;
    pick.HijackChecked = FCheckHijack;
    pick.IncludeFiltering = FIncludeFiltering;
    pick.IncludeEncrypted = FIncludeEncrypted;
    return pick;
}

// ---- from results to settings ----

namespace {

// A closing message and the run's report below it: the servers now in effect on each connection,
// and which were left alone.
std::string WithReport(const std::string& message, const std::string& report) {
    return report.empty() ? message : message + "\n\n" + report;
}

} // namespace

void TVelmorModel::actAutoSetExecute() {
    SetEnabled(TVelmorAction::AutoSet, false);
    SetEnabled(TVelmorAction::SetDNS, false);
    FAutoMode = true;
    actTestSpendingExecute();
}

// Every way out of a one-click run leaves the window like this; SetDNS waits for the selection
// to change.
void TVelmorModel::EndAutoSet() {
    FAutoMode = false;
    SetPanel(TVelmorPanel::Status, "");
    SetEnabled(TVelmorAction::AutoSet, true);
}

void TVelmorModel::AutoSetCompletion() {
    // Every pickable row ranked first: an endpoint this system cannot write gives its place to
    // the next fastest server it can.
    std::vector<std::string> ranked;
    GetFastestDNS(ranked, std::numeric_limits<int>::max());
    if (ranked.empty()) {
        FView.ShowInfo(NothingToWriteText(FItems, PickOptions()));
        EndAutoSet();
        return;
    }
    std::string leftOut;
    const std::vector<std::string> addresses = KeepWritableTargets(ranked, 10, leftOut);
    if (addresses.empty()) {
        FView.ShowInfo(leftOut + "\n此次没有进行任何设置。");
        EndAutoSet();
        return;
    }
    std::vector<std::string> connections;
    if (!ReadConnections(connections)) {
        EndAutoSet();
        return;
    }
    if (connections.empty()) {
        FView.ShowInfo("找不到网络连接。(网卡驱动没有正确安装？)\n此次没有进行任何设置。");
        EndAutoSet();
        return;
    }
    SetPanel(TVelmorPanel::Status, "正在向网络连接写入DNS配置。");
    // Read before the write: afterwards the servers in use are the ones just written.
    const std::string baseline = BaselineComparisonText(FItems, addresses);
    const bool stopped = FView.RunSetDNSProccess(connections, addresses);
    const std::string report = TApplyProgress::TakeLatestReport();
    EndAutoSet();
    if (!stopped)
        FView.ShowInfo(WithReport("自动设置完成。\n" + (baseline.empty() ? std::string() : baseline + "\n") +
                                      (leftOut.empty() ? std::string() : leftOut + "\n") + "你可以更流畅的浏览网页了。",
                                  report));
}

// Connections come from the system, which may be unreachable (NetworkManager stopped): that is
// said as what it is, before any dialog, and never read as a machine without connections.
bool TVelmorModel::ReadConnections(std::vector<std::string>& connections) {
    std::string error;
    if (ListConnectionNames(connections, error))
        return true;
    FView.ShowError("无法读取网络连接: " + error + "\n此次没有进行任何设置。");
    return false;
}

void TVelmorModel::actSetDNSExecute() {
    SetPanel(TVelmorPanel::Status, "");
    // The dialog lists the connections itself; asking first keeps it from opening on an empty
    // list when the system cannot say which there are.
    std::vector<std::string> connections;
    if (!ReadConnections(connections))
        return;
    const bool applied = FView.RunSetDNS(SelectedRecords());
    const std::string report = TApplyProgress::TakeLatestReport();
    if (applied)
        FView.ShowInfo(WithReport("设置DNS完成。", report));
}

// The DNS settings connections had before this program first changed them, put back by
// `lumarodns-cli dns restore` through the same command runner that writes them.
void TVelmorModel::actRestoreDNSExecute() {
    SetPanel(TVelmorPanel::Status, "");
    // The same store the command reads: a damaged file is an error to show, never "nothing saved".
    std::string error;
    const std::string path = DnsBackupPath(error);
    TDnsBackup backup(path);
    if (path.empty() || !backup.Load(error)) {
        FView.ShowError(error);
        return;
    }
    if (backup.Entries().empty()) {
        FView.ShowInfo("没有保存的DNS设置。");
        return;
    }

    // The command may wait long for the system (pkexec asking for the password): it runs on a
    // worker while the window goes on, and what would test or write stays off until it is done.
    FRestoring = true;
    SetEnabled(TVelmorAction::AutoSet, false); // RestoreDNS with it
    SetEnabled(TVelmorAction::SetDNS, false);
    SetEnabled(TVelmorAction::TestSpending, false);
    SetPanel(TVelmorPanel::Status, "正在恢复原有的DNS设置。");
    FRestore.Start([this] {
        auto output = std::make_shared<std::vector<std::string>>();
        const bool restored = RunCommandLine(FormatCommand("lumarodns-cli dns restore", {}), output.get());
        FRestore.Post([this, restored, output] { RestoreDNSDone(restored, *output); });
    });
}

void TVelmorModel::RestoreDNSDone(bool restored, const std::vector<std::string>& output) {
    FRestoring = false;
    SetPanel(TVelmorPanel::Status, "");
    SetEnabled(TVelmorAction::TestSpending, true);
    SetEnabled(TVelmorAction::AutoSet, true);
    SetEnabled(TVelmorAction::SetDNS, !FView.SelectedPositions().empty());

    if (restored) {
        FView.ShowInfo("已恢复原有的DNS设置。");
        return;
    }
    std::string text;
    for (const std::string& line : output)
        text += (text.empty() ? "" : "\n") + line;
    if (text.empty())
        text = "未能运行 lumarodns-cli, 原有的DNS设置没有恢复。";
    FView.ShowError(text);
}

void TVelmorModel::actExportResultsExecute() {
    std::string path;
    if (!FView.RunExportDialog(path))
        return;
    std::string error;
    if (!wylib::WriteWholeFile(path, ResultTableCsv(DisplayedRows()), error)) {
        FView.ShowError("无法导出结果到 " + path + ": " + error);
        return;
    }
    SetPanel(TVelmorPanel::Status, "结果已导出到 " + path);
    // The status line cuts a long path; the box shows it whole.
    FView.ShowInfo("结果已导出到：" + path);
}
