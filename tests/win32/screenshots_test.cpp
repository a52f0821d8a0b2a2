// Saves pictures of the windows into the build tree for a person to look at.
#include "forms/dialogs.h"
#include "shell/deblog.h"
#include "shell/prgress.h"
#include "shell/props.h"
#include "shell/statuscore.h"
#include "shell/Tips.h"
#include "testutil.h"
#include "wintestutil.h"

#include <gtest/gtest.h>

TEST(Screenshots, MainWindowPages)
{
    testutil::TempDir dir;
    ProgramDir = dir.Path();
    // Answering OK to every dialog means no dialog waits for a person.
    SetDialogResponder([](const DialogRequest&) { return IDOK; });
    TfrmProps props;
    props.CommandLine = "/s";
    props.Create();
    props.Show();
    // Moves the window to a fixed place and keeps its size.
    SetWindowPos(props.Handle(), HWND_TOP, 100, 100, 0, 0, SWP_NOSIZE);
    for (int page = 0; page < props.PageControl1.PageCount(); ++page) {
        props.PageControl1.SetActivePageIndex(page);
        // Repaints the window and its child controls and pumps messages, so each page is fully
        // drawn before it is captured.
        RedrawWindow(props.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
        wintest::Pump();
        wintest::SaveScreenshot(props.Handle(), "main-" + std::to_string(page + 1) + "-" +
                                                    props.PageControl1.PageCaption(page));
    }
    RECT client;
    GetClientRect(props.Handle(), &client);
    // The client area is expected to be 640 by 342.
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 342);
    EXPECT_EQ(props.Caption(), "Quillo");
    props.Destroy();
    // Clears the responder so that later tests get the default dialog handling.
    SetDialogResponder(nullptr);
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
    // The label text comes from ProgressUrlLabel, built from a long download URL.
    progress.Label1.SetText(ProgressUrlLabel("http://www.example.org/files/quillo-setup.zip"));
    // Forty is set before the window is shown, so the picture shows a partly filled bar.
    progress.SetPosition(40);
    progress.Show();
    wintest::Pump();
    wintest::SaveScreenshot(progress.Handle(), "progress");
    progress.Destroy();
}
