// Column sorting of the candidate table: a header click sorts by that column, a second click on
// it reverses the direction, and an arrow in the header shows which.
#include "Main_Velmor.h"

#include "ui_Main_Velmor.h"

#include "model/SortArrows.h"

#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <iterator>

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

void TfrmVelmor::FitColumns() {
    // The designed widths are the least. A column is wider where its title with the sort arrow
    // beside it needs more, or what it shows does: places up to twenty characters, past which a
    // rare long one is cut rather than the table made too wide to see at once.
    const int designed[] = {100, 100, 82, 60};
    QTreeWidget* lv = FUi->lvInfos;
    lv->ensurePolished();
    lv->header()->ensurePolished();
    const int arrow = std::max(FUi->imgUp->width(), FUi->imgDown->width());
    const int longest = 20 * lv->fontMetrics().horizontalAdvance(QChar(0x4E2D));
    int columns = 0;
    for (int i = 0; i < int(std::size(designed)); ++i) {
        // The view's own measure of its rows (public on the item-view interface).
        const int shown = std::min(static_cast<const QAbstractItemView*>(lv)->sizeHintForColumn(i), longest);
        const int width = std::max({designed[i], FListViewTool.CaptionWidth(i, arrow), shown});
        lv->setColumnWidth(i, width);
        columns += width;
    }
    // The window opens wide enough to show every column beside the vertical scroll bar, as far as
    // the screen allows; it can still be made as narrow as designed, the table then scrolling.
    const int table = columns + 2 * lv->frameWidth() +
                      lv->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lv->verticalScrollBar());
    const int missing = table + 12 - FUi->centralWidget->minimumWidth();
    if (missing <= 0)
        return;
    int wanted = width() + missing;
    if (const QScreen* s = screen())
        wanted = std::min(wanted, s->availableGeometry().width());
    if (wanted > width())
        resize(wanted, height());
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
