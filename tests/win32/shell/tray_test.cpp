/*
 * Tests the tray icon, the tips window and the progress window. TTaskIcon is checked through its
 * ShellNotify hook, which Watch replaces with a recorder that copies each command and record and
 * can make the shell refuse. TrayTest starts the main window with settings that turn tips off
 * unless a test clears tipSettings. Modal windows are answered by timers that poll for them by
 * caption while the code under test waits. The progress window tests create the window by itself,
 * without the main window.
 */
#include "base/file_util.h"
#include "forms/dialogs_win32.h"
#include "base/debug_log.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "requests/progress_window_win32.h"
#include "shell/tips_window_win32.h"
#include "shell/tray_icon_win32.h"
#include "testutil.h"
#include "win32/main_window_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What reached the shell: the command and the record.
struct ShellCall {
    DWORD message;
    // Copied at the time of the call, so later changes to the icon's own record do not alter what
    // was seen.
    NOTIFYICONDATAA record;
};

// The list is captured by reference, so it must outlive every shell call the icon makes
// afterwards. TrayTest::TearDown protects against this for the main window's icon.
void Watch(TTaskIcon& icon, std::vector<ShellCall>& calls, BOOL result = TRUE)
{
    icon.ShellNotify = [&calls, result](DWORD message, NOTIFYICONDATAA* r) {
        calls.push_back({message, *r});
        return result;
    };
}

}  // namespace

// Active reports the shell's answer. A refused add or delete leaves the state as it was, and
// setting the current state again sends nothing.
TEST(TaskIcon, TheShellDecidesTheActiveState)
{
    TTaskIcon icon;
    std::vector<ShellCall> calls;
    Watch(icon, calls, FALSE);
    icon.SetActive(true);
    EXPECT_FALSE(icon.Active()) << "a refused add leaves it inactive";
    Watch(icon, calls);
    icon.SetToolTip("Quillo");
    icon.SetActive(true);
    ASSERT_TRUE(icon.Active());
    const ShellCall& add = calls.back();
    EXPECT_EQ(add.message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(add.record.cbSize, 88u);
    EXPECT_EQ(add.record.uFlags, 7u);
    EXPECT_EQ(add.record.uCallbackMessage, 1024u);
    EXPECT_EQ(add.record.hWnd, icon.Handle());
    EXPECT_STREQ(add.record.szTip, "Quillo");
    icon.SetActive(true);
    // Two calls: the refused add and the accepted one.
    EXPECT_EQ(calls.size(), 2u) << "no call when nothing changes";
    Watch(icon, calls, FALSE);
    icon.SetActive(false);
    EXPECT_TRUE(icon.Active()) << "a refused delete leaves it active";
    Watch(icon, calls);
    icon.SetActive(false);
    EXPECT_FALSE(icon.Active());
}

// Uses the default hook, so the icon really goes into the system notification area and is taken
// out again.
TEST(TaskIcon, TheRealNotificationAreaTakesAndGivesBackTheIcon)
{
    TTaskIcon icon;
    icon.SetIcon(LoadIconA(nullptr, IDI_APPLICATION));
    icon.SetToolTip("Quillo");
    icon.SetActive(true);
    EXPECT_TRUE(icon.Active());
    icon.SetToolTip("(Quillo)");
    icon.SetActive(false);
    EXPECT_FALSE(icon.Active());
}

TEST(TaskIcon, TipsAreCutAndOnlyChangesReachTheShell)
{
    TTaskIcon icon;
    std::vector<ShellCall> calls;
    Watch(icon, calls);
    icon.SetActive(true);
    calls.clear();
    icon.SetToolTip("(Quillo)");
    icon.SetToolTip("(Quillo)");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_MODIFY));
    // The tip is stored cut to 64 characters, and the shell's copy keeps 63 of them plus the
    // terminating zero.
    icon.SetToolTip(std::string(70, 'x'));
    EXPECT_EQ(icon.ToolTip().size(), 64u);
    EXPECT_EQ(std::string(calls.back().record.szTip).size(), 63u) << "the shell's field ends in a zero";
    icon.SetActive(false);
}

