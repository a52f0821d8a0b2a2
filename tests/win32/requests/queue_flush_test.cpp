// The queue flush and the timer's automatic sending when things go wrong:
// blank entries, data files held by other programs, failures that escape a
// send, and what lifts the pause after a failed flush.
#include "forms/application_win32.h"
#include "requests/request_rules.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "testutil.h"
#include "win32/mail/ras_stand_in.h"
#include "win32/requests/pipeline_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wintest;

namespace {

// The main window in queue mode with a dial-up connection up (a stand-in
// dial-up library provides it), so that its timer sends the queue.
class AutoSendTest : public PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        library_ = LoadLibraryA(BesideTestProgram("ras_stand_in.dll").c_str());
        ASSERT_TRUE(library_);
        rasstandin::Script script{};
        script.connectionCount = 1;
        script.connections[0] = {7, "Office", "10.0.0.2"};
        EntryAs<rasstandin::ScriptFn>(GetProcAddress(library_, "StandInScript"))(&script);
    }
    void TearDown() override
    {
        if (props) props->Destroy();
        props.reset();
        PipelineTest::TearDown();
        if (library_) FreeLibrary(library_);
    }
    TfrmProps& StartQueueing(const std::string& server)
    {
        TfrmProps::RasLibraryName = BesideTestProgram("ras_stand_in.dll");
        TfrmProps& form = Start();
        TfrmProps::RasLibraryName = "rasapi32.dll";
        form.txtSMTP.SetText(server);
        form.optConfirm.SetItemIndex(cfQueue);
        return form;
    }
    // A tick as the timer delivers it: a failure that escapes goes to the
    // application's report.
    static void Tick(TfrmProps& form)
    {
        Application.Guard("TTimer", [&] { form.Timer1Timer(); });
    }

private:
    HMODULE library_ = nullptr;
};

