/*
 * Runs windows built from dialog templates. Create makes a modeless dialog, and the form is
 * entered in a shared HWND-to-Form map when WM_INITDIALOG arrives. Create then applies the
 * template's help ids, lets the subclass bind its controls, adds tool tips and runs OnCreate.
 * DialogProc finds the form in that map and passes messages to Message, which routes commands and
 * notifications through controls_ to the bound control objects. Page dialogs reach the same
 * routing through PageDialogProc, using the Form pointer stored in their DWLP_USER slot. Handlers
 * run through Application.Guard, and ShowModal runs its own message loop until Close or WM_CLOSE
 * sets a result.
 */
#include "forms/form_win32.h"

#include <commctrl.h>

#include <stdexcept>

namespace {

// Each form that has a window, keyed by its top-level dialog HWND. An entry is added at
// WM_INITDIALOG and removed by Destroy or the destructor.
std::map<HWND, Form*>& AllForms()
{
    static std::map<HWND, Form*> forms;
    return forms;
}

// A template field is empty (a single 0 word), an ordinal (0xFFFF followed by the number) or a
// NUL-ended UTF-16 string; the result points at the word after it.
const WORD* SkipSzOrOrd(const WORD* p)
{
    if (*p == 0x0000) return p + 1;
    if (*p == 0xFFFF) return p + 2;
    while (*p) ++p;
    return p + 1;
}

// Rounds up to a multiple of 4 bytes, so an address ending in 0x6 becomes one ending in 0x8; each
// item of an extended template starts on a DWORD boundary.
const WORD* AlignDword(const WORD* p)
{
    return reinterpret_cast<const WORD*>((reinterpret_cast<ULONG_PTR>(p) + 3) & ~ULONG_PTR(3));
}

}  // namespace

// Not every system applies the help ids of an extended dialog template to
// the windows it creates, so they are read from the template and set here.
void ApplyTemplateHelpIds(HWND dialog, int templateId)
{
    const HRSRC res = FindResourceA(Application.Instance(), MAKEINTRESOURCEA(templateId), RT_DIALOG);
    const HGLOBAL data = res ? LoadResource(Application.Instance(), res) : nullptr;
    const auto* p = data ? static_cast<const WORD*>(LockResource(data)) : nullptr;
    // An extended template begins with version 1 and the 0xFFFF signature. A classic template or a
    // missing resource leaves every help id unset.
    if (!p || p[0] != 1 || p[1] != 0xFFFF) return;  // not an extended template
    // Joins two little-endian words into a DWORD, read word by word because template fields are
    // only WORD-aligned.
    const auto dword = [](const WORD* at) { return at[0] | (DWORD(at[1]) << 16); };
    // Words 2-3 hold the help id, 4-5 the extended style, 6-7 the style and 8 the item count.
    // Words 9-12 are the position and size, so the menu field starts at word 13.
    if (const DWORD help = dword(p + 2)) SetWindowContextHelpId(dialog, help);
    const DWORD style = dword(p + 6);
    const int items = p[8];
    p = SkipSzOrOrd(SkipSzOrOrd(SkipSzOrOrd(p + 13)));  // menu, class, title
    if (style & (DS_SETFONT | DS_SHELLFONT)) {
        p += 3;  // point size, weight, italic and charset
        while (*p) ++p;
        ++p;
    }
    for (int i = 0; i < items; ++i) {
        p = AlignDword(p);
        // Each item holds its help id in words 0-1 and its DWORD id in words 10-11, followed by
        // the class and title fields.
        const DWORD help = dword(p);
        const int id = static_cast<int>(dword(p + 10));
        p = SkipSzOrOrd(SkipSzOrOrd(p + 12));  // class, title
        // The word after the title counts the creation-data bytes that follow it; p skips that
        // word and those bytes, and the loop's first step aligns the next item.
        p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p + 1) + *p);
        // Only nonzero help ids are set, and an id with no matching control is skipped.
        if (help)
            if (const HWND control = GetDlgItem(dialog, id)) SetWindowContextHelpId(control, help);
    }
}

