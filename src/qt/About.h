// The About dialog: title, version, date, the team and how to reach it, and the project's web
// address, which opens in the desktop's browser.
#pragma once

#include <QDialog>

namespace Ui {
class TfrmAbout;
}

class TfrmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget* owner);
    ~TfrmAbout() override;

    Ui::TfrmAbout* ui;

public slots:
    void lblWebClick();
    void btnExitClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
