#include "Help.h"

#include "ui_Help.h"

#include "qt/RtfReader.h"
#include "qt/Forms.h"

#include <QFile>
#include <QTextDocument>

// Resources of a static library register only when something calls their initialiser.
static void InitDialogResources() { Q_INIT_RESOURCE(dialogs); }

TfrmHelp::TfrmHelp(QWidget* owner) : QDialog(owner), ui(new Ui::TfrmHelp) {
    InitDialogResources();
    ui->setupUi(this);
    setFont(qt::SongFont(12));
    setFixedSize(386, 384);
    qt::SetFixedDialogBorder(this);

    // The text lies on the dialog's face like a label: no frame, no caret, no focus, so
    // Enter and Esc always reach the close button.
    QTextBrowser* view = ui->RTFLabel1;
    view->setFrameShape(QFrame::NoFrame);
    view->setFocusPolicy(Qt::NoFocus);
    view->setTextInteractionFlags(Qt::NoTextInteraction);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    QFile file(QStringLiteral(":/help/help.rtf"));
    if (file.open(QIODevice::ReadOnly))
        ReadRtf(file.readAll(), *view->document());

    ui->btnExit->setDefault(true);
    ui->btnExit->setAutoDefault(true);
    connect(ui->btnExit, &QPushButton::clicked, this, &TfrmHelp::btnExitClick);
}

TfrmHelp::~TfrmHelp() { delete ui; }

void TfrmHelp::btnExitClick() { reject(); }
