#include "ResultChart_dialog.h"

#include "wylib/Wywindows.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QColor Rgb(std::uint32_t rgb) {
    return QColor(static_cast<int>((rgb >> 16) & 0xff), static_cast<int>((rgb >> 8) & 0xff),
                  static_cast<int>(rgb & 0xff));
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// Every length in logical pixels, from the font's height.
struct TChartCanvas::TLayout {
    int Line = 0, Pad = 0, Gap = 0, Row = 0, Bar = 0;
    int LabelWidth = 0, NoteWidth = 0;
    int PlotLeft = 0, PlotWidth = 0, PlotTop = 0, PlotBottom = 0;
    QSize Size;
    double AxisMax = 1;
    int X(double ms) const {
        return PlotLeft + static_cast<int>(std::lround(PlotWidth * std::min(ms, AxisMax) / AxisMax));
    }
};

TChartCanvas::TChartCanvas(QWidget* owner) : QWidget(owner) {
    SetChart(TResultChart{});
}

void TChartCanvas::SetChart(TResultChart chart) {
    FChart = std::move(chart);
    setFixedSize(sizeHint());
    update();
}

void TChartCanvas::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        setFixedSize(sizeHint());
}

TChartCanvas::TLayout TChartCanvas::Measure() const {
    const QFontMetrics fm(font());
    TLayout l;
    l.Line = fm.height();
    l.Pad = std::max(6, l.Line * 2 / 3);
    l.Gap = std::max(4, l.Line / 2);
    l.Row = l.Line * 3 / 2 + 2;
    l.Bar = std::max(4, l.Line * 4 / 5);
    for (const TChartBar& bar : FChart.Bars) {
        l.LabelWidth = std::max(l.LabelWidth, fm.horizontalAdvance(Q(bar.Label)));
        l.NoteWidth = std::max(l.NoteWidth, fm.horizontalAdvance(Q(bar.Note)));
    }
    l.PlotLeft = l.Pad + l.LabelWidth + l.Gap;
    l.PlotWidth = std::max(240, l.Line * 26);
    l.PlotTop = l.Pad;
    l.PlotBottom = l.PlotTop + l.Row * static_cast<int>(FChart.Bars.size());
    l.AxisMax = FChart.AxisMax > 0 ? FChart.AxisMax : 1;
    const int lastTick = FChart.TickTexts.empty() ? 0 : fm.horizontalAdvance(Q(FChart.TickTexts.back())) / 2 + 1;
    int width = l.PlotLeft + l.PlotWidth + std::max(l.Gap + l.NoteWidth, lastTick) + l.Pad;
    width = std::max(width, 2 * l.Pad + fm.horizontalAdvance(Q(FChart.Summary)));
    width = std::max(width, l.PlotLeft + l.PlotWidth / 2 + fm.horizontalAdvance(Q(FChart.AxisTitle)) / 2 + l.Pad);
    // Below the bars: the tick texts, the axis title, the summary.
    const int height = l.PlotBottom + l.Gap / 2 + l.Line + l.Gap / 2 + l.Line + l.Gap + l.Line + l.Pad;
    l.Size = QSize(width, height);
    return l;
}

QSize TChartCanvas::sizeHint() const {
    return Measure().Size;
}

void TChartCanvas::Paint(QPainter& p) const {
    const TLayout l = Measure();
    p.setFont(font());
    p.fillRect(QRect(QPoint(0, 0), l.Size), Qt::white);
    const QFontMetrics fm(font());

    // Grid lines and their times.
    const int tickTop = l.PlotBottom + l.Gap / 2;
    for (size_t i = 0; i < FChart.TickTexts.size(); ++i) {
        const int x = l.X(static_cast<double>(i) * FChart.TickStep);
        p.setPen(QPen(Rgb(kChartGridColor), 1));
        p.drawLine(x, l.PlotTop, x, l.PlotBottom);
        const QString text = Q(FChart.TickTexts[i]);
        const int w = fm.horizontalAdvance(text) + 2;
        p.setPen(Rgb(kChartTextColor));
        p.drawText(QRect(x - w / 2, tickTop, w, l.Line), Qt::AlignCenter, text);
    }
    const int titleTop = tickTop + l.Line + l.Gap / 2;
    p.drawText(QRect(l.PlotLeft, titleTop, l.PlotWidth, l.Line), Qt::AlignCenter | Qt::TextDontClip,
               Q(FChart.AxisTitle));
    p.drawText(QRect(l.Pad, titleTop + l.Line + l.Gap, l.Size.width() - 2 * l.Pad, l.Line),
               Qt::AlignLeft | Qt::AlignVCenter, Q(FChart.Summary));

    const int markWidth = std::max(1, l.Line / 8);
    for (size_t i = 0; i < FChart.Bars.size(); ++i) {
        const TChartBar& bar = FChart.Bars[i];
        const int top = l.PlotTop + l.Row * static_cast<int>(i);
        const int middle = top + l.Row / 2;
        const QColor color = Rgb(bar.Hijacking ? kChartHijackColor : kChartBarColor);
        p.setPen(Rgb(kChartTextColor));
        p.drawText(QRect(l.Pad, top, l.LabelWidth, l.Row), Qt::AlignRight | Qt::AlignVCenter, Q(bar.Label));
        p.fillRect(QRect(l.PlotLeft, middle - l.Bar / 2, std::max(1, l.X(bar.Mean) - l.PlotLeft), l.Bar), color);
        if (bar.HasSpread) {
            const int lo = l.X(bar.Min), hi = l.X(bar.Max), cap = l.Bar / 2 - 1;
            p.setPen(QPen(Rgb(kChartSpreadColor), markWidth, Qt::SolidLine, Qt::FlatCap));
            p.drawLine(lo, middle, hi, middle);
            p.drawLine(lo, middle - cap, lo, middle + cap);
            p.drawLine(hi, middle - cap, hi, middle + cap);
        }
        p.setPen(bar.Hijacking ? color : Rgb(kChartTextColor));
        const int noteLeft = l.X(std::max(bar.Mean, bar.Max)) + l.Gap;
        p.drawText(QRect(noteLeft, top, l.Size.width() - noteLeft, l.Row), Qt::AlignLeft | Qt::AlignVCenter,
                   Q(bar.Note));
    }
    p.setPen(QPen(Rgb(kChartSpreadColor), 1));
    p.drawLine(l.PlotLeft, l.PlotTop, l.PlotLeft, l.PlotBottom);
}

void TChartCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Paint(p);
}

QImage TChartCanvas::Render(qreal scale) const {
    const QSize size = sizeHint();
    QImage image(
        QSize(static_cast<int>(std::ceil(size.width() * scale)), static_cast<int>(std::ceil(size.height() * scale))),
        QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    QPainter p(&image);
    Paint(p);
    return image;
}

TfrmResultChart::TfrmResultChart(const std::vector<TDNSItem>& items, QWidget* owner) : QDialog(owner), FItems(items) {
    setObjectName("frmResultChart");
    setWindowTitle(QStringLiteral("结果图表"));
    // Resizable, as a chart that scrolls should be, but never minimised: a minimised modal
    // dialog takes the main window with it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    if (owner)
        setFont(owner->font());

    cboLimit = new QComboBox(this);
    cboLimit->setObjectName("cboLimit");
    for (int limit : kChartLimits)
        cboLimit->addItem(Q(ChartLimitText(limit)), limit);
    cboLimit->setCurrentIndex(cboLimit->findData(kChartDefaultLimit));
    auto* lblLimit = new QLabel(QStringLiteral("显示(&V):"), this);
    lblLimit->setBuddy(cboLimit);

    imgChart = new TChartCanvas;
    imgChart->setObjectName("imgChart");
    FScroll = new QScrollArea(this);
    FScroll->setWidget(imgChart);
    FScroll->setBackgroundRole(QPalette::Base);
    FScroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    btnSave = new QPushButton(QStringLiteral("保存图片(&S)…"), this);
    btnSave->setObjectName("btnSave");
    btnClose = new QPushButton(QStringLiteral("关闭(&C)"), this);
    btnClose->setObjectName("btnClose");
    btnClose->setDefault(true);

    auto* top = new QHBoxLayout;
    top->addWidget(lblLimit);
    top->addWidget(cboLimit);
    top->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnSave);
    bottom->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(FScroll, 1);
    layout->addLayout(bottom);

    connect(cboLimit, &QComboBox::currentIndexChanged, this, &TfrmResultChart::cboLimitChange);
    connect(btnSave, &QPushButton::clicked, this, &TfrmResultChart::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    cboLimitChange();

    // The whole chart when the screen has room for it, else as much as fits; the rest scrolls.
    const QSize chart = imgChart->sizeHint();
    const QMargins m = layout->contentsMargins();
    const int frame = 2 * FScroll->frameWidth() + 2;
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, FScroll);
    const QSize room = [&] {
        const QScreen* screen = owner ? owner->screen() : this->screen();
        return screen ? screen->availableSize() * 0.85 : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }();
    QSize want(chart.width() + m.left() + m.right() + frame, chart.height() + top->sizeHint().height() +
                                                                 bottom->sizeHint().height() + 2 * layout->spacing() +
                                                                 m.top() + m.bottom() + frame);
    // A chart that scrolls one way needs the other way's scroll bar beside it.
    const bool tall = want.height() > room.height(), wide = want.width() > room.width();
    want += QSize(tall ? bar : 0, wide ? bar : 0);
    resize(want.boundedTo(room));
}

void TfrmResultChart::cboLimitChange() {
    imgChart->SetChart(MakeResultChart(FItems, cboLimit->currentData().toInt()));
}

bool TfrmResultChart::SaveImage(const QString& path) const {
    return imgChart->Render(devicePixelRatioF()).save(path, "PNG");
}

void TfrmResultChart::btnSaveClick() {
    QFileDialog dialog(this, QStringLiteral("保存图片"),
                       QDir(QDir::homePath()).filePath(QStringLiteral("DNS测速图表.png")),
                       QStringLiteral("PNG 图片 (*.png)"));
    dialog.setObjectName("dlgSaveChart");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().front();
    if (!SaveImage(path))
        wylib::ShowError("无法保存图片：\n" + QDir::toNativeSeparators(path).toStdString());
}
