#include "Forms.h"

#include "wylib/Wywindows.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QTranslator>
#include <QWidget>

namespace qt {

TAnchorLayout::TAnchorLayout(QWidget* parent, QSize designSize)
    : QObject(parent), FParent(parent), FDesignSize(designSize) {
    parent->installEventFilter(this);
}

void TAnchorLayout::Add(QWidget* child, int anchors) {
    FEntries.push_back({child, anchors, child->geometry()});
}

void TAnchorLayout::Capture() {
    FDesignSize = FParent->size();
    for (TEntry& e : FEntries)
        e.Design = e.Child->geometry();
}

void TAnchorLayout::Apply() {
    const int dw = FParent->width() - FDesignSize.width();
    const int dh = FParent->height() - FDesignSize.height();
    for (const TEntry& e : FEntries) {
        QRect r = e.Design;
        if (e.Anchors & akRight) {
            if (e.Anchors & akLeft)
                r.setWidth(r.width() + dw);
            else
                r.moveLeft(r.left() + dw);
        }
        if (e.Anchors & akBottom) {
            if (e.Anchors & akTop)
                r.setHeight(r.height() + dh);
            else
                r.moveTop(r.top() + dh);
        }
        e.Child->setGeometry(r);
    }
}

bool TAnchorLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FParent && event->type() == QEvent::Resize)
        Apply();
    return QObject::eventFilter(watched, event);
}

void BindButtonToAction(QPushButton* button, QAction* action) {
    auto sync = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
    };
    sync();
    QObject::connect(action, &QAction::changed, button, sync);
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
}

QFont SongFont(int pixelSize) {
    QFont f;
    f.setFamilies({"SimSun", "NSimSun", "AR PL UMing CN", "WenQuanYi Zen Hei"});
    f.setPixelSize(pixelSize);
    return f;
}

QColor BtnFaceColor() {
    return QApplication::palette().color(QPalette::Button);
}

void InstallQtMessageBoxes() {
    wylib::SetMessageBoxHandler([](const wylib::TMessageBoxRequest& r) {
        QMessageBox::Icon icon = QMessageBox::Information;
        switch (r.Icon) {
        case wylib::MB_ICONERROR:
            icon = QMessageBox::Critical;
            break;
        case wylib::MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case wylib::MB_ICONWARNING:
            icon = QMessageBox::Warning;
            break;
        default:
            break;
        }
        QMessageBox box(icon, QString::fromStdString(r.Caption), QString::fromStdString(r.Text), QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setFont(SongFont(12));
        SetFixedDialogBorder(&box);
        box.exec();
        return wylib::IDOK;
    });
}

bool InstallChineseQtTexts() {
    static QTranslator* installed = nullptr;
    if (installed)
        return true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

void SetFixedDialogBorder(QWidget* dialog, bool closeButton) {
    Qt::WindowFlags flags =
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;
    if (closeButton)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    dialog->setWindowFlags(flags);
}

bool RunSaveDialog(QWidget* owner, const TSaveDialogSetup& setup, const char* objectName, QString& path) {
    QStringList filters;
    for (const TFileFilter& filter : setup.Filters)
        filters << QString::fromStdString(filter.Text);
    QFileDialog dialog(owner, QString::fromStdString(setup.Title),
                       QDir(QString::fromStdString(setup.Folder)).filePath(QString::fromStdString(setup.FileName)),
                       filters.join(QStringLiteral(";;")));
    dialog.setObjectName(objectName);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QString::fromStdString(setup.Suffix));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = dialog.selectedFiles().front();
    return true;
}

} // namespace qt
