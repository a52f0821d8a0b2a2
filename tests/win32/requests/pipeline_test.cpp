// The request pipeline in the main window: typed and captured URLs, the
// confirmation modes, duplicates, sending through scripted SMTP servers,
// failures, the queue and its flush, the history, the hot list and the
// list commands.
#include "base/file_util.h"
#include "forms/dialogs_win32.h"
#include "requests/request_rules.h"
#include "resource.h"
#include "base/debug_log.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "shell/report_ui_win32.h"
#include "testutil.h"
#include "win32/mail/ras_stand_in.h"
#include "win32/mail/scripted_server.h"
#include "win32/main_window_fixture.h"
#include "win32/requests/pipeline_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace wintest;
using testsmtp::ScriptedServer;

TEST_F(PipelineTest, ATypedHostIsCompletedSentAndRecordedAtOnce)
{
    ScriptedServer server(kAccepting);
    TfrmProps& form = StartWith(server);
    form.txtURL.SetText("  www.example.org\t");
    form.btnGo.Click();
    EXPECT_EQ(form.txtURL.Text(), "http://www.example.org");
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
    // Exactly one RCPT went, to the sample gateway's address.
    EXPECT_EQ(Recipients(server), std::vector<std::string>{"RCPT TO:<webpage@pages.example.org>"});
    ASSERT_EQ(form.lstHistory.Items().Count(), 1);
    const HistoryParts entry = ParseHistoryEntry(form.lstHistory.Items().Get(0));
    EXPECT_EQ(entry.Url, "http://www.example.org/");
    EXPECT_EQ(entry.Gateway, "webpage@pages.example.org");
    // The history file matches the list right after the send, not only when the window closes.
    EXPECT_EQ(File("History.Dat"), form.lstHistory.Items().Text()) << "written at once, not at shutdown";
    EXPECT_EQ(RequestCount, 1);
    // The steps of a send, in order, in the debug log.
    std::vector<std::string> steps;
    // Keeps only the listed step names and collapses runs of the same name. A burst of "Progress"
    // messages counts once, so the comparison is on the order of the steps.
    for (const auto& m : LogMessages())
        for (const char* s : {"Requesting", "Openning", "Connection Open", "Preparing", "Sending", "Progress",
                              "Sent", "Closing", "Close"})
            if (m == s && (steps.empty() || steps.back() != m)) steps.push_back(m);
    EXPECT_EQ(steps, (std::vector<std::string>{"Requesting", "Openning", "Connection Open", "Preparing",
                                               "Sending", "Progress", "Sent", "Closing", "Close"}));
}

TEST_F(PipelineTest, TextsThatAreNoUrlAreRefused)
{
    TfrmProps& form = Start();
    // A different scheme, an unsupported one, and a URL with a newline followed by an SMTP command
    // are each refused with one stop dialog.
    for (const char* typed : {"https://example.org/", "telnet://h/", "http://a/\nQUIT"}) {
        // Cleared per text so that the assertion sees only this text's dialog.
        dialogs.clear();
        form.txtURL.SetText(typed);
        form.btnGoClick();
        ASSERT_EQ(DialogTexts(), std::vector<std::string>{"The URL you entered is either invalid or not supported"})
            << typed;
        EXPECT_EQ(dialogs[0].kind, mbkStop);
    }
    // A mailserver text from outside would mail a stranger under the user's name.
    form.CaptureUrl("http://x.example/?mailserver:someone@example.net\x9Fhello");
    EXPECT_TRUE(Logged("Mailserver text refused: http://x.example/?mailserver:someone@example.net\x9Fhello"));
    EXPECT_EQ(form.lstQueue.Items().Count(), 0);
}

