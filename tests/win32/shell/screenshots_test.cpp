// Saves pictures of the windows into the build tree for a person to look at.
#include "forms/dialogs_win32.h"
#include "shell/debug_log.h"
#include "shell/main_window_win32.h"
#include "shell/progress_window_win32.h"
#include "shell/status_rules.h"
#include "shell/tips_window_win32.h"
#include "testutil.h"
#include "win32/main_window_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

// The main window with the sample gateways and a little history.
class MainWindowScreenshots : public wintest::MainWindowTest {};

TEST_F(MainWindowScreenshots, EveryPage)
{
    wintest::CopyDataFiles(ProgramDir, {"DistInfo.Dat"});
    wintest::WriteSettings(wintest::kFilledSettings);
    testutil::WriteBytes(dir.File("History.Dat"),
                         "http://www.example.org/ via webpage@pages.example.org on 12/12/2026 10:00:00\r\n");
    testutil::WriteBytes(dir.File("HotList.Dat"), "Quillo news -> http://quillo.example.org/news/\r\n");
    TfrmProps& form = Start();
    form.Show();
    SetWindowPos(form.Handle(), HWND_TOP, 100, 100, 0, 0, SWP_NOSIZE);
    wintest::Pump(500);
    for (int page = 0; page < form.PageControl1.PageCount(); ++page) {
        form.PageControl1.SetActivePageIndex(page);
        RedrawWindow(form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
        wintest::Pump();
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