Form* FormOfWindow(HWND hwnd)
{
    // GA_ROOT maps a control or page to its top-level dialog; when it yields null, the window
    // itself is looked up.
    const HWND root = GetAncestor(hwnd, GA_ROOT);
    const auto it = AllForms().find(root ? root : hwnd);
    return it == AllForms().end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- Form

Form::Form(std::string className, int templateId)
    : className_(std::move(className)), templateId_(templateId)
{
}

Form::~Form()
{
    // After Destroy, hwnd_ is null, so the window is not destroyed twice; unlike Destroy, the
    // destructor runs no OnDestroy.
    if (hwnd_) {
        AllForms().erase(hwnd_);
        DestroyWindow(hwnd_);
    }
}

void Form::Create()
{
    // A second Create on a form that already has a window does nothing.
    if (hwnd_) return;
    // CreateDialogParamA sends WM_INITDIALOG before it returns, so DialogProc has already set
    // hwnd_ and the map entry that the calls below rely on.
    const HWND h = CreateDialogParamA(Application.Instance(), MAKEINTRESOURCEA(templateId_),
                                      Application.Handle(), DialogProc,
                                      reinterpret_cast<LPARAM>(this));
    if (!h) throw std::runtime_error("Cannot create window " + className_);
    ApplyTemplateHelpIds(h, templateId_);
    BindControls();
    CreateHints();
    // OnCreate runs last, so its handler sees bound controls, help ids and tool tips.
    Fire(OnCreate);
}

namespace {

// Passed through EnumChildWindows' LPARAM: the form window that owns the tools, and the form's
// tooltip_ slot, which the first control with a hint fills.
struct HintContext {
    HWND owner;
    HWND* tooltip;
};

BOOL CALLBACK AddHint(HWND child, LPARAM data)
{
    auto* c = reinterpret_cast<HintContext*>(data);
    const int id = GetDlgCtrlID(child);
    char hint[512];
    // For example, a control with id 1001 takes string 21001; controls without such a string, or
    // with an id of 0 or less, get no tool.
    if (id <= 0 || !LoadStringA(Application.Instance(), id + kHintStringBase, hint, sizeof hint))
        return TRUE;
    // The tool tip window is made only when needed, so a form without hints keeps tooltip_ null.
    if (!*c->tooltip)
        *c->tooltip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                                      WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, c->owner,
                                      nullptr, Application.Instance(), nullptr);
    TTTOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V1_SIZE;
    // TTF_IDISHWND makes uId the control's HWND, which is the key that HintOf looks the tool up
    // by; TTF_SUBCLASS lets the tool tip watch the control's mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = c->owner;
    tool.uId = reinterpret_cast<UINT_PTR>(child);
    tool.lpszText = hint;
    SendMessageA(*c->tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    return TRUE;
}

}  // namespace

// Every control whose hint string exists gets it as a tool tip.
void Form::CreateHints()
{
    HintContext context{hwnd_, &tooltip_};
    // EnumChildWindows also visits descendants, so controls inside child dialogs get tools too,
    // registered on the form window.
    EnumChildWindows(hwnd_, AddHint, reinterpret_cast<LPARAM>(&context));
}

std::string Form::HintOf(HWND control) const
{
    if (!tooltip_) return {};
    char text[512] = "";
    TTTOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V1_SIZE;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = text;
    // wParam gives the buffer size; for an unknown tool the text stays empty.
    SendMessageA(tooltip_, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&tool));
    return text;
}

void Form::Destroy()
{
    if (!hwnd_) return;
    // OnDestroy runs while the window and its controls still exist.
    Fire(OnDestroy);
    // The form leaves the map before DestroyWindow, so messages sent during destruction reach no
    // form and get default handling.
    AllForms().erase(hwnd_);
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
}

void Form::Fire(const std::function<void()>& handler)
{
    // Empty slots are skipped; the others run under the form's class name, so a thrown exception
    // goes to the application.
    if (handler) Application.Guard(className_, handler);
}

void Form::Show()
{
    // A minimized form is restored rather than merely shown.
    ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
}

void Form::Hide()
{
    ShowWindow(hwnd_, SW_HIDE);
}

namespace {

struct DisabledWindows {
    HWND keep;
    std::vector<HWND> windows;
};

BOOL CALLBACK DisableOther(HWND hwnd, LPARAM data)
{
    auto* d = reinterpret_cast<DisabledWindows*>(data);
    // Only this thread's visible, enabled windows are disabled and recorded, so windows that were
    // already disabled stay disabled afterwards.
    if (hwnd != d->keep && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
        EnableWindow(hwnd, FALSE);
        d->windows.push_back(hwnd);
    }
    return TRUE;
}

}  // namespace

