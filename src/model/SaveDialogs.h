// What the save dialogs ask with, once for every front end: title, suggested file name, the
// folder they open in, the kinds of file offered. A view runs its system's save dialog with
// this and returns the chosen path; it decides nothing of its own.
#pragma once

#include <string>
#include <vector>

struct TFileFilter {
    std::string Text;    // what the list shows, the pattern in brackets: "CSV 文件 (*.csv)"
    std::string Pattern; // what it matches: "*.csv", "*" for every file
};

struct TSaveDialogSetup {
    std::string Title;
    std::string Folder;   // where it opens (UTF-8, absolute)
    std::string FileName; // suggested, without a folder
    std::vector<TFileFilter> Filters;
    std::string Suffix; // added to a name typed without one, without the dot
};

// 导出结果: the table as CSV.
TSaveDialogSetup ExportDialogSetup();
// 保存图片 of the chart dialog: the chart as PNG.
TSaveDialogSetup ChartImageDialogSetup();

// Where a user looks for what a program saved: the documents folder when it is one, else home.
// Never the working folder, which for a program started from a menu is nobody's (Program Files
// on Windows, where an elevated program would write unnoticed).
std::string SaveFolder();

namespace save_platform {
// The desktop's documents folder, whether or not it exists; empty when the system names none.
std::string DocumentsFolder();
// The user's home folder; empty when there is none.
std::string HomeFolder();
bool IsFolder(const std::string& path);
} // namespace save_platform
