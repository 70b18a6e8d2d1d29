// The window's result chart: enabled once a test has ended, the dialog's bars fastest first in
// the window's font, the choice of how many; the drawing read back pixel by pixel at 100 % and
// 200 % and with a large font (bars in order and to scale, red for a hijacker, no label cut,
// nothing at the edges); the saved PNG is that drawing.
#include "qt/Main_Velmor.h"
#include "qt/ResultChart_dialog.h"
#include "ui_Main_Velmor.h"

#include "speedtest/CalcSpendingThread.h"
#include "support/LoopbackBed.h"
#include "support/ChartPixels.h"
#include "support/WindowBed.h"
#include "qt/Forms.h"
#include "wylib/Wywindows.h"

#include <QComboBox>
#include <QFileDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>

using testbed::TBehaviour;
using testsupport::FindBars;
using testsupport::IsWhite;
using testsupport::TFoundBar;

namespace {

// The bounding box of the non-white pixels of image within area; null when there are none.
QRect InkBox(const QImage& image, const QRect& area) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!IsWhite(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The ink of text drawn alone, whole, in font at scale.
QRect LoneTextInk(const QString& text, const QFont& font, qreal scale) {
    const QFontMetrics fm(font);
    const QSize logical(fm.horizontalAdvance(text) + 4 * fm.height(), 3 * fm.height());
    QImage image(logical * scale, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(QPoint(0, 0), logical), Qt::AlignCenter, text);
    p.end();
    return InkBox(image, image.rect());
}

} // namespace

class TestResultChartDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void theWindowChartsAFinishedTest();
    void theDrawingHasTheBarsInOrderAndEveryLabelWhole_data();
    void theDrawingHasTheBarsInOrderAndEveryLabelWhole();
    void theChoiceSetsHowManyBars();
    void theSavedPngIsTheDrawing();
    void aChartThatFitsShowsWhole();
    void saveAsksForANameAndWritesThere();
    void saveScreenshot();

private:
    QTemporaryDir FDir;
    std::vector<std::string> FMessages;
};

void TestResultChartDialog::initTestCase() {
    QVERIFY(FDir.isValid());
    qputenv("LUMARO_CONFIG", FDir.filePath("lumarodns.ini").toUtf8());
    wylib::SetMessageBoxHandler([this](const wylib::TMessageBoxRequest& r) {
        FMessages.push_back(r.Text);
        return wylib::IDOK;
    });
}

void TestResultChartDialog::cleanup() {
    QTRY_COMPARE_WITH_TIMEOUT(TCalcSpendingThread::LiveCount(), 0, 30000);
    QVERIFY(FMessages.empty());
}

void TestResultChartDialog::theWindowChartsAFinishedTest() {
    testbed::TLoopbackBed bed({{"127.0.4.1", TBehaviour::Answer, 60},
                               {"127.0.4.2", TBehaviour::Answer, 5},
                               {"127.0.4.3", TBehaviour::Silent},
                               {"127.0.4.4", TBehaviour::Answer, 25}});
    TfrmVelmor w;
    w.show();
    testsupport::UseBed(w, bed, 4, 300, 2);
    QAction* chart = w.ui()->actChart;
    QVERIFY(!chart->isEnabled());
    w.ui()->actTestSpending->trigger();
    QVERIFY(!chart->isEnabled()); // not during the test
    QTRY_VERIFY_WITH_TIMEOUT(w.ui()->actTestSpending->isEnabled(), 30000);
    QVERIFY(chart->isEnabled());

    std::vector<std::string> labels;
    QFont dialogFont, canvasFont;
    int limit = -1;
    QString title, save;
    QTimer::singleShot(0, &w, [&] {
        auto* dialog = w.findChild<TfrmResultChart*>();
        if (!dialog)
            return;
        for (const TChartBar& bar : dialog->imgChart->Chart().Bars)
            labels.push_back(bar.Label);
        dialogFont = dialog->font();
        canvasFont = dialog->imgChart->font();
        limit = dialog->cboLimit->currentData().toInt();
        title = dialog->windowTitle();
        save = dialog->btnSave->text();
        dialog->btnClose->click();
    });
    chart->trigger();
    QCOMPARE(labels, (std::vector<std::string>{"回环2 127.0.4.2", "回环4 127.0.4.4", "回环1 127.0.4.1"}));
    QCOMPARE(limit, 30);
    QCOMPARE(title, QStringLiteral("结果图表"));
    QCOMPARE(save, QStringLiteral("保存图片(&S)…"));
    QCOMPARE(dialogFont, w.font());
    QCOMPARE(canvasFont, w.font());
    QVERIFY(!w.findChild<TfrmResultChart*>()); // gone with its end
}