int Form::ShowModal()
{
    DisabledWindows disabled{hwnd_, {}};
    EnumThreadWindows(GetCurrentThreadId(), DisableOther, reinterpret_cast<LPARAM>(&disabled));
    // While modal_ is set, Close and WM_CLOSE store a result instead of hiding the form or ending
    // the application.
    modal_ = true;
    modalResult_ = 0;
    Show();
    BringToFront();
    // Zero means no result yet, so Close(0) does not end the loop, while Close(IDOK) ends it and
    // returns 1. Termination also ends the loop, returning 0 when no result was set.
    while (!modalResult_ && !Application.Terminated()) {
        Application.WaitForMessage();
        Application.ProcessMessages();
    }
    modal_ = false;
    for (const HWND w : disabled.windows) EnableWindow(w, TRUE);
    Hide();
    return modalResult_;
}

void Form::Close(int result)
{
    // A form that is not modal ignores `result`.
    if (modal_) modalResult_ = result;
    else Hide();
}

bool Form::Visible() const
{
    return hwnd_ && IsWindowVisible(hwnd_);
}

std::string Form::Caption() const
{
    char text[256] = "";
    GetWindowTextA(hwnd_, text, sizeof text);
    return text;
}

void Form::SetClientSize(int width, int height)
{
    RECT r{0, 0, width, height};
    // AdjustWindowRectEx grows the client rectangle by the caption and borders of the current
    // styles; FALSE means there is no menu.
    AdjustWindowRectEx(&r, GetWindowLongA(hwnd_, GWL_STYLE), FALSE,
                       GetWindowLongA(hwnd_, GWL_EXSTYLE));
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::BringToFront()
{
    SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(hwnd_);
}

HWND Form::FindControl(int id) const
{
    if (const HWND h = GetDlgItem(hwnd_, id)) return h;
    // Pages added by AddPageHost are searched in order after the form, so an id on the form wins
    // over the same id on a page.
    for (const HWND page : pages_)
        if (const HWND h = GetDlgItem(page, id)) return h;
    return nullptr;
}

bool Form::PreviewKey(MSG& msg)
{
    if (KeyPreview && OnKeyDown) {
        // The key is passed by reference; a handler that sets it to 0 consumes it.
        WORD key = static_cast<WORD>(msg.wParam);
        const ShiftState shift = CurrentShiftState();
        Fire([&] { OnKeyDown(key, shift); });
        if (key == 0) return true;
    }
    // Enter presses the default button wherever the focus is, except on
    // another push button, which Enter presses itself.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && defaultButton_) {
        const HWND focus = GetFocus();
        // WM_GETDLGCODE asks the focused control how it treats keys; a push button, or a control
        // that wants every key, handles Enter itself.
        const LRESULT code = focus ? SendMessageA(focus, WM_GETDLGCODE, 0, 0) : 0;
        if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_WANTALLKEYS))) {
            defaultButton_->Click();
            return true;
        }
    }
    return false;
}

void Form::PreviewMouse(const MSG& msg)
{
    const auto it = controls_.find(msg.hwnd);
    if (it == controls_.end()) return;
    // Any message other than a right or middle press counts as the left button.
    const int button = msg.message == WM_RBUTTONDOWN ? VK_RBUTTON
                       : msg.message == WM_MBUTTONDOWN ? VK_MBUTTON : VK_LBUTTON;
    // The casts to short keep negative client coordinates negative.
    it->second->MouseDown(button, static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam)));
}

void Form::Command(WPARAM wParam, LPARAM lParam)
{
    // lParam is the control's HWND for control notifications and null for menu and accelerator
    // commands.
    HWND from = reinterpret_cast<HWND>(lParam);
    if (!from) from = FindControl(LOWORD(wParam));  // Esc and Enter come without a window
    // Esc sends IDCANCEL with a null lParam; when the template has no IDCANCEL control, the cancel
    // button is pressed instead.
    if (!from && LOWORD(wParam) == IDCANCEL && cancelButton_) {
        cancelButton_->Click();
        return;
    }
    const auto it = controls_.find(from);
    // HIWORD is the notification code, such as BN_CLICKED for a button.
    if (it != controls_.end()) it->second->Notify(HIWORD(wParam), from);
}

