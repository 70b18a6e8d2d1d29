#include "ResultChart_dialog.h"

#include "model/SaveDialogs.h"
#include "qt/Forms.h"
#include "wylib/Wywindows.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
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

TChartLayout TChartCanvas::Layout() const {
    const QFontMetrics fm(font());
    return LayoutResultChart(FChart, fm.height(),
                             [&fm](const std::string& text) { return fm.horizontalAdvance(Q(text)); });
}

QSize TChartCanvas::sizeHint() const {
    const TChartLayout layout = Layout();
    return QSize(layout.Width, layout.Height);
}

void TChartCanvas::Paint(QPainter& p) const {
    const TChartLayout layout = Layout();
    p.setFont(font());
    p.fillRect(QRect(0, 0, layout.Width, layout.Height), Qt::white);
    for (const TChartShape& shape : layout.Shapes) {
        const QRect box(shape.Box.Left, shape.Box.Top, shape.Box.Width, shape.Box.Height);
        switch (shape.Kind) {
        case TChartShapeKind::Fill:
            p.fillRect(box, Rgb(shape.Color));
            break;
        case TChartShapeKind::Line:
            // A hairline covers both its ends; a wider mark ends flat, within its caps.
            p.setPen(shape.Width > 1 ? QPen(Rgb(shape.Color), shape.Width, Qt::SolidLine, Qt::FlatCap)
                                     : QPen(Rgb(shape.Color), 1));
            p.drawLine(shape.X1, shape.Y1, shape.X2, shape.Y2);
            break;
        case TChartShapeKind::Text: {
            const Qt::Alignment align = shape.Align == TChartAlign::Center  ? Qt::AlignHCenter
                                        : shape.Align == TChartAlign::Right ? Qt::AlignRight
                                                                            : Qt::AlignLeft;
            p.setPen(Rgb(shape.Color));
            p.drawText(box, int(align | Qt::AlignVCenter) | (shape.Clip ? 0 : int(Qt::TextDontClip)), Q(shape.Text));
            break;
        }
        }
    }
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
    QString path;
    if (!qt::RunSaveDialog(this, ChartImageDialogSetup(), "dlgSaveChart", path))
        return;
    if (!SaveImage(path))
        wylib::ShowError("无法保存图片：\n" + QDir::toNativeSeparators(path).toStdString());
}
