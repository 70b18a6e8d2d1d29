#include "VelmorContent.h"

#include <stdexcept>

const std::vector<TActionEntry>& VelmorActions() {
    static const std::vector<TActionEntry> actions = {
        {TVelmorAction::EditConfig, "actEditConfig", "调整参数(&C)"},
        {TVelmorAction::TestSpending, "actTestSpending", "测速(&T)"},
        {TVelmorAction::SetDNS, "actSetDNS", "设置DNS(&S)"},
        {TVelmorAction::RestoreDNS, "actRestoreDNS", "恢复原有DNS设置(&R)"},
        {TVelmorAction::AutoSet, "actAutoSet", "一键完成(推荐)(&A)"},
        {TVelmorAction::About, "actAbout", "关于(&A)"},
        {TVelmorAction::Help, "actHelp", "内容(&H)"},
        {TVelmorAction::CheckHijack, "actCheckHijack", "检测DNS劫持(&J)", "", true},
        {TVelmorAction::Chart, "actChart", "结果图表(&G)…"},
        {TVelmorAction::ExportResults, "actExportResults", "导出结果(&E)…"},
        {TVelmorAction::IncludeFiltering, "actIncludeFiltering", "一键完成时包括过滤型DNS(&L)", "", true},
        {TVelmorAction::IncludeEncrypted, "actIncludeEncrypted", "一键完成时包括加密DNS(&M)", "", true},
    };
    return actions;
}

const TActionEntry& VelmorActionEntry(TVelmorAction action) {
    return VelmorActions()[static_cast<std::size_t>(action)];
}

const std::vector<TMenuEntry>& VelmorMainMenu() {
    static const std::vector<TMenuEntry> menus = {
        {"mnuOperate",
         "操作(&F)",
         {TVelmorAction::EditConfig, TVelmorAction::CheckHijack, TVelmorAction::IncludeFiltering,
          TVelmorAction::IncludeEncrypted, kMenuSeparator, TVelmorAction::TestSpending, TVelmorAction::Chart,
          TVelmorAction::ExportResults, TVelmorAction::SetDNS, TVelmorAction::RestoreDNS, kMenuSeparator,
          TVelmorAction::AutoSet}},
        {"mnuHelp", "帮助(&H)", {TVelmorAction::Help, TVelmorAction::About}},
    };
    return menus;
}

const TMenuEntry& VelmorPopupMenu() {
    static const TMenuEntry menu = {"PopupMenu1", "", {TVelmorAction::SetDNS}};
    return menu;
}

const std::vector<TButtonEntry>& VelmorButtons() {
    static const std::vector<TButtonEntry> buttons = {{"btnAutoSet", TVelmorAction::AutoSet}};
    return buttons;
}

const std::vector<TPanelEntry>& VelmorPanels() {
    static const std::vector<TPanelEntry> panels = {
        {TVelmorPanel::Finish, "pnlFinish", "已测速条数", 158, 45},
        {TVelmorPanel::ItemCount, "pnlItemCount", "总条数", 205, 45},
        {TVelmorPanel::AvgTime, "pnlAvgTime", "平均响应时间(毫秒)", 253, 45},
        {TVelmorPanel::SpendTime, "pnlSpendTime", "测速已花费的时间", 301, 71},
    };
    return panels;
}

const TPanelEntry& VelmorPanelEntry(TVelmorPanel panel) {
    for (const TPanelEntry& row : VelmorPanels())
        if (row.Panel == panel)
            return row;
    throw std::out_of_range("VelmorPanelEntry: the status line has no read-out row");
}
