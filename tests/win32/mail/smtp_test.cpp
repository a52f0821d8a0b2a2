// The SMTP component over real sockets: scripted servers on 127.0.0.1 play
// one dialogue each; the component runs as the program runs it.
#include "mail/smtp_client_win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "forms/application_win32.h"
#include "mail/message.h"
#include "mail/winsock_win32.h"
#include "testutil.h"
#include "win32/mail/scripted_server.h"

using testsmtp::ScriptedServer;

namespace {

// The replies of a server that accepts one message from the typical request.
const std::vector<std::string> kAccepting = {"220 ready", "250 hello", "250 sender ok", "250 rcpt ok",
                                             "354 go ahead", "250 queued"};

void ComposeRequest(TmsMessage& m)
{
    m.Clear();
    m.Sender().SetAddress("user@example.org");
    m.Recipients().Add("pages@gw.example.net", "");
    m.SetSubject("Request");
    m.Body().Add("SEND http://www.example.com/");
}

// A component wired as the program wires it, recording its events.
struct Client {
    // Each handler appends one line to events, so tests can compare the whole order of events; the
    // lambdas capture this and MailMessage points at the member message, so a Client has to stay
    // where it was built and must not be copied.
    explicit Client(const std::string& server, int timeOut = 10)
    {
        smtp.SetWinsockLoaded(true);
        smtp.Server = server;
        smtp.TimeOut = timeOut;
        smtp.MailMessage = &message;
        ComposeRequest(message);
        smtp.OnOpen = [this] { events.push_back("open"); };
        smtp.OnConnect = [this] { events.push_back("connect"); };
        smtp.OnPrepare = [this] { events.push_back("prepare"); };
        smtp.OnSending = [this] { events.push_back("sending"); };
        smtp.OnProgress = [this](int p) { events.push_back("progress " + std::to_string(p)); };
        smtp.OnMailSent = [this] { events.push_back("sent"); };
        smtp.OnClosing = [this] { events.push_back("closing"); };
        smtp.OnClosed = [this] { events.push_back("closed"); };
        smtp.OnError = [this](std::string& msg) { events.push_back("error: " + msg); };
    }