// A balloon before the icon is active sends nothing. Once it is active, the balloon is a modify
// that carries only the info flag, so the icon and tip stay untouched.
TEST(TaskIcon, BalloonsUseTheLongRecordAndComeOnlyFromAnActiveIcon)
{
    TTaskIcon icon;
    std::vector<ShellCall> calls;
    Watch(icon, calls);
    icon.ShowBalloon("Quillo", "Downloaded big.bin (2.0 MB)");
    EXPECT_TRUE(calls.empty()) << "no icon, no balloon";
    icon.SetActive(true);
    icon.ShowBalloon("Quillo", "Downloaded big.bin (2.0 MB)" + std::string(300, 'x'));
    // The add made by SetActive, then the balloon.
    ASSERT_EQ(calls.size(), 2u);
    const NOTIFYICONDATAA& r = calls.back().record;
    EXPECT_EQ(calls.back().message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(r.cbSize, sizeof(NOTIFYICONDATAA));
    EXPECT_EQ(r.uFlags, static_cast<UINT>(NIF_INFO)) << "the icon and its tip stay as they are";
    EXPECT_STREQ(r.szInfoTitle, "Quillo");
    EXPECT_EQ(std::string(r.szInfo).substr(0, 27), "Downloaded big.bin (2.0 MB)");
    // 27 + 300 characters are cut to 255 to fit the record's field with its zero.
    EXPECT_EQ(std::string(r.szInfo).size(), 255u);
    icon.SetActive(false);
}

TEST(TaskIcon, MouseNotificationsMapToEvents)
{
    TTaskIcon icon;
    icon.SetTaskIconID(3);
    std::vector<std::string> seen;
    icon.OnClick = [&] { seen.push_back("click"); };
    icon.OnDblClick = [&] { seen.push_back("double"); };
    icon.OnMouseMove = [&] { seen.push_back("move"); };
    icon.OnRightClick = [&](int button, ShiftState shift, int, int) {
        seen.push_back(button == VK_RBUTTON && !shift.ctrl && !shift.alt && !shift.shift ? "right" : "?");
    };
    // The callback message carries the icon ID in wParam and the mouse message in lParam.
    // Button-down messages raise no event, so six messages give four events.
    for (const UINT m : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP})
        SendMessageA(icon.Handle(), 1024, 3, m);
    // A notification for another ID is ignored.
    SendMessageA(icon.Handle(), 1024, 4, WM_LBUTTONUP);  // another icon's
    EXPECT_EQ(seen, (std::vector<std::string>{"move", "click", "double", "right"}));
}

namespace {

class TrayTest : public wintest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Each test gets the real tips file in its program directory.
        wintest::CopyDataFiles(ProgramDir, {"tips.dat"});
        wintest::WriteSettings(std::string("[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\n") +
                               tipSettings + "[Servers]\r\nSMTP=smtp.example.org\r\n");
    }
    void TearDown() override
    {
        // A test's watcher records into its own local list, gone by now:
        // the icon's removal at the window's end must not reach it.
        if (props) props->TaskIcon1.ShellNotify = TTaskIcon::DefaultShellNotify();
        MainWindowTest::TearDown();
        // A global: a test that sets it must not pass it on to the next test.
        TipWindowOpen = false;
    }
    // Keeps the tips window from opening at start. FirstStartShowsLineOneAndStoresTwo clears it
    // and runs SetUp again.
    std::string tipSettings = "TipEnabled=0\r\n";
};

// Answers the next tips window: notes its tip and help state, then presses
// the button `press` (IDOK by default), or Esc for kEscape.
class TipsWindowWatcher {
public:
    static constexpr int kEscape = -1;
    explicit TipsWindowWatcher(int press = IDOK) : press_(press)
    {
        timer_.SetInterval(50);
        timer_.OnTimer = [this] {
            const HWND w = FindWindowA("#32770", "Quillo - Tip of the Day");
            if (!w || !IsWindowVisible(w)) return;
            char text[512] = "";
            GetDlgItemTextA(w, 2002, text, sizeof text);
            tips.push_back(text);
            helpEnabled = IsWindowEnabled(GetDlgItem(w, 2007)) != 0;
            // Esc is tried for a second; a window that ignores it gets OK.
            if (press_ == kEscape && ++escapes < 20) {
                const HWND focus = GetFocus();
                // Esc goes to the focused control when it lies inside the tips window, and
                // otherwise to the window itself.
                PostMessageA(focus && IsChild(w, focus) ? focus : w, WM_KEYDOWN, VK_ESCAPE, 0);
                return;
            }
            const int press = press_ == kEscape ? IDOK : press_;
            PostMessageA(w, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(w, press)));
        };
        timer_.SetEnabled(true);
    }
    std::vector<std::string> tips;
    bool helpEnabled = false;
    int escapes = 0;

private:
    int press_;
    Timer timer_;
};

// Returns the text of one line of the source tree's tips file, dropping everything up to the first
// comma.
std::string TipText(int line)
{
    StringList tips;
    tips.SetText(testutil::ReadBytes(wintest::FromUnix(QUILLO_SOURCE_DIR "/data/tips.dat")));
    const std::string l = tips.Get(line);
    return l.substr(l.find(',') + 1);
}

}  // namespace