TEST_F(PipelineTest, ConfirmationModes)
{
    // Each row gives the confirmation mode, the captured URL, the answer the question gets, and
    // whether a question and a send are expected.
    const struct {
        int mode;
        const char* url;
        int answer;
        bool asked;
        bool sent;
    } cases[] = {
        {cfConfirmAll, "http://h.example/page.html", IDNO, true, false},
        {cfConfirmAll, "http://h.example/page.html", IDYES, true, true},
        {cfConfirmBinary, "http://h.example/tool.ZIP", IDNO, true, false},
        {cfConfirmBinary, "http://h.example/tool.zip?x=1", IDNO, false, true},
        {cfJustDoIt, "http://h.example/tool.exe", IDNO, false, true},
    };
    // Rows show that binary confirmation asks for ".ZIP" in capitals but not when a query follows
    // ".zip", and that JustDoIt never asks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + std::string(" in mode ") + std::to_string(c.mode));
        // The history file is removed so that each row's new window starts with an empty history
        // and no duplicate refusal.
        DeleteFileA(dir.File("History.Dat").c_str());
        ScriptedServer server(kAccepting, 3000);
        TfrmProps& form = StartWith(server);
        form.optConfirm.SetItemIndex(c.mode);
        AnswerWith(c.answer);
        dialogs.clear();
        form.CaptureUrl(c.url);
        const std::string question = std::string("Request ") + c.url + " by e-mail?";
        EXPECT_EQ(DialogTexts(), c.asked ? std::vector<std::string>{question} : std::vector<std::string>{});
        EXPECT_EQ(form.lstHistory.Items().Count(), c.sent ? 1 : 0);
        // A declined question does not queue the URL either.
        EXPECT_EQ(form.lstQueue.Items().Count(), 0);
        // Each row gets its own window and server, so the window is destroyed and released here.
        form.Destroy();
        props.reset();
    }
}

TEST_F(PipelineTest, QueueModeWithoutAConnectionQueues)
{
    // No server is given; in queue mode the capture is queued without any sending.
    TfrmProps& form = Start();
    form.optConfirm.SetItemIndex(cfQueue);
    form.CaptureUrl("http://h.example/a");
    EXPECT_EQ(form.lstQueue.Items().ToVector(), std::vector<std::string>{"http://h.example/a"});
    // The queue file gets the entry with a CRLF at once, and the Send button becomes usable.
    EXPECT_EQ(File("Queue.Dat"), "http://h.example/a\r\n");
    EXPECT_TRUE(form.btnSend.Enabled());
}

TEST_F(PipelineTest, DuplicatesAreRefusedOnlyWhenTheBoxIsTicked)
{
    ScriptedServer server(kAccepting);
    TfrmProps& form = StartWith(server);
    // The queued copy differs in case from the capture yet still blocks it while the box is
    // ticked.
    form.lstQueue.Items().Add("HTTP://h.example/A");
    form.CaptureUrl("http://h.example/a");
    EXPECT_EQ(form.lstHistory.Items().Count(), 0) << "in the queue, any case";
    // With the box cleared, the capture is sent, and the matching queued copy is removed.
    form.chkCheckHistory.SetChecked(false);
    form.CaptureUrl("http://h.example/a");
    EXPECT_EQ(form.lstHistory.Items().Count(), 1) << "sent after the notice";
    EXPECT_EQ(form.lstQueue.Items().Count(), 0) << "and taken out of the queue";
}

TEST_F(PipelineTest, AFailedSendIsReportedWithTheLastStepReachedLoggedAndQueued)
{
    // Each row gives a server script and the last successful step the report should name.
    const struct {
        std::vector<std::string> script;
        const char* reached;
    } cases[] = {
        {{"220 ready", "250 hello", "550 5.7.1 relaying denied"}, "Sending"},
        {{"554 5.3.2 go away"}, "Openning"},
    };
    for (const auto& c : cases) {
        // Traced by the server's last reply, which the dialog and the log must both quote.
        SCOPED_TRACE(c.script.back());
        dialogs.clear();
        ScriptedServer server(c.script);
        TfrmProps& form = StartWith(server);
        form.CaptureUrl("http://h.example/a");
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].text.rfind("Error in Request Failed.", 0), 0u) << dialogs[0].text;
        EXPECT_NE(dialogs[0].text.find(std::string(" with The last successful operation was <") + c.reached + ">"),
                  std::string::npos)
            << dialogs[0].text;
        EXPECT_EQ(dialogs[0].helpContext, 9002);
        EXPECT_TRUE(Logged(c.script.back())) << "the server's own words";
        EXPECT_NE(dialogs[0].text.find(c.script.back()), std::string::npos) << "told to the user too";
        // After the failure the connection is closed and the URL is queued, not recorded in the
        // history.
        EXPECT_FALSE(form.msSMTP1.Connected());
        EXPECT_EQ(form.lstQueue.Items().ToVector(), std::vector<std::string>{"http://h.example/a"});
        EXPECT_EQ(form.lstHistory.Items().Count(), 0);
        EXPECT_FALSE(RequestBusy);
        form.Destroy();
        props.reset();
        // Deleted so that the next row's window does not start with this row's queued URL.
        DeleteFileA(dir.File("Queue.Dat").c_str());
    }
}

