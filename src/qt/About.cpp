#include "About.h"

#include "ui_About.h"

#include "about_texts.h"
#include "qt/Forms.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

namespace {

QString Text(const THiddenBlock& block) { return QString::fromStdString(UnhideText(block)); }

QFont TitleFont() {
    QFont f = qt::SongFont(21);
    // 华文行楷 where it is installed, else the nearest brush-style faces, else Song.
    QStringList families{"STXingkai", "华文行楷", "AR PL UKai CN", "AR PL KaitiM GB"};
    families += f.families();
    f.setFamilies(families);
    f.setBold(true);
    return f;
}

void SetTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    w->setPalette(p);
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* owner) : QDialog(owner), ui(new Ui::TfrmAbout) {
    ui->setupUi(this);
    setFont(qt::SongFont(12));
    setFixedSize(321, 202);
    qt::SetFixedDialogBorder(this);
    ui->lblTitle->setFont(TitleFont());
    for (QLabel* l : {ui->lblAuthor, ui->lblQQ, ui->lblEmail})
        SetTextColor(l, QColor(128, 128, 128));
    QFont web = qt::SongFont(12);
    web.setUnderline(true);
    ui->lblWeb->setFont(web);
    SetTextColor(ui->lblWeb, QColor(0, 0, 255));
    ui->lblWeb->setCursor(Qt::PointingHandCursor);
    ui->lblWeb->installEventFilter(this);
    ui->btnExit->setDefault(true);
    ui->btnExit->setAutoDefault(true);
    connect(ui->btnExit, &QPushButton::clicked, this, &TfrmAbout::btnExitClick);

    ui->lblAuthor->setText(Text(hidden::AboutAuthor));
    ui->lblQQ->setText(Text(hidden::AboutQQ));
    ui->lblEmail->setText(Text(hidden::AboutEmail));
    ui->lblTitle->setText(Text(hidden::AboutTitle));
    ui->lblVersion->setText(Text(hidden::AboutVersion));
    ui->lblDate->setText(Text(hidden::AboutDate));
    ui->lblInfo->setText(Text(hidden::AboutInfo));
    ui->lblWeb->setText(Text(hidden::AboutWeb));
    setWindowTitle(Text(hidden::AboutCaption));
    ui->btnExit->setText(Text(hidden::AboutExit));

    // The labels size themselves to their texts, except the version's, which keeps its box.
    for (QLabel* l : {ui->lblTitle, ui->lblDate, ui->lblAuthor, ui->lblQQ, ui->lblEmail, ui->lblInfo, ui->lblWeb})
        l->adjustSize();
}

TfrmAbout::~TfrmAbout() { delete ui; }

void TfrmAbout::lblWebClick() {
    // The desktop's own handler for the address (for a web address, the browser); a failure
    // to open it is not reported and the dialog stays open.
    QDesktopServices::openUrl(QUrl(ui->lblWeb->text(), QUrl::StrictMode));
}

void TfrmAbout::btnExitClick() { accept(); }

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->lblWeb && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && ui->lblWeb->rect().contains(mouse->position().toPoint())) {
            lblWebClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
