// The sort arrows in the table's header: the pictures themselves, where they are drawn, how
// they follow the clicks and the mouse, and the header that is left when the tool goes.
#include "qt/Main_Velmor.h"
#include "ui_Main_Velmor.h"

#include "qt/Wycontrolex.h"

#include "candidates/CandidateList.h"
#include "candidates/Hideinfo.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QtTest>

#include <cmath>

namespace {

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kDark = qRgb(51, 51, 51);
const QRgb kLight = qRgb(204, 204, 204);
const QRgb kWhite = qRgb(255, 255, 255);

QImage Picture(QLabel* label) {
    return label->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage Shot(QHeaderView* h) {
    return h->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Every place where the picture's non-red pixels of its first `width` columns all appear.
QList<QPoint> Find(const QImage& shot, const QImage& arrow, int width = 16) {
    QList<QPoint> found;
    for (int y = -arrow.height(); y < shot.height(); ++y) {
        for (int x = -arrow.width(); x < shot.width(); ++x) {
            bool all = true;
            int seen = 0;
            for (int ay = 0; ay < arrow.height() && all; ++ay) {
                for (int ax = 0; ax < width && all; ++ax) {
                    const QRgb p = arrow.pixel(ax, ay);
                    if (p == kRed)
                        continue;
                    const QPoint at(x + ax, y + ay);
                    all = shot.rect().contains(at) && shot.pixel(at) == p;
                    ++seen;
                }
            }
            if (all && seen > 0)
                found << QPoint(x, y);
        }
    }
    return found;
}

int CountColour(const QImage& shot, QRgb colour) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            n += shot.pixel(x, y) == colour;
    return n;
}

// The room the header's style gives the caption of an item.
QRect LabelRoom(QTreeWidget* lv, int column) {
    QHeaderView* h = lv->header();
    QStyleOptionHeader option;
    option.initFrom(h);
    option.rect = QRect(h->sectionViewportPosition(column), 0, h->sectionSize(column), h->viewport()->height());
    option.section = column;
    option.orientation = Qt::Horizontal;
    option.text = lv->headerItem()->text(column);
    return h->style()->subElementRect(QStyle::SE_HeaderLabel, &option, h);
}

// Where the picture goes: right after the caption measured with the header's font, where the
// style puts the caption, centred on the font's height; at the end of the caption's room when the
// room after the caption is too narrow; never left of the item; one pixel lower while pressed.
QPoint ExpectedPlace(QTreeWidget* lv, int column, bool pressed) {
    QHeaderView* h = lv->header();
    const int left = h->sectionViewportPosition(column);
    const QFontMetrics fm = h->fontMetrics();
    const int cx = int(std::ceil(QFontMetricsF(h->font()).horizontalAdvance(lv->headerItem()->text(column))));
    const QRect label = LabelRoom(lv, column);
    const int x = std::max(label.left() + std::min(cx, label.width() - 16), left);
    return QPoint(x, (h->viewport()->height() - fm.height()) / 2 + (pressed ? 1 : 0));
}

QPoint Middle(QHeaderView* h, int column) {
    return QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->viewport()->height() / 2);
}

void ClickHeader(TfrmVelmor& w, int column) {
    QTest::mouseClick(w.ui()->lvInfos->header()->viewport(), Qt::LeftButton, {},
                      Middle(w.ui()->lvInfos->header(), column));
}

// The device pixels of item column in a shot of the header, at the shot's scale, as far as they
// are in view.
QRect DeviceRect(const QImage& shot, QHeaderView* h, int column) {
    const qreal dpr = shot.devicePixelRatio();
    const int left = int(std::lround(h->sectionViewportPosition(column) * dpr));
    const int right = int(std::lround((h->sectionViewportPosition(column) + h->sectionSize(column)) * dpr));
    return QRect(left, 0, right - left, shot.height()).intersected(shot.rect());
}

// The caption's ink in item column: the pixels where the header differs from itself with every
// caption emptied, counted from the item's left edge.
QList<QPoint> CaptionInk(QTreeWidget* lv, int column) {
    QHeaderView* h = lv->header();
    const QImage shot = Shot(h);
    QStringList captions;
    for (int c = 0; c < lv->columnCount(); ++c) {
        captions << lv->headerItem()->text(c);
        lv->headerItem()->setText(c, QString());
    }
    const QImage bare = Shot(h);
    for (int c = 0; c < lv->columnCount(); ++c)
        lv->headerItem()->setText(c, captions[c]);
    const QRect area = DeviceRect(shot, h, column);
    QList<QPoint> ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (shot.pixel(x, y) != bare.pixel(x, y))
                ink << QPoint(x - area.left(), y);
    return ink;
}

QRect Bounds(const QList<QPoint>& points) {
    QRect r;
    for (const QPoint& p : points)
        r |= QRect(p, QSize(1, 1));
    return r;
}

} // namespace