TEST_F(PipelineTest, AUrlCompositionDropsStillHasItsFollowUp)
{
    // The server takes two connections, one for the first send and one for the flush that follows
    // the duplicate.
    ScriptedServer server(kAccepting, 15000, 2);
    TfrmProps& form = StartWith(server);
    form.CaptureUrl("http://h.example/a");
    ASSERT_EQ(form.lstHistory.Items().Count(), 1);
    // The same URL again within 3 seconds, queued meanwhile, with another
    // entry behind it.
    form.chkCheckHistory.SetChecked(false);
    // The repeat of /a sits in the queue with /b behind it. The fast duplicate removes /a, and the
    // flush then sends /b.
    form.lstQueue.Items().Add("http://h.example/a");
    form.lstQueue.Items().Add("http://h.example/b");
    form.CaptureUrl("http://h.example/a");
    EXPECT_TRUE(Logged("Fast Duplicate Discarded")) << Log();
    EXPECT_EQ(form.lstQueue.Items().Count(), 0) << "taken out of the queue, and the queue sent";
    // /b is the newest history entry, so the queue was flushed after the duplicate was discarded.
    EXPECT_EQ(ParseHistoryEntry(form.lstHistory.Items().Get(0)).Url, "http://h.example/b");
}

TEST_F(PipelineTest, AMailAcceptedBeforeAFailingGoodbyeIsSent)
{
    std::vector<std::string> script = kAccepting;
    // The 554 answers QUIT after the mail was accepted, so the request still counts as sent.
    script.push_back("554 no goodbyes here");
    ScriptedServer server(script);
    TfrmProps& form = StartWith(server);
    form.CaptureUrl("http://h.example/a");
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
    EXPECT_EQ(form.lstHistory.Items().Count(), 1);
    EXPECT_EQ(form.lstQueue.Items().Count(), 0) << "no second copy";
    EXPECT_EQ(RequestCount, 1);
}

// Shown instead of sent, a capture is followed by the test message and the
// queue as a sent one is, each shown; a queued copy of the URL stays, since
// nothing went.
TEST_F(PipelineTest, ShowInsteadOfSendTouchesNothing)
{
    ScriptedServer server(kAccepting, 2000);
    TfrmProps& form = StartWith(server);
    // With the flag file gone the test message is due, so it is shown too.
    DeleteFileA(dir.File("Test Message.Flg").c_str());
    form.chkCheckHistory.SetChecked(false);
    form.lstQueue.Items().Add("http://h.example/a/");
    form.lstQueue.Items().Add("http://h.example/b/");
    // In show-instead-of-send mode, each would-be mail becomes a dialog.
    DontSendMode = true;
    form.CaptureUrl("http://h.example/a/");
    // Four displays: the capture, the test message and the two queued entries.
    ASSERT_EQ(dialogs.size(), 4u) << "one display each";
    EXPECT_EQ(dialogs[0].text.rfind("webpage@pages.example.org\r\n", 0), 0u) << dialogs[0].text;
    EXPECT_EQ(dialogs[1].text.rfind("me@example.org\r\nTest Message", 0), 0u) << dialogs[1].text;
    for (const int i : {2, 3}) EXPECT_NE(dialogs[i].text.find("http://h.example/"), std::string::npos);
    // The flag file is not recreated, because nothing was sent.
    EXPECT_FALSE(FileExists(dir.File("Test Message.Flg")));
    EXPECT_EQ(form.lstQueue.Items().ToVector(),
              (std::vector<std::string>{"http://h.example/a/", "http://h.example/b/"}));
    EXPECT_EQ(form.lstHistory.Items().Count(), 0);
    EXPECT_EQ(RequestCount, 0);
    // The server saw no commands at all.
    EXPECT_TRUE(server.Commands().empty());
}

