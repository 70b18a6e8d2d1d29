// What the main window holds, described once for every front end: its actions with their
// captions, shortcuts and the controls that trigger them, the menus and the table's context
// menu, the read-outs of the status bar with their hints and places, and the flash period.
// A front end builds its menus, buttons and read-outs from these tables and passes every
// trigger to TVelmorModel::Execute; adding an action is one row here (and one in a menu) plus
// the model's handler.
#pragma once

#include "model/VelmorModel.h"

#include <vector>

struct TActionEntry {
    TVelmorAction Action;
    const char* Name;    // the control's name in a form ("actTestSpending")
    const char* Caption; // with its accelerator, "&" before the letter
    // A key sequence in its portable text ("Ctrl+E"), empty for none.
    const char* Shortcut = "";
    bool Checkable = false; // a check mark that follows the model (SetActionChecked)
};

// Every action of TVelmorAction, in its order.
const std::vector<TActionEntry>& VelmorActions();
const TActionEntry& VelmorActionEntry(TVelmorAction action);

// A menu: its name in a form, its title, its entries in order; kMenuSeparator stands for a line.
struct TMenuEntry {
    const char* Name;
    const char* Title;
    std::vector<TVelmorAction> Entries;
};
inline constexpr TVelmorAction kMenuSeparator = TVelmorAction::Count;

// The menu bar's menus, left to right.
const std::vector<TMenuEntry>& VelmorMainMenu();
// The table's context menu (no title).
const TMenuEntry& VelmorPopupMenu();

// A push button that shows an action's caption, follows its enabled state and triggers it.
struct TButtonEntry {
    const char* Name; // "btnAutoSet"
    TVelmorAction Action;
};
const std::vector<TButtonEntry>& VelmorButtons();
// The action Enter runs wherever the focus is in the window, the table included (while enabled);
// its button is the window's default button.
inline constexpr TVelmorAction kVelmorDefaultAction = TVelmorAction::AutoSet;

// A read-out of the status bar: where it stands in the designed 379-pixel-wide client area
// (it keeps its distance to the right edge as the window grows) and its hint.
struct TPanelEntry {
    TVelmorPanel Panel;
    const char* Name; // "pnlFinish"
    const char* Hint;
    int Left;
    int Width;
};
// The four read-outs, left to right; the status line (TVelmorPanel::Status) fills the rest.
const std::vector<TPanelEntry>& VelmorPanels();
// One read-out's row; the report and the CLI's summary line name the mean with its hint too.
const TPanelEntry& VelmorPanelEntry(TVelmorPanel panel);
inline constexpr int kVelmorDesignedClientWidth = 379;

// While a test runs, pnlAvgTime toggles between green and the button face every period.
inline constexpr int kVelmorFlashMs = 157;
