// Column sorting of the candidate table: a header click sorts by that column, a second click on
// it reverses the direction, and an arrow in the header shows which.
#include "Main_Velmor.h"

#include "ui_Main_Velmor.h"

#include "model/SortArrows.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QSignalBlocker>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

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
    QStringList titles;
    for (const TResultColumn* column : TVelmorModel::WindowColumns())
        titles << QString::fromUtf8(column->Title);
    FUi->lvInfos->setHeaderLabels(titles);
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
    // rare long one is cut rather than the table made too wide to see at once; addresses whole,
    // an encrypted endpoint's long text too, as a cut one would name another server.
    const std::vector<const TResultColumn*>& designed = TVelmorModel::WindowColumns();
    QTreeWidget* lv = FUi->lvInfos;
    lv->ensurePolished();
    lv->header()->ensurePolished();
    const int arrow = std::max(FUi->imgUp->width(), FUi->imgDown->width());
    const int longest = 20 * lv->fontMetrics().horizontalAdvance(QChar(0x4E2D));
    int columns = 0;
    for (int i = 0; i < int(designed.size()); ++i) {
        // The view's own measure of its rows (public on the item-view interface).
        const int fitted = static_cast<const QAbstractItemView*>(lv)->sizeHintForColumn(i);
        const int shown = designed[i]->Id == TResultColumnId::Address ? fitted : std::min(fitted, longest);
        const int width = std::max({designed[i]->Width, FListViewTool.CaptionWidth(i, arrow), shown});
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

void TfrmVelmor::SortRows(int column, bool descending, const std::vector<TRowTexts>& rows,
                          const std::vector<std::size_t>& from) {
    QTreeWidget* lv = FUi->lvInfos;
    lv->setUpdatesEnabled(false);
    FListViewTool.SetSortArrow(column, descending ? FUi->imgDown : FUi->imgUp, kArrowTransparent);
    // The rows themselves move, so their texts stay as they were (rows holds the same texts in
    // the new order); the selection and the current row go with them.
    QList<QTreeWidgetItem*> before;
    QSet<QTreeWidgetItem*> selected;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
        before << lv->topLevelItem(i);
        if (before.back()->isSelected())
            selected.insert(before.back());
    }
    QTreeWidgetItem* current = lv->currentItem();
    QList<QTreeWidgetItem*> after;
    for (std::size_t i = 0; i < from.size() && i < rows.size(); ++i)
        if (from[i] < static_cast<std::size_t>(before.size()))
            after << before[static_cast<int>(from[i])];
    if (after.size() == before.size()) {
        const QSignalBlocker quiet(lv); // the selection is put back below, in one change
        while (lv->topLevelItemCount() > 0)
            lv->takeTopLevelItem(0);
        lv->addTopLevelItems(after);
    }
    QItemSelection selection;
    for (QTreeWidgetItem* row : std::as_const(selected)) {
        const QModelIndex index = lv->model()->index(lv->indexOfTopLevelItem(row), 0);
        selection.select(index, index);
    }
    QItemSelectionModel* model = lv->selectionModel();
    if (current)
        model->setCurrentIndex(lv->model()->index(lv->indexOfTopLevelItem(current), 0), QItemSelectionModel::NoUpdate);
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    lv->setUpdatesEnabled(true);
}
