/*
 * Message boxes and message dialogs for the program, titled with Application.Title. When a
 * responder is installed, both calls pass it a DialogRequest and return its answer without showing
 * anything. Otherwise ShowMessageBox uses the system message box. MessageDlg instead runs a dialog
 * from an in-memory empty template, and BuildDialog lays out its icon, text and buttons on
 * WM_INITDIALOG. The dialog's DlgState sits in DWLP_USER, where MessageDlgProc reads the buttons
 * and help context to map Esc, close and Help.
 */
#include "forms/dialogs_win32.h"

#include "forms/application_win32.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

DialogResponder& Responder()
{
    // A function-local static is created on first use, so the responder exists before any caller
    // reaches it.
    static DialogResponder responder;
    return responder;
}

struct ButtonInfo {
    MsgDlgBtn flag;
    int id;
    const char* caption;
};

// In the order the dialog shows them.
constexpr std::array<ButtonInfo, 8> kButtons{{
    {mbYes, IDYES, "&Yes"},
    {mbNo, IDNO, "&No"},
    {mbOK, IDOK, "OK"},
    {mbCancel, IDCANCEL, "Cancel"},
    {mbAbort, IDABORT, "&Abort"},
    {mbRetry, IDRETRY, "&Retry"},
    {mbIgnore, IDIGNORE, "&Ignore"},
    {mbHelp, IDHELP, "&Help"},
}};

std::vector<std::string> MessageBoxCaptions(unsigned code)
{
    // The captions follow the button set the MB_ type bits choose; any other type gets a single
    // OK.
    switch (code & MB_TYPEMASK) {
    case MB_OKCANCEL: return {"OK", "Cancel"};
    case MB_ABORTRETRYIGNORE: return {"&Abort", "&Retry", "&Ignore"};
    case MB_YESNOCANCEL: return {"&Yes", "&No", "Cancel"};
    case MB_YESNO: return {"&Yes", "&No"};
    case MB_RETRYCANCEL: return {"&Retry", "Cancel"};
    default: return {"OK"};
    }
}

HWND DialogOwner()
{
    const HWND active = GetActiveWindow();
    // The active window owns the dialog. With none active, the hidden application window does, so
    // the dialog still has an owner.
    return active ? active : Application.Handle();
}

// ------------------------------------------------------------------ the message dialog

struct DlgState {
    std::string text;
    MsgDlgType type;
    unsigned buttons;
    int helpContext;
};

LPCSTR TypeIcon(MsgDlgType type)
{
    switch (type) {
    case mtWarning: return IDI_WARNING;
    case mtError: return IDI_ERROR;
    case mtInformation: return IDI_INFORMATION;
    case mtConfirmation: return IDI_QUESTION;
    default: return nullptr;
    }
}

// Lays the dialog out: icon, wrapped text, then the button row centred.
void BuildDialog(HWND dlg, const DlgState& s)
{
    const HFONT font = reinterpret_cast<HFONT>(SendMessageA(dlg, WM_GETFONT, 0, 0));
    const HINSTANCE inst = Application.Instance();
    const int margin = 12, gap = 6, buttonW = 75, buttonH = 23, iconSize = 32;

    RECT textRect{0, 0, 360, 0};
    const HDC dc = GetDC(dlg);
    const HGDIOBJ old = SelectObject(dc, font);
    // DT_CALCRECT does no drawing: it wraps the text at 360 pixels and sets the rectangle's right
    // and bottom to the size the text needs.
    DrawTextA(dc, s.text.c_str(), -1, &textRect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(dlg, dc);

    const LPCSTR iconId = TypeIcon(s.type);
    int x = margin;
    if (iconId) {
        const HWND icon = CreateWindowExA(0, "STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON,
                                          margin, margin, iconSize, iconSize, dlg, nullptr, inst,
                                          nullptr);
        SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconA(nullptr, iconId)), 0);
        x += iconSize + margin;
    }
    // The text area is at least as tall as the icon, so a short text doesn't cut the button row
    // into the icon.
    const int textH = std::max<int>(textRect.bottom, iconId ? iconSize : 0);
    const HWND label = CreateWindowExA(0, "STATIC", s.text.c_str(),
                                       WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, x, margin,
                                       textRect.right, textH, dlg, nullptr, inst, nullptr);
    SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);

    int count = 0;
    for (const auto& b : kButtons) count += (s.buttons & b.flag) != 0;
    // With two buttons the row is 2*75 + 6 = 156 pixels wide. The client width is the wider of
    // text and row plus the right margin, and bx centres the row in it.
    const int rowW = count * buttonW + (count - 1) * gap;
    const int clientW = std::max(x + static_cast<int>(textRect.right), rowW) + margin;
    const int rowY = margin + textH + margin;
    int bx = (clientW - rowW) / 2;
    bool first = true;
    for (const auto& b : kButtons) {
        if (!(s.buttons & b.flag)) continue;
        const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                            (first ? BS_DEFPUSHBUTTON | WS_GROUP : BS_PUSHBUTTON);
        const HWND btn = CreateWindowExA(0, "BUTTON", b.caption, style, bx, rowY, buttonW, buttonH,
                                         dlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)),
                                         inst, nullptr);
        SendMessageA(btn, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
        if (first) SetFocus(btn);
        first = false;
        bx += buttonW + gap;
    }
    RECT r{0, 0, clientW, rowY + buttonH + margin};
    // AdjustWindowRectEx turns the client size into the outer window size for the dialog's styles,
    // and the window is then centred on the screen.
    AdjustWindowRectEx(&r, GetWindowLongA(dlg, GWL_STYLE), FALSE, GetWindowLongA(dlg, GWL_EXSTYLE));
    const int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(dlg, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, SWP_NOZORDER);
    SetWindowTextA(dlg, Application.Title.c_str());
}

