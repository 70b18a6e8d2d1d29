#include "SaveDialogs.h"

std::string SaveFolder() {
    const std::string documents = save_platform::DocumentsFolder();
    if (!documents.empty() && save_platform::IsFolder(documents))
        return documents;
    return save_platform::HomeFolder();
}

TSaveDialogSetup ExportDialogSetup() {
    return {"导出结果", SaveFolder(), "DNS测速结果.csv", {{"CSV 文件 (*.csv)", "*.csv"}, {"所有文件 (*)", "*"}}, "csv"};
}

TSaveDialogSetup ChartImageDialogSetup() {
    return {"保存图片", SaveFolder(), "DNS测速图表.png", {{"PNG 图片 (*.png)", "*.png"}}, "png"};
}
