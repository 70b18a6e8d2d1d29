// What every Qt form of the program shares: the framework's anchors, buttons bound to actions,
// the program's Song font, the Qt message boxes behind wylib's message-box seam, the save dialog.
#pragma once

#include "model/SaveDialogs.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QVector>

class QAction;
class QPushButton;
class QWidget;

namespace qt {

enum TAnchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// Keeps children at their distances to the sides they are anchored to while their parent is
// resized, as the original forms' anchors did. Capture() takes the current geometry as design.
class TAnchorLayout : public QObject {
public:
    // designSize: the parent's size that the children's current geometry belongs to.
    TAnchorLayout(QWidget* parent, QSize designSize);
    void Add(QWidget* child, int anchors);
    void Capture();
    void Apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TEntry {
        QWidget* Child;
        int Anchors;
        QRect Design;
    };
    QWidget* FParent;
    QSize FDesignSize;
    QVector<TEntry> FEntries;
};

// The button shows the action's caption and enabled state and triggers it when clicked.
void BindButtonToAction(QPushButton* button, QAction* action);

// 宋体 at the given pixel size, with the nearest faces a Linux desktop has.
QFont SongFont(int pixelSize);

// The framework's clBtnFace and clGreen.
QColor BtnFaceColor();
inline QColor GreenColor() {
    return QColor(0, 128, 0);
}

// Routes ShowMessageBox to QMessageBox over the active window, with a fixed dialog border.
void InstallQtMessageBoxes();

// Qt's own texts (the standard buttons, the edit boxes' context menus, the file dialog) in
// Chinese whatever the user's locale, as all the program's texts are: Qt's translation from
// Debian's qt6-translations-l10n. False when it is not installed; Qt's English then stays.
bool InstallChineseQtTexts();

// The framework's fixed dialog border: a title bar with the close button (without it when
// closeButton is false), no minimise or maximise button, no resizing at the edges. Window
// managers offer minimise and maximise to a Qt dialog unless its flags say otherwise, and a
// minimised modal dialog takes its owner with it.
void SetFixedDialogBorder(QWidget* dialog, bool closeButton = true);

// The system's save dialog as setup says, named objectName; true with the chosen file in path,
// false when cancelled.
bool RunSaveDialog(QWidget* owner, const TSaveDialogSetup& setup, const char* objectName, QString& path);

} // namespace qt
