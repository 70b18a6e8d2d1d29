// The main window's Help menu: the About and Help dialogs, and the program's icon.
#include "Main_Velmor.h"

#include "ui_Main_Velmor.h"

#include "dialogs/About.h"
#include "dialogs/AppIcon.h"
#include "dialogs/Help.h"

#include <memory>

void TfrmVelmor::InitInfoDialogs() {
    setWindowIcon(AppIcon());
    connect(ui->actAbout, &QAction::triggered, this, &TfrmVelmor::actAboutExecute);
    connect(ui->actHelp, &QAction::triggered, this, &TfrmVelmor::actHelpExecute);
}

void TfrmVelmor::actAboutExecute() {
    const auto dialog = std::make_unique<TfrmAbout>(this);
    dialog->exec();
}

void TfrmVelmor::actHelpExecute() {
    const auto dialog = std::make_unique<TfrmHelp>(this);
    dialog->exec();
}