class TestSortArrows : public QObject {
    Q_OBJECT

private slots:
    void picturesAreTheDescribedTriangles();
    void noArrowBeforeTheFirstClick();
    void arrowFollowsTheClicks();
    void narrowColumnsPushAndCutTheArrow();
    void arrowDropsOnePixelWhilePressedOnTheMarkedItem();
    void destroyedToolLeavesThePlainHeader();
    void titlesShowWholeBesideTheirArrows();
};

void TestSortArrows::picturesAreTheDescribedTriangles() {
    TfrmVelmor w;
    for (bool down : {false, true}) {
        QLabel* label = down ? w.ui()->imgDown : w.ui()->imgUp;
        QVERIFY(!label->isVisible());
        QCOMPARE(label->size(), QSize(16, 16));
        QCOMPARE(label->pixmap().size(), QSize(16, 16));
        QVERIFY(!label->pixmap().hasAlpha());
        const QImage p = Picture(label);
        QVector<int> widths;
        for (int y = 0; y < 16; ++y) {
            int first = -1, last = -1;
            for (int x = 0; x < 16; ++x) {
                const QRgb c = p.pixel(x, y);
                QVERIFY2(c == kRed || c == kDark || c == kLight || c == kWhite,
                         qPrintable(QString("%1,%2").arg(x).arg(y)));
                const bool inBox = y >= 5 && y <= 11 && x >= 4 && x <= 11;
                if (!inBox)
                    QCOMPARE(c, kRed);
                if (c != kRed) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
            }
            if (y < 5 || y > 11)
                continue;
            QVERIFY(first >= 0);
            // One closed run per row, its left end dark (the left slant).
            for (int x = first; x <= last; ++x)
                QVERIFY(p.pixel(x, y) != kRed);
            QCOMPARE(p.pixel(first, y), kDark);
            widths << last - first + 1;
            const bool flatEdge = (down && y == 5);
            const bool base = (!down && y == 11);
            if (flatEdge) {
                for (int x = first; x <= last; ++x)
                    QCOMPARE(p.pixel(x, y), kDark);
            } else {
                QCOMPARE(p.pixel(last, y), kLight); // the right slant
                for (int x = first + 1; x < last; ++x) {
                    const QRgb expected = base ? ((x - first) % 2 ? kLight : kWhite) : kWhite;
                    QCOMPARE(p.pixel(x, y), expected);
                }
            }
        }
        // 8 wide and 7 high; the up arrow widens downwards, the down arrow upwards.
        QCOMPARE(widths.size(), 7);
        QCOMPARE(*std::max_element(widths.begin(), widths.end()), 8);
        QCOMPARE(down ? widths.first() : widths.last(), 8);
        for (int i = 1; i < widths.size(); ++i)
            QVERIFY(down ? widths[i] <= widths[i - 1] : widths[i] >= widths[i - 1]);
        QVERIFY(widths.first() != widths.last());
    }
}

void TestSortArrows::noArrowBeforeTheFirstClick() {
    TfrmVelmor w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QImage shot = Shot(w.ui()->lvInfos->header());
    QVERIFY(Find(shot, Picture(w.ui()->imgUp)).isEmpty());
    QVERIFY(Find(shot, Picture(w.ui()->imgDown)).isEmpty());
    QCOMPARE(CountColour(shot, kDark), 0);
}