void TestResultChartDialog::theDrawingHasTheBarsInOrderAndEveryLabelWhole_data() {
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<qreal>("scale");
    QTest::newRow("window font, 100 %") << 12 << 1.0;
    QTest::newRow("window font, 200 %") << 12 << 2.0;
    QTest::newRow("large font, 100 %") << 24 << 1.0;
    QTest::newRow("large font, 150 %") << 24 << 1.5;
}

void TestResultChartDialog::theDrawingHasTheBarsInOrderAndEveryLabelWhole() {
    QFETCH(int, pixelSize);
    QFETCH(qreal, scale);
    TChartCanvas canvas;
    canvas.setFont(qt::SongFont(pixelSize));
    canvas.SetChart(MakeResultChart(testsupport::SampleChartItems(), 0));
    const TResultChart& chart = canvas.Chart();
    const QImage image = canvas.Render(scale);
    QCOMPARE(image.size(), canvas.sizeHint() * scale);

    const std::vector<TFoundBar> found = FindBars(image);
    QCOMPARE(found.size(), chart.Bars.size());
    QCOMPARE(found.size(), size_t(8));
    const TChartBar& first = chart.Bars.front();
    const TChartBar& last = chart.Bars.back();
    // The first bar is the fastest, the last the slowest, the lengths to scale in between.
    QVERIFY(found.front().Length < found.back().Length);
    for (size_t i = 0; i < found.size(); ++i) {
        const TFoundBar& bar = found[i];
        QCOMPARE(bar.Left, found.front().Left);
        QCOMPARE(bar.Color, chart.Bars[i].Hijacking ? kChartHijackColor : kChartBarColor);
        const double expected = found.back().Length * chart.Bars[i].Mean / last.Mean;
        QVERIFY2(std::abs(bar.Length - expected) <= 2 * scale + 1,
                 qPrintable(QString("bar %1: %2 px, %3 expected").arg(i).arg(bar.Length).arg(expected)));
        if (i)
            QVERIFY(bar.Top > found[i - 1].Bottom);
    }
    QCOMPARE(std::count_if(chart.Bars.begin(), chart.Bars.end(), [](const TChartBar& b) { return b.Hijacking; }), 1);
    QVERIFY(first.Mean < last.Mean);

    // Each label whole: its ink as wide and as tall as the same text drawn alone, clear of the
    // picture's left edge and of the bars.
    // A label's band reaches halfway to the next bar; the axis line stands left of the bars.
    const int halfGap = (found[1].Top - found[0].Bottom) / 2;
    const int axis = static_cast<int>(std::ceil(2 * scale));
    for (size_t i = 0; i < found.size(); ++i) {
        const int top = std::max(0, found[i].Top - halfGap);
        const int bottom = found[i].Bottom + halfGap;
        const QRect area(0, top, found[i].Left - axis, bottom - top + 1);
        const QRect ink = InkBox(image, area);
        const QRect alone = LoneTextInk(QString::fromStdString(chart.Bars[i].Label), canvas.font(), scale);
        const QString what = QString("label %1 (%2)").arg(i).arg(QString::fromStdString(chart.Bars[i].Label));
        QVERIFY2(!ink.isNull(), qPrintable(what));
        QVERIFY2(ink.left() > 0, qPrintable(what));
        QVERIFY2(ink.right() < area.right(), qPrintable(what));
        QVERIFY2(std::abs(ink.width() - alone.width()) <= 1,
                 qPrintable(what + QString(": %1 px wide, %2 alone").arg(ink.width()).arg(alone.width())));
        QVERIFY2(std::abs(ink.height() - alone.height()) <= 1,
                 qPrintable(what + QString(": %1 px tall, %2 alone").arg(ink.height()).arg(alone.height())));
    }
    // Nothing runs into the edges: the notes on the right, the summary at the bottom.
    for (int y = 0; y < image.height(); ++y)
        QVERIFY2(IsWhite(image.pixel(image.width() - 1, y)) && IsWhite(image.pixel(0, y)),
                 qPrintable(QString::number(y)));
    for (int x = 0; x < image.width(); ++x)
        QVERIFY2(IsWhite(image.pixel(x, image.height() - 1)) && IsWhite(image.pixel(x, 0)),
                 qPrintable(QString::number(x)));
    // The line below the chart counts the silent servers.
    QCOMPARE(QString::fromStdString(chart.Summary), QStringLiteral("8 个服务器有响应，2 个没有响应，1 个劫持(红色)。"));
    const QRect summary =
        InkBox(image, QRect(0, found.back().Bottom + 1, image.width(), image.height() - found.back().Bottom - 1));
    QVERIFY(summary.height() > 0);
}

