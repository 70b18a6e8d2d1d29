#include "Wycontrolex.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>

namespace wylib {

// The tool stays a plain class; this object only carries the header's events to it.
class TListViewTool::THeaderFilter : public QObject {
public:
    explicit THeaderFilter(TListViewTool* tool) : FTool(tool) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override { return FTool->HeaderWndProc(event); }

private:
    TListViewTool* FTool;
};

TListViewTool::TListViewTool() = default;

TListViewTool::~TListViewTool() {
    if (FHeaderWindow && FHeaderHook) {
        FHeaderWindow->removeEventFilter(FHeaderHook.get());
        // A header on screen would otherwise keep the last arrow until something repaints it.
        FHeaderWindow->update();
    }
}

void TListViewTool::Attach(QTreeWidget* listView) {
    if (FHeaderWindow && FHeaderHook)
        FHeaderWindow->removeEventFilter(FHeaderHook.get());
    FListView = listView;
    FHeader = listView ? listView->header() : nullptr;
    FHeaderWindow = FHeader ? FHeader->viewport() : nullptr;
    FColumn = -1;
    if (!FHeaderHook)
        FHeaderHook = std::make_unique<THeaderFilter>(this);
    if (FHeaderWindow)
        FHeaderWindow->installEventFilter(FHeaderHook.get());
}

void TListViewTool::SetSortArrow(int column, QLabel* image, std::uint32_t transparentColor) {
    FImage = image;
    FTransparentColor = transparentColor;
    if (!FHeader || !FHeaderWindow)
        return;
    FPressed = false;
    if (FColumn != -1) {
        const QRect old = ItemRect(FColumn);
        FColumn = -1;
        FHeaderWindow->update(old);
    }
    if (column != -1) {
        const QRect now = ItemRect(column);
        FColumn = column;
        FHeaderWindow->update(now);
    }
}

QRect TListViewTool::ItemRect(int column) const {
    if (!FHeader || !FHeaderWindow || column < 0 || column >= FHeader->count() || FHeader->isSectionHidden(column))
        return QRect();
    return QRect(FHeader->sectionViewportPosition(column), 0, FHeader->sectionSize(column), FHeaderWindow->height());
}

bool TListViewTool::OnMarkedItem(const QPoint& pos) const {
    if (FColumn == -1 || !FHeader || !FHeaderWindow || !FHeaderWindow->rect().contains(pos))
        return false;
    const int section = FHeader->logicalIndexAt(pos.x());
    if (section != FColumn)
        return false;
    // The header's own resize grips: the end of this item, and its start when an item
    // stands before it.
    const int grip = FHeader->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, FHeader);
    const int left = FHeader->sectionViewportPosition(section);
    if (pos.x() > left + FHeader->sectionSize(section) - grip)
        return false;
    if (pos.x() < left + grip) {
        for (int v = FHeader->visualIndex(section) - 1; v >= 0; --v)
            if (!FHeader->isSectionHidden(FHeader->logicalIndex(v)))
                return false;
    }
    return true;
}

void TListViewTool::DrawArrow() {
    if (!FListView || !FImage)
        return;
    const QRect r = ItemRect(FColumn);
    if (r.isNull())
        return;
    const QPixmap picture = FImage->pixmap();
    if (picture.isNull())
        return;

    const QFontMetrics fm = FHeader->fontMetrics();
    const QString caption = FListView->headerItem()->text(FColumn);
    const int cx = fm.horizontalAdvance(caption);
    const int cy = fm.height();
    int dy = (r.height() - cy) / 2;
    if (FPressed)
        dy += 1;

    const int w = FImage->width();
    const int h = FImage->height();
    const int right = r.left() + r.width();
    int x = r.left() + cx;
    if (r.width() - cx < w)
        x = right - w;
    if (x < r.left())
        x = r.left();
    // Wider than its item, the picture is cut at the right, never scaled.
    const int dw = std::min({w, r.width(), int(picture.width())});
    const int dh = std::min(h, int(picture.height()));
    if (dw <= 0 || dh <= 0)
        return;

    QPixmap part = picture.copy(0, 0, dw, dh);
    const QColor key(FTransparentColor & 0xFF, (FTransparentColor >> 8) & 0xFF, (FTransparentColor >> 16) & 0xFF);
    part.setMask(part.createMaskFromColor(key, Qt::MaskInColor));
    QPainter painter(FHeaderWindow);
    painter.drawPixmap(x, r.top() + dy, part);
}

bool TListViewTool::HeaderWndProc(QEvent* event) {
    switch (event->type()) {
    case QEvent::Paint: {
        if (FInHeaderPaint)
            return false;
        // Let the header paint itself completely first, then draw over it.
        FInHeaderPaint = true;
        QCoreApplication::sendEvent(FHeaderWindow, event);
        FInHeaderPaint = false;
        if (FColumn != -1 && FImage)
            DrawArrow();
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && OnMarkedItem(mouse->position().toPoint()))
            FPressed = true;
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!OnMarkedItem(mouse->position().toPoint()))
            FPressed = false;
        return false;
    }
    default:
        return false;
    }
}

} // namespace wylib