TEST_F(PipelineTest, UrlsCapturedDuringASendWaitAndThenMeetEveryRuleInOrder)
{
    // The history already holds /old, so a capture of it during the send is a repeat.
    testutil::WriteBytes(dir.File("History.Dat"), "http://h.example/old via gw@example.net on 1/2/2026 10:00\r\n");
    ScriptedServer server(kAccepting, 15000, 2);
    TfrmProps& form = StartWith(server);
    form.optConfirm.SetItemIndex(cfConfirmAll);
    AnswerWith(IDYES);
    bool captured = false;
    const auto sending = form.msSMTP1.OnSending;
    // Wraps the original handler. std::exchange returns the previous flag, so the captures run
    // only during the first send, not during the sends they cause.
    form.msSMTP1.OnSending = [&] {
        sending();
        if (std::exchange(captured, true)) return;
        // /old repeats the history, /new is new, and its upper-case form repeats /new. Only /new
        // is asked about and sent.
        for (const char* url : {"http://h.example/old", "http://h.example/new", "HTTP://h.example/NEW"})
            form.CaptureUrl(url);
        EXPECT_EQ(form.lstQueue.Items().Count(), 0) << "nothing queued behind the rules' back";
    };
    form.CaptureUrl("http://h.example/first");
    // Pumps messages until the history has three entries or about five seconds pass.
    for (int i = 0; i < 50 && form.lstHistory.Items().Count() < 3; ++i) wintest::Pump(100);
    EXPECT_TRUE(Logged("Busy sending: held back http://h.example/new"));
    EXPECT_EQ(DialogTexts(), (std::vector<std::string>{"Request http://h.example/first by e-mail?",
                                                       "Request http://h.example/new by e-mail?"}))
        << "asked in turn; the repeat refused without a question";
    std::vector<std::string> urls;
    for (const auto& entry : form.lstHistory.Items().ToVector()) urls.push_back(ParseHistoryEntry(entry).Url);
    // Newest first: /new, sent after the held-back captures were taken up, then /first, then /old
    // from the file.
    EXPECT_EQ(urls, (std::vector<std::string>{"http://h.example/new", "http://h.example/first",
                                              "http://h.example/old"}));
    EXPECT_EQ(form.lstQueue.Items().Count(), 0);
}

// Hot-list and history requests made during a send wait as captures do and
// are then sent by their own rules, in order, "Never" or not; the queue
// commands say that they cannot start now.
TEST_F(PipelineTest, ListRequestsDuringASendWaitAndQueueCommandsSaySo)
{
    // The history, hot list and queue files are seeded before the window starts, so it reads them
    // in.
    testutil::WriteBytes(dir.File("History.Dat"), "http://h.example/again via gw@example.net on 1/2/2026 10:00\r\n");
    testutil::WriteBytes(dir.File("HotList.Dat"), "One -> http://hot.example/1\r\nTwo -> http://hot.example/2\r\n");
    testutil::WriteBytes(dir.File("Queue.Dat"), "http://q.example/wait\r\n");
    // Three connections: the first hot entry, then the history repeat and the second hot entry.
    ScriptedServer server(kAccepting, 15000, 3);
    TfrmProps& form = StartWith(server);
    form.chkNever.SetChecked(true);
    bool asked = false;
    const auto sending = form.msSMTP1.OnSending;
    // During the first send, the user asks to repeat a history entry, request a hot entry, request
    // a queued entry now and send the queue. The last two answer with the busy dialog.
    form.msSMTP1.OnSending = [&] {
        sending();
        if (std::exchange(asked, true)) return;
        form.lstHistory.SetItemIndex(0);
        form.mnuRequestAgainClick();
        form.lstHot.SetItemIndex(1);
        form.btnRequestClick();
        form.lstQueue.SetItemIndex(0);
        form.RequestNow1Click();
        form.btnSendClick();
    };
    // The first hot entry starts the send during which the handler fires.
    form.lstHot.SetItemIndex(0);
    form.btnRequestClick();
    for (int i = 0; i < 50 && form.lstHistory.Items().Count() < 4; ++i) wintest::Pump(100);
    std::vector<std::string> urls;
    for (const auto& entry : form.lstHistory.Items().ToVector()) urls.push_back(ParseHistoryEntry(entry).Url);
    // Newest first: hot/2, the repeated history URL, hot/1, then the original history line read
    // from the file.
    EXPECT_EQ(urls, (std::vector<std::string>{"http://hot.example/2", "http://h.example/again", "http://hot.example/1",
                                              "http://h.example/again"}));
    EXPECT_EQ(form.lstQueue.Items().ToVector(), std::vector<std::string>{"http://q.example/wait"})
        << "nothing queued behind the rules' back, and no flush";
    const std::string busy = "Quillo is busy sending or fetching mail. Please try again when it has finished.";
    // One busy notice each for RequestNow1Click and btnSendClick.
    EXPECT_EQ(DialogTexts(), (std::vector<std::string>{busy, busy}));
}

