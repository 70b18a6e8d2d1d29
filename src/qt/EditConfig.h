// The parameter dialog: three entries checked on confirmation; the caller writes the file.
#pragma once

#include <QDialog>

namespace Ui {
class TfrmEditConfig;
}

class TfrmEditConfig : public QDialog {
    Q_OBJECT

public:
    explicit TfrmEditConfig(QWidget* owner = nullptr);
    ~TfrmEditConfig() override;

    Ui::TfrmEditConfig* ui;
    // True once all three entries passed their checks; read by the caller after the modal loop.
    bool FConfirmed = false;

public slots:
    void btnConfirmClick();
    void btnCancelClick();
};
