// The Help dialog: the stored help text, rich text shown read-only on the dialog's face by a
// RichEdit control (Windows reads RTF itself), and a close button.
#pragma once

#include "Forms.h"

class TfrmHelp : public win32::TDialog {
public:
    enum { RTFLabel1 = 101 };

    TfrmHelp();

private:
    void OnInit() override;
    void OnCommand(int id, int code) override;
};