    // SendMail; the message of what it threw, or "" on success.
    std::string Send()
    {
        // The clock runs around SendMail whether it returns or throws, so seconds also measures
        // how long a failure took, which the time-out and refusal tests bound.
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        try {
            smtp.SendMail();
        } catch (const std::exception& e) {
            error = e.what();
            // typeid on the reference gives the dynamic type, but its name() text is
            // implementation-defined, so tests only search it for a class name.
            thrownType = typeid(e).name();
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return error;
    }

    // Only events recorded by OnError start with "error: "; its seven characters are stripped so
    // rows can list the bare messages.
    std::vector<std::string> Errors() const
    {
        std::vector<std::string> errors;
        for (const auto& e : events)
            if (e.rfind("error: ", 0) == 0) errors.push_back(e.substr(7));
        return errors;
    }

    TmsMessage message;
    TmsSMTP smtp;
    std::vector<std::string> events;
    std::string thrownType;
    double seconds = 0;
};

// The local host name comes from the component, so expected command lists write "<helo>" and
// DialogueRows replaces it with this line.
std::string HeloLine(const TmsSMTP& smtp) { return "HELO " + smtp.LocalHostName(); }

}  // namespace

// --- dialogues, one scripted server each ---------------------------------------------

TEST(SmtpScripted, DialogueRows)
{
    struct Row {
        const char* name;
        std::vector<std::string> script;
        std::string error;                // "" for a delivered mail
        std::vector<std::string> errors;  // what OnError saw
        std::vector<std::string> commands;  // "<helo>" stands for "HELO " + host name
    };
    // 4 + 296 = 300 characters, more than the 255 that the log keeps of a line.
    const std::string longLine = "220 " + std::string(296, 'x');
    const Row rows[] = {
        {"multi-line greeting read to its last line",
         {"220-mail.example\r\n220-welcome\r\n220 ready", "250 hello", "250 ok", "250 ok", "354 go", "250 queued"},
         "", {}, {"<helo>", "MAIL FROM:<user@example.org>", "RCPT TO:<pages@gw.example.net>", "DATA", ".", "QUIT"}},
        {"a 4-character line does not end a reply",
         {"220 ready", "250 \r\n250 hello", "250 ok", "250 ok", "354 go", "250 queued"},
         "", {}, {"<helo>", "MAIL FROM:<user@example.org>", "RCPT TO:<pages@gw.example.net>", "DATA", ".", "QUIT"}},
        {"a line longer than 255 characters stays one line",
         {longLine, "250 hello", "250 ok", "250 ok", "354 go", "250 queued"},
         "", {}, {"<helo>", "MAIL FROM:<user@example.org>", "RCPT TO:<pages@gw.example.net>", "DATA", ".", "QUIT"}},
        {"a 3-character line", {"220"}, "220", {"220"}, {"QUIT"}},
        {"HELO with the name refused, bare HELO accepted",
         {"220 ready", "501 bad name", "250 hello", "250 ok", "250 ok", "354 go", "250 queued"},
         "", {}, {"<helo>", "HELO", "MAIL FROM:<user@example.org>", "RCPT TO:<pages@gw.example.net>", "DATA", ".", "QUIT"}},
        {"both HELOs refused", {"220 ready", "501 bad name", "502 no HELO here"},
         "502 no HELO here", {"502 no HELO here"}, {"<helo>", "HELO", "QUIT"}},
        {"a 3xx reply other than 354", {"220 ready", "250 hello", "250 ok", "250 ok", "334 what?"},
         "334 what?", {"334 what?"}, {"<helo>", "MAIL FROM:<user@example.org>", "RCPT TO:<pages@gw.example.net>", "DATA", "QUIT"}},
        {"a refused recipient", {"220 ready", "250 hello", "250 ok", "550 5.1.1 No such user"},
         "550 5.1.1 No such user", {"550 5.1.1 No such user"},
         {"<helo>", "MAIL FROM:<user@example.org>", "RCPT TO:<pages@gw.example.net>", "QUIT"}},
        // The server's reason stays the error: no QUIT goes to a closed line.
        {"a busy server says why and hangs up", {"421 Too busy\r\n<close>"}, "421 Too busy", {"421 Too busy"}, {}},
        // The connection goes before the reply is complete: an error, not a success.
        {"the server hangs up instead of answering", {"220 ready", "250 hello", "250 ok", "250 ok", "354 go", ScriptedServer::kClose},
         "[10054] Connection reset by peer", {"[10054] Connection reset by peer"},
         {"<helo>", "MAIL FROM:<user@example.org>", "RCPT TO:<pages@gw.example.net>", "DATA", "."}},
    };
    // Each row gets a fresh server and client; SCOPED_TRACE puts the row's name in any failure
    // message.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server(row.script);
        Client client(server.Address());
        EXPECT_EQ(client.Send(), row.error);
        EXPECT_EQ(client.Errors(), row.errors);
        // The component is expected to be disconnected after a delivery and after every failure
        // alike.
        EXPECT_FALSE(client.smtp.Connected());
        std::vector<std::string> expected = row.commands;
        for (auto& c : expected)
            if (c == "<helo>") c = HeloLine(client.smtp);
        // Commands() joins the server thread first, so the list is complete when it is compared.
        EXPECT_EQ(server.Commands(), expected);
    }
}

