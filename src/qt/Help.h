// The Help dialog: four short topics of help text, read-only, and a close button.
#pragma once

#include <QDialog>

namespace Ui {
class TfrmHelp;
}

class TfrmHelp : public QDialog {
    Q_OBJECT

public:
    explicit TfrmHelp(QWidget* owner);
    ~TfrmHelp() override;

    Ui::TfrmHelp* ui;

public slots:
    void btnExitClick();
};
