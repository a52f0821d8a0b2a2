// Saves pictures of the windows into the build tree for a person to look at.
#include "forms/dialogs_win32.h"
#include "base/debug_log.h"
#include "shell/main_window_win32.h"
#include "requests/progress_window_win32.h"
#include "shell/smtp_settings_win32.h"
#include "requests/progress_rules.h"
#include "shell/tips_window_win32.h"
#include "testutil.h"
#include "win32/main_window_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

// The main window with the sample gateways and a little history.
class MainWindowScreenshots : public wintest::MainWindowTest {};

TEST_F(MainWindowScreenshots, EveryPage)
{
    // Only DistInfo.Dat is copied into the program folder; the settings, the history and the hot
    // list are written here.
    wintest::CopyDataFiles(ProgramDir, {"DistInfo.Dat"});
    wintest::WriteSettings(wintest::kFilledSettings);
    testutil::WriteBytes(dir.File("History.Dat"),
                         "http://www.example.org/ via webpage@pages.example.org on 12/12/2026 10:00:00\r\n");
    testutil::WriteBytes(dir.File("HotList.Dat"), "Quillo news -> http://quillo.example.org/news/\r\n");
    TfrmProps& form = Start();
    form.Show();
    // Moves the window to 100,100 and keeps its size.
    SetWindowPos(form.Handle(), HWND_TOP, 100, 100, 0, 0, SWP_NOSIZE);
    wintest::Pump(500);
    for (int page = 0; page < form.PageControl1.PageCount(); ++page) {
        form.PageControl1.SetActivePageIndex(page);
        // Invalidating the children and the frame with an immediate update makes each picture show
        // the page just selected.
        RedrawWindow(form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
        wintest::Pump();
        // Files are named main-1-caption, main-2-caption and so on, with pages counted from 1.
        wintest::SaveScreenshot(form.Handle(), "main-" + std::to_string(page + 1) + "-" +
                                                   form.PageControl1.PageCaption(page));
    }
    RECT client;
    GetClientRect(form.Handle(), &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 342);
    EXPECT_EQ(form.Caption(), "Quillo");
    EXPECT_TRUE(dialogs.empty());
}

TEST(Screenshots, TipsAndProgressWindows)
{
    testutil::TempDir dir;
    // Pointing ProgramDir at the fresh folder makes the tip window read the copied tips.dat.
    ProgramDir = dir.Path();
    wintest::CopyDataFiles(ProgramDir, {"tips.dat"});
    TfrmTips tips;
    tips.Create();
    tips.Show();
    wintest::Pump();
    wintest::SaveScreenshot(tips.Handle(), "tips");
    tips.Destroy();

    SetCursorPos(300, 300);
    TfrmProgress progress;
    progress.Create();
    progress.Label1.SetText(ProgressUrlLabel("http://www.example.org/files/quillo-setup.zip"));
    progress.SetPosition(40);
    progress.Show();
    wintest::Pump();
    wintest::SaveScreenshot(progress.Handle(), "progress");
    progress.Destroy();
}

namespace {

// The width `control`'s one-line text takes in its font, "&" marks left out.
int TextWidth(HWND control)
{
    char text[512] = "";
    GetWindowTextA(control, text, sizeof text);
    std::string shown;
    // Every '&' is dropped, so a doubled "&&" loses both characters.
    for (const char* c = text; *c; ++c)
        if (*c != '&') shown += *c;
    const HDC dc = GetDC(control);
    // The control's own font is selected for the measurement, and the old object is restored
    // before the DC is released.
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32A(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size.cx;
}

int ClientWidth(HWND control)
{
    RECT r;
    GetClientRect(control, &r);
    // A client rectangle starts at 0,0, so right is its width.
    return r.right;
}

// Every one-line label of `window` holds its whole text.
void ExpectLabelsFit(HWND window)
{
    // Only direct children of the window are checked; controls nested inside a child are not
    // reached.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[32] = "";
        GetClassNameA(child, cls, sizeof cls);
        const LONG style = GetWindowLongA(child, GWL_STYLE);
        // Only Static controls of type SS_LEFT, SS_CENTER or SS_RIGHT are measured; icons, frames
        // and every other type are skipped.
        if (lstrcmpiA(cls, "Static") != 0 || (style & SS_TYPEMASK) > SS_RIGHT) continue;
        RECT r;
        GetClientRect(child, &r);
        TEXTMETRICA metrics{};
        const HDC dc = GetDC(child);
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0)));
        GetTextMetricsA(dc, &metrics);
        ReleaseDC(child, dc);
        char text[512] = "";
        GetWindowTextA(child, text, sizeof text);
        // A label at least two text lines high is taken to wrap and is checked by height; any
        // lower label must fit its width on one line.
        if (r.bottom >= 2 * metrics.tmHeight) {
            // A text that wraps: all its lines fit the height.
            RECT needed{0, 0, r.right, 0};
            const HDC measure = GetDC(child);
            const HGDIOBJ old = SelectObject(measure, reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0)));
            // DT_CALCRECT with the label's width fixed fills needed.bottom with the height the
            // wrapped text takes.
            DrawTextA(measure, text, -1, &needed, DT_CALCRECT | DT_WORDBREAK);
            SelectObject(measure, old);
            ReleaseDC(child, measure);
            EXPECT_LE(needed.bottom, r.bottom) << "cut: \"" << text << "\" at " << ScreenDpi() << " DPI";
            continue;
        }
        EXPECT_LE(TextWidth(child), r.right) << "cut: \"" << text << "\" at " << ScreenDpi() << " DPI";
    }
}

}  // namespace