// Esc gives Cancel when there is one, else No, else the only button.
int EscapeResult(unsigned buttons)
{
    if (buttons & mbCancel) return IDCANCEL;
    if (buttons & mbNo) return IDNO;
    // Without Cancel or No, Esc maps only when exactly one button other than Help is shown. With
    // OK and Help it gives IDOK; with Yes and OK it gives 0 and does nothing.
    const unsigned plain = buttons & ~static_cast<unsigned>(mbHelp);
    for (const auto& b : kButtons)
        if (plain == static_cast<unsigned>(b.flag)) return b.id;
    return 0;
}

INT_PTR CALLBACK MessageDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Before WM_INITDIALOG stores the state, this is null; it is only read by the later messages.
    auto* s = reinterpret_cast<DlgState*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dlg, DWLP_USER, lParam);
        BuildDialog(dlg, *reinterpret_cast<DlgState*>(lParam));
        // FALSE tells the dialog manager that focus was already set, so the focus BuildDialog gave
        // the first button stays.
        return FALSE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == IDHELP) {
            // Help opens the help for the dialog's context and leaves the dialog open.
            Application.HelpContext(s->helpContext);
            return TRUE;
        }
        // Esc arrives as IDCANCEL. When no Cancel button is shown, it maps through EscapeResult,
        // and 0 leaves the dialog open.
        if (id == IDCANCEL && !(s->buttons & mbCancel)) {
            if (const int r = EscapeResult(s->buttons)) EndDialog(dlg, r);
            return TRUE;
        }
        EndDialog(dlg, id);
        return TRUE;
    }
    case WM_CLOSE:
        if (const int r = EscapeResult(s->buttons)) EndDialog(dlg, r);
        return TRUE;
    default:
        return FALSE;
    }
}

// An empty dialog frame; BuildDialog adds the controls.
std::vector<WORD> DialogFrameTemplate()
{
    // The vector starts as a zeroed DLGTEMPLATE, which gives no controls and position 0,0. The
    // variable-length fields that follow it are appended as WORDs.
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    auto* d = reinterpret_cast<DLGTEMPLATE*>(t.data());
    d->style = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // These 100 by 50 dialog units are only a start; BuildDialog sets the real size.
    d->cx = 100;
    d->cy = 50;
    t.push_back(0);  // no menu
    t.push_back(0);  // standard class
    t.push_back(0);  // empty title (set later)
    t.push_back(8);  // point size
    // The face name is widened byte by byte into WORDs, so it must be plain ASCII.
    for (const char c : std::string("MS Shell Dlg")) t.push_back(static_cast<WORD>(c));
    t.push_back(0);
    return t;
}

}  // namespace

DialogResponder SetDialogResponder(DialogResponder responder)
{
    // The previous responder is returned, so a caller can put it back afterwards.
    DialogResponder old = std::move(Responder());
    Responder() = std::move(responder);
    return old;
}

int ShowMessageBox(const std::string& text, MessageBoxKind kind, unsigned buttonCode)
{
    if (Responder()) {
        DialogRequest r{DialogRequest::Source::MessageBox, Application.Title, text, kind,
                        buttonCode, MessageBoxCaptions(buttonCode), 0};
        return Responder()(r);
    }
    static constexpr UINT kIcons[] = {MB_ICONEXCLAMATION, MB_ICONSTOP, MB_ICONINFORMATION,
                                      MB_ICONQUESTION, 0};
    // Kinds outside mbkExclamation..mbkNone get no icon. MB_SETFOREGROUND brings the box to the
    // foreground.
    const UINT icon = kind >= mbkExclamation && kind <= mbkNone ? kIcons[kind] : 0;
    return MessageBoxA(DialogOwner(), text.c_str(), Application.Title.c_str(),
                       icon | buttonCode | MB_SETFOREGROUND);
}

int MessageDlg(const std::string& text, MsgDlgType type, unsigned buttons, int helpContext)
{
    if (Responder()) {
        DialogRequest r{DialogRequest::Source::MessageDlg, Application.Title, text, type, buttons,
                        {}, helpContext};
        for (const auto& b : kButtons)
            if (buttons & b.flag) r.captions.push_back(b.caption);
        return Responder()(r);
    }
    DlgState state{text, type, buttons, helpContext};
    const std::vector<WORD> frame = DialogFrameTemplate();
    const INT_PTR result = DialogBoxIndirectParamA(
        Application.Instance(), reinterpret_cast<const DLGTEMPLATE*>(frame.data()), DialogOwner(),
        MessageDlgProc, reinterpret_cast<LPARAM>(&state));
    // DialogBoxIndirectParam returns -1 when the dialog cannot be created; that becomes mrNone.
    return result < 0 ? mrNone : static_cast<int>(result);
}

int TopmostMessageDlg(const std::string& text, MsgDlgType type, unsigned buttons, HWND window,
                      int helpContext)
{
    constexpr UINT keep = SWP_NOMOVE | SWP_NOSIZE;
    if (window) {
        // The window is made topmost and brought to the foreground for the dialog's lifetime.
        // Afterwards it loses topmost but keeps its position and size.
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, keep | SWP_SHOWWINDOW);
        SetForegroundWindow(window);
    }
    const int result = MessageDlg(text, type, buttons, helpContext);
    if (window) SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
    return result;
}