void TestSortArrows::arrowFollowsTheClicks() {
    TfrmVelmor w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTreeWidget* lv = w.ui()->lvInfos;
    const QImage up = Picture(w.ui()->imgUp);
    const QImage down = Picture(w.ui()->imgDown);

    ClickHeader(w, 2);
    QImage shot = Shot(lv->header());
    QCOMPARE(Find(shot, up), QList<QPoint>{ExpectedPlace(lv, 2, false)});
    QVERIFY(Find(shot, down).isEmpty());
    // Red is the transparent colour: none of it reaches the screen.
    QCOMPARE(CountColour(shot, kRed), 0);

    // Another column: the arrow leaves item 2 and stands in item 0.
    ClickHeader(w, 0);
    shot = Shot(lv->header());
    QCOMPARE(Find(shot, up), QList<QPoint>{ExpectedPlace(lv, 0, false)});

    // The same column again: the direction and the picture flip.
    ClickHeader(w, 0);
    shot = Shot(lv->header());
    QVERIFY(Find(shot, up).isEmpty());
    QCOMPARE(Find(shot, down), QList<QPoint>{ExpectedPlace(lv, 0, false)});

    // The header still fits its arrow after the window is scrolled sideways.
    lv->header()->resizeSection(1, 400);
    lv->horizontalScrollBar()->setValue(30);
    ClickHeader(w, 1);
    shot = Shot(lv->header());
    QCOMPARE(Find(shot, up), QList<QPoint>{ExpectedPlace(lv, 1, false)});
}

void TestSortArrows::narrowColumnsPushAndCutTheArrow() {
    TfrmVelmor w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTreeWidget* lv = w.ui()->lvInfos;
    QHeaderView* h = lv->header();
    const QImage up = Picture(w.ui()->imgUp);
    ClickHeader(w, 1);
    const int caption = h->fontMetrics().horizontalAdvance(lv->headerItem()->text(1));

    // Less room after the caption than the picture needs: the arrow ends where the caption's room
    // does, and the caption gives way.
    h->resizeSection(1, caption + 8);
    QImage shot = Shot(h);
    const QPoint atRight = ExpectedPlace(lv, 1, false);
    QCOMPARE(atRight.x() + 16, LabelRoom(lv, 1).right() + 1);
    QCOMPARE(Find(shot, up), QList<QPoint>{atRight});

    // Narrower than the picture: it starts at the item's left edge and is cut at its right.
    h->setMinimumSectionSize(1);
    h->resizeSection(1, 10);
    QCOMPARE(h->sectionSize(1), 10);
    shot = Shot(h);
    const QPoint atLeft(h->sectionViewportPosition(1), atRight.y());
    QCOMPARE(ExpectedPlace(lv, 1, false), atLeft);
    QVERIFY(Find(shot, up).isEmpty());
    QCOMPARE(Find(shot, up, 10), QList<QPoint>{atLeft});
    // Nothing of the picture lands in the next item.
    for (int y = 0; y < 16; ++y)
        for (int x = 10; x < 16; ++x)
            if (up.pixel(x, y) == kDark)
                QVERIFY(shot.pixel(atLeft + QPoint(x, y)) != kDark);
}

void TestSortArrows::arrowDropsOnePixelWhilePressedOnTheMarkedItem() {
    TfrmVelmor w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTreeWidget* lv = w.ui()->lvInfos;
    QHeaderView* h = lv->header();
    QWidget* vp = h->viewport();
    const QImage up = Picture(w.ui()->imgUp);
    ClickHeader(w, 2);
    QVERIFY(!w.ListViewTool().Pressed());
    const int width = h->sectionSize(2);

    QTest::mousePress(vp, Qt::LeftButton, {}, Middle(h, 2));
    QVERIFY(w.ListViewTool().Pressed());
    QCOMPARE(Find(Shot(h), up), QList<QPoint>{ExpectedPlace(lv, 2, true)});

    // Leaving the item clears it before the next paint.
    QTest::mouseMove(vp, Middle(h, 0));
    QCOMPARE(Find(Shot(h), up), QList<QPoint>{ExpectedPlace(lv, 2, false)});
    QTest::mouseRelease(vp, Qt::LeftButton, {}, Middle(h, 0));
    QCOMPARE(w.Model().SortColumn(), 2); // released elsewhere: no click

    // Pressing an item that is not marked does not lower the arrow.
    QTest::mousePress(vp, Qt::LeftButton, {}, Middle(h, 1));
    QVERIFY(!w.ListViewTool().Pressed());
    QCOMPARE(Find(Shot(h), up), QList<QPoint>{ExpectedPlace(lv, 2, false)});
    QTest::mouseMove(vp, QPoint(vp->width() - 1, vp->height() + 5));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(vp->width() - 1, vp->height() + 5));

    // Nor does pressing the divider at either end of the marked item.
    const int start = h->sectionViewportPosition(2);
    const int end = start + h->sectionSize(2);
    for (int x : {end - 2, start + 1}) {
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(x, vp->height() / 2));
        QVERIFY2(!w.ListViewTool().Pressed(), qPrintable(QString::number(x)));
        QCOMPARE(Find(Shot(h), up), QList<QPoint>{ExpectedPlace(lv, 2, false)});
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(x, vp->height() / 2));
    }
    QCOMPARE(h->sectionSize(2), width);

    // A click on the marked item flips the arrow, and the new arrow is not lowered.
    ClickHeader(w, 2);
    QVERIFY(!w.ListViewTool().Pressed());
    QCOMPARE(Find(Shot(h), Picture(w.ui()->imgDown)), QList<QPoint>{ExpectedPlace(lv, 2, false)});
}

