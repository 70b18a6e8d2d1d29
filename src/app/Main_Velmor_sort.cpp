// Column sorting of the candidate table: a header click sorts by that column, a second click on
// it reverses the direction, and an arrow in the header shows which.
#include "Main_Velmor.h"

#include "ui_Main_Velmor.h"

#include <QHeaderView>
#include <QImage>
#include <QPixmap>

namespace {

// The two 16 x 16 arrow pictures; 'r' is the red that is left out when they are drawn.
constexpr const char* kArrowUp[16] = {
    "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr",
    "rrrrrrrrrrrrrrrr", "rrrrrrrdlrrrrrrr", "rrrrrrrdlrrrrrrr", "rrrrrrdwwlrrrrrr",
    "rrrrrrdwwlrrrrrr", "rrrrrdwwwwlrrrrr", "rrrrrdwwwwlrrrrr", "rrrrdlwlwlwlrrrr",
    "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr",
};
constexpr const char* kArrowDown[16] = {
    "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr",
    "rrrrrrrrrrrrrrrr", "rrrrddddddddrrrr", "rrrrrdwwwwlrrrrr", "rrrrrdwwwwlrrrrr",
    "rrrrrrdwwlrrrrrr", "rrrrrrdwwlrrrrrr", "rrrrrrrdlrrrrrrr", "rrrrrrrdlrrrrrrr",
    "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr",
};

// 255 is pure red with red in the lowest byte, the background of both pictures.
constexpr std::uint32_t kArrowTransparent = 255;

QPixmap ArrowPicture(const char* const (&rows)[16]) {
    QImage image(16, 16, QImage::Format_RGB888);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            QColor c(255, 0, 0);
            switch (rows[y][x]) {
            case 'd':
                c = QColor(51, 51, 51);
                break;
            case 'l':
                c = QColor(204, 204, 204);
                break;
            case 'w':
                c = QColor(255, 255, 255);
                break;
            default:
                break;
            }
            image.setPixelColor(x, y, c);
        }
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