void TestResultChartDialog::theChoiceSetsHowManyBars() {
    std::vector<TDNSItem> items;
    for (int i = 0; i < 45; ++i) {
        TDNSItem item;
        item.Address = "192.0.2." + std::to_string(i + 1);
        item.Location = "测试";
        item.State = wylib::tsDone;
        item.AvgTime = 100.0 - i; // the last in the list is the fastest
        item.TimesUs = {static_cast<std::int64_t>(item.AvgTime * 1000)};
        items.push_back(item);
    }
    TfrmResultChart dialog(items);
    QCOMPARE(dialog.cboLimit->count(), 3);
    const struct {
        int Index;
        size_t Bars;
    } cases[] = {{0, 10}, {2, 45}, {1, 30}};
    for (const auto& c : cases) {
        dialog.cboLimit->setCurrentIndex(c.Index);
        QCOMPARE(dialog.imgChart->Chart().Bars.size(), c.Bars);
        QCOMPARE(dialog.imgChart->Chart().Bars.front().Address, std::string("192.0.2.45"));
        QCOMPARE(dialog.imgChart->size(), dialog.imgChart->sizeHint()); // the canvas grows with the bars
    }
    QCOMPARE(dialog.cboLimit->itemText(0), QStringLiteral("最快的 10 个"));
    QCOMPARE(dialog.cboLimit->itemText(2), QStringLiteral("全部"));
}

void TestResultChartDialog::theSavedPngIsTheDrawing() {
    TfrmResultChart dialog(testsupport::SampleChartItems());
    const QString path = FDir.filePath("chart.png");
    QVERIFY(dialog.SaveImage(path));
    QImage saved(path);
    QVERIFY(!saved.isNull());
    const QImage drawn = dialog.imgChart->Render(dialog.devicePixelRatioF());
    // At the screen's scale: twice the pixels on a screen at 200 %.
    QCOMPARE(saved.size(), dialog.imgChart->sizeHint() * qApp->devicePixelRatio());
    QCOMPARE(saved.size(), drawn.size());
    saved.setDevicePixelRatio(drawn.devicePixelRatio()); // a PNG keeps no scale
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), drawn.convertToFormat(QImage::Format_RGB32));
    QVERIFY(!dialog.SaveImage(FDir.filePath("missing/chart.png")));
}

void TestResultChartDialog::aChartThatFitsShowsWhole() {
    std::vector<TDNSItem> items = testsupport::SampleChartItems();
    items.resize(3);
    for (TDNSItem& item : items)
        item.Location = "测试";
    TfrmVelmor w;
    TfrmResultChart dialog(items, &w);
    // The offscreen screen is 800 x 600 pixels: at 200 % it has no room for even this chart.
    if (dialog.imgChart->width() * 1.5 > w.screen()->availableSize().width())
        QSKIP("the screen is too small for the chart");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* scroll = dialog.findChild<QScrollArea*>();
    QVERIFY(scroll);
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    QVERIFY(!scroll->verticalScrollBar()->isVisible());
    QCOMPARE(dialog.imgChart->Chart().Bars.size(), size_t(3));
}

void TestResultChartDialog::saveAsksForANameAndWritesThere() {
    TfrmResultChart dialog(testsupport::SampleChartItems());
    const QString path = FDir.filePath("clicked"); // the dialog adds ".png"
    QString title;
    QTimer::singleShot(0, &dialog, [&] {
        auto* files = dialog.findChild<QFileDialog*>("dlgSaveChart");
        if (!files)
            return;
        title = files->windowTitle();
        files->selectFile(path);
        QMetaObject::invokeMethod(files, "accept");
    });
    dialog.btnSave->click();
    QCOMPARE(title, QStringLiteral("保存图片"));
    const QImage saved(path + ".png");
    QCOMPARE(saved.size(), dialog.imgChart->Render(dialog.devicePixelRatioF()).size());
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMinimizeButtonHint));
}

// Writes the README's picture when LUMARO_SCREENSHOT_DIR names a folder: the file 保存图片 writes.
void TestResultChartDialog::saveScreenshot() {
    const QString dir = qEnvironmentVariable("LUMARO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("LUMARO_SCREENSHOT_DIR not set");
    TfrmVelmor w;
    TfrmResultChart dialog(testsupport::SampleChartItems(), &w);
    QVERIFY(dialog.SaveImage(dir + "/result-chart.png"));
}

QTEST_MAIN(TestResultChartDialog)
#include "test_result_chart_dialog.moc"
