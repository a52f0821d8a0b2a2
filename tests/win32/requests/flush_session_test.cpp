// A queue flush sends all its entries through one SMTP session, pipelined
// where the server offers it, and fails only the entry in flight.
#include "base/file_util.h"
#include "requests/request_rules.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "win32/requests/pipeline_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace wintest;

namespace {

// A two-line reply to EHLO whose last line offers PIPELINING; the rows and tests that use it
// expect the client to batch its commands into fewer writes.
const char kPipelining[] = "250-hello\r\n250 PIPELINING";

// One row of a table that a single test walks: a trace name, the server's reply to EHLO, and
// whether that reply should make the client pipeline.
struct HelloCase {
    const char* name;
    std::string hello;
    bool pipelined;
};

// Each test that walks this table checks its behaviour once one command at a time and once
// pipelined. NextCase resets the window between the two rows.
const HelloCase kHellos[] = {
    {"one command at a time", "250 hello", false},
    {"pipelined", kPipelining, true},
};

class FlushSessionTest : public PipelineTest {
protected:
    // Points the window at `server` and fills the queue list with Url(1) to Url(entries) in order.
    // For example, entries = 3 gives q.example/1, /2 and /3 from top to bottom, so the flush sends
    // /1 first.
    TfrmProps& StartWithQueue(const ScriptedServer& server, int entries)
    {
        TfrmProps& form = StartWith(server);
        for (int i = 1; i <= entries; ++i) form.lstQueue.Items().Add(Url(i));
        return form;
    }
    static std::string Url(int i) { return "http://q.example/" + std::to_string(i); }
    // Reduces each history line to its URL through ParseHistoryEntry, keeping the list's order.
    // The tests expect the newest first: a flush of three gives Url(3), Url(2), Url(1).
    std::vector<std::string> HistoryUrls(TfrmProps& form) const
    {
        std::vector<std::string> urls;
        for (const auto& entry : form.lstHistory.Items().ToVector()) urls.push_back(ParseHistoryEntry(entry).Url);
        return urls;
    }
    // A fresh window with empty lists and log for the next case of a table.
    void NextCase()
    {
        // The window goes first, then both list files, the journal and the debug log are deleted.
        // The next row therefore starts with empty lists and an empty log, which LoggedCount and
        // the list checks depend on. Dialogs and RequestCount are cleared because the rows count
        // them.
        props->Destroy();
        props.reset();
        for (const char* name : {"Queue.Dat", "History.Dat", "Sent.Jnl", "DebugLog.Txt"})
            DeleteFileA(dir.File(name).c_str());
        dialogs.clear();
        RequestCount = 0;
    }
    // Counts exact matches among the messages LogMessages gives, which are the text after each
    // line's first ": ". So "Sent" is not counted for a "Sending" line.
    int LoggedCount(const std::string& message) const
    {
        const auto m = LogMessages();
        return static_cast<int>(std::count(m.begin(), m.end(), message));
    }
};

// The commands of a session that sends `mails` mails after a greeting.
std::vector<std::string> SessionCommands(int mails)
{
    // Four commands per mail and one QUIT at the end. SessionCommands(3) has 13 entries. The EHLO
    // or HELO is left out because each test checks and strips it separately.
    std::vector<std::string> commands;
    for (int i = 0; i < mails; ++i)
        for (const char* c : {"MAIL FROM:<me@example.org>", "RCPT TO:<webpage@pages.example.org>", "DATA", "."})
            commands.push_back(c);
    commands.push_back("QUIT");
    return commands;
}

}  // namespace

