// The main window's control states and the handlers of its own buttons and
// keys.
#include "shell/main_window_win32.h"

#include "base/text_util.h"
#include "forms/dialogs_win32.h"
#include "base/debug_log.h"
#include "shell/globals.h"
#include "base/help.h"

void TfrmProps::UpdateControlStates()
{
    const int page = PageControl1.ActivePageIndex();
    // The button matching the visible page becomes the default one, so Enter acts on that page.
    btnGo.SetDefault(page == pgGeneral);
    btnRequest.SetDefault(page == pgHotList);
    btnSend.SetDefault(page == pgQueue);
    btnFSend.SetDefault(page == pgFriend);

    // All three fields must be filled, the address one containing '@'.
    btnFSend.SetEnabled(!txtFName.Text().empty() &&
                        txtFemail.Text().find('@') != std::string::npos &&
                        !txtMyName.Text().empty());
    btnSearch.SetEnabled(!Trim(txtLookFor.Text()).empty());

    // Reading the controls here keeps Chunks, prefBinaryFormat and ChunkSize in step with the
    // Preferences page at every call, which is why Cancel must refill that page.
    Chunks = !chkNoSplit.Checked();
    prefBinaryFormat = optBinaryFormat.ItemIndex();
    cboHTTPServersBinaryChange();

    // Text that is not a number gives 0: with splitting on, "abc" or "0" leads to the error dialog
    // and a disabled OK, while "60" gives 60 and enables OK again.
    ChunkSize = StrToIntOrZero(medChunksize.Text());
    lblChunkSize.SetEnabled(!chkNoSplit.Checked());
    medChunksize.SetEnabled(!chkNoSplit.Checked());

    // Each call that still sees a bad size shows the dialog once more.
    if (ChunkSize <= 0 && Chunks) ShowChunkSizeError();
    else btnOk.SetEnabled(true);

    // While chkNever is checked the other two failure options cannot be changed.
    chkOnFailure.SetEnabled(!chkNever.Checked());
    chkNotEnabled.SetEnabled(!chkNever.Checked());

    btnSend.SetEnabled(lstQueue.Items().Count() > 0);
    btnRequest.SetEnabled(lstHot.ItemIndex() >= 0);
    // fetching_ is set by RunFetch, so both mail buttons are off while a fetch runs.
    btnFetchReplies.SetEnabled(IncomingMail.Configured() && !fetching_);
    btnSendAndWait.SetEnabled(lstQueue.Items().Count() > 0 && IncomingMail.Configured() && !fetching_);
}

void TfrmProps::ShowChunkSizeError()
{
    // After the message the window is shown on the Preferences page with the size field focused,
    // and OK stays off until the size is fixed.
    MessageDlg("The Chunksize is not legal", mtError, mbRetry, 0);
    Show();
    PageControl1.SetActivePageIndex(pgPrefs);
    medChunksize.SetFocus();
    btnOk.SetEnabled(false);
}

void TfrmProps::btnOkClick()
{
    // An empty required field leaves the window open on the details page, and nothing is saved.
    SettingsValid = CheckRequiredFields();
    if (!SettingsValid) return;
    SaveSettings();
    Checkpoint = 2345;
    Hide();
}

void TfrmProps::btnCancelClick()
{
    Checkpoint = 4410;
    LoadSettings();
    // The Preferences controls show the stored values again too, so that the
    // next UpdateControlStates cannot take the discarded ones back.
    FillPreferences();
    Checkpoint = 4411;
    Hide();
}

void TfrmProps::btnUnloadClick()
{
    Checkpoint = 99999;
    Application.Terminate();
}

void TfrmProps::btnHelpClick()
{
    Application.HelpFinder();
}

void TfrmProps::mnuHelpClick()
{
    Application.HelpContext(hcHistoryCommands);
}

bool TfrmProps::FormCloseQuery()
{
    Checkpoint = 91000;
    bool canClose = true;
    // While the window is visible, closing acts as Cancel: the settings are reloaded, the window
    // hides and the close is refused; a hidden window may close.
    if (Visible()) {
        btnCancelClick();
        canClose = false;
    }
    Checkpoint = 91010;
    return canClose;
}

void TfrmProps::FormResize()
{
    // A minimised window is hidden.
    if (IsIconic(Handle())) Hide();
}

void TfrmProps::FormShow()
{
    BringToFront();
}

bool TfrmProps::AskToggle(const char* question, bool state) const
{
    // AskToggle("Don't send mode is: ", true) asks "Don't send mode is: ON. Change?" and returns
    // true only on Yes.
    const std::string text = std::string(question) + (state ? "ON" : "OFF") + ". Change?";
    return MessageDlg(text, mtConfirmation, mbYes | mbNo, 0) == mrYes;
}

void TfrmProps::FormKeyDown(WORD& key, ShiftState shift)
{
    // F3 searches the hot list again, from the list or the Search button.
    const HWND focus = GetFocus();
    if (key == VK_F3 && (focus == lstHot.Handle() || focus == btnSearch.Handle())) {
        btnSearchClick();
        // Clearing the key keeps later handling from seeing F3.
        key = 0;
        return;
    }
    // The debug toggles below need Ctrl and Alt held together; only the low byte of the key code
    // is compared.
    if (!shift.ctrl || !shift.alt) return;
    const int code = key & 0xFF;
    if (code == 0x41 || code == 0x61) {
        if (AskToggle("Super debug status is: ", SuperDebug)) SuperDebug = !SuperDebug;
    } else if (code == 0x31) {
        if (AskToggle("Don't send mode is: ", DontSendMode)) DontSendMode = !DontSendMode;
    }
}
