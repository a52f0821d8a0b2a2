// Side messages: the one-time test message (with the newsletter request
// when it was wanted) and the tell-a-friend mail, sent to scripted servers.
#include "forms/dialogs_win32.h"
#include "requests/request_rules.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "testutil.h"
#include "win32/requests/pipeline_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wintest;

namespace {

// The test message has not gone yet; its template holds two placeholders.
class SideMessageTest : public PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        // No flag file, so the test message counts as not yet sent.
        DeleteFileA(dir.File("Test Message.Flg").c_str());
        // The template has two 0xFE placeholders and bare LF line endings. The first test shows
        // both placeholders replaced by Sample-0y, taken from DistInfo.Dat, and each line ending
        // sent as CR LF.
        testutil::WriteBytes(dir.File("Test Message.Txt"), "Hello\nyour copy: \xFE, again \xFE\n");
        testutil::WriteBytes(dir.File("Friend.Txt"), "Quillo fetches pages by mail.");
        testutil::WriteBytes(dir.File("DistInfo.Dat"), "[General]\r\nDistInfo=Sample\r\n");
    }
    void TearDown() override
    {
        PipelineTest::TearDown();
        // DistInfo is a global that the test message fills, so it is cleared to keep it from
        // carrying into later tests.
        DistInfo.clear();
    }
    // True when anything at all stands at the flag's path, a folder included.
    bool Flagged() const { return GetFileAttributesA(dir.File("Test Message.Flg").c_str()) != INVALID_FILE_ATTRIBUTES; }
};

}  // namespace

TEST_F(SideMessageTest, TheTestMessageGoesOnceWithTheNewsletterRequestWhenWanted)
{
    // Two recipients: the user and the list.
    ScriptedServer server({"220 ready", "250 hello", "250 ok", "250 ok", "250 ok", "354 go", "250 queued"});
    TfrmProps& form = StartWith(server);
    // nlWanted adds the list address as a second recipient.
    NewsLetterRequest = nlWanted;
    form.SendTestMessage();
    form.SendTestMessage();  // once only: the flag is there
    EXPECT_TRUE(Flagged());
    EXPECT_EQ(NewsLetterRequest, nlSent);
    EXPECT_NE(Settings().find("NewsLetterRequest=3"), std::string::npos) << "saved at once";
    EXPECT_EQ(Recipients(server), (std::vector<std::string>{"RCPT TO:<me@example.org>",
                                                       "RCPT TO:<newsletter-request@lists.example.org>"}));
    const std::string mail = server.Data();
    EXPECT_NE(mail.find(" Test Message from your copy of Quillo\r\n"), std::string::npos) << mail;
    EXPECT_EQ(mail.find("newsletter"), std::string::npos) << "the blind copy stands in no header";
    EXPECT_NE(mail.find("Hello\r\nyour copy: Sample-0y, again Sample-0y\r\n"), std::string::npos)
        << "the tag twice, every line ending in CR LF";
    EXPECT_EQ(form.lstHistory.Items().Count(), 0) << "side messages leave no history entry";
}

TEST_F(SideMessageTest, AFailedTestMessageIsTriedAfterTheNextRequest)
{
    // The request goes; the test message is refused.
    ScriptedServer first({"220 ready", "250 hello", "250 ok", "250 ok", "354 go", "250 queued"}, 15000, 1);
    TfrmProps& form = StartWith(first);
    // A short TimeOut keeps the refused test message from holding the test long.
    form.msSMTP1.TimeOut = 2;
    NewsLetterRequest = nlDeclined;
    form.CaptureUrl("http://h.example/a");
    EXPECT_FALSE(Flagged());
    EXPECT_EQ(NewsLetterRequest, nlDeclined);
    EXPECT_TRUE(dialogs.empty()) << "a failed test message is not reported";

    // With a server that accepts, the test message goes after the second request, and only then is
    // the flag written.
    ScriptedServer second(kAccepting, 15000, 2);
    form.txtSMTP.SetText(second.Address());
    form.CaptureUrl("http://h.example/b");
    EXPECT_TRUE(Flagged());
    EXPECT_EQ(NewsLetterRequest, nlSent);
    EXPECT_EQ(Recipients(second).back(), "RCPT TO:<me@example.org>") << "declined: to the user only";
}