TEST_F(FlushSessionTest, AFlushOfThreeGoesThroughOneSession)
{
    for (const HelloCase& c : kHellos) {
        SCOPED_TRACE(c.name);
        // SessionScript(3, hello) gives the greeting, the hello reply and four replies per mail:
        // 14 replies.
        ScriptedServer server(SessionScript(3, c.hello));
        TfrmProps& form = StartWithQueue(server, 3);
        form.btnSendClick();
        // The message after << is evaluated only when the expectation fails, so front() is read
        // only when a dialog exists.
        EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
        // One accepted connection for three mails shows that the whole flush shared one session.
        EXPECT_EQ(server.Accepted(), 1);
        std::vector<std::string> commands = server.Commands();
        ASSERT_FALSE(commands.empty());
        // rfind with position 0 is a prefix test; the host after EHLO is not fixed, so only the
        // verb is checked before the command is erased.
        EXPECT_EQ(commands.front().rfind("EHLO ", 0), 0u) << commands.front();
        commands.erase(commands.begin());
        EXPECT_EQ(commands, SessionCommands(3));
        EXPECT_EQ(form.lstQueue.Items().Count(), 0);
        EXPECT_EQ(File("Queue.Dat"), "");
        EXPECT_EQ(HistoryUrls(form), (std::vector<std::string>{Url(3), Url(2), Url(1)}));
        EXPECT_EQ(File("History.Dat"), form.lstHistory.Items().Text());
        // The journal is deleted once both list files are written, which after a successful flush
        // they are.
        EXPECT_FALSE(FileExists(dir.File("Sent.Jnl"))) << "the journal has served";
        EXPECT_EQ(RequestCount, 3);
        // Connection-level steps appear once and per-mail steps three times. A session per entry
        // would log "Openning" three times.
        for (const char* once : {"Openning", "Connection Open", "Closing", "Close"})
            EXPECT_EQ(LoggedCount(once), 1) << once;
        for (const char* each : {"Preparing", "Sending", "Sent"}) EXPECT_EQ(LoggedCount(each), 3) << each;

        // Pipelined, a mail's envelope and DATA leave in one write, and its
        // end goes with the next mail's envelope or with QUIT.
        for (const std::string& read : server.Reads()) {
            // Looks only at reads that hold a MAIL FROM and keeps the text from that command
            // onward. A pipelined client puts DATA in the same write; one command at a time, DATA
            // arrives in a later read.
            const auto mail = read.find("MAIL FROM:");
            if (mail == std::string::npos) continue;
            const std::string from = read.substr(mail);
            EXPECT_EQ(from.find("\r\nDATA\r\n") != std::string::npos, c.pipelined) << from;
        }
        // The body's last bytes may share the server's read with them.
        EXPECT_EQ(server.Reads().back().ends_with(".\r\nQUIT\r\n"), c.pipelined) << server.Reads().back();
        // Clears the window, files, dialogs and counter before the next hello row.
        NextCase();
    }
}

TEST_F(FlushSessionTest, ARefusedRecipientFailsItsEntryAndLeavesTheRestQueued)
{
    for (const HelloCase& c : kHellos) {
        SCOPED_TRACE(c.name);
        // Scripts one mail fully accepted. The three replies pushed next answer the second mail's
        // MAIL FROM, RCPT TO and DATA in that order.
        std::vector<std::string> script = SessionScript(1, c.hello);
        for (const char* reply : {"250 ok", "550 no such user", "554 no valid recipients"}) script.push_back(reply);
        ScriptedServer server(script, 5000);
        TfrmProps& form = StartWithQueue(server, 3);
        form.btnSendClick();
        // The refused recipient gives exactly one dialog, and the third entry is never tried.
        EXPECT_EQ(dialogs.size(), 1u) << "one report";
        EXPECT_TRUE(Logged("550 no such user"));
        EXPECT_EQ(HistoryUrls(form), std::vector<std::string>{Url(1)}) << "the first one went";
        // Url(2), the entry in flight, stays queued with Url(3), which was never reached, in their
        // original order.
        EXPECT_EQ(form.lstQueue.Items().ToVector(), (std::vector<std::string>{Url(2), Url(3)}));
        EXPECT_EQ(File("Queue.Dat"), Url(2) + "\r\n" + Url(3) + "\r\n");
        EXPECT_EQ(RequestCount, 1);
        EXPECT_FALSE(QueueSending);
        // After the refusal the client still ends the session with QUIT, although the script has
        // no reply for it.
        EXPECT_EQ(server.Commands().back(), "QUIT") << "the idle session says goodbye";
        NextCase();
    }
}

// Pipelined, a mail's refusal at its end comes with the next mail's
// answers: the refused entry is named and stays queued, the rest go on.
TEST_F(FlushSessionTest, AMailRefusedAtItsEndIsNamedAndTheRestGoOn)
{
    // Greeting, pipelining hello, then the first mail's MAIL, RCPT and DATA replies. The 552
    // answers the first mail's end of data and arrives with the second mail's envelope replies, as
    // the test's comment describes.
    std::vector<std::string> script = {"220 ready", kPipelining, "250 ok", "250 ok", "354 go"};
    for (const char* reply : {"552 5.3.4 too big", "250 ok", "250 ok", "354 go", "250 queued 2", "250 ok", "250 ok",
                              "354 go", "250 queued 3"})
        script.push_back(reply);
    ScriptedServer server(script);
    TfrmProps& form = StartWithQueue(server, 3);
    // FlushQueue returns false whenever an entry failed, even though the two later entries went.
    EXPECT_FALSE(form.FlushQueue()) << "a failed entry pauses automatic sending";
    ASSERT_EQ(dialogs.size(), 1u);
    // The report names the refused entry's URL and quotes the server's line.
    EXPECT_NE(dialogs[0].text.find("The server refused the request for " + Url(1) + ": 552 5.3.4 too big"),
              std::string::npos)
        << dialogs[0].text;
    // The history holds the two later mails, newest first; only the refused Url(1) is left in the
    // queue and in Queue.Dat.
    EXPECT_EQ(HistoryUrls(form), (std::vector<std::string>{Url(3), Url(2)}));
    EXPECT_EQ(form.lstQueue.Items().ToVector(), std::vector<std::string>{Url(1)});
    EXPECT_EQ(File("Queue.Dat"), Url(1) + "\r\n");
    // The refusal did not end the session: all three mails used one connection.
    EXPECT_EQ(server.Accepted(), 1);
}

