// The controls of one window each: labels, buttons, check boxes, edits and
// radio groups.
#include "forms/form_win32.h"

#include <commctrl.h>

#include <stdexcept>

// Text in the program's code page.
std::string Narrow(const std::wstring& wide)
{
    // Empty text returns early. The first conversion call only measures the size in bytes and the
    // second fills the text.
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

// ---------------------------------------------------------------- Control

void Control::Attach(Form& form, HWND hwnd)
{
    form_ = &form;
    hwnd_ = hwnd;
    // Registering the handle with the form is how the form finds this control when a notification
    // for it arrives.
    form.Register(hwnd, this);
}

void Control::Fire(const std::function<void()>& handler) const
{
    // Handlers run through Guard with the control's class name, so a failure is reported as coming
    // from it.
    if (handler) Application.Guard(ClassName(), handler);
}

std::string Control::Text() const
{
    const int n = GetWindowTextLengthA(hwnd_);
    std::string text(n + 1, '\0');
    const int got = GetWindowTextA(hwnd_, text.data(), n + 1);
    // The reported length can exceed what is actually copied, so the text is cut to the count
    // GetWindowTextA returned. A failure leaves it empty.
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
    // A programmatic click runs OnClick only while the button is enabled.
    if (Enabled()) Fire(OnClick);
}

void Button::Notify(int code, HWND)
{
    if (code == BN_CLICKED) Fire(OnClick);
}

void Button::SetDefault(bool isDefault)
{
    // BM_SETSTYLE with TRUE redraws the button at once. The form is also told, so it knows its
    // default button; clearing updates the form only when this button was the default.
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
    // Setting the current state again does nothing. A real change fires OnClick but not
    // OnUserClick.
    if (checked == Checked()) return;
    SendMessageA(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    Fire(OnClick);
}

void CheckBox::Notify(int code, HWND)
{
    if (code != BN_CLICKED) return;
    Fire(OnClick);
    // Only this path, a click by the user, fires OnUserClick; it comes after OnClick.
    Fire(OnUserClick);
}

// ---------------------------------------------------------------- Edit

std::string Edit::Text() const
{
    // The text is fetched from the window once and cached until EN_CHANGE or a new Attach clears
    // it.
    if (!text_) text_ = Control::Text();
    return *text_;
}

void Edit::Notify(int code, HWND)
{
    if (code != EN_CHANGE) return;
    text_.reset();
    Fire(OnChange);
}

void Edit::Attach(Form& form, HWND hwnd)
{
    Control::Attach(form, hwnd);
    text_.reset();
}

// ---------------------------------------------------------------- RadioGroup

void RadioGroup::Attach(Form& form, HWND hwnd)
{
    // The group's own control has Id(). Its buttons are the following dialog ids, Id()+1, Id()+2
    // and so on, up to the first id that is missing or is not a radio button. Each button is
    // registered to this group, so its BN_CLICKED reaches Notify.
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
    // Gives the first checked button's position, or -1 when none is checked.
    for (int i = 0; i < Count(); ++i)
        if (SendMessageA(items_[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return i;
    return -1;
}

void RadioGroup::SetItemIndex(int index)
{
    // An unchanged index fires nothing. An index outside 0..Count()-1, such as -1, unchecks every
    // button. A real change fires OnClick even when it comes from code.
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
    // The group control and each of its buttons are enabled or disabled.
    for (const HWND item : items_) EnableWindow(item, enabled);
}