TEST(SmtpScripted, DeliversToEveryRecipientInOrderAndKeepsBccOutOfTheHeader)
{
    // The script answers the greeting, HELO, MAIL, four RCPTs (two recipients, one CC, one BCC),
    // DATA and the final dot, in that order.
    ScriptedServer server({"220 ready", "250 hello", "250 ok", "250 r1", "250 r2", "250 r3", "250 r4", "354 go",
                           "250 queued"});
    Client client(server.Address());
    client.message.Recipients().Add("second@gw.example.net", "Second");
    client.message.CC().Add("copy@example.org", "");
    client.message.BCC().Add("hidden@example.org", "");
    // A body line of one dot checks the dot-stuffing asserted below.
    client.message.Body().Add(".");
    ASSERT_EQ(client.Send(), "");

    // Commands 0 and 1 are HELO and MAIL FROM, so entries 2 to 5 are the four RCPT TO lines,
    // expected in the order To, CC, BCC.
    const std::vector<std::string> commands(server.Commands().begin() + 2, server.Commands().begin() + 6);
    EXPECT_EQ(commands, (std::vector<std::string>{"RCPT TO:<pages@gw.example.net>", "RCPT TO:<second@gw.example.net>",
                                                  "RCPT TO:<copy@example.org>", "RCPT TO:<hidden@example.org>"}));
    const std::string& data = server.Data();
    // The BCC address gets a RCPT command but must not appear anywhere in the transmitted data.
    EXPECT_EQ(data.find("hidden@"), std::string::npos);
    // A body line made of one dot goes out doubled; the data ends with an empty line.
    EXPECT_NE(data.find("\r\nSEND http://www.example.com/\r\n..\r\n\r\n"), std::string::npos);
    // The server stores data lines without the closing ".", so a trailing "\r\n\r\n" means the
    // last data line sent was empty.
    EXPECT_EQ(data.substr(data.size() - 4), "\r\n\r\n");
}

TEST(SmtpScripted, EventsOfADeliveredMailComeInOrder)
{
    ScriptedServer server(kAccepting);
    Client client(server.Address());
    ASSERT_EQ(client.Send(), "");
    // The expected progress goes to 100 for the single short block and then back to 0 before
    // "sent".
    EXPECT_EQ(client.events, (std::vector<std::string>{"open", "connect", "prepare", "sending", "progress 100",
                                                       "progress 0", "sent", "closing", "closed"}));
}

// A large body is reported block by block (2047 bytes each), however the
// socket is fed, and arrives whole.
TEST(SmtpScripted, ALargeBodyIsReportedPerBlockAndArrivesWhole)
{
    ScriptedServer server(kAccepting);
    Client client(server.Address());
    // Each added line is "line N" plus 60 x characters, so the body totals tens of kilobytes, many
    // 2047-byte blocks.
    for (int i = 0; i < 1000; ++i) client.message.Body().Add("line " + std::to_string(i) + std::string(60, 'x'));
    // The encoding is taken before sending, so the server's data can be checked against it byte
    // for byte.
    const std::string encoded = client.message.EncodeToString();
    ASSERT_EQ(client.Send(), "");
    std::vector<int> percents;
    for (const auto& e : client.events)
        if (e.rfind("progress ", 0) == 0) percents.push_back(std::stoi(e.substr(9)));
    // For example, 70000 bytes give 70000 / 2047 = 34 full blocks (69598 bytes) plus one of 402;
    // an exact multiple still counts one more, empty, block.
    const std::size_t blocks = encoded.size() / 2047 + 1;  // the last one short (or empty)
    // One report per block plus the final 0.
    ASSERT_EQ(percents.size(), blocks + 1);
    for (std::size_t i = 0; i + 1 < blocks; ++i)
        EXPECT_EQ(percents[i], static_cast<int>(((i + 1) * 2047 * 100 + encoded.size() / 2) / encoded.size()));
    EXPECT_EQ(percents[blocks - 1], 100);
    EXPECT_EQ(percents.back(), 0);
    // The test expects the data to be the encoding followed by one CR LF.
    EXPECT_EQ(server.Data(), encoded + "\r\n");
}

// --- time-outs, refusals, lookups --------------------------------------------------------

TEST(SmtpScripted, SilentServerTimesOutAfterAboutASecondAndClosesFirst)
{
    // An empty script sends no greeting, so the client's first read can only end by its one-second
    // time-out.
    ScriptedServer server({});
    Client client(server.Address(), 1);
    // The handler may not change a time-out's message.
    client.smtp.OnError = [&](std::string& msg) {
        client.events.push_back("error: " + msg);
        msg = "changed";
    };
    EXPECT_EQ(client.Send(), "Operation timed out");
    EXPECT_NE(client.thrownType.find("ETimedOutError"), std::string::npos) << client.thrownType;
    // The bounds allow for timer slack around the one-second time-out without accepting an
    // immediate or a very late return.
    EXPECT_GE(client.seconds, 0.5);
    EXPECT_LT(client.seconds, 5.0);
    // For a time-out the error is reported before closing and closed.
    EXPECT_EQ(client.events, (std::vector<std::string>{"open", "connect", "error: Operation timed out", "closing",
                                                       "closed"}));
    EXPECT_FALSE(client.smtp.Connected());
}