// A server that takes only so many mails a connection refuses the next
// for now; a new connection goes on. A failure on the new one fails the
// entry as any failure does.
TEST_F(FlushSessionTest, AServerThatCapsMailsPerConnectionIsConnectedToAgain)
{
    // `connections` goes to ScriptedServer as its third argument. The two rows with 3 let the
    // reconnect get a greeting. The row with 1 leaves the new connection ungreeted, and the
    // greeting dialog is checked only for that row.
    struct Case {
        const char* name;
        std::string hello;
        int connections;
        std::vector<std::string> history, queue;
    };
    const Case cases[] = {
        {"one command at a time", "250 hello", 3, {Url(3), Url(2), Url(1)}, {}},
        {"pipelined", kPipelining, 3, {Url(3), Url(2), Url(1)}, {}},
        {"the new connection fails", "250 hello", 1, {Url(1)}, {Url(2), Url(3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each connection takes one mail, then refuses the next MAIL FROM with 421. With 3
        // connections, three mails need three connections.
        std::vector<std::string> script = SessionScript(1, c.hello);
        script.push_back("421 4.7.0 too many mails on this connection");
        ScriptedServer server(script, 10000, c.connections);
        TfrmProps& form = StartWithQueue(server, 3);
        // Shortens the wait on a connection that never answers, so the failing row ends quickly.
        form.msSMTP1.TimeOut = 2;
        form.btnSendClick();
        // A dialog is expected only in the row that leaves entries queued.
        EXPECT_EQ(dialogs.size(), c.queue.empty() ? 0u : 1u);
        // A new connection that never greets is told with the pair to check.
        if (!dialogs.empty())
            EXPECT_NE(dialogs[0].text.find("The server sent no greeting Quillo understands"), std::string::npos)
                << dialogs[0].text;
        EXPECT_EQ(HistoryUrls(form), c.history);
        EXPECT_EQ(form.lstQueue.Items().ToVector(), c.queue);
        // Every row reconnects at least once, including the one whose reconnect then fails.
        EXPECT_TRUE(Logged("Connecting again"));
        NextCase();
    }
}

TEST_F(FlushSessionTest, ADroppedLineFailsTheEntryInFlightAndEndsTheFlush)
{
    for (const HelloCase& c : kHellos) {
        SCOPED_TRACE(c.name);
        // Two mails are accepted, then kClose drops the line where the third mail's first reply
        // would come.
        std::vector<std::string> script = SessionScript(2, c.hello);
        script.push_back(ScriptedServer::kClose);
        ScriptedServer server(script, 5000);
        // With four entries, 1 and 2 are sent, 3 is in flight when the line drops, and 4 is never
        // tried; both 3 and 4 stay queued.
        TfrmProps& form = StartWithQueue(server, 4);
        form.msSMTP1.TimeOut = 2;
        form.btnSendClick();
        EXPECT_EQ(dialogs.size(), 1u) << "one report";
        EXPECT_EQ(HistoryUrls(form), (std::vector<std::string>{Url(2), Url(1)}));
        EXPECT_EQ(form.lstQueue.Items().ToVector(), (std::vector<std::string>{Url(3), Url(4)}));
        EXPECT_EQ(server.Accepted(), 1) << "no second connection";
        NextCase();
    }
}

TEST_F(FlushSessionTest, AServerThatRefusesEhloIsGreetedWithHelo)
{
    // EHLO is refused with 502 and the following HELO is accepted.
    std::vector<std::string> script = {"220 ready", "502 unknown command", "250 hello"};
    const std::vector<std::string> mails = SessionScript(2);
    // Skips SessionScript's greeting and hello reply (the first two), keeping the eight mail
    // replies for two mails.
    script.insert(script.end(), mails.begin() + 2, mails.end());
    ScriptedServer server(script);
    TfrmProps& form = StartWithQueue(server, 2);
    form.btnSendClick();
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
    std::vector<std::string> commands = server.Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0].rfind("EHLO ", 0), 0u) << commands[0];
    EXPECT_EQ(commands[1].rfind("HELO ", 0), 0u) << commands[1];
    // Strips EHLO and HELO so that the rest compares against the plain two-mail command list.
    commands.erase(commands.begin(), commands.begin() + 2);
    EXPECT_EQ(commands, SessionCommands(2));
    EXPECT_EQ(form.lstQueue.Items().Count(), 0);
}

// Unlike a flush, a single capture opens with HELO, which the test checks on the first command.
TEST_F(FlushSessionTest, ASingleRequestKeepsItsOwnDialogue)
{
    ScriptedServer server(kAccepting);
    TfrmProps& form = StartWith(server);
    form.CaptureUrl("http://h.example/a");
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
    std::vector<std::string> commands = server.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front().rfind("HELO ", 0), 0u) << commands.front();
    commands.erase(commands.begin());
    EXPECT_EQ(commands, SessionCommands(1));
}