// A left click toggles between enabled, with the tip "Quillo", and disabled, with "(Quillo)", and
// moves the Enabled choice to match. Nothing is written before OK.
TEST_F(TrayTest, LeftClicksFlipBetweenBrightAndDim)
{
    TfrmProps& form = Start();
    std::vector<ShellCall> calls;
    Watch(form.TaskIcon1, calls);
    ASSERT_TRUE(form.TaskIcon1.Active());
    EXPECT_EQ(form.TaskIcon1.ToolTip(), "Quillo");
    form.TaskIcon1.Notification(0, WM_LBUTTONUP);
    EXPECT_EQ(form.TaskIcon1.ToolTip(), "(Quillo)");
    EXPECT_EQ(form.optEnabled.ItemIndex(), 1);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().message, static_cast<DWORD>(NIM_MODIFY));
    form.TaskIcon1.Notification(0, WM_LBUTTONUP);
    EXPECT_EQ(form.TaskIcon1.ToolTip(), "Quillo");
    EXPECT_EQ(form.optEnabled.ItemIndex(), 0);
    EXPECT_EQ(Settings().find("Enabled=1"), std::string::npos) << "the choice waits for OK";
    SendingIcon = true;
    form.UpdateTrayIcon();
    EXPECT_EQ(form.TaskIcon1.ToolTip(), "Quillo-Sending");
    // Reset, because SendingIcon is a global shared with later tests.
    SendingIcon = false;
}