TEST(SmtpScripted, RefusedConnectionEndsTheWaitAtOnce)
{
    // UnusedPort binds a port and closes it at once, so nothing listens there; the 60-second
    // time-out against the 10-second bound shows a refusal is not waited out.
    Client client("127.0.0.1:" + std::to_string(testsmtp::UnusedPort()), 60);
    EXPECT_EQ(client.Send(), "[10061] Connection refused");
    EXPECT_LT(client.seconds, 10.0);
    EXPECT_EQ(client.Errors(), std::vector<std::string>{"[10061] Connection refused"});
}

TEST(SmtpScripted, ErrorHandlerRewordsASocketError)
{
    Client client("127.0.0.1:" + std::to_string(testsmtp::UnusedPort()));
    // Unlike a time-out, a socket error's message as rewritten by the handler is what SendMail
    // throws.
    client.smtp.OnError = [](std::string& msg) { msg = "No server: " + msg; };
    EXPECT_EQ(client.Send(), "No server: [10061] Connection refused");
}

TEST(SmtpScripted, UnknownHostIsReportedBeforeTheException)
{
    // The .invalid domain is reserved and never resolves; the expected events stop after "open",
    // with no connect, closing or closed.
    Client client("nosuchhost.invalid");
    EXPECT_EQ(client.Send(), "[11001] Host not found");
    EXPECT_EQ(client.events, (std::vector<std::string>{"open", "error: [11001] Host not found"}));
}

TEST(SmtpScripted, EmptyServerIsRefusedBeforeAnything)
{
    // An empty Server fails before even the open event.
    Client client("");
    EXPECT_EQ(client.Send(), "Server property is required");
    EXPECT_EQ(client.events, std::vector<std::string>{"error: Server property is required"});
}

TEST(SmtpScripted, PortInServerNeedsNoServiceLookup)
{
    ScriptedServer server(kAccepting);
    Client client(server.Address());
    // A lookup would fail at once for want of a service name.
    client.smtp.ServiceName.clear();
    EXPECT_EQ(client.Send(), "");
    EXPECT_EQ(client.smtp.Port(), server.Port());
}

TEST(SmtpScripted, FailedServiceLookupFallsBackToTheDefaultPort)
{
    ScriptedServer server(kAccepting);
    // The text after the colon is not a number and the service name does not exist, so only the
    // DefaultPort fallback can reach the server.
    Client client("127.0.0.1:no-number");
    client.smtp.ServiceName = "no-such-service-here";
    client.smtp.DefaultPort = server.Port();
    EXPECT_EQ(client.Send(), "");
    EXPECT_EQ(client.smtp.Port(), server.Port());
}

TEST(SmtpScripted, CancelDuringAWaitRaisesTheCancelError)
{
    // The silent server keeps the client waiting for a greeting; the 30-second time-out leaves
    // room for the cancel to come first.
    ScriptedServer server({});
    Client client(server.Address(), 30);
    client.smtp.OnCancel = [&] { client.events.push_back("cancel"); };
    Timer timer;
    timer.SetInterval(300);
    // The timer turns itself off before calling Cancel, so Cancel is called once per firing at
    // most.
    timer.OnTimer = [&] {
        timer.SetEnabled(false);
        client.smtp.Cancel();
    };
    // The timer starts only once the connection is made, so the cancel lands in the wait for the
    // greeting.
    client.smtp.OnConnect = [&] { timer.SetEnabled(true); };
    EXPECT_EQ(client.Send(), "Operation has been canceled");
    // For a cancel, closing and closed come before the error, the reverse of the time-out's order.
    EXPECT_EQ(client.events, (std::vector<std::string>{"open", "cancel", "closing", "closed",
                                                       "error: Operation has been canceled"}));
}

