// "Send and Wait for Replies" on the main window: it waits for the replies
// to what the server took of the queue, says what did not come, and keeps
// its choices on the Preferences page. The wait itself against a real
// mailbox is the end-to-end test's.
#include "forms/application_win32.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "testutil.h"
#include "win32/requests/pipeline_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace wintest;

namespace {

// Requests just done, no repeats; replies are looked for at a port where
// nothing listens, so the session fails at once.
const char kSettings[] = "[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\nTipEnabled=0\r\nConfirm=2\r\n"
                         "[Servers]\r\nSMTP=smtp.example.org\r\n"
                         "[Incoming]\r\nServer=127.0.0.1:1\r\nSameLogin=0\r\nUser=box\r\nWaitMinutes=3\r\n";

class SendAndWaitTest : public PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        WriteSettings(kSettings);
    }
};

}  // namespace

TEST_F(SendAndWaitTest, WaitsForTheRepliesToWhatTheServerTook)
{
    testutil::WriteBytes(dir.File("Queue.Dat"), "http://q.example/1\r\nhttp://q.example/2\r\nhttp://q.example/3\r\n");
    std::vector<std::string> script = SessionScript(2);
    script.push_back(ScriptedServer::kClose);
    ScriptedServer server(script);
    TfrmProps& form = StartWith(server);
    EXPECT_TRUE(form.btnSendAndWait.Enabled());
    form.btnSendAndWaitClick();
    EXPECT_EQ(Recipients(server).size(), 2u);
    EXPECT_EQ(form.lstQueue.Items().Text(), "http://q.example/3\r\n");
    // The third was not taken: only the first two are waited for.
    EXPECT_TRUE(Logged("Waiting for replies to 2 requests, up to 3 minutes")) << Log();
    EXPECT_TRUE(Logged("Waited 0:00 for replies: 0 of 2 came")) << Log();
    // The flush's failure, then the wait's report.
    ASSERT_EQ(dialogs.size(), 2u);
    const std::string& report = dialogs[1].text;
    EXPECT_EQ(report.rfind("The replies could not be fetched", 0), 0u) << report;
    EXPECT_NE(report.find("What came before is kept: 0 of 2 replies."), std::string::npos) << report;
    EXPECT_NE(report.find("Still without a reply (the next fetch looks for them again):\r\n"
                          "http://q.example/1: no reply yet\r\nhttp://q.example/2: no reply yet"),
              std::string::npos)
        << report;
    EXPECT_FALSE(form.Fetching());
}

TEST_F(SendAndWaitTest, NothingToWaitForWithoutAMailboxOrAnythingSent)
{
    WriteSettings(std::string(kFilledSettings) + "[General]\r\nConfirm=2\r\n");
    TfrmProps& form = Start();
    form.lstQueue.Items().Add("http://q.example/1");
    form.UpdateControlStates();
    EXPECT_FALSE(form.btnSendAndWait.Enabled()) << "no mailbox to wait in";
}

TEST_F(SendAndWaitTest, ThePreferencesKeepTheLimitTheTimersChoiceAndTheLine)
{
    WriteSettings(std::string(kSettings) + "WaitAfterTimerSend=1\r\nDialEntry=Office\r\n");
    TfrmProps& form = Start();
    EXPECT_EQ(form.medWaitMinutes.Text(), "3");
    EXPECT_TRUE(form.chkWaitAfterSend.Checked());
    EXPECT_EQ(form.cboDialEntry.Items().Get(form.cboDialEntry.ItemIndex()), "Office")
        << "an entry the phone book lacks stays chosen";

    const struct {
        const char* typed;
        int kept;
    } minutes[] = {{"0", 3}, {"1441", 3}, {"ten", 3}, {"90", 90}, {"1440", 1440}};
    for (const auto& m : minutes) {
        SCOPED_TRACE(m.typed);
        form.medWaitMinutes.SetText(m.typed);
        form.SaveSettings();
        EXPECT_EQ(form.ReplyWaiting.Minutes, m.kept);
    }
    form.chkWaitAfterSend.SetChecked(false);
    form.cboDialEntry.SetItemIndex(0);
    form.SaveSettings();
    const std::string ini = Settings();
    EXPECT_NE(ini.find("WaitMinutes=1440\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("WaitAfterTimerSend=0\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("DialEntry=\r\n"), std::string::npos) << ini;
}
