// The About dialog: title, version and date, the author's contact lines, an information line,
// and the web address, opened by the shell when clicked. Every text comes unscrambled from the
// program's stored blocks; the form itself holds only placeholders.
#pragma once

#include "Forms.h"

class TfrmAbout : public win32::TDialog {
public:
    enum { lblTitle = 101, lblVersion, lblDate, lblAuthor, lblQQ, lblEmail, lblInfo, lblWeb };

    TfrmAbout();

private:
    void OnInit() override;
    void OnCommand(int id, int code) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    void lblWebClick();
};
