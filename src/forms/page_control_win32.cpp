// The tab control whose pages are dialogs of their own.
#include "forms/form_win32.h"

#include <commctrl.h>

#include <stdexcept>

// ---------------------------------------------------------------- PageControl

void PageControl::CreatePages(const std::vector<int>& templateIds)
{
    const HWND host = form_->Handle();
    for (const int id : templateIds) {
        // Each page is a modeless dialog created from its template as a child of the form, with
        // the form passed to PageDialogProc.
        const HWND page = CreateDialogParamA(Application.Instance(), MAKEINTRESOURCEA(id), host,
                                             PageDialogProc, reinterpret_cast<LPARAM>(form_));
        // A failing template throws after the earlier pages were already added.
        if (!page) throw std::runtime_error("Cannot create page " + std::to_string(id));
        ApplyTemplateHelpIds(page, id);
        form_->AddPageHost(page);
        pages_.push_back(page);
        // The tab's caption is the dialog's own title; PageCount() - 1 is the index of the page
        // just added.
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
    // Titles longer than 255 characters are cut short.
    GetWindowTextA(pages_.at(index), text, sizeof text);
    return text;
}

void PageControl::Layout()
{
    RECT r;
    GetWindowRect(hwnd_, &r);
    // The tab control's rectangle in form coordinates is shrunk by TCM_ADJUSTRECT to the display
    // area below the tabs, which every page then fills.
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
    // Out-of-range indices are ignored, including the -1 that TCM_GETCURSEL gives when no tab is
    // selected.
    if (index < 0 || index >= PageCount()) return;
    SendMessageA(hwnd_, TCM_SETCURSEL, index, 0);
    for (int i = 0; i < PageCount(); ++i) ShowWindow(pages_[i], i == index ? SW_SHOW : SW_HIDE);
}

void PageControl::Changed()
{
    // The page matching the newly selected tab is shown before OnChange is fired.
    SetActivePageIndex(ActivePageIndex());
    Fire(OnChange);
}