void TestSortArrows::destroyedToolLeavesThePlainHeader() {
    TfrmVelmor w; // only for its pictures
    QTreeWidget lv;
    lv.setHeaderLabels({"DNS地址", "所在地", "响应时间(毫秒)", "失败率"});
    lv.resize(400, 200);
    lv.show();
    QVERIFY(QTest::qWaitForWindowExposed(&lv));
    const QImage up = Picture(w.ui()->imgUp);
    const QImage plain = Shot(lv.header());

    auto tool = std::make_unique<qt::TListViewTool>();
    tool->Attach(&lv);
    QCOMPARE(Shot(lv.header()), plain); // attached, nothing marked: the header as it was
    tool->SetSortArrow(1, w.ui()->imgUp, 255);
    QCOMPARE(Find(Shot(lv.header()), up), QList<QPoint>{ExpectedPlace(&lv, 1, false)});
    tool->SetSortArrow(-1, w.ui()->imgUp, 255);
    QCOMPARE(Shot(lv.header()), plain);

    tool->SetSortArrow(3, w.ui()->imgUp, 255);
    QCOMPARE(Find(Shot(lv.header()), up).size(), 1);
    tool.reset();
    QCOMPARE(Shot(lv.header()), plain);
}

// At the default widths every title shows whole, and the arrow of either direction stands beside
// it, never on it: read from the header's pixels, at whatever scale the screen has.
void TestSortArrows::titlesShowWholeBesideTheirArrows() {
    TfrmVelmor w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTreeWidget* lv = w.ui()->lvInfos;
    QHeaderView* h = lv->header();
    for (int column = 0; column < lv->columnCount(); ++column) {
        const QString title = lv->headerItem()->text(column);
        // The item in view, wherever the window's width left it.
        lv->horizontalScrollBar()->setValue(h->sectionPosition(column));
        const int width = h->sectionSize(column);
        QVERIFY2(h->sectionViewportPosition(column) + width <= h->viewport()->width(), qPrintable(title));
        const QList<QPoint> ink = CaptionInk(lv, column);
        QVERIFY2(!ink.isEmpty(), qPrintable(title));
        // Cut or shortened, the title would read otherwise in an item with room to spare.
        h->resizeSection(column, width + 300);
        QVERIFY2(CaptionInk(lv, column) == ink, qPrintable(title + " is not shown whole"));
        h->resizeSection(column, width);

        const QImage plain = Shot(h);
        const qreal dpr = plain.devicePixelRatio();
        const QRect area = DeviceRect(plain, h, column);
        const QRect text = Bounds(ink).translated(area.left(), 0);
        for (QLabel* picture : {w.ui()->imgUp, w.ui()->imgDown}) {
            ClickHeader(w, column);
            QCOMPARE(w.Model().SortColumn(), column);
            QCOMPARE(w.Model().SortDesc(), picture == w.ui()->imgDown);
            const QImage arrow =
                Picture(picture).scaled(QSize(16, 16) * dpr, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            const QImage marked = Shot(h);
            const QList<QPoint> found = Find(marked, arrow, arrow.width());
            QVERIFY2(found.size() == 1, qPrintable(title));
            const QRect drawn(found.front(), arrow.size());
            QVERIFY2(area.contains(drawn.topLeft()), qPrintable(title));
            QVERIFY2(!drawn.intersects(text), qPrintable(title + ": the arrow stands on the title"));
            // The title stays as it was, whole, beside the arrow.
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (!drawn.contains(x, y) && marked.pixel(x, y) != plain.pixel(x, y))
                        QFAIL(qPrintable(QString("%1: pixel %2,%3 changed by the arrow").arg(title).arg(x).arg(y)));
        }
    }
}

QTEST_MAIN(TestSortArrows)
#include "test_sortarrows.moc"