void Form::Notification(NMHDR* header)
{
    const auto it = controls_.find(header->hwndFrom);
    if (it == controls_.end()) return;
    // Only a tab control reacts here, and only to TCN_SELCHANGE, sent after the user picks another
    // tab.
    if (auto* pages = dynamic_cast<PageControl*>(it->second); pages && header->code == TCN_SELCHANGE)
        pages->Changed();
}

// The base class handles nothing, which leaves every other message to the dialog manager.
bool Form::HandleMessage(UINT, WPARAM, LPARAM, LRESULT&)
{
    return false;
}

INT_PTR CALLBACK Form::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The creation parameter given to CreateDialogParamA arrives here as lParam, and it is the
    // form.
    if (msg == WM_INITDIALOG) {
        auto* form = reinterpret_cast<Form*>(lParam);
        form->hwnd_ = hwnd;
        AllForms()[hwnd] = form;
        return FALSE;  // the form decides about focus when it is shown
    }
    const auto it = AllForms().find(hwnd);
    // Messages that arrive before WM_INITDIALOG or after the map entry is removed return FALSE.
    return it == AllForms().end() ? FALSE : it->second->Message(msg, wParam, lParam);
}

INT_PTR Form::Message(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        Command(wParam, lParam);
        return TRUE;
    case WM_NOTIFY:
        Notification(reinterpret_cast<NMHDR*>(lParam));
        return TRUE;
    case WM_CLOSE: {
        // canClose is cleared first inside the guarded call, so if OnCloseQuery throws the form
        // stays open; with no handler it becomes true.
        bool canClose = true;
        Fire([&] {
            canClose = false;
            canClose = !OnCloseQuery || OnCloseQuery();
        });
        if (canClose) {
            // A modal form closed by its caption button or Alt+F4 ends with IDCANCEL, the main
            // form ends the application, and any other form hides; the window itself is never
            // destroyed here.
            if (modal_) modalResult_ = IDCANCEL;
            else if (Application.MainForm == this) Application.Terminate();
            else Hide();
        }
        return TRUE;
    }
    case WM_SIZE:
        Fire(OnResize);
        return TRUE;
    case WM_SHOWWINDOW:
        if (wParam) Fire(OnShow);
        // Returning FALSE leaves WM_SHOWWINDOW to the default handling as well.
        return FALSE;
    case WM_HELP: {
        // A control without a context of its own takes its page's, then the
        // window's.
        const auto* info = reinterpret_cast<HELPINFO*>(lParam);
        DWORD context = info->dwContextId;
        // Each step tries the parent's context: a control on a page without its own id takes the
        // page's, then the window's, and the walk stops on reaching the form.
        for (auto w = static_cast<HWND>(info->hItemHandle); !context && w && w != hwnd_; w = GetParent(w))
            context = GetWindowContextHelpId(GetParent(w));
        Application.HelpContext(static_cast<int>(context));
        return TRUE;
    }
    default: {
        LRESULT result = 0;
        bool handled = false;
        // If HandleMessage throws, handled stays false and the message counts as unhandled.
        Application.Guard(className_, [&] { handled = HandleMessage(msg, wParam, lParam, result); });
        if (!handled) return FALSE;
        // Colour messages return their brush directly.
        if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) return static_cast<INT_PTR>(result);
        // A dialog procedure's return value only says whether it handled the message, so other
        // results go through DWLP_MSGRESULT.
        SetWindowLongPtrA(hwnd_, DWLP_MSGRESULT, result);
        return TRUE;
    }
    }
}

INT_PTR CALLBACK PageDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_INITDIALOG) {
        // A page is not in the form map; its creation parameter, the hosting form, is kept in
        // DWLP_USER instead.
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        return FALSE;
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no form.
    if (!form) return FALSE;
    switch (msg) {
    case WM_COMMAND:
        form->Command(wParam, lParam);
        return TRUE;
    case WM_NOTIFY:
        form->Notification(reinterpret_cast<NMHDR*>(lParam));
        return TRUE;
    default:
        return FALSE;
    }
}

int ScreenDpi()
{
    const HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    // A missing screen DC or a value of 0 or less gives 96.
    return dpi > 0 ? dpi : 96;
}

int ScaledToScreen(int pixels)
{
    // For example, 100 pixels at 144 DPI gives MulDiv(100, 144, 96) = 150; MulDiv rounds to the
    // nearest value.
    return MulDiv(pixels, ScreenDpi(), 96);
}
