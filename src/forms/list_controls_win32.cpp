// The controls that hold a list of strings: list boxes (with their pop-up
// menus) and combo boxes.
#include "forms/form_win32.h"

#include <commctrl.h>

#include <stdexcept>

// ---------------------------------------------------------------- WindowStrings

void WindowStrings::Check(int index, int limit) const
{
    // The upper bound is inclusive, so reads and removals pass Count() - 1 and insertion passes
    // Count(), which lets Insert append: with 3 lines, Get accepts 0 to 2 and Insert accepts 0 to
    // 3.
    if (index < 0 || index > limit) throw std::out_of_range("List index out of bounds");
}

// Rebuilds the cached lines_ from the window's current entries; Get answers only from this cache,
// and Insert, Delete and Clear keep it in step with the window afterwards.
void WindowStrings::SetWindow(HWND hwnd)
{
    hwnd_ = hwnd;
    lines_.clear();
    const LRESULT n = SendMessageA(hwnd_, m_.count, 0, 0);
    for (int i = 0; i < n; ++i) lines_.push_back(WindowLine(i));
}

std::string WindowStrings::WindowLine(int index) const
{
    // Through the Unicode messages: under Wine the ANSI ones overrun a
    // fixed buffer of their own for long entries.
    const LRESULT n = SendMessageW(hwnd_, m_.getTextLen, index, 0);
    if (n < 0) throw std::out_of_range("List index out of bounds");
    // One extra character leaves room for the terminating null that the text message writes after
    // the characters.
    std::wstring wide(static_cast<std::size_t>(n) + 1, L'\0');
    const LRESULT got = SendMessageW(hwnd_, m_.getText, index, reinterpret_cast<LPARAM>(wide.data()));
    // Trims to the characters actually copied; a negative result from the text message leaves an
    // empty string rather than a string full of nulls.
    wide.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return Narrow(wide);
}

std::string WindowStrings::Get(int index) const
{
    Check(index, Count() - 1);
    return lines_[static_cast<std::size_t>(index)];
}

void WindowStrings::Put(int index, const std::string& s)
{
    Check(index, Count() - 1);
    // The line is replaced by a removal followed by an insertion at the same index, so the window
    // never holds both the old and the new text.
    Delete(index);
    Insert(index, s);
}

void WindowStrings::Insert(int index, const std::string& s)
{
    Check(index, Count());
    const LRESULT r = SendMessageA(hwnd_, m_.insert, index, reinterpret_cast<LPARAM>(s.c_str()));
    // The cache is changed only after the window accepted the insertion, so a failed insert leaves
    // the two still matching.
    if (r < 0) throw std::runtime_error("Out of memory adding to a list");
    lines_.insert(lines_.begin() + index, s);
}

void WindowStrings::Delete(int index)
{
    Check(index, Count() - 1);
    SendMessageA(hwnd_, m_.remove, index, 0);
    // The removal message's result is not checked, so the cached line goes even if the window kept
    // it.
    lines_.erase(lines_.begin() + index);
}

void WindowStrings::Clear()
{
    SendMessageA(hwnd_, m_.reset, 0, 0);
    lines_.clear();
}

// ---------------------------------------------------------------- ListBox, ComboBox

void ItemsControl::Attach(Form& form, HWND hwnd)
{
    Control::Attach(form, hwnd);
    items_.SetWindow(hwnd);
}

int ItemsControl::ItemIndex() const
{
    // Asks the window each time instead of the cache; with nothing selected the control answers
    // -1.
    return static_cast<int>(SendMessageA(hwnd_, items_.Kind().getSel, 0, 0));
}

void ItemsControl::SetItemIndex(int index)
{
    SendMessageA(hwnd_, items_.Kind().setSel, index, 0);
}

// The eight messages must follow the order of the table's fields: count, text length, text,
// insert, delete, reset, get selection and set selection.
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
    // The low word is also checked against the cached count, so an index past the last line still
    // yields -1.
    return index < Items().Count() ? index : -1;
}

void ListBox::MouseDown(int button, int x, int y)
{
    if (OnMouseDown) Fire([&] { OnMouseDown(button, x, y); });
}

void PopupMenu::Popup(HWND owner, int x, int y)
{
    int command = 0;
    // A set responder answers in place of the user and returns the chosen command, so no menu is
    // shown.
    if (Responder()) {
        command = Responder()(menuId_);
    } else {
        const HMENU menu = LoadMenuA(Application.Instance(), MAKEINTRESOURCEA(menuId_));
        // The menu closes when the user clicks elsewhere only if its owner is
        // in the foreground.
        SetForegroundWindow(owner);
        // TPM_RETURNCMD makes the call return the chosen command id, or 0 when the menu is
        // dismissed, instead of posting it to the owner; the resource's first submenu is shown.
        command = TrackPopupMenu(GetSubMenu(menu, 0), TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, owner,
                                 nullptr);
        DestroyMenu(menu);
    }
    const auto it = OnClick.find(command);
    // Only a command with a non-empty handler is run, through Application.Guard.
    if (it != OnClick.end() && it->second) Application.Guard("TPopupMenu", it->second);
}

std::function<int(int menuId)>& PopupMenu::Responder()
{
    // One function-local responder is shared by every PopupMenu.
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

