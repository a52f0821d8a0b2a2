#include "shell/progress_window_win32.h"

#include "resource.h"
#include "shell/globals.h"
#include "shell/status_rules.h"

namespace {

constexpr int kClientWidth = 236, kClientHeight = 39;
constexpr UINT kRepaintMs = 50;

}  // namespace

TfrmProgress::TfrmProgress() : Form("TfrmProgress", IDD_PROGRESS)
{
    OnCreate = [this] { FormCreate(); };
}

void TfrmProgress::BindControls()
{
    SetClientSize(kClientWidth, kClientHeight);
    // The panel and the controls on it follow the exact client size.
    MoveWindow(FindControl(IDC_ProgressPanel), 0, 0, kClientWidth, kClientHeight, FALSE);
    Bind(Label1, IDC_ProgressLabel1);
    MoveWindow(Label1.Handle(), 6, 4, kClientWidth - 12, 14, FALSE);
    Bind(ProgressBar1, IDC_ProgressBar1);
    MoveWindow(ProgressBar1.Handle(), 6, 21, kClientWidth - 12, 12, FALSE);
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

void TfrmProgress::FormCreate()
{
    POINT cursor{};
    GetCursorPos(&cursor);
    RECT r;
    GetWindowRect(Handle(), &r);
    const Point p = ProgressWindowOrigin({cursor.x, cursor.y}, r.right - r.left, r.bottom - r.top,
                                         GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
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
        form.Create();
        form.ProgressBar1.SetVisible(false);
        form.Label1.SetText(text);
        form.Timer1.SetEnabled(true);
        form.ShowModal();
        form.Destroy();
        SetStatus("Requesting");
    } catch (...) {
        // A notice that cannot be shown is simply not shown.
    }
}