TEST(SmtpScripted, SendLineWithoutAConnection)
{
    // A component that never connected; SendLine is expected to throw ESocketError rather than
    // write anywhere.
    TmsSMTP smtp;
    try {
        smtp.SendLine("NOOP");
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_STREQ(e.what(), "You have to connect to the server first");
    }
}

// --- the session log ---------------------------------------------------------------------

TEST(SmtpScripted, SessionLogIsWrittenOnlyWhenTheComponentGoes)
{
    testutil::TempDir dir;
    const std::string log = dir.File("SMTP.LOG");
    // A two-line greeting checks that every line of a multi-line reply is logged.
    ScriptedServer server({"220-mail.example\r\n220 ready", "250 hello", "250 ok", "250 ok", "354 go", "250 queued"});
    std::string helo;
    {
        Client client(server.Address());
        client.smtp.LogFileName = log;
        ASSERT_EQ(client.Send(), "");
        helo = HeloLine(client.smtp);
        // While the component exists the log has not reached the disk; it is expected once the
        // Client is destroyed at the end of this block.
        EXPECT_FALSE(std::filesystem::exists(log));
    }
    // The body is replaced by one notice line; the empty line and "." follow, and QUIT gets the
    // server's default "221 bye" since the script is used up.
    const std::string expected = "220-mail.example\r\n220 ready\r\n" + helo +
                                 "\r\n250 hello\r\nMAIL FROM:<user@example.org>\r\n250 ok\r\n"
                                 "RCPT TO:<pages@gw.example.net>\r\n250 ok\r\nDATA\r\n354 go\r\n"
                                 "Suppressing the message body\r\n\r\n.\r\n250 queued\r\nQUIT\r\n221 bye\r\n";
    EXPECT_EQ(testutil::ReadBytes(log), expected);
}

TEST(SmtpScripted, LongReplyLineIsLoggedCutAt255)
{
    ScriptedServer server({"220 " + std::string(296, 'x'), "250 hello", "250 ok", "250 ok", "354 go", "250 queued"});
    Client client(server.Address());
    // Any non-empty name turns logging on; the entries are read back through Log() instead of from
    // a file.
    client.smtp.LogFileName = "unused";  // keeps the log in memory
    ASSERT_EQ(client.Send(), "");
    // "220 " + 251 characters = 255, so the 300-character line is expected cut to 255.
    EXPECT_EQ(client.smtp.Log().Get(0), "220 " + std::string(251, 'x'));
    EXPECT_EQ(client.smtp.Log().Get(1), HeloLine(client.smtp));
    // Cleared before the Client goes so that no file named "unused" is written when the component
    // is destroyed.
    client.smtp.LogFileName.clear();
}

// A reply that never ends fails the send with a clear error, no QUIT is
// sent into it, and the session log keeps only its newest lines.
TEST(SmtpScripted, AnEndlessReplyIsCutAndTheLogStaysBounded)
{
    std::string endless = "220-hello";
    // The first line and the numbered lines are all "220-" continuations, so the reply never ends
    // and exceeds kMaxReplyLines.
    for (int i = 0; i < SmtpDialog::kMaxReplyLines + 50; ++i) endless += "\r\n220-line " + std::to_string(i);
    ScriptedServer server({endless});
    Client client(server.Address());
    client.smtp.LogFileName = "unused";  // keeps the log in memory
    client.smtp.LogLimit = 100;
    // The expected text names 1000 as the line limit.
    EXPECT_EQ(client.Send(), "The server's reply has more than 1000 lines");
    EXPECT_EQ(client.Errors(), std::vector<std::string>{"The server's reply has more than 1000 lines"});
    // No command at all reached the server: neither HELO nor QUIT followed the cut reply.
    EXPECT_TRUE(server.Commands().empty()) << "no QUIT";
    const StringList& log = client.smtp.Log();
    // LogLimit 100 plus the one marker line that replaces the dropped lines.
    EXPECT_LE(log.Count(), 101);
    EXPECT_EQ(log.Get(0), "(earlier lines dropped)");
    EXPECT_EQ(log.Get(log.Count() - 1), "220-line " + std::to_string(SmtpDialog::kMaxReplyLines - 2));
    client.smtp.LogFileName.clear();
}

