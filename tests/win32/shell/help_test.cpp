// Help entry points: each asks the shell to open the right page of the help
// folder (a stand-in opener records it), and a missing page says so.
#include "forms/dialogs_win32.h"
#include "resource.h"
#include "shell/help_win32.h"
#include "shell/main_window_win32.h"
#include "shell/tips_window_win32.h"
#include "testutil.h"
#include "win32/main_window_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

class HelpTest : public wintest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        wintest::WriteSettings(wintest::kFilledSettings);
        std::filesystem::copy(std::filesystem::path(wintest::FromUnix(QUILLO_SOURCE_DIR "/help")),
                              std::filesystem::path(dir.File("help")));
        Application.OnHelp = OpenHelp;
        HelpOpener() = [this](const std::string& address) {
            opened.push_back(address);
            return opens;
        };
    }
    void TearDown() override
    {
        HelpOpener() = nullptr;
        Application.OnHelp = nullptr;
        MainWindowTest::TearDown();
    }
    // The page and anchor of the last address opened.
    std::string Last() const
    {
        if (opened.empty()) return "(nothing)";
        return opened.back().substr(opened.back().rfind('/') + 1);
    }
    void PressF1On(HWND control)
    {
        HELPINFO info{sizeof info, HELPINFO_WINDOW, GetDlgCtrlID(control), control,
                      GetWindowContextHelpId(control), {0, 0}};
        SendMessageA(props->Handle(), WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    }
    std::vector<std::string> opened;
    bool opens = true;
};

}  // namespace

TEST(HelpAddress, IsAFileAddressWithItsAnchor)
{
    EXPECT_EQ(HelpAddress("C:\\Program Files\\Quillo 1#\\help\\", "queue.html#confirm"),
              "file:///C:/Program%20Files/Quillo%201%23/help/queue.html#confirm");
    EXPECT_EQ(HelpAddress("Z:\\q\\help\\", "index.html"), "file:///Z:/q/help/index.html");
}

TEST_F(HelpTest, EveryEntryPointOpensItsPage)
{
    TfrmProps& form = Start();
    form.btnHelp.Click();
    EXPECT_EQ(Last(), "index.html");
    // F1 on a control with a context of its own, and on one that takes its page's.
    PressF1On(form.txtEmail.Handle());
    EXPECT_EQ(Last(), "details.html#address");
    PressF1On(form.lstHistory.Handle());
    EXPECT_EQ(Last(), "history.html");
    form.mnuHelpClick();
    EXPECT_EQ(Last(), "history.html#commands");
    // The tip window's Help opens the tip's topic.
    testutil::WriteBytes(dir.File("tips.dat"), "4004,Queued requests wait here.\r\n");
    TipNumber = -1;
    TfrmTips tips;
    tips.Create();
    tips.btnHelpClick();
    EXPECT_EQ(Last(), "queue.html");
    tips.Destroy();
}

TEST_F(HelpTest, ADialogsHelpButtonOpensItsContextsPage)
{
    SetDialogResponder(nullptr);
    std::atomic<bool> done{false};
    // Another thread presses Help, then OK, on the real dialog.
    std::thread presser([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            Sleep(50);
            const HWND dlg = FindWindowA("#32770", "Quillo");
            if (!dlg) continue;
            SendMessageA(dlg, WM_COMMAND, IDHELP, 0);
            PostMessageA(dlg, WM_COMMAND, IDOK, 0);
            done = true;
        }
    });
    MessageDlg("Request Failed", mtWarning, mbOK | mbHelp, 9002);
    presser.join();
    EXPECT_EQ(Last(), "troubleshooting.html#failed");
}

TEST_F(HelpTest, AMissingPageOrARefusedOpenIsSaid)
{
    std::filesystem::remove(dir.File("help/decoder.html"));
    OpenHelp(21);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].text.find("decoder.html\" is missing"), std::string::npos) << dialogs[0].text;
    EXPECT_TRUE(opened.empty());
    opens = false;
    OpenHelp(4002);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_NE(dialogs[1].text.find("could not open the help page"), std::string::npos) << dialogs[1].text;
}
