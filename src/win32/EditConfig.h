// The parameters dialog: three entries in their sentences, checked in their order on 设置(&S).
#pragma once

#include "Forms.h"

class TfrmEditConfig : public win32::TDialog {
public:
    enum { edtThreadCount = 101, edtTimeOut, edtTestCount, btnConfirm, Label1, Label2, Label3, Label4, Label5, Label6 };

    TfrmEditConfig();
    // The entries' texts: set before the dialog is shown, read after it has closed.
    std::string FThreadCount, FTimeOut, FTestCount;
    // True once the three entries passed their checks and the dialog closed on 设置(&S).
    bool FConfirmed = false;

private:
    void OnInit() override;
    void OnCommand(int id, int code) override;
    void btnConfirmClick();
};