// --- the library ----------------------------------------------------------------------------

TEST(Winsock, MissingLibraryAndEntryPoints)
{
    // Only EWinsockDLLError is caught; any other exception propagates out of the test.
    auto errorOf = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const EWinsockDLLError& e) {
            return e.what();
        }
        return "(no error)";
    };
    // With a missing library, Load throws and the object stays unloaded; the expected messages
    // differ between WSACleanup and inet_addr.
    TagWinsock missing("no-such-winsock.dll");
    EXPECT_EQ(errorOf([&] { missing.Load(); }), "Winsock not found");
    EXPECT_FALSE(missing.Loaded());
    EXPECT_EQ(errorOf([&] { missing.WSACleanup(); }), "Winsock is not loaded");
    EXPECT_EQ(errorOf([&] { missing.inet_addr("127.0.0.1"); }), "Function inet_addr not found");

    // kernel32.dll loads but has no WSACleanup export, so Loaded is true while the call still
    // fails.
    TagWinsock stranger("kernel32.dll");
    stranger.Load();
    EXPECT_TRUE(stranger.Loaded());
    EXPECT_EQ(errorOf([&] { stranger.WSACleanup(); }), "Function WSACleanup not found");

    TagWinsock real;
    real.Load();
    // inet_addr returns network byte order, equal to htonl of the loopback constant.
    EXPECT_EQ(real.inet_addr("127.0.0.1"), htonl(INADDR_LOOPBACK));
    real.Unload();
    EXPECT_FALSE(real.Loaded());
}

// --- a real server -------------------------------------------------------------------------

// Run by tests/e2e/smtp/real_server.py with a real SMTP server's port.
TEST(SmtpRealServer, DeliversARequest)
{
    const char* port = std::getenv("QUILLO_SMTP_PORT");
    // Without the port in the environment the test skips instead of failing.
    if (!port) GTEST_SKIP() << "QUILLO_SMTP_PORT is not set";
    Client client(std::string("127.0.0.1:") + port);
    EXPECT_EQ(client.Send(), "");
}

namespace {

// A bare connection of the mail components, for the socket's own waits.
class PlainConnection : public TmsMailBase {
protected:
    // Login only opens the socket and runs no protocol dialogue, so the test can read and send
    // lines itself.
    void Login() override { ConnectSocket(); }
};

}  // namespace

// The wait for bytes that lets a session idle: it says whether the server
// sent anything within the time, and never takes what it finds.
TEST(SocketWait, SaysWhetherTheServerSentAnythingInTime)
{
    // The third reply closes the connection instead of answering, and the 8000 ms lifetime
    // outlasts every wait below.
    ScriptedServer server({"* OK ready", "a1 OK done", ScriptedServer::kClose}, 8000);
    PlainConnection connection;
    connection.SetWinsockLoaded(true);
    connection.Server = server.Address();
    connection.TimeOut = 5;
    connection.Connect();
    // The greeting goes out on accept; WaitForBytes does not consume it, so ReadLine still returns
    // it next.
    EXPECT_TRUE(connection.WaitForBytes(3000));
    EXPECT_EQ(connection.ReadLine(), "* OK ready");
    const DWORD start = GetTickCount();
    // Nothing is sent until a command arrives; the 250 ms floor checks that the call really waited
    // instead of returning false at once.
    EXPECT_FALSE(connection.WaitForBytes(300));
    EXPECT_GE(GetTickCount() - start, 250u) << "it waited";
    connection.SendLine("a1 NOOP");
    EXPECT_TRUE(connection.WaitForBytes(3000));
    EXPECT_EQ(connection.ReadLine(), "a1 OK done");
    // The server's close ends a wait too: the next read tells it.
    connection.SendLine("a2 LOGOUT");
    // The server answers a2 LOGOUT by closing, and the wait is expected to report that as
    // readable.
    EXPECT_TRUE(connection.WaitForBytes(3000));
    connection.Close();
}