// A handle on a file of the program folder, as another program holds it.
class HeldFile {
public:
    HeldFile(const std::string& name, DWORD share)
        : h_(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~HeldFile() { Release(); }
    bool Held() const { return h_ != INVALID_HANDLE_VALUE; }
    void Release()
    {
        if (Held()) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_;
};

}  // namespace

TEST_F(PipelineTest, BlankQueueEntriesAreDroppedAndTheEntriesBehindThemSent)
{
    testutil::WriteBytes(dir.File("Queue.Dat"), "http://q.example/1\r\n\r\n \t\r\nhttp://q.example/2\r\n");
    ScriptedServer server(SessionScript(2));
    TfrmProps& form = StartWith(server);
    ASSERT_EQ(form.lstQueue.Items().Count(), 4);
    form.btnSendClick();
    EXPECT_EQ(Recipients(server).size(), 2u);
    EXPECT_EQ(form.lstQueue.Items().Count(), 0);
    EXPECT_EQ(File("Queue.Dat"), "");
    EXPECT_EQ(form.lstHistory.Items().Count(), 2);
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;

    // Nor is a blank entry ever queued, whichever way it comes.
    form.QueueRequest("  ");
    RequestBusy = true;
    form.lstHot.Items().Add("");
    form.lstHot.SetItemIndex(0);
    form.btnRequestClick();
    RequestBusy = false;
    EXPECT_EQ(form.lstQueue.Items().Count(), 0);
}

TEST_F(AutoSendTest, AFailureThatEscapesTheFlushIsReportedOnceAndPausesSending)
{
    // Another program holds the extension list with no sharing: composing
    // fails outside the send itself.
    HeldFile held(dir.File("nbinary.ext"), 0);
    ASSERT_TRUE(held.Held());
    TfrmProps& form = StartQueueing("smtp.example.org");
    form.lstQueue.Items().Add("http://q.example/1");
    // The timer keeps ticking while the report is open.
    answer = [&](const DialogRequest&) {
        Tick(form);
        Tick(form);
        return IDOK;
    };
    Tick(form);
    Tick(form);
    ASSERT_EQ(dialogs.size(), 1u) << "one report, no report inside it, none on the next tick";
    EXPECT_NE(dialogs[0].text.find("nbinary.ext"), std::string::npos) << dialogs[0].text;
    EXPECT_TRUE(Logged("Automatic sending paused after a failure"));
    EXPECT_FALSE(SendingIcon);
    EXPECT_FALSE(QueueSending);
    EXPECT_FALSE(RequestBusy);
    EXPECT_EQ(form.TaskIcon1.ToolTip(), "Quillo") << "the tray shows the state again";
    EXPECT_EQ(form.lstQueue.Items().Count(), 1);

    // Released, and the queue changed: sending resumes and succeeds.
    held.Release();
    ScriptedServer server(kAccepting, 15000, 2);
    form.txtSMTP.SetText(server.Address());
    Tick(form);
    EXPECT_TRUE(Logged("Automatic sending resumed"));
    EXPECT_EQ(form.lstQueue.Items().Count(), 0);
    EXPECT_EQ(dialogs.size(), 1u);
}

TEST_F(PipelineTest, DataFilesAnotherProgramKeepsOpenAreStillRead)
{
    // An editor has the files open for writing and lets others share them.
    HeldFile extensions(dir.File("nbinary.ext"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    HeldFile templateFile(dir.File("fetch-uu.tpl"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(extensions.Held() && templateFile.Held());
    ScriptedServer server(kAccepting, 15000, 2);
    TfrmProps& form = StartWith(server);
    form.CaptureUrl("http://h.example/page.html");
    form.CaptureUrl("http://h.example/tool.zip");
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
    EXPECT_EQ(form.lstHistory.Items().Count(), 2);
}

TEST_F(AutoSendTest, ChangingTheAdvancedMailSettingsLiftsThePause)
{
    // The server name stays; only the port of "Advanced..." changes.
    ScriptedServer refusing({"220 ready", "250 hello", "550 not today"}, 5000);
    TfrmProps& form = StartQueueing("127.0.0.1");
    form.Smtp.Port = refusing.Port();
    form.lstQueue.Items().Add("http://q.example/1");
    Tick(form);
    Tick(form);
    EXPECT_EQ(dialogs.size(), 1u) << "one report, then the pause";
    EXPECT_TRUE(Logged("550 not today")) << "the chosen port was used";
    EXPECT_TRUE(Logged("Automatic sending paused after a failure"));

    ScriptedServer accepting(kAccepting);
    form.Smtp.Port = accepting.Port();
    Tick(form);
    EXPECT_TRUE(Logged("Automatic sending resumed"));
    EXPECT_EQ(DialogTexts().size(), 1u) << DialogTexts().back();
    EXPECT_EQ(form.lstQueue.Items().Count(), 0);
    EXPECT_EQ(form.lstHistory.Items().Count(), 1);
}

// The timer's flush on an active connection waits for its replies only
// when the Preferences say so.
TEST_F(AutoSendTest, TheTimersFlushWaitsForItsRepliesWhenChosen)
{
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "chosen" : "not chosen");
        WriteSettings(std::string("[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\nTipEnabled=0\r\n"
                                  "Confirm=3\r\n[Servers]\r\nSMTP=smtp.example.org\r\n"
                                  "[Incoming]\r\nServer=127.0.0.1:1\r\nSameLogin=0\r\nUser=box\r\n"
                                  "WaitAfterTimerSend=") + (chosen ? "1" : "0") + "\r\n");
        ScriptedServer server(kAccepting);
        TfrmProps& form = StartQueueing(server.Address());
        form.lstQueue.Items().Add(chosen ? "http://q.example/2" : "http://q.example/1");
        Tick(form);
        EXPECT_EQ(form.lstQueue.Items().Count(), 0);
        EXPECT_EQ(Logged("Waiting for replies to 1 request, up to 10 minutes"), chosen) << Log();
        // A timer's wait tells its failure only in the log.
        EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
        props->Destroy();
        props.reset();
        testutil::WriteBytes(dir.File("DebugLog.Txt"), "");
    }
}
