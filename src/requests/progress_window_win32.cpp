#include "requests/progress_window_win32.h"

#include "resource.h"
#include "requests/request_state.h"
#include "requests/progress_rules.h"

#include <algorithm>
#include <utility>

namespace {

// The window's least size and its margins, in pixels at 96 DPI.
constexpr int kClientWidth = 236, kMargin = 6, kBarHeight = 12, kButtonWidth = 75, kButtonHeight = 23;
constexpr UINT kRepaintMs = 50;

// The size of `text` in the control's font: its widest line and its lines' height.
SIZE TextSize(HWND control, const std::string& text)
{
    SIZE size{0, 0};
    const HDC dc = GetDC(control);
    if (!dc) return size;
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    std::size_t start = 0;
    do {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        SIZE extent{0, 0};
        GetTextExtentPoint32A(dc, line.c_str(), static_cast<int>(line.size()), &extent);
        size.cx = std::max(size.cx, extent.cx);
        size.cy += metrics.tmHeight;
        start = end + 1;
    } while (start <= text.size());
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size;
}

}  // namespace

TfrmProgress::TfrmProgress() : Form("TfrmProgress", IDD_PROGRESS)
{
    OnCreate = [this] { FormCreate(); };
}

void TfrmProgress::BindControls()
{
    Bind(Label1, IDC_ProgressLabel1);
    Bind(ProgressBar1, IDC_ProgressBar1);
    Bind(btnCancel, IDC_ProgressCancel);
    btnCancel.OnClick = [this] {
        btnCancel.SetEnabled(false);
        if (const auto cancel = std::exchange(cancel_, nullptr)) cancel();
    };
    // Closed by the user (Alt+F4) while work can be stopped: it is stopped,
    // and the window goes with the work.
    OnCloseQuery = [this] {
        if (!btnCancel.Visible() || !btnCancel.Enabled()) return true;
        btnCancel.OnClick();
        return false;
    };
    Layout();
    SendMessageA(ProgressBar1.Handle(), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    Timer1.SetInterval(1300);
    Timer1.OnTimer = [this] {
        Timer1.SetEnabled(false);
        Close(IDYES);
    };
    positionTimer_.SetInterval(kRepaintMs);
    // The timer stays on while positions keep coming (a flush sets several
    // a mail): turning it on and off for each is a round trip each.
    positionTimer_.OnTimer = [this] {
        if (wanted_ == shown_) positionTimer_.SetEnabled(false);
        else ShowLastPosition();
    };
}

// At 144 DPI or with large fonts a fixed size cuts the text: everything is
// measured, the text in the label's own font.
void TfrmProgress::Layout()
{
    const int dpi = ScreenDpi();
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    const int margin = scaled(kMargin);
    const SIZE text = TextSize(Label1.Handle(), Label1.Text().empty() ? "Wg" : Label1.Text());
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int width = std::min(std::max<int>(scaled(kClientWidth), text.cx + 2 * margin), std::max(screenWidth - 20, 100));
    int y = margin - scaled(2);
    MoveWindow(Label1.Handle(), margin, y, width - 2 * margin, text.cy + scaled(2), FALSE);
    y += text.cy + scaled(3);
    if (ProgressBar1.Visible()) {
        MoveWindow(ProgressBar1.Handle(), margin, y, width - 2 * margin, scaled(kBarHeight), FALSE);
        y += scaled(kBarHeight);
    }
    if (btnCancel.Visible()) {
        y += scaled(4);
        MoveWindow(btnCancel.Handle(), width - margin - scaled(kButtonWidth), y, scaled(kButtonWidth),
                   scaled(kButtonHeight), FALSE);
        y += scaled(kButtonHeight);
    }
    const int height = y + margin;
    SetClientSize(width, height);
    MoveWindow(FindControl(IDC_ProgressPanel), 0, 0, width, height, FALSE);
    InvalidateRect(Handle(), nullptr, TRUE);
    FormCreate();
}

void TfrmProgress::ShowCancel(std::function<void()> cancel, const std::string& caption)
{
    cancel_ = std::move(cancel);
    btnCancel.SetText(caption);
    btnCancel.SetEnabled(true);
    btnCancel.SetVisible(cancel_ != nullptr);
    Layout();
}

void TfrmProgress::FormCreate()
{
    POINT cursor{};
    GetCursorPos(&cursor);
    RECT r;
    GetWindowRect(Handle(), &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    Point p = ProgressWindowOrigin({cursor.x, cursor.y}, width, height, screenWidth, screenHeight);
    const HWND pressed = WindowFromPoint(cursor);
    RECT box;
    if (Notice && pressed && pressed != Handle() && GetWindowThreadProcessId(pressed, nullptr) == GetCurrentThreadId() &&
        GetWindowRect(pressed, &box))
        p = NoticeOrigin({cursor.x, cursor.y}, {box.left, box.top, box.right, box.bottom}, width, height, screenWidth,
                         screenHeight);
    SetWindowPos(Handle(), HWND_TOPMOST, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

void TfrmProgress::SetPosition(int percent)
{
    wanted_ = percent;
    if (GetTickCount() - shownAt_ >= kRepaintMs) ShowLastPosition();
    else positionTimer_.SetEnabled(true);
}

void TfrmProgress::ShowLastPosition()
{
    shownAt_ = GetTickCount();
    if (wanted_ == shown_) return;
    SendMessageA(ProgressBar1.Handle(), PBM_SETPOS, wanted_, 0);
    shown_ = wanted_;
}

void ShowBriefMessage(const std::string& text)
{
    try {
        TfrmProgress form;
        form.Notice = true;
        form.Create();
        form.ProgressBar1.SetVisible(false);
        form.Label1.SetText(text);
        form.Layout();
        form.Timer1.SetEnabled(true);
        form.ShowModal();
        form.Destroy();
        SetStatus("Requesting");
    } catch (...) {
        // A notice that cannot be shown is simply not shown.
    }
}