// The mail server dialog and the fetch's windows at the display's DPI
// (run under Wine at 96 and at 144 DPI): no label is cut, and a picture of
// each is saved with the DPI in its name.
TEST(Screenshots, MailServerDialogAndFetchWindowsAtTheDisplaysDpi)
{
    // Putting the DPI in each name keeps the runs at different DPI from overwriting one another's
    // pictures.
    const std::string dpi = std::to_string(ScreenDpi()) + "dpi";
    TfrmSmtpSettings advanced;
    advanced.Create();
    advanced.txtImapMinutes.SetText("0");
    advanced.Show();
    wintest::Pump();
    ExpectLabelsFit(advanced.Handle());
    wintest::SaveScreenshot(advanced.Handle(), "advanced-" + dpi);
    advanced.Destroy();

    SetCursorPos(300, 300);
    TfrmProgress progress;
    progress.Create();
    progress.Label1.SetText("Connecting to imap.example.net");
    progress.ShowCancel([] {});
    progress.Show();
    wintest::Pump();
    // The one-line label must fit its client width while the Cancel button is shown.
    EXPECT_LE(TextWidth(progress.Label1.Handle()), ClientWidth(progress.Label1.Handle()));
    RECT button, window;
    GetWindowRect(progress.btnCancel.Handle(), &button);
    GetWindowRect(progress.Handle(), &window);
    EXPECT_LE(button.bottom, window.bottom) << "the Cancel button lies inside the window";
    wintest::SaveScreenshot(progress.Handle(), "fetch-progress-" + dpi);
    // A long brief message widens the window rather than being cut.
    progress.ShowCancel(nullptr);
    progress.ProgressBar1.SetVisible(false);
    progress.Label1.SetText("notes.bin: 1 of 2 parts here, waiting for part 2, and a little more to be long");
    // Layout works out the size again after the bar is hidden and the text is lengthened, before
    // the width is checked again.
    progress.Layout();
    wintest::Pump();
    EXPECT_LE(TextWidth(progress.Label1.Handle()), ClientWidth(progress.Label1.Handle()));
    wintest::SaveScreenshot(progress.Handle(), "brief-message-" + dpi);
    progress.Destroy();

    // A notice after a click leaves the button clicked in sight.
    const HWND pressed = CreateWindowExA(0, "BUTTON", "Fetch Replies", WS_POPUP | WS_VISIBLE, 250, 290, 120, 25,
                                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    SetCursorPos(300, 300);
    wintest::Pump();
    TfrmProgress notice;
    notice.Notice = true;
    notice.Create();
    notice.ProgressBar1.SetVisible(false);
    notice.Label1.SetText("No new replies");
    notice.Layout();
    notice.Show();
    wintest::Pump();
    RECT pressedBox, noticeBox, overlap;
    GetWindowRect(pressed, &pressedBox);
    GetWindowRect(notice.Handle(), &noticeBox);
    // The notice and the button may not overlap at all.
    EXPECT_FALSE(IntersectRect(&overlap, &pressedBox, &noticeBox))
        << "notice " << noticeBox.left << "," << noticeBox.top << " button " << pressedBox.left << ","
        << pressedBox.top;
    notice.Destroy();
    DestroyWindow(pressed);
}