TEST_F(TrayTest, RightClickOpensTheWindowCentred)
{
    TfrmProps& form = Start();
    // Moved to the corner first, so a centred result shows the click really moved it.
    SetWindowPos(form.Handle(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    form.TaskIcon1.Notification(0, WM_RBUTTONUP);
    EXPECT_TRUE(form.Visible());
    RECT r;
    GetWindowRect(form.Handle(), &r);
    // Within a pixel, because halving the integer sums can round either way.
    EXPECT_NEAR((r.left + r.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((r.top + r.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
}

TEST_F(TrayTest, ASecondCopyBringsTheWindowForward)
{
    TfrmProps& form = Start();
    ASSERT_FALSE(form.Visible());
    // The message that a second copy of the program sends to the application window.
    SendMessageA(Application.Handle(), BringForwardMessage(), 0, 0);
    EXPECT_TRUE(form.Visible());
}

TEST_F(TrayTest, FirstStartShowsLineOneAndStoresTwo)
{
    // With TipEnabled gone from the settings, this start shows the tips window.
    tipSettings = "";
    SetUp();
    TipsWindowWatcher watcher;
    Start("");
    ASSERT_EQ(watcher.tips, std::vector<std::string>{TipText(1)});
    // The program entry's hidden tips window advances the number once more.
    TfrmTips hidden;
    hidden.Create();
    EXPECT_NE(Settings().find("TipNumber=2"), std::string::npos) << Settings();
    hidden.Destroy();
}

// The test file has four lines. Creating the window shows the tip after TipNumber, so 3 wraps to
// 0. Help is enabled only for a non-zero number, and text after the first comma keeps its own
// commas. A non-numeric number throws, but only after the text has been shown.
TEST_F(TrayTest, NextAndPreviousWrapAndHelpFollowsTheLine)
{
    testutil::WriteBytes(dir.File("tips.dat"), "0,first\r\n12,a, b\r\nx,broken\r\n5,last\r\n");
    Start();
    TipNumber = 3;
    TfrmTips tips;
    tips.Create();
    EXPECT_EQ(TipNumber, 0);
    EXPECT_EQ(tips.StaticText1.Text(), "first");
    EXPECT_FALSE(tips.btnHelp.Enabled());
    tips.btnPreviousClick();
    EXPECT_EQ(tips.StaticText1.Text(), "last");
    EXPECT_TRUE(tips.btnHelp.Enabled());
    EXPECT_EQ(tips.CurrentHelpContext(), 5);
    tips.btnNextClick();
    tips.btnNextClick();
    EXPECT_EQ(tips.StaticText1.Text(), "a, b");
    EXPECT_EQ(tips.CurrentHelpContext(), 12);
    EXPECT_THROW(tips.btnNextClick(), std::invalid_argument);
    EXPECT_EQ(tips.StaticText1.Text(), "broken") << "the text is shown before the failure";
    EXPECT_TRUE(tips.btnHelp.Enabled()) << "Help keeps its state";
    tips.Destroy();
}

TEST_F(TrayTest, NowOpensNoSecondWindowAndTheBoxFollowsTheTipsWindow)
{
    TfrmProps& form = Start();
    // Stands in for a tips window that is already open, so Now must not open another.
    TipWindowOpen = true;
    form.btnNow.Click();
    EXPECT_FALSE(FindWindowA("#32770", "Quillo - Tip of the Day"));
    TipWindowOpen = false;

    TipEnabled = true;
    form.chkShowTips.SetChecked(true);
    TfrmTips tips;
    tips.Create();
    // The tips window's box writes through to the global, the main window's box and the file.
    tips.chkShowTips.SetChecked(false);
    EXPECT_FALSE(TipEnabled);
    EXPECT_FALSE(form.chkShowTips.Checked());
    EXPECT_NE(Settings().find("TipEnabled=0"), std::string::npos);
    tips.Destroy();
}

// The probe samples the icon's state while the tips window is open. The icon is removed for that
// time and comes back once the window closes.
TEST_F(TrayTest, NowShowsATipWithTheTrayIconAway)
{
    TfrmProps& form = Start();
    bool activeMeanwhile = true;
    TipsWindowWatcher watcher;
    Timer probe;
    probe.SetInterval(20);
    probe.OnTimer = [&] {
        if (FindWindowA("#32770", "Quillo - Tip of the Day")) activeMeanwhile = form.TaskIcon1.Active();
    };
    probe.SetEnabled(true);
    form.btnNow.Click();
    probe.SetEnabled(false);
    EXPECT_EQ(watcher.tips.size(), 1u);
    EXPECT_FALSE(activeMeanwhile);
    EXPECT_TRUE(form.TaskIcon1.Active());
    EXPECT_FALSE(TipWindowOpen);
}

TEST_F(TrayTest, EscClosesTheTipsWindow)
{
    TfrmProps& form = Start();
    TipsWindowWatcher watcher(TipsWindowWatcher::kEscape);
    form.btnNow.Click();  // returns once the window has closed
    EXPECT_LT(watcher.escapes, 20) << "Esc closes it";
    EXPECT_FALSE(TipWindowOpen);
}

// Wherever the cursor is, the window stays at least 50 pixels from every screen edge.
TEST(ProgressWindow, KeepsClearOfTheEdgesAtEveryCorner)
{
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    for (const POINT corner : {POINT{0, 0}, POINT{sw - 1, 0}, POINT{0, sh - 1}, POINT{sw - 1, sh - 1}}) {
        SetCursorPos(corner.x, corner.y);
        TfrmProgress form;
        form.Create();
        RECT r;
        GetWindowRect(form.Handle(), &r);
        EXPECT_LE(r.right, sw - 50) << corner.x << "," << corner.y;
        EXPECT_LE(r.bottom, sh - 50) << corner.x << "," << corner.y;
        EXPECT_GE(r.left, 50);
        EXPECT_GE(r.top, 50);
        // Its size follows its text's font: the label and the bar lie
        // inside it, one under the other.
        RECT client, label, bar;
        GetClientRect(form.Handle(), &client);
        GetWindowRect(form.Label1.Handle(), &label);
        GetWindowRect(form.ProgressBar1.Handle(), &bar);
        EXPECT_GE(client.right, 236);
        EXPECT_LE(label.bottom, bar.top);
        EXPECT_LE(bar.bottom, r.bottom);
        EXPECT_LE(bar.right, r.right);
        form.Destroy();
    }
}

TEST(ProgressWindow, TheBarShowsAFirstPositionAtOnceAndTheLastOfABurstSoonAfter)
{
    TfrmProgress form;
    form.Create();
    form.Show();
    const auto shown = [&form] {
        return static_cast<int>(SendMessageA(form.ProgressBar1.Handle(), PBM_GETPOS, 0, 0));
    };
    // The first position is drawn at once. A burst after it may be held back, but the last value
    // is drawn within the 300 ms pump.
    form.SetPosition(12);
    EXPECT_EQ(shown(), 12);
    for (const int percent : {25, 40, 60, 80, 80}) form.SetPosition(percent);
    // Position returns the latest value at once, even while the bar still shows an earlier one.
    EXPECT_EQ(form.Position(), 80);
    wintest::Pump(300);
    EXPECT_EQ(shown(), 80) << "the last position is never lost";
    form.Destroy();
}

TEST(ProgressWindow, BriefMessageClosesItselfAndSetsTheStatus)
{
    testutil::TempDir dir;
    // Points ProgramDir at a temporary directory, because this test has no fixture.
    ProgramDir = dir.Path();
    const DWORD start = GetTickCount();
    ShowBriefMessage("Request Queued");
    const DWORD took = GetTickCount() - start;
    // The call returns only after the message has closed itself, after 1.2 to 5 seconds.
    EXPECT_GE(took, 1200u);
    EXPECT_LT(took, 5000u);
    EXPECT_EQ(StatusText, "Requesting");
}