TEST_F(FlushSessionTest, ListFilesAreOnDiskWhenTheFlushEndsAndAFailedWriteIsReportedOnce)
{
    // The history write is made to fail: replacing the file needs History.Dat.new, which the
    // folder below occupies.
    ScriptedServer server(SessionScript(3));
    TfrmProps& form = StartWithQueue(server, 3);
    // The history cannot be replaced: its new content's name is a folder.
    ASSERT_TRUE(CreateDirectoryA(dir.File("History.Dat.new").c_str(), nullptr));
    form.btnSendClick();
    // The queue file is written before btnSendClick returns, even though the history write fails.
    EXPECT_EQ(File("Queue.Dat"), "") << "written before the flush returns";
    ASSERT_EQ(dialogs.size(), 1u) << "one report for the file, not one per entry";
    EXPECT_NE(dialogs[0].text.find("WriteFileString:" + dir.File("History.Dat")), std::string::npos)
        << dialogs[0].text;
    // The in-memory list still has all three entries although History.Dat could not be replaced.
    EXPECT_EQ(HistoryUrls(form).size(), 3u) << "the window keeps what the file could not";
    const std::string journal = File("Sent.Jnl");
    // One journal line per sent entry, three in all, kept until the history is written.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 3) << "kept while the history is behind";
    RemoveDirectoryA(dir.File("History.Dat.new").c_str());
    // The next whole write of both lists lets it go.
    form.lstHistory.SetItemIndex(0);
    form.mnuDeletefromHistoryClick();
    EXPECT_TRUE(FileExists(dir.File("Sent.Jnl"))) << "the queue file is still behind";
    // Deleting the whole queue writes the queue file too, and with both lists written the journal
    // is removed.
    form.DeleteAll1Click();
    EXPECT_FALSE(FileExists(dir.File("Sent.Jnl")));
}

// A journal found at the start stays until both lists it changed are on
// the disk: taken up a second time it would drop a URL queued since.
TEST_F(FlushSessionTest, AJournalTakenUpAtTheStartStaysUntilBothListsAreWritten)
{
    // The queue holds Url(1) and Url(2), while the journal records Url(1) as already sent.
    testutil::WriteBytes(dir.File("Queue.Dat"), Url(1) + "\r\n" + Url(2) + "\r\n");
    testutil::WriteBytes(dir.File("Sent.Jnl"), Url(1) + " via gw@example.net on 1/2/2026 10:00\r\n");
    // The folder again blocks the history write, so taking up the journal at start-up cannot
    // finish both lists.
    ASSERT_TRUE(CreateDirectoryA(dir.File("History.Dat.new").c_str(), nullptr));
    // At start-up the journal moves Url(1) from the queue to the history. The queue file is
    // rewritten, but the journal stays because History.Dat is behind.
    TfrmProps& form = Start();
    EXPECT_EQ(form.lstQueue.Items().ToVector(), std::vector<std::string>{Url(2)});
    EXPECT_EQ(HistoryUrls(form), std::vector<std::string>{Url(1)});
    EXPECT_EQ(File("Queue.Dat"), Url(2) + "\r\n");
    EXPECT_TRUE(FileExists(dir.File("Sent.Jnl"))) << "the history file is behind it";
    RemoveDirectoryA(dir.File("History.Dat.new").c_str());
    // Url(1) is queued again. If the journal were taken up again at the next start, this new copy
    // would be removed.
    form.QueueRequest(Url(1));
    EXPECT_TRUE(FileExists(dir.File("Sent.Jnl")));
    form.lstHistory.SetItemIndex(-1);
    // This history write succeeds, so both lists are on disk and the journal is deleted.
    form.AddHistoryEntry("gw@example.net", Url(3));
    EXPECT_FALSE(FileExists(dir.File("Sent.Jnl")));
    // Restarting with the journal gone keeps both queued entries, including the second Url(1).
    props->Destroy();
    props.reset();
    TfrmProps& again = Start();
    EXPECT_EQ(again.lstQueue.Items().ToVector(), (std::vector<std::string>{Url(2), Url(1)})) << "queued again, kept";
}
