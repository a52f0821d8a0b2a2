// The main window's tray icon: enabled, disabled or sending.
#include "base/debug_log.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "shell/tips_window_win32.h"
#include "forms/window_placement_win32.h"

// Sending takes priority over the enabled state. Otherwise the icon follows optEnabled, where
// index 1 means disabled, and trayEnabled_ is updated to match it, so a later click toggles from
// what the tray shows.
void TfrmProps::UpdateTrayIcon()
{
    HICON image;
    const char* tip;
    if (SendingIcon) {
        image = TrayIconImmageSend;
        tip = "Quillo-Sending";
    } else if (optEnabled.ItemIndex() == 1) {
        trayEnabled_ = false;
        image = TrayIconImageDim;
        tip = "(Quillo)";
    } else {
        trayEnabled_ = true;
        image = TrayIconImageBright;
        tip = "Quillo";
    }
    TaskIcon1.SetIcon(image);
    TaskIcon1.SetToolTip(tip);
}

void TfrmProps::SetTrayIconActive(bool active)
{
    TaskIcon1.SetActive(active);
}

void TfrmProps::TaskIcon1Click()
{
    // The flipped state is written back to optEnabled (0 enabled, 1 disabled) before redrawing, so
    // the tray icon and the radio group agree.
    trayEnabled_ = !trayEnabled_;
    optEnabled.SetItemIndex(trayEnabled_ ? 0 : 1);
    UpdateTrayIcon();
}

void TfrmProps::TaskIcon1DblClick() {}

void TfrmProps::TaskIcon1RightClick(int, ShiftState, int, int)
{
    PlaceForm(Handle(), 0.5, 0.5);
    Show();
    BringToFront();
}

void TfrmProps::BringForward()
{
    WriteDebugLog("Another copy was started: showing the window");
    // A minimised window has to be restored; Show alone would leave it minimised.
    if (IsIconic(Handle())) ShowWindow(Handle(), SW_RESTORE);
    else Show();
    BringToFront();
}

void TfrmProps::btnNowClick()
{
    ShowTipOfTheDay();
}