// A refusal that leaves the session idle is followed by QUIT; a line lost
// after the whole request went is told as such, since the gateway may have
// the request although it is queued to be sent again.
TEST_F(PipelineTest, FailedSendsSayGoodbyeAndTellWhenTheRequestMayHaveArrived)
{
    struct Case {
        const char* name;
        std::vector<std::string> script;
        bool quit;
        bool mayHaveArrived;
    };
    // Each row gives a script, whether the last command must be QUIT, and whether the dialog must
    // say the gateway may already have the request.
    const Case cases[] = {
        {"HELO refused twice", {"220 ready", "501 who?", "502 go away"}, true, false},
        {"recipient refused", {"220 ready", "250 hello", "250 ok", "550 no such user"}, true, false},
        {"line lost after the end", {"220 ready", "250 hello", "250 ok", "250 ok", "354 go", ScriptedServer::kClose},
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script, 5000);
        TfrmProps& form = StartWith(server);
        form.msSMTP1.TimeOut = 2;
        form.CaptureUrl("http://h.example/a");
        const std::vector<std::string>& commands = server.Commands();
        // Checks that the list is not empty before back() is read.
        EXPECT_EQ(!commands.empty() && commands.back() == "QUIT", c.quit);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].text.find("the gateway may have it already") != std::string::npos, c.mayHaveArrived)
            << dialogs[0].text;
        EXPECT_EQ(form.lstQueue.Items().ToVector(), std::vector<std::string>{"http://h.example/a"});
        props->Destroy();
        props.reset();
        DeleteFileA(dir.File("Queue.Dat").c_str());
        dialogs.clear();
    }
}

TEST_F(PipelineTest, TheFlushRemovesByValueAndStopsAtTheFirstFailure)
{
    // The server takes one mail and leaves the next one unanswered.
    ScriptedServer server(kAccepting, 15000, 1);
    TfrmProps& form = StartWith(server);
    form.msSMTP1.TimeOut = 2;
    for (const char* u : {"http://h.example/1", "http://h.example/2", "http://h.example/3"})
        form.lstQueue.Items().Add(u);
    // While the first is sent, the user deletes the third.
    const auto sending = form.msSMTP1.OnSending;
    // On each send the handler removes /3 by value through QueueIndexOf, so the list shrinks
    // during the flush.
    form.msSMTP1.OnSending = [&] {
        sending();
        const int i = QueueIndexOf("http://h.example/3", form.lstQueue.Items());
        if (i >= 0) form.lstQueue.Items().Delete(i);
    };
    form.btnSendClick();
    // /1 was taken out by its value even though deleting /3 moved the entries. /2 failed and
    // stays, and nothing is retried.
    EXPECT_EQ(form.lstQueue.Items().ToVector(), std::vector<std::string>{"http://h.example/2"})
        << "the sent one by value, the failed one stays, no retry";
    EXPECT_EQ(dialogs.size(), 1u) << "one report";
    EXPECT_EQ(File("Queue.Dat"), "http://h.example/2\r\n");
    // The queue-sending flag is cleared once the failed flush ends.
    EXPECT_FALSE(QueueSending);
}

