#include "forms/form_win32.h"

#include <commctrl.h>

#include <stdexcept>

namespace {

// Text in the program's code page.
std::string Narrow(const std::wstring& wide)
{
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

std::map<HWND, Form*>& AllForms()
{
    static std::map<HWND, Form*> forms;
    return forms;
}

const WORD* SkipSzOrOrd(const WORD* p)
{
    if (*p == 0x0000) return p + 1;
    if (*p == 0xFFFF) return p + 2;
    while (*p) ++p;
    return p + 1;
}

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
    if (!p || p[0] != 1 || p[1] != 0xFFFF) return;  // not an extended template
    const auto dword = [](const WORD* at) { return at[0] | (DWORD(at[1]) << 16); };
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
        const DWORD help = dword(p);
        const int id = static_cast<int>(dword(p + 10));
        p = SkipSzOrOrd(SkipSzOrOrd(p + 12));  // class, title
        p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p + 1) + *p);
        if (help)
            if (const HWND control = GetDlgItem(dialog, id)) SetWindowContextHelpId(control, help);
    }
}

Form* FormOfWindow(HWND hwnd)
{
    const HWND root = GetAncestor(hwnd, GA_ROOT);
    const auto it = AllForms().find(root ? root : hwnd);
    return it == AllForms().end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- Control

void Control::Attach(Form& form, HWND hwnd)
{
    form_ = &form;
    hwnd_ = hwnd;
    form.Register(hwnd, this);
}

void Control::Fire(const std::function<void()>& handler) const
{
    if (handler) Application.Guard(ClassName(), handler);
}

std::string Control::Text() const
{
    const int n = GetWindowTextLengthA(hwnd_);
    std::string text(n + 1, '\0');
    const int got = GetWindowTextA(hwnd_, text.data(), n + 1);
    text.resize(got > 0 ? got : 0);
    return text;
}

void Control::SetText(const std::string& text)
{
    SetWindowTextA(hwnd_, text.c_str());
}

bool Control::Enabled() const
{
    return IsWindowEnabled(hwnd_) != 0;
}

void Control::SetEnabled(bool enabled)
{
    EnableWindow(hwnd_, enabled);
}

bool Control::Visible() const
{
    return (GetWindowLongA(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0;
}

void Control::SetVisible(bool visible)
{
    ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
}

void Control::SetFocus()
{
    ::SetFocus(hwnd_);
}

int Control::HelpContext() const
{
    return static_cast<int>(GetWindowContextHelpId(hwnd_));
}

void Label::Notify(int code, HWND)
{
    if (code == STN_CLICKED) Fire(OnClick);
}

// ---------------------------------------------------------------- Button

void Button::Click()
{
    if (Enabled()) Fire(OnClick);
}

void Button::Notify(int code, HWND)
{
    if (code == BN_CLICKED) Fire(OnClick);
}

void Button::SetDefault(bool isDefault)
{
    SendMessageA(hwnd_, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    if (isDefault) form_->SetDefaultButton(this);
    else if (form_->DefaultButton() == this) form_->SetDefaultButton(nullptr);
}

bool Button::Default() const
{
    return form_ && form_->DefaultButton() == this;
}

void Button::SetCancel(bool isCancel)
{
    form_->SetCancelButton(isCancel ? this : nullptr);
}

// ---------------------------------------------------------------- CheckBox

bool CheckBox::Checked() const
{
    return SendMessageA(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CheckBox::SetChecked(bool checked)
{
    if (checked == Checked()) return;
    SendMessageA(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    Fire(OnClick);
}

void CheckBox::Notify(int code, HWND)
{
    if (code != BN_CLICKED) return;
    Fire(OnClick);
    Fire(OnUserClick);
}

// ---------------------------------------------------------------- Edit

void Edit::Notify(int code, HWND)
{
    if (code == EN_CHANGE) Fire(OnChange);
}

// ---------------------------------------------------------------- RadioGroup

void RadioGroup::Attach(Form& form, HWND hwnd)
{
    Control::Attach(form, hwnd);
    const HWND parent = GetParent(hwnd);
    for (int id = Id() + 1;; ++id) {
        const HWND item = GetDlgItem(parent, id);
        if (!item) break;
        char cls[16] = "";
        GetClassNameA(item, cls, sizeof cls);
        const LONG type = GetWindowLongA(item, GWL_STYLE) & BS_TYPEMASK;
        if (lstrcmpiA(cls, "Button") != 0 || (type != BS_AUTORADIOBUTTON && type != BS_RADIOBUTTON))
            break;
        items_.push_back(item);
        form.Register(item, this);
    }
}

int RadioGroup::ItemIndex() const
{
    for (int i = 0; i < Count(); ++i)
        if (SendMessageA(items_[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return i;
    return -1;
}

void RadioGroup::SetItemIndex(int index)
{
    if (index == ItemIndex()) return;
    for (int i = 0; i < Count(); ++i)
        SendMessageA(items_[i], BM_SETCHECK, i == index ? BST_CHECKED : BST_UNCHECKED, 0);
    Fire(OnClick);
}

void RadioGroup::Notify(int code, HWND)
{
    if (code == BN_CLICKED) Fire(OnClick);
}

void RadioGroup::SetEnabledAll(bool enabled)
{
    SetEnabled(enabled);
    for (const HWND item : items_) EnableWindow(item, enabled);
}

// ---------------------------------------------------------------- WindowStrings

void WindowStrings::Check(int index, int limit) const
{
    if (index < 0 || index > limit) throw std::out_of_range("List index out of bounds");
}

int WindowStrings::Count() const
{
    const LRESULT n = SendMessageA(hwnd_, m_.count, 0, 0);
    return n < 0 ? 0 : static_cast<int>(n);
}

std::string WindowStrings::Get(int index) const
{
    Check(index, Count() - 1);
    // Through the Unicode messages: under Wine the ANSI ones overrun a
    // fixed buffer of their own for long entries.
    const LRESULT n = SendMessageW(hwnd_, m_.getTextLen, index, 0);
    if (n < 0) throw std::out_of_range("List index out of bounds");
    std::wstring wide(static_cast<std::size_t>(n) + 1, L'\0');
    const LRESULT got = SendMessageW(hwnd_, m_.getText, index, reinterpret_cast<LPARAM>(wide.data()));
    wide.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return Narrow(wide);
}

void WindowStrings::Put(int index, const std::string& s)
{
    Check(index, Count() - 1);
    Delete(index);
    Insert(index, s);
}

void WindowStrings::Insert(int index, const std::string& s)
{
    Check(index, Count());
    const LRESULT r = SendMessageA(hwnd_, m_.insert, index, reinterpret_cast<LPARAM>(s.c_str()));
    if (r < 0) throw std::runtime_error("Out of memory adding to a list");
}

void WindowStrings::Delete(int index)
{
    Check(index, Count() - 1);
    SendMessageA(hwnd_, m_.remove, index, 0);
}

void WindowStrings::Clear()
{
    SendMessageA(hwnd_, m_.reset, 0, 0);
}

// ---------------------------------------------------------------- ListBox, ComboBox

void ItemsControl::Attach(Form& form, HWND hwnd)
{
    Control::Attach(form, hwnd);
    items_.SetWindow(hwnd);
}

int ItemsControl::ItemIndex() const
{
    return static_cast<int>(SendMessageA(hwnd_, items_.Kind().getSel, 0, 0));
}

void ItemsControl::SetItemIndex(int index)
{
    SendMessageA(hwnd_, items_.Kind().setSel, index, 0);
}

ListBox::ListBox()
    : ItemsControl({LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT, LB_INSERTSTRING, LB_DELETESTRING,
                    LB_RESETCONTENT, LB_GETCURSEL, LB_SETCURSEL})
{
}

void ListBox::ScrollToTop()
{
    SendMessageA(hwnd_, LB_SETTOPINDEX, 0, 0);
}

int ListBox::ItemAtPos(int x, int y) const
{
    const LRESULT hit = SendMessageA(hwnd_, LB_ITEMFROMPOINT, 0, MAKELPARAM(x, y));
    // The high word says the point lies outside every item.
    if (HIWORD(hit)) return -1;
    const int index = LOWORD(hit);
    return index < Items().Count() ? index : -1;
}

void ListBox::MouseDown(int button, int x, int y)
{
    if (OnMouseDown) Fire([&] { OnMouseDown(button, x, y); });
}

void PopupMenu::Popup(HWND owner, int x, int y)
{
    int command = 0;
    if (Responder()) {
        command = Responder()(menuId_);
    } else {
        const HMENU menu = LoadMenuA(Application.Instance(), MAKEINTRESOURCEA(menuId_));
        // The menu closes when the user clicks elsewhere only if its owner is
        // in the foreground.
        SetForegroundWindow(owner);
        command = TrackPopupMenu(GetSubMenu(menu, 0), TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, owner,
                                 nullptr);
        DestroyMenu(menu);
    }
    const auto it = OnClick.find(command);
    if (it != OnClick.end() && it->second) Application.Guard("TPopupMenu", it->second);
}

std::function<int(int menuId)>& PopupMenu::Responder()
{
    static std::function<int(int)> responder;
    return responder;
}

void ListBox::Notify(int code, HWND)
{
    if (code == LBN_SELCHANGE) Fire(OnClick);
    else if (code == LBN_DBLCLK) Fire(OnDblClick);
}

ComboBox::ComboBox()
    : ItemsControl({CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT, CB_INSERTSTRING, CB_DELETESTRING,
                    CB_RESETCONTENT, CB_GETCURSEL, CB_SETCURSEL})
{
}

void ComboBox::Notify(int code, HWND)
{
    if (code == CBN_SELCHANGE) Fire(OnChange);
}

// ---------------------------------------------------------------- PageControl

void PageControl::CreatePages(const std::vector<int>& templateIds)
{
    const HWND host = form_->Handle();
    for (const int id : templateIds) {
        const HWND page = CreateDialogParamA(Application.Instance(), MAKEINTRESOURCEA(id), host,
                                             PageDialogProc, reinterpret_cast<LPARAM>(form_));
        if (!page) throw std::runtime_error("Cannot create page " + std::to_string(id));
        ApplyTemplateHelpIds(page, id);
        form_->AddPageHost(page);
        pages_.push_back(page);
        const std::string caption = PageCaption(PageCount() - 1);
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<char*>(caption.c_str());
        SendMessageA(hwnd_, TCM_INSERTITEMA, PageCount() - 1, reinterpret_cast<LPARAM>(&item));
    }
    Layout();
    SetActivePageIndex(0);
}

std::string PageControl::PageCaption(int index) const
{
    char text[256] = "";
    GetWindowTextA(pages_.at(index), text, sizeof text);
    return text;
}

void PageControl::Layout()
{
    RECT r;
    GetWindowRect(hwnd_, &r);
    MapWindowPoints(nullptr, form_->Handle(), reinterpret_cast<POINT*>(&r), 2);
    SendMessageA(hwnd_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    for (const HWND page : pages_)
        SetWindowPos(page, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOACTIVATE);
}

int PageControl::ActivePageIndex() const
{
    return static_cast<int>(SendMessageA(hwnd_, TCM_GETCURSEL, 0, 0));
}

void PageControl::SetActivePageIndex(int index)
{
    if (index < 0 || index >= PageCount()) return;
    SendMessageA(hwnd_, TCM_SETCURSEL, index, 0);
    for (int i = 0; i < PageCount(); ++i) ShowWindow(pages_[i], i == index ? SW_SHOW : SW_HIDE);
}

void PageControl::Changed()
{
    SetActivePageIndex(ActivePageIndex());
    Fire(OnChange);
}

// ---------------------------------------------------------------- Form

Form::Form(std::string className, int templateId)
    : className_(std::move(className)), templateId_(templateId)
{
}

Form::~Form()
{
    if (hwnd_) {
        AllForms().erase(hwnd_);
        DestroyWindow(hwnd_);
    }
}

void Form::Create()
{
    if (hwnd_) return;
    const HWND h = CreateDialogParamA(Application.Instance(), MAKEINTRESOURCEA(templateId_),
                                      Application.Handle(), DialogProc,
                                      reinterpret_cast<LPARAM>(this));
    if (!h) throw std::runtime_error("Cannot create window " + className_);
    ApplyTemplateHelpIds(h, templateId_);
    BindControls();
    CreateHints();
    Fire(OnCreate);
}

namespace {

struct HintContext {
    HWND owner;
    HWND* tooltip;
};

BOOL CALLBACK AddHint(HWND child, LPARAM data)
{
    auto* c = reinterpret_cast<HintContext*>(data);
    const int id = GetDlgCtrlID(child);
    char hint[512];
    if (id <= 0 || !LoadStringA(Application.Instance(), id + kHintStringBase, hint, sizeof hint))
        return TRUE;
    if (!*c->tooltip)
        *c->tooltip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                                      WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, c->owner,
                                      nullptr, Application.Instance(), nullptr);
    TTTOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V1_SIZE;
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
    SendMessageA(tooltip_, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&tool));
    return text;
}

void Form::Destroy()
{
    if (!hwnd_) return;
    Fire(OnDestroy);
    AllForms().erase(hwnd_);
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
}

void Form::Fire(const std::function<void()>& handler)
{
    if (handler) Application.Guard(className_, handler);
}

void Form::Show()
{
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
    modal_ = true;
    modalResult_ = 0;
    Show();
    BringToFront();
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
    for (const HWND page : pages_)
        if (const HWND h = GetDlgItem(page, id)) return h;
    return nullptr;
}

bool Form::PreviewKey(MSG& msg)
{
    if (KeyPreview && OnKeyDown) {
        WORD key = static_cast<WORD>(msg.wParam);
        const ShiftState shift = CurrentShiftState();
        Fire([&] { OnKeyDown(key, shift); });
        if (key == 0) return true;
    }
    // Enter presses the default button wherever the focus is, except on
    // another push button, which Enter presses itself.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && defaultButton_) {
        const HWND focus = GetFocus();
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
    const int button = msg.message == WM_RBUTTONDOWN ? VK_RBUTTON
                       : msg.message == WM_MBUTTONDOWN ? VK_MBUTTON : VK_LBUTTON;
    it->second->MouseDown(button, static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam)));
}

void Form::Command(WPARAM wParam, LPARAM lParam)
{
    HWND from = reinterpret_cast<HWND>(lParam);
    if (!from) from = FindControl(LOWORD(wParam));  // Esc and Enter come without a window
    if (!from && LOWORD(wParam) == IDCANCEL && cancelButton_) {
        cancelButton_->Click();
        return;
    }
    const auto it = controls_.find(from);
    if (it != controls_.end()) it->second->Notify(HIWORD(wParam), from);
}

void Form::Notification(NMHDR* header)
{
    const auto it = controls_.find(header->hwndFrom);
    if (it == controls_.end()) return;
    if (auto* pages = dynamic_cast<PageControl*>(it->second); pages && header->code == TCN_SELCHANGE)
        pages->Changed();
}

bool Form::HandleMessage(UINT, WPARAM, LPARAM, LRESULT&)
{
    return false;
}

INT_PTR CALLBACK Form::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_INITDIALOG) {
        auto* form = reinterpret_cast<Form*>(lParam);
        form->hwnd_ = hwnd;
        AllForms()[hwnd] = form;
        return FALSE;  // the form decides about focus when it is shown
    }
    const auto it = AllForms().find(hwnd);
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
        bool canClose = true;
        Fire([&] {
            canClose = false;
            canClose = !OnCloseQuery || OnCloseQuery();
        });
        if (canClose) {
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
        return FALSE;
    case WM_HELP: {
        // A control without a context of its own takes its page's, then the
        // window's.
        const auto* info = reinterpret_cast<HELPINFO*>(lParam);
        DWORD context = info->dwContextId;
        for (auto w = static_cast<HWND>(info->hItemHandle); !context && w && w != hwnd_; w = GetParent(w))
            context = GetWindowContextHelpId(GetParent(w));
        Application.HelpContext(static_cast<int>(context));
        return TRUE;
    }
    default: {
        LRESULT result = 0;
        bool handled = false;
        Application.Guard(className_, [&] { handled = HandleMessage(msg, wParam, lParam, result); });
        if (!handled) return FALSE;
        // Colour messages return their brush directly.
        if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) return static_cast<INT_PTR>(result);
        SetWindowLongPtrA(hwnd_, DWLP_MSGRESULT, result);
        return TRUE;
    }
    }
}

INT_PTR CALLBACK PageDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        return FALSE;
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrA(hwnd, DWLP_USER));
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
