// "Fetch Replies" on the main window: the command waits for no send and
// no send runs beside it; a failure is reported once, in words.
#include "forms/application_win32.h"
#include "forms/dialogs_win32.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "win32/mail/scripted_server.h"
#include "testutil.h"
#include "win32/main_window_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

#include <string>

using testsmtp::ScriptedServer;

namespace {

class FetchCommandTest : public wintest::MainWindowTest {
protected:
    TfrmProps& StartWithMailbox(const std::string& server)
    {
        wintest::WriteSettings(std::string(wintest::kFilledSettings) +
                               "[Incoming]\r\nServer=" + server + "\r\nSameLogin=0\r\nUser=box\r\n");
        TfrmProps& form = Start();
        form.msSMTP1.TimeOut = 2;
        return form;
    }
};

// What a capture found while the fetch was running.
struct DuringFetch {
    TfrmProps* form = nullptr;
    bool fetching = false;
    bool sendBusy = false;
};
DuringFetch during;

void CALLBACK CaptureDuringFetch(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    during.fetching = during.form->Fetching();
    during.sendBusy = during.form->SendBusy();
    during.form->CaptureUrl("http://www.example.com/late.html");
}

}  // namespace

TEST_F(FetchCommandTest, NothingIsFetchedBeforeAMailboxIsSetUp)
{
    wintest::WriteSettings(wintest::kFilledSettings);
    TfrmProps& form = Start();
    EXPECT_FALSE(form.btnFetchReplies.Enabled());
    EXPECT_FALSE(form.FetchReplies(true));
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(FetchCommandTest, ACaptureDuringAFetchWaitsForItsEndAndTheFailureIsToldOnce)
{
    ScriptedServer silent({}, 8000);  // accepts and never greets
    TfrmProps& form = StartWithMailbox(silent.Address());
    during = {&form};
    SetTimer(nullptr, 0, 300, CaptureDuringFetch);
    EXPECT_TRUE(form.FetchReplies(true));
    EXPECT_TRUE(during.fetching);
    EXPECT_TRUE(during.sendBusy) << "no send may start during a fetch";
    EXPECT_FALSE(form.Fetching());
    EXPECT_TRUE(form.btnFetchReplies.Enabled());
    ASSERT_EQ(dialogs.size(), 1u);
    // What happened, then what to do, and a Help button to the help page.
    EXPECT_EQ(dialogs[0].text.rfind("The replies could not be fetched: the mail server sent no greeting.\r\n\r\n"
                                    "The server sent no greeting Quillo understands: check the incoming server's "
                                    "port and security under My Details, Advanced...",
                                    0),
              0u)
        << dialogs[0].text;
    EXPECT_EQ(dialogs[0].helpContext, 2003);
    EXPECT_NE(dialogs[0].buttons & mbHelp, 0u);
    wintest::Pump(300);
    // "Queue for an active connection" and no connection: the held capture
    // goes into the queue once the fetch has ended.
    EXPECT_EQ(form.lstQueue.Items().Text(), "http://www.example.com/late.html\r\n");
}

// The progress window's Cancel ends a fetch that waits for a silent server,
// with nothing to tell.
TEST_F(FetchCommandTest, CancelStopsAFetchThatWaitsForTheServer)
{
    ScriptedServer silent({}, 20000);
    TfrmProps& form = StartWithMailbox(silent.Address());
    form.msSMTP1.TimeOut = 60;
    bool pressed = false;
    Timer presser;
    presser.SetInterval(200);
    presser.OnTimer = [&] {
        if (!form.Fetching() || pressed) return;
        TfrmProgress* progress = form.Progress();
        if (!progress || !progress->btnCancel.Visible()) return;
        pressed = true;
        progress->btnCancel.Click();
    };
    presser.SetEnabled(true);
    EXPECT_TRUE(form.FetchReplies(true));
    presser.SetEnabled(false);
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
    EXPECT_NE(testutil::ReadBytes(dir.File("DebugLog.Txt")).find("Operation has been canceled"), std::string::npos);
}

TEST_F(FetchCommandTest, AFetchAskedForDuringASendIsRefusedInWords)
{
    TfrmProps& form = StartWithMailbox("127.0.0.1:1");
    RequestBusy = true;
    EXPECT_FALSE(form.FetchReplies(true));
    RequestBusy = false;
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "A request is being sent: fetch the replies when it is done");
}