namespace {

// EnumThreadWindows callback. Hidden windows and windows without the progress bar child are
// skipped. The first match is stored through `out`, and FALSE stops the walk.
BOOL CALLBACK TakeShownProgressWindow(HWND w, LPARAM out)
{
    if (!IsWindowVisible(w) || !GetDlgItem(w, IDC_ProgressBar1)) return TRUE;
    *reinterpret_cast<HWND*>(out) = w;
    return FALSE;
}

// The shown progress window of this thread, or null.
HWND ShownProgressWindow()
{
    // Stays null when no visible window of this thread has a progress bar.
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), TakeShownProgressWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string LabelOf(HWND progress)
{
    // The label is read into a zeroed 256-byte buffer; a failed read gives an empty string, and
    // longer labels are cut short.
    char text[256] = {};
    GetDlgItemTextA(progress, IDC_ProgressLabel1, text, sizeof text);
    return text;
}

}  // namespace

// The positions every progress bar of this thread was set to, in order.
class BarPositions {
public:
    // A WH_CALLWNDPROC hook on this thread sees every message sent to its windows before they
    // handle it, including PBM_SETPOS.
    BarPositions() : hook_(SetWindowsHookExA(WH_CALLWNDPROC, Record, nullptr, GetCurrentThreadId()))
    {
        recording_ = &positions;
    }
    // Unhooks first and then clears the static pointer, so no later call writes into `positions`
    // after this object is gone.
    ~BarPositions()
    {
        UnhookWindowsHookEx(hook_);
        recording_ = nullptr;
    }
    // The wParam of each PBM_SETPOS, in the order the messages were sent.
    std::vector<int> positions;

private:
    // Records only HC_ACTION calls carrying PBM_SETPOS while a recorder exists, and always passes
    // the call on to the next hook.
    static LRESULT CALLBACK Record(int code, WPARAM wParam, LPARAM lParam)
    {
        const auto* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code == HC_ACTION && m->message == PBM_SETPOS && recording_)
            recording_->push_back(static_cast<int>(m->wParam));
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    // Static because the hook procedure gets no object pointer. Only one BarPositions should
    // record at a time, which is why the test scopes the first one in braces.
    static inline std::vector<int>* recording_ = nullptr;
    HHOOK hook_;
};

TEST_F(PipelineTest, TheBarShowsItsLastPositionBeforeTheWindowGoesOrTheNextRequestStarts)
{
    // Two mails over up to two connections: one for the single capture and one for the two-entry
    // flush.
    ScriptedServer server(SessionScript(2), 15000, 2);
    TfrmProps& form = StartWith(server);
    {
        // Destroyed at the end of the block, before the second recorder is created.
        BarPositions bar;
        form.CaptureUrl("http://h.example/single");
        ASSERT_FALSE(bar.positions.empty());
        EXPECT_EQ(bar.positions.back(), 100);
    }
    // In a flush, the first entry's 100 is shown before the second starts.
    BarPositions bar;
    std::vector<int> atSecondSend;
    int sends = 0;
    const auto sending = form.msSMTP1.OnSending;
    form.msSMTP1.OnSending = [&] {
        sending();
        // Copies every position recorded so far at the moment the second entry starts sending.
        if (++sends == 2) atSecondSend = bar.positions;
    };
    form.lstQueue.Items().Add("http://h.example/1");
    form.lstQueue.Items().Add("http://h.example/2");
    form.btnSendClick();
    ASSERT_FALSE(atSecondSend.empty());
    // 100 appears among the positions set before the second entry began.
    EXPECT_NE(std::find(atSecondSend.begin(), atSecondSend.end(), 100), atSecondSend.end())
        << testing::PrintToString(atSecondSend);
    EXPECT_EQ(bar.positions.back(), 100);
}

TEST_F(PipelineTest, ARequestHasItsProgressWindowAndAFlushKeepsOneForAllItsEntries)
{
    ScriptedServer server(SessionScript(2), 15000, 2);
    TfrmProps& form = StartWith(server);
    std::vector<HWND> windows;
    std::vector<std::string> labels;
    const auto sending = form.msSMTP1.OnSending;
    form.msSMTP1.OnSending = [&] {
        sending();
        // Records the shown progress window and its label at each send start.
        windows.push_back(ShownProgressWindow());
        labels.push_back(LabelOf(windows.back()));
    };
    form.CaptureUrl("http://h.example/single");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_NE(windows[0], nullptr);
    // The window of a single request no longer exists after its send.
    EXPECT_FALSE(IsWindow(windows[0])) << "freed after its send";

    windows.clear();
    labels.clear();
    form.lstQueue.Items().Add("http://h.example/1");
    form.lstQueue.Items().Add("http://h.example/2");
    form.btnSendClick();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_NE(windows[0], nullptr);
    // Both queue entries were sent under the same progress window.
    EXPECT_EQ(windows[1], windows[0]) << "no new window for each entry";
    // The label is "..." followed by the URL of the entry being sent.
    EXPECT_EQ(labels, (std::vector<std::string>{"...http://h.example/1", "...http://h.example/2"}));
    EXPECT_FALSE(IsWindow(windows[0])) << "freed when the flush ends";
    EXPECT_EQ(ShownProgressWindow(), nullptr);
}

