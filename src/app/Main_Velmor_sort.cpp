// Column sorting of the candidate table: a header click sorts by that column, a second click on
// it reverses the direction, and an arrow in the header shows which.
#include "Main_Velmor.h"

#include "ui_Main_Velmor.h"

#include "model/SortArrows.h"

#include <QHeaderView>
#include <QImage>
#include <QPixmap>

namespace {

QPixmap ArrowPicture(const char* const (&rows)[kArrowSize]) {
    QImage image(kArrowSize, kArrowSize, QImage::Format_RGB888);
    for (int y = 0; y < kArrowSize; ++y) {
        for (int x = 0; x < kArrowSize; ++x)
            image.setPixelColor(x, y, QColor(QRgb(ArrowPixel(rows[y][x]))));
    }
    return QPixmap::fromImage(image);
}

} // namespace

void TfrmVelmor::InitSorting() {
    FUi->imgUp->setPixmap(ArrowPicture(kArrowUp));
    FUi->imgDown->setPixmap(ArrowPicture(kArrowDown));
    FRowCompare = [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        int compare = 0;
        lvInfosCompare(FUi->lvInfos, a, b, nullptr, compare);
        return compare;
    };
    QHeaderView* header = FUi->lvInfos->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    connect(header, &QHeaderView::sectionClicked, this, &TfrmVelmor::lvInfosColumnClick);
    // A second click within the double-click interval arrives as a double-click, and no click
    // follows it: it is a click all the same, so quick clicks flip the order every time.
    connect(header, &QHeaderView::sectionDoubleClicked, this, &TfrmVelmor::lvInfosColumnClick);
}

void TfrmVelmor::lvInfosColumnClick(int column) {
    FModel->ColumnClick(column);
}

void TfrmVelmor::SortRows(int column, bool descending) {
    QTreeWidget* lv = FUi->lvInfos;
    lv->setUpdatesEnabled(false);
    FListViewTool.SetSortArrow(column, descending ? FUi->imgDown : FUi->imgUp, kArrowTransparent);
    // The compare handler applies the direction itself, so the view always sorts "ascending":
    // descending is then the exact reverse, the unmeasured rows included.
    if (column != -1)
        lv->sortItems(column, Qt::AscendingOrder);
    lv->setUpdatesEnabled(true);
}

void TfrmVelmor::lvInfosCompare(QObject*, const QTreeWidgetItem* item1, const QTreeWidgetItem* item2, void*,
                                int& compare) {
    const int column = FModel->SortColumn();
    compare = FModel->CompareTexts(item1->text(column).toStdString(), item2->text(column).toStdString());
}
