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
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace qt {

// The tool stays a plain class; this object only carries the header's events to it.
class TListViewTool::THeaderFilter : public QObject {
public:
    explicit THeaderFilter(TListViewTool* tool) : FTool(tool) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override { return FTool->HeaderWndProc(event); }

private:
    TListViewTool* FTool;
};

// The header's own style, except that the marked caption is laid out in less room, keeping the
// picture's width free at its right. A caption wider than its room ends in "…" rather than in a
// glyph cut in half.
class TListViewTool::THeaderStyle : public QProxyStyle {
public:
    THeaderStyle(QStyle* base, const TListViewTool* tool) : QProxyStyle(base), FTool(tool) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_HeaderLabel) {
            if (const auto* v2 = qstyleoption_cast<const QStyleOptionHeaderV2*>(option)) {
                QStyleOptionHeaderV2 label = *v2;
                Fit(label);
                QProxyStyle::drawControl(element, &label, painter, widget);
                return;
            }
            if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option)) {
                QStyleOptionHeader label = *header;
                Fit(label);
                QProxyStyle::drawControl(element, &label, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

private:
    void Fit(QStyleOptionHeader& label) const {
        if (label.orientation != Qt::Horizontal)
            return;
        label.rect.setRight(label.rect.right() - FTool->PictureRoom(label.section));
        label.text =
            label.rect.width() > 0 ? label.fontMetrics.elidedText(label.text, Qt::ElideRight, label.rect.width()) : "";
    }

    const TListViewTool* FTool;
};

namespace {

// The caption's width as text is laid out, rounded up: a caption given this much room is never cut.
int CaptionAdvance(const QFont& font, const QString& caption) {
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(caption)));
}

} // namespace

TListViewTool::TListViewTool() = default;

TListViewTool::~TListViewTool() {
    ReleaseHeader();
}

void TListViewTool::ReleaseHeader() {
    if (FHeaderWindow && FHeaderHook) {
        FHeaderWindow->removeEventFilter(FHeaderHook.get());
        // A header on screen would otherwise keep the last arrow until something repaints it.
        FHeaderWindow->update();
    }
    if (FHeader && FHeaderStyle && FHeader->style() == FHeaderStyle.get())
        FHeader->setStyle(nullptr);
}

void TListViewTool::Attach(QTreeWidget* listView) {
    ReleaseHeader();
    FListView = listView;
    FHeader = listView ? listView->header() : nullptr;
    FHeaderWindow = FHeader ? FHeader->viewport() : nullptr;
    FColumn = -1;
    if (!FHeaderHook)
        FHeaderHook = std::make_unique<THeaderFilter>(this);
    if (FHeaderWindow)
        FHeaderWindow->installEventFilter(FHeaderHook.get());
    if (FHeader) {
        // A style of the same kind as the header's: a proxy would own the style it is given.
        FHeaderStyle = std::make_unique<THeaderStyle>(QStyleFactory::create(FHeader->style()->name()), this);
        FHeader->setStyle(FHeaderStyle.get());
    }
}

int TListViewTool::PictureRoom(int section) const {
    return section == FColumn && FImage ? FImage->width() : 0;
}

QRect TListViewTool::LabelRect(int column, const QRect& r) const {
    QStyleOptionHeader option;
    option.initFrom(FHeader);
    option.rect = r;
    option.section = column;
    option.orientation = Qt::Horizontal;
    option.text = FListView->headerItem()->text(column);
    return FHeader->style()->subElementRect(QStyle::SE_HeaderLabel, &option, FHeader);
}

int TListViewTool::CaptionWidth(int column, int pictureWidth) const {
    if (!FHeader || !FListView || column < 0 || column >= FListView->columnCount())
        return 0;
    const QRect probe(0, 0, 1000, std::max(FHeader->height(), 1));
    const int margins = probe.width() - LabelRect(column, probe).width();
    return margins + CaptionAdvance(FHeader->font(), FListView->headerItem()->text(column)) + pictureWidth;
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
    const int cx = CaptionAdvance(FHeader->font(), FListView->headerItem()->text(FColumn));
    const int cy = fm.height();
    int dy = (r.height() - cy) / 2;
    if (FPressed)
        dy += 1;

    // Right after the caption where the style puts it; with too little room, at the end of the
    // caption's room, which the caption then leaves free (THeaderStyle).
    const int w = FImage->width();
    const int h = FImage->height();
    const QRect label = LabelRect(FColumn, r);
    int x = label.left() + std::min(cx, label.width() - w);
    if (x < r.left())
        x = r.left();
    // Wider than its item, the picture is cut at the right, never scaled.
    const int dw = std::min({w, r.left() + r.width() - x, int(picture.width())});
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

} // namespace qt