TEST_F(PipelineTest, HotListSearchRequestAndF3)
{
    // Four rows; "Sport" has no arrow and no URL.
    testutil::WriteBytes(dir.File("HotList.Dat"), "Weather -> http://w.example/news/\r\nDaily news -> "
                                                   "http://n.example/\r\nSport\r\nMore news -> http://m.example/\r\n");
    ScriptedServer server(kAccepting);
    TfrmProps& form = StartWith(server);
    form.Show();
    form.PageControl1.SetActivePageIndex(TfrmProps::pgHotList);
    // Matches ignore case. The first row is passed over even though its URL contains "news"; the
    // presses select rows 1 and 3.
    form.txtLookFor.SetText("NEWS");
    std::vector<int> selected;
    for (int i = 0; i < 4; ++i) {
        // Focus is on the search button before each F3; the key is handled by FormKeyDown.
        form.btnSearch.SetFocus();
        WORD key = VK_F3;
        form.FormKeyDown(key, ShiftState{});
        selected.push_back(form.lstHot.ItemIndex());
    }
    // The third press finds nothing further, clears the selection and shows one notice; the fourth
    // starts again at row 1.
    EXPECT_EQ(selected, (std::vector<int>{1, 3, -1, 1}));
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{"No match for search string"});
    EXPECT_TRUE(form.btnRequest.Enabled());
    form.btnRequestClick();
    EXPECT_EQ(Recipients(server), std::vector<std::string>{"RCPT TO:<webpage@pages.example.org>"});
    EXPECT_EQ(ParseHistoryEntry(form.lstHistory.Items().Get(0)).Url, "http://n.example/");

    // With no search text, F3 finds nothing instead of walking the list.
    form.txtLookFor.SetText("");
    dialogs.clear();
    // With focus on the list and an empty search text, F3 selects nothing and gives the same
    // notice.
    form.lstHot.SetFocus();
    WORD f3 = VK_F3;
    form.FormKeyDown(f3, ShiftState{});
    EXPECT_EQ(form.lstHot.ItemIndex(), -1);
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{"No match for search string"});
}

TEST_F(PipelineTest, ListMenusFollowThePointer)
{
    // The URL part of the history line contains a blank, so the detail shows only the text before
    // that blank.
    testutil::WriteBytes(dir.File("History.Dat"), "http://h.example/a b via gw@example.net on 1/2/2026 10:00\r\n");
    testutil::WriteBytes(dir.File("Queue.Dat"), "http://q.example/1\r\nhttp://q.example/2\r\n");
    TfrmProps& form = Start();
    std::vector<int> menus;
    // Records each menu that opens and picks Show Detail from PopupMenu1 and Delete from any other
    // menu.
    PopupMenu::Responder() = [&](int menu) {
        menus.push_back(menu);
        return menu == IDM_PopupMenu1 ? IDM_mnuShowDetail : IDM_mnuDelete;
    };
    // Posts a mouse message at x = 5 and height y in the list, then pumps so that it is handled.
    const auto click = [](ListBox& list, UINT message, int y) {
        PostMessageA(list.Handle(), message, 0, MAKELPARAM(5, y));
        wintest::Pump(50);
    };
    form.PageControl1.SetActivePageIndex(TfrmProps::pgHistory);
    // Below the last entry the right click clears the selection and opens no menu.
    click(form.lstHistory, WM_RBUTTONDOWN, 300);  // below the last entry
    EXPECT_EQ(form.lstHistory.ItemIndex(), -1);
    EXPECT_TRUE(menus.empty());
    click(form.lstHistory, WM_RBUTTONDOWN, 3);
    EXPECT_EQ(menus, std::vector<int>{IDM_PopupMenu1});
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{"http://h.example/a\r\n\nVia: gw@example.net\r\n\n"
                                                       "Date/Time: 1/2/2026 10:00"})
        << "the URL is the text before the first blank";
    form.PageControl1.SetActivePageIndex(TfrmProps::pgQueue);
    click(form.lstQueue, WM_LBUTTONDOWN, 3);
    EXPECT_EQ(form.lstQueue.ItemIndex(), 0);
    EXPECT_EQ(menus.size(), 1u) << "a left click opens no menu";
    // The right click opens the queue menu, whose Delete removes the first entry and rewrites
    // Queue.Dat.
    click(form.lstQueue, WM_RBUTTONDOWN, 3);
    EXPECT_EQ(form.lstQueue.Items().ToVector(), std::vector<std::string>{"http://q.example/2"});
    EXPECT_EQ(File("Queue.Dat"), "http://q.example/2\r\n");
    // Emptying the queue also empties its file and disables Send.
    form.DeleteAll1Click();
    EXPECT_EQ(File("Queue.Dat"), "");
    EXPECT_FALSE(form.btnSend.Enabled());
}

