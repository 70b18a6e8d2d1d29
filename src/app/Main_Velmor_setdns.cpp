// The main window's routes from results to settings: one-click and by hand.
#include "Main_Velmor.h"

#include "ui_Main_Velmor.h"

// Placeholder until the writing of settings lands: ends the run without writing anything.
void TfrmVelmor::AutoSetCompletion() {
    FAutoMode = false;
    ui->StatusBar->setText(QString());
    ui->actAutoSet->setEnabled(true);
}
