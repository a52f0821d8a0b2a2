// The tip-of-the-day window.
#pragma once

#include "base/string_list.h"
#include "forms/form_win32.h"

#include <functional>

class TfrmTips : public Form {
public:
    TfrmTips();
    Label StaticText1;
    CheckBox chkShowTips;
    Button btnOk, btnNext, btnPrevious, btnHelp;

    void FormCreate();
    void btnOkClick();
    void btnNextClick();
    void btnPreviousClick();
    void chkShowTipsClick();
    void btnHelpClick();

    // The help context of the tip shown.
    int CurrentHelpContext() const { return helpContext_; }

protected:
    void BindControls() override;
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void ShowTip();
    StringList tips_;
    int helpContext_ = 0;
};

// The tips window created hidden by the program entry.
extern TfrmTips* frmTips;

// What the tips window asks of the program: its tip settings saved, and
// the tray icon away while the window is open. The main window installs
// them; none is asked while none is installed.
struct TipsWindowHooks {
    std::function<void()> saveTipSettings;
    std::function<void(bool active)> trayIconActive;
};
void SetTipsWindowHooks(TipsWindowHooks hooks);

// Opens a tips window, modal, unless one is open already.
void ShowTipOfTheDay();

// Whether a tips window opened by ShowTipOfTheDay is open.
extern bool TipWindowOpen;