// The timer sends the queue while a dial-up connection is up (a stand-in
// dial-up library provides one). After a failed flush it waits until
// something changes, instead of reporting the same failure every tick.
TEST_F(PipelineTest, TheTimerPausesAfterAFailedFlushUntilSomethingChanges)
{
    const std::string standIn = wintest::BesideTestProgram("ras_stand_in.dll");
    const HMODULE library = LoadLibraryA(standIn.c_str());
    ASSERT_TRUE(library);
    rasstandin::Script script{};
    script.connectionCount = 1;
    script.connections[0] = {7, "Office", "10.0.0.2"};
    EntryAs<rasstandin::ScriptFn>(GetProcAddress(library, "StandInScript"))(&script);
    TfrmProps::RasLibraryName = standIn;

    // The server refuses MAIL FROM with 550, so each flush fails.
    ScriptedServer refusing({"220 ready", "250 hello", "550 not today"}, 5000);
    TfrmProps& form = StartWith(refusing);
    TfrmProps::RasLibraryName = "rasapi32.dll";
    form.optConfirm.SetItemIndex(cfQueue);
    form.lstQueue.Items().Add("http://q.example/1");
    ASSERT_TRUE(form.DialUpActive());
    // Three ticks give one report: after the first failure the timer pauses and does not try
    // again.
    form.Timer1Timer();
    form.Timer1Timer();
    form.Timer1Timer();
    EXPECT_EQ(dialogs.size(), 1u) << "one report, then the pause";
    EXPECT_TRUE(Logged("Automatic sending paused after a failure"));
    EXPECT_FALSE(SendingIcon);

    ScriptedServer accepting(kAccepting);
    // Changing the SMTP server counts as a change of settings, so the next tick resumes sending.
    form.txtSMTP.SetText(accepting.Address());  // a change of the settings
    form.Timer1Timer();
    EXPECT_TRUE(Logged("Automatic sending resumed"));
    // The resumed flush sends the queued entry to the accepting server.
    EXPECT_EQ(form.lstQueue.Items().Count(), 0);
    EXPECT_EQ(form.lstHistory.Items().Count(), 1);
    form.Destroy();
    props.reset();
    FreeLibrary(library);
}

// A URL as long as a copy may be (512 characters) goes and is recorded.
TEST_F(PipelineTest, ALongUrlIsSentAndRecorded)
{
    ScriptedServer server(kAccepting);
    TfrmProps& form = StartWith(server);
    const std::string url = "http://h.example/" + std::string(495, 'a');
    ASSERT_EQ(url.size(), 512u);
    form.CaptureUrl(url);
    ASSERT_EQ(form.lstHistory.Items().Count(), 1);
    EXPECT_EQ(ParseHistoryEntry(form.lstHistory.Items().Get(0)).Url, url);
    // Sending reached the "Sent" step for the full-length URL.
    EXPECT_TRUE(Logged("Sent"));
}