TEST_F(SideMessageTest, AFlagInTheCurrentFolderStillCounts)
{
    // Keeps the current folder so it can be restored before the second check.
    char current[MAX_PATH] = "";
    GetCurrentDirectoryA(sizeof current, current);
    SetCurrentDirectoryA(dir.Path().c_str());
    testutil::TempDir elsewhere;
    testutil::WriteBytes(elsewhere.File("Test Message.Flg"), " ");
    // The flag exists only in this folder, and this folder is now the current one.
    SetCurrentDirectoryA(elsewhere.Path().c_str());
    TfrmProps& form = Start();
    EXPECT_TRUE(form.TestMessageSent());
    // Back in the first folder, and the program folder holds no flag since SetUp deleted it, so
    // the check now fails.
    SetCurrentDirectoryA(current);
    EXPECT_FALSE(form.TestMessageSent()) << "the program folder holds none";
}

TEST_F(SideMessageTest, TellAFriendAndItsFailure)
{
    ScriptedServer server(kAccepting);
    TfrmProps& form = StartWith(server);
    form.txtFName.SetText("Ann");
    form.txtFemail.SetText("ann@example.net");
    form.txtMyName.SetText("Bob");
    // The mail carries From: Bob   To: Ann, then Friend.Txt, then the sender's name, each part
    // separated by blank lines.
    form.btnFSend.Click();
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{"Message sent."});
    const std::string data = server.Data();
    EXPECT_NE(data.find(" Using this \"Quillo\" software\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("\r\n\r\nFrom: Bob   To: Ann\r\n\r\nQuillo fetches pages by mail.\r\n\r\nBob\r\n"),
              std::string::npos)
        << data;
    EXPECT_EQ(Recipients(server), std::vector<std::string>{"RCPT TO:<ann@example.net>"});
    EXPECT_EQ(form.lstHistory.Items().Count(), 0);
    EXPECT_FALSE(Logged("Sending")) << "no status lines";

    // While another send runs, the button does not disturb it.
    dialogs.clear();
    // Standing in for a send already under way: the button reports the failure rather than
    // sending.
    RequestBusy = true;
    form.btnFSend.Click();
    RequestBusy = false;
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{"Problem sending message. Try again later"});

    // A server that refuses the greeting hears QUIT before the line closes.
    dialogs.clear();
    // A server that refuses the greeting receives only QUIT.
    ScriptedServer refusing({"554 5.3.2 go away"});
    form.txtSMTP.SetText(refusing.Address());
    form.btnFSend.Click();
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{"Problem sending message. Try again later"});
    EXPECT_EQ(refusing.Commands(), std::vector<std::string>{"QUIT"});
}

TEST_F(SideMessageTest, ShowInsteadOfSendRecordsNothing)
{
    ScriptedServer server(kAccepting, 2000);
    TfrmProps& form = StartWith(server);
    NewsLetterRequest = nlWanted;
    // The test message is shown in a dialog rather than sent, so the flag, the newsletter state
    // and the server all stay untouched.
    DontSendMode = true;
    form.SendTestMessage();
    EXPECT_EQ(dialogs.size(), 1u) << "shown";
    EXPECT_FALSE(Flagged());
    EXPECT_EQ(NewsLetterRequest, nlWanted);
    EXPECT_TRUE(server.Commands().empty());
}

TEST_F(SideMessageTest, AFlagThatCannotBeWrittenIsLoggedAndTheMessageGoesOncePerRun)
{
    // A folder in the flag's place: the message goes, the flag cannot be made.
    ASSERT_TRUE(CreateDirectoryA(dir.File("Test Message.Flg").c_str(), nullptr));
    ScriptedServer server(kAccepting, 15000, 3);
    TfrmProps& form = StartWith(server);
    NewsLetterRequest = nlDeclined;
    // Queued before, and sent now all the same.
    form.chkCheckHistory.SetChecked(false);
    form.lstQueue.Items().Add("http://h.example/a");
    form.CaptureUrl("http://h.example/a");
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
    // The failed flag write goes to the log and opens no dialog.
    EXPECT_NE(Log().find("Error in SendTestMessage."), std::string::npos) << Log();
    EXPECT_EQ(form.lstQueue.Items().Count(), 0) << "the request is done with";
    form.CaptureUrl("http://h.example/b");
    // The first request, the test message to the user only, and then the second request. The test
    // message is not tried again in the same run.
    EXPECT_EQ(Recipients(server), (std::vector<std::string>{"RCPT TO:<webpage@pages.example.org>",
                                                        "RCPT TO:<me@example.org>",
                                                        "RCPT TO:<webpage@pages.example.org>"}))
        << "the test message once, not after every request";
    // Removes the folder the test put in the flag's place.
    RemoveDirectoryA(dir.File("Test Message.Flg").c_str());
}
