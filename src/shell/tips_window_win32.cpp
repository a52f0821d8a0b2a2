/*
 * Runs the tip-of-the-day dialog: it loads tips.dat from the program folder, shows one tip at a
 * time and saves its state through a hook. Next and Previous change TipNumber, save and redisplay;
 * the checkbox changes TipEnabled and saves. Help opens the tip's help context and closes the
 * dialog. ShowTipOfTheDay blocks a second opening through TipWindowOpen and tells the tray icon
 * hook it is inactive while the dialog is modal.
 */
#include "shell/tips_window_win32.h"

#include "base/file_util.h"
#include "base/scope_guard.h"
#include "resource.h"
#include "base/debug_log.h"
#include "shell/globals.h"
#include "shell/tip_rules.h"

#include <stdexcept>

TfrmTips* frmTips = nullptr;
bool TipWindowOpen = false;

namespace {

TipsWindowHooks hooks;

}  // namespace

void SetTipsWindowHooks(TipsWindowHooks installed) { hooks = std::move(installed); }

TfrmTips::TfrmTips() : Form("TfrmTips", IDD_TIPS)
{
    OnCreate = [this] { FormCreate(); };
}

void TfrmTips::BindControls()
{
    Bind(StaticText1, IDC_TipsStaticText1);
    Bind(chkShowTips, IDC_TipsShowTips);
    Bind(btnOk, IDC_TipsOk);
    Bind(btnNext, IDC_TipsNext);
    Bind(btnPrevious, IDC_TipsPrevious);
    Bind(btnHelp, IDC_TipsHelp);
    btnOk.SetDefault(true);
    btnOk.SetCancel(true);
    btnOk.OnClick = [this] { btnOkClick(); };
    btnNext.OnClick = [this] { btnNextClick(); };
    btnPrevious.OnClick = [this] { btnPreviousClick(); };
    btnHelp.OnClick = [this] { btnHelpClick(); };
}

// The tip stands in a white box.
bool TfrmTips::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // Only the tip's static control is painted white; any other message goes on to default
    // handling.
    if (msg != WM_CTLCOLORSTATIC || reinterpret_cast<HWND>(lParam) != StaticText1.Handle()) return false;
    SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
    result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    return true;
}

void TfrmTips::FormCreate()
{
    chkShowTips.SetChecked(TipEnabled);
    chkShowTips.OnClick = [this] { chkShowTipsClick(); };
    tips_.SetText(ReadExistingFile(ProgramDir + "tips.dat"));
    // Starting with Next moves on from the stored TipNumber, so each opening shows a new tip.
    btnNextClick();
}

void TfrmTips::ShowTip()
{
    // With an empty tips.dat the count is 0 and Next gives 0, so this throws.
    if (TipNumber < 0 || TipNumber >= tips_.Count()) throw std::out_of_range("List index out of bounds");
    std::string text;
    int help = 0;
    {
        // A bad line shows what was read of it all the same; Help keeps its state.
        const ScopeExit show([&] { StaticText1.SetText(text); });
        ParseTipLine(tips_.Get(TipNumber), help, text);
    }
    helpContext_ = help;
    btnHelp.SetEnabled(help != 0);
}

static void SaveTips()
{
    if (hooks.saveTipSettings) hooks.saveTipSettings();
}

void TfrmTips::btnNextClick()
{
    TipNumber = NextTipNumber(TipNumber, tips_.Count());
    // The new number is saved before it is shown, so a throw in ShowTip does not lose it.
    SaveTips();
    ShowTip();
}

void TfrmTips::btnPreviousClick()
{
    TipNumber = PreviousTipNumber(TipNumber, tips_.Count());
    SaveTips();
    ShowTip();
}

void TfrmTips::chkShowTipsClick()
{
    TipEnabled = chkShowTips.Checked();
    SaveTips();
}

void TfrmTips::btnHelpClick()
{
    Application.HelpContext(helpContext_);
    btnOkClick();
}

void TfrmTips::btnOkClick()
{
    Close(IDYES);
}

void ShowTipOfTheDay()
{
    if (TipWindowOpen) return;
    TipWindowOpen = true;
    // Clears the flag on every way out, including when the dialog throws.
    const ScopeExit closed([] { TipWindowOpen = false; });
    TfrmTips tips;
    tips.Create();
    if (hooks.trayIconActive) hooks.trayIconActive(false);
    tips.ShowModal();
    if (hooks.trayIconActive) hooks.trayIconActive(true);
    tips.Destroy();
}
