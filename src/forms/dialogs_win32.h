// Every modal box of the program goes through these functions. Tests
// install a responder that sees each request and answers it in place of a
// person; without one the real dialog is shown.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

enum MsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Button sets of the message dialog, combined with |.
enum MsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbHelp = 1u << 7,
};

// Results, equal to the standard dialog ids.
enum ModalResult { mrNone = 0, mrOk = IDOK, mrCancel = IDCANCEL, mrAbort = IDABORT,
                   mrRetry = IDRETRY, mrIgnore = IDIGNORE, mrYes = IDYES, mrNo = IDNO };

struct DialogRequest {
    enum class Source { MessageBox, MessageDlg } source;
    std::string caption;
    std::string text;
    // The icon kind 0..4 of a message box, or the MsgDlgType of a dialog.
    int kind = 0;
    // The button code of a message box (0 OK, 4 Yes/No), or a MsgDlgBtn set.
    unsigned buttons = 0;
    // The buttons' captions in the order they are shown.
    std::vector<std::string> captions;
    int helpContext = 0;
};

using DialogResponder = std::function<int(const DialogRequest&)>;

// Installs (or, with nullptr, removes) the responder; returns the old one.
DialogResponder SetDialogResponder(DialogResponder responder);

// The icon of a message box, by the number that names it.
enum MessageBoxKind { mbkExclamation = 0, mbkStop = 1, mbkInformation = 2, mbkQuestion = 3, mbkNone = 4 };

// The standard message box with the application title as caption. Returns
// the code of the button pressed (1 OK, 6 Yes, 7 No).
int ShowMessageBox(const std::string& text, MessageBoxKind kind, unsigned buttonCode);

// The application's message dialog: icon by type, the given buttons, and a
// Help button that opens the help context without closing the dialog.
int MessageDlg(const std::string& text, MsgDlgType type, unsigned buttons, int helpContext);

// MessageDlg with `window` (which may be null) made topmost and foreground
// while the dialog is up.
int TopmostMessageDlg(const std::string& text, MsgDlgType type, unsigned buttons, HWND window,
                      int helpContext);
