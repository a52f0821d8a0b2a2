// The SMTP dialogue over a scripted channel, and the socket layer's
// portable rules (error texts, "host:port", the reply line buffer).
#include "mail/smtp_dialogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "mail/message.h"

namespace {

// Plays the server's lines in order and records what the client sends. Like
// the socket component, it passes every line through the reply check.
class ScriptedChannel : public LineChannel {
public:
    // serverLines are the server's lines, returned one per ReadLine in this order.
    explicit ScriptedChannel(std::vector<std::string> serverLines) : lines_(std::move(serverLines)) {}

    // Must point at the dialogue before the first read, since ReadLine passes every line through
    // it; Session sets it.
    SmtpDialog* dialog = nullptr;
    std::vector<std::string> sent;  // "<body>" where the message text went
    // The whole message text from the last SendStream call.
    std::string body;
    // When set, PeerClosed reports the server gone once every scripted line is read.
    bool closesAtEnd = false;

    void SendLine(const std::string& line) override { sent.push_back(line); }
    // Lines written together are recorded as one entry, joined by " | ".
    void SendLines(const std::vector<std::string>& lines) override
    {
        std::string joined;
        // {"MAIL FROM:<a>", "DATA"} is recorded as "MAIL FROM:<a> | DATA", so one write of several
        // commands is one entry.
        for (const auto& line : lines) joined += (joined.empty() ? "" : " | ") + line;
        sent.push_back(joined);
    }
    std::string ReadLine() override
    {
        // Past the script a silent server times out like the socket layer; otherwise a logic_error
        // fails the test, and ErrorOf does not catch it, since it catches only ESocketError.
        if (next_ >= lines_.size() && silentAtEnd) throw ETimedOutError();
        if (next_ >= lines_.size()) throw std::logic_error("the client read past the script");
        // next_ moves before the check, so a line that CheckReply refuses still counts as read in
        // Consumed.
        const std::string line = lines_[next_++];
        dialog->CheckReply(line);
        return line;
    }
    // The body is recorded as "<body>", joined to the lines that end it.
    void SendStream(std::istream& in, const std::vector<std::string>& after) override
    {
        // Clearing the state flags and rewinding reads the whole text whatever position and flags
        // the writer left.
        in.clear();
        in.seekg(0);
        body.assign(std::istreambuf_iterator<char>(in), {});
        std::string joined = "<body>";
        // With after = {"", "."} the entry is "<body> |  | .", the form of a body ended in the
        // same write.
        for (const auto& line : after) joined += " | " + line;
        sent.push_back(joined);
    }
    bool PeerClosed() const override { return closesAtEnd && next_ >= lines_.size(); }
    bool Connected() const override { return connected; }
    bool connected = true;
    // The name sent after HELO and EHLO, as in "HELO client.example".
    std::string LocalHostName() const override { return "client.example"; }
    // TLS is recorded as "<tls host>" among the lines sent; secrets as sent,
    // with what the session log would show kept apart.
    void StartTls(const std::string& host) override
    {
        // Recorded among the sent lines so the handshake's place between commands is checked;
        // Secure() turns true only here or by setting secure.
        sent.push_back("<tls " + host + ">");
        secure = true;
    }
    bool Secure() const override { return secure; }
    void SendSecretLine(const std::string& line, const std::string& shown) override
    {
        // The line itself goes to sent; only shown goes to logged, which the login tests search
        // for the password.
        sent.push_back(line);
        logged.push_back(shown);
    }
    // Each call is kept in order, so a wait switched on and then off reads {true, false}.
    void AwaitingGreeting(bool awaiting) override { greetingWaits.push_back(awaiting); }
    bool secure = false;
    bool silentAtEnd = false;  // past the script the server says nothing
    std::vector<bool> greetingWaits;
    std::vector<std::string> logged;
    // Lines read so far, a refused one included.
    std::size_t Consumed() const { return next_; }

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

// A channel and a dialogue over it that counts the errors it reports.
struct Session {
    // channel is declared before dialog, so it exists when dialog is built on it; the back pointer
    // and the error recorder are set before any test runs a step.
    explicit Session(std::vector<std::string> serverLines) : channel(std::move(serverLines)), dialog(channel)
    {
        channel.dialog = &dialog;
        // OnError gets the text by reference; this handler only records it.
        dialog.OnError = [this](std::string& msg) { errors.push_back(msg); };
    }
    ScriptedChannel channel;
    SmtpDialog dialog;
    std::vector<std::string> errors;
};

std::string ErrorOf(const std::function<void()>& action)
{
    // Returns the what() text of an ESocketError, or "(no error)"; an exception of any other type
    // passes out to the test.
    try {
        action();
    } catch (const ESocketError& e) {
        return e.what();
    }
    return "(no error)";
}

TempStreamFactory MemoryStreams()
{
    // Each call makes a fresh in-memory stream, so Transmit writes no temporary file.
    return [] { return std::make_unique<std::stringstream>(); };
}

}  // namespace

TEST(SmtpDialog, CheckReplyAcceptsContinuationsAndSuccessCodes)
{
    struct Case {
        const char* line;
        bool accepted;
    };
    const Case cases[] = {
        {"250 OK", true},          {"2500", true},
        {"354 End data with .", true}, {"550-continued", true},
        {"250-first", true},       {"334 VXNlcm5hbWU6", false},
        {"550 No such user", false}, {"221", false},
        {"", false},               {"35", false},
    };
    for (const auto& c : cases) {
        // Each case gets its own Session, so errors holds only this line's report.
        Session s({});
        const std::string error = ErrorOf([&] { s.dialog.CheckReply(c.line); });
        // Accepted means CheckReply threw no ESocketError.
        EXPECT_EQ(error == "(no error)", c.accepted) << c.line;
        if (!c.accepted) {
            // The server's own words are the message, announced to OnError first.
            EXPECT_EQ(error, c.line);
            EXPECT_EQ(s.errors, std::vector<std::string>{c.line});
        }
    }
}

TEST(SmtpDialog, ReadReplyReadsToTheLastLineOfAReply)
{
    struct Case {
        std::vector<std::string> lines;
        std::string reply;
        std::size_t consumed;
    };
    const Case cases[] = {
        {{"220-mail.example ESMTP", "220-no spam", "220 ready", "extra"}, "220 ready", 3},
        // A code and a blank alone is a whole reply with empty text.
        {{"250 ", "250 OK", "extra"}, "250 ", 1},
        {{"250-", "250 OK", "extra"}, "250 OK", 2},
    };
    for (const auto& c : cases) {
        // ReadReply reads until a line whose fourth character is not '-': three lines in the first
        // case, the lone "250 " in the second, two in the third; "extra" is never read.
        Session s(c.lines);
        EXPECT_EQ(s.dialog.ReadReply(), c.reply);
        EXPECT_EQ(s.channel.Consumed(), c.consumed);
        // LastReply keeps the final line, not the whole reply.
        EXPECT_EQ(s.dialog.LastReply(), c.reply);
    }
}

TEST(SmtpDialog, ReadReplyStopsWhenTheServerHasClosed)
{
    Session s({"250-one"});
    // The server is closed after "250-one", so ReadReply returns that continuation line instead of
    // reading on past the script.
    s.channel.closesAtEnd = true;
    EXPECT_EQ(s.dialog.ReadReply(), "250-one");
}

TEST(SmtpDialog, LoginGreetsWithTheHostNameOrFallsBackToBareHelo)
{
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> sent;
        std::string error;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {{"220 hi", "250 hello"}, {"HELO client.example"}, "(no error)", {}},
        {{"220 hi", "501 who?", "250 hello"}, {"HELO client.example", "HELO"}, "(no error)", {}},
        // Only the second refusal is reported.
        {{"220 hi", "501 who?", "502 go away"}, {"HELO client.example", "HELO"}, "502 go away",
         {"502 go away"}},
    };
    for (const auto& c : cases) {
        // No Options set: the dialogue greets with HELO and the host name, then, refused once,
        // with a bare HELO.
        Session s(c.lines);
        EXPECT_EQ(ErrorOf([&] { s.dialog.Login(); }), c.error);
        EXPECT_EQ(s.channel.sent, c.sent);
        EXPECT_EQ(s.errors, c.reported);
        // HeloAttempt() is false once Login has returned or thrown.
        EXPECT_FALSE(s.dialog.HeloAttempt());
    }
}

TEST(SmtpDialog, HeloIsNotRetriedWhenTheConnectionIsGone)
{
    // The first HELO's reply fails as the socket layer fails: a time-out
    // (which closes the socket), or a dropped connection.
    struct Failing : ScriptedChannel {
        using ScriptedChannel::ScriptedChannel;
        std::function<void()> fail;
        std::string ReadLine() override
        {
            // Consumed() == 1 means the greeting is read and this is the read of the first HELO's
            // reply; the connection is marked gone before the failure is raised.
            if (Consumed() == 1) {
                connected = false;
                fail();
            }
            return ScriptedChannel::ReadLine();
        }
    };
    const std::function<void()> failures[] = {
        [] { throw ETimedOutError(); },
        [] { throw ESocketError("[10054] Connection reset by peer"); },
    };
    for (const auto& fail : failures) {
        Failing channel({"220 hi"});
        channel.fail = fail;
        SmtpDialog dialog(channel);
        channel.dialog = &dialog;
        EXPECT_ANY_THROW(dialog.Login());
        // Only the first HELO: with the connection gone, no bare HELO follows.
        EXPECT_EQ(channel.sent, std::vector<std::string>{"HELO client.example"});
    }
}

TEST(SmtpDialog, AnErrorHandlerMayRewordTheReply)
{
    Session s({"550 nope"});
    s.dialog.OnError = [](std::string& msg) { msg = "Refused: " + msg; };
    // The thrown error carries the text as the handler left it.
    EXPECT_EQ(ErrorOf([&] { s.dialog.ReadReply(); }), "Refused: 550 nope");
}

namespace {

void Compose(TmsMessage& m)
{
    m.Sender().SetAddress("user@example.org");
    // Two To recipients, a CC and a BCC: each gets its own RCPT TO.
    m.Recipients().Add("pages@gw.example.net", "Pages");
    m.Recipients().Add("second@gw.example.net", "");
    m.CC().Add("copy@example.org", "");
    m.BCC().Add("hidden@example.org", "");
    m.SetSubject("Request");
    m.Body().Add("GET http://www.example.com/");
    // A lone "." line tests dot-stuffing in the body.
    m.Body().Add(".");
}

}  // namespace

TEST(SmtpDialog, TransmitSendsTheEnvelopeTheBodyAndTheEnd)
{
    // One reply for MAIL, four for the RCPTs, 354 for DATA and the reply to the end of the mail.
    Session s({"250 sender ok", "250 r1", "250 r2", "250 r3", "250 r4", "354 go ahead", "250 queued"});
    std::vector<std::string> events;
    s.dialog.OnPrepare = [&] { events.push_back("prepare"); };
    s.dialog.OnSending = [&] { events.push_back("sending"); };
    s.dialog.OnMailSent = [&] { events.push_back("sent"); };
    TmsMessage m;
    Compose(m);
    // Transmit runs without Login; the script holds no greeting.
    s.dialog.Transmit(&m, MemoryStreams());

    const std::vector<std::string> expected = {
        "MAIL FROM:<user@example.org>", "RCPT TO:<pages@gw.example.net>",
        "RCPT TO:<second@gw.example.net>", "RCPT TO:<copy@example.org>",
        "RCPT TO:<hidden@example.org>", "DATA", "<body> |  | ."};
    // The body is sent with an empty line and "." after it in one write; the BCC address is in the
    // envelope only.
    EXPECT_EQ(s.channel.sent, expected);
    EXPECT_EQ(events, (std::vector<std::string>{"prepare", "sending", "sent"}));
    EXPECT_EQ(s.dialog.LastReply(), "250 queued");
    // The blind copy stands in no header; a lone dot goes out doubled.
    EXPECT_EQ(s.channel.body.find("hidden@"), std::string::npos);
    EXPECT_NE(s.channel.body.find("\r\nGET http://www.example.com/\r\n..\r\n"), std::string::npos);
    EXPECT_TRUE(s.errors.empty());
}

TEST(SmtpDialog, TransmitFailures)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string error;
        std::string lastSent;
    };
    const Case cases[] = {
        {"refused recipient", {"250 ok", "550 5.1.1 No such user"}, "550 5.1.1 No such user",
         "RCPT TO:<a@example.org>"},
        {"3xx other than 354", {"250 ok", "250 ok", "334 what?"}, "334 what?", "DATA"},
        {"refused data", {"250 ok", "250 ok", "354 go", "552 too big"}, "552 too big", "<body> |  | ."},
    };
    for (const auto& c : cases) {
        Session s(c.lines);
        bool sent = false;
        s.dialog.OnMailSent = [&] { sent = true; };
        TmsMessage m;
        m.Sender().SetAddress("x@example.org");
        m.Recipients().Add("a@example.org", "");
        m.Body().Add("hi");
        // Each refusal ends Transmit: lastSent is the last command written, a 334 to DATA counts
        // as a refusal, and OnMailSent never fires.
        EXPECT_EQ(ErrorOf([&] { s.dialog.Transmit(&m, MemoryStreams()); }), c.error) << c.name;
        // OnError hears each refusal exactly once.
        EXPECT_EQ(s.errors, std::vector<std::string>{c.error}) << c.name;
        EXPECT_EQ(s.channel.sent.back(), c.lastSent) << c.name;
        EXPECT_FALSE(sent) << c.name;
    }
}

TEST(SmtpDialog, TransmitChecksTheMessageFirst)
{
    Session s({});
    // A null message throws an ESocketError, reported once through OnError.
    EXPECT_THROW(s.dialog.Transmit(nullptr, MemoryStreams()), ESocketError);
    EXPECT_EQ(s.errors.size(), 1u);

    // The message's own check passes without OnError.
    Session t({});
    TmsMessage m;
    m.Recipients().Add("a@example.org", "");
    // No sender, then no recipients: the message check throws EMessageError before anything is
    // written.
    EXPECT_THROW(t.dialog.Transmit(&m, MemoryStreams()), EMessageError);
    m.Sender().SetAddress("x@example.org");
    m.Recipients().Clear();
    EXPECT_THROW(t.dialog.Transmit(&m, MemoryStreams()), EMessageError);
    EXPECT_TRUE(t.errors.empty());
    EXPECT_TRUE(t.channel.sent.empty());
}

TEST(SmtpDialog, LogoutSaysQuit)
{
    Session s({"221 bye"});
    s.dialog.Logout();
    EXPECT_EQ(s.channel.sent, std::vector<std::string>{"QUIT"});
}

// A server that closes (or says it closes) keeps its own words as the
// error: QUIT is not sent to nobody.
TEST(SmtpDialog, NoQuitAfterTheServerHasGone)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool closes;
        std::vector<std::string> sent;
        std::string error;
    };
    const Case cases[] = {
        {"busy greeting", {"421 Too busy"}, false, {}, "421 Too busy"},
        {"busy answer to HELO", {"220 hi", "421 shutting down"}, false, {"HELO client.example"},
         "421 shutting down"},
        {"refusal, then hang-up", {"220 hi", "554 go away"}, true, {"HELO client.example"}, "554 go away"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.lines);
        s.channel.closesAtEnd = c.closes;
        EXPECT_EQ(ErrorOf([&] { s.dialog.Login(); }), c.error);
        // Logout after each of these writes nothing: sent stays as Login left it.
        s.dialog.Logout();
        EXPECT_EQ(s.channel.sent, c.sent);
        EXPECT_EQ(s.errors, std::vector<std::string>{c.error});
    }
}

// QUIT goes once after a refusal that left the session idle; never into a
// session that is out of step, where the server would take it for data or
// a half-done handshake.
TEST(SmtpDialog, GoodbyeAfterFailures)
{
    struct TlsFails : ScriptedChannel {
        using ScriptedChannel::ScriptedChannel;
        // Throws before recording "<tls ...>", so STARTTLS stays the last line sent.
        void StartTls(const std::string&) override { throw ESocketError("The certificate is not trusted"); }
    };
    {
        SCOPED_TRACE("a refused login");
        Session s({"220 hi", "250-hello", "250 AUTH PLAIN", "535 5.7.8 no", "221 bye"});
        // The channel already counts as secure, so the login goes ahead though Security is None.
        s.channel.secure = true;
        // Options is set whole: security, user, password.
        s.dialog.Options = {SmtpSecurity::None, "me", "s3cret"};
        EXPECT_EQ(ErrorOf([&] { s.dialog.Login(); }), "535 5.7.8 no");
        s.dialog.Logout();
        // A second Logout must not send QUIT again.
        s.dialog.Logout();
        EXPECT_EQ(s.channel.sent.back(), "QUIT");
        EXPECT_EQ(std::count(s.channel.sent.begin(), s.channel.sent.end(), "QUIT"), 1);
    }
    {
        SCOPED_TRACE("a failed TLS handshake");
        TlsFails channel({"220 hi", "250-hello", "250 STARTTLS", "220 go ahead"});
        SmtpDialog dialog(channel);
        channel.dialog = &dialog;
        dialog.Options.Security = SmtpSecurity::StartTls;
        EXPECT_EQ(ErrorOf([&] { dialog.Login(); }), "The certificate is not trusted");
        dialog.Logout();
        EXPECT_EQ(channel.sent.back(), "STARTTLS");
    }
    {
        SCOPED_TRACE("a reply cut off");
        // "250-queued" is a continuation with nothing after it, so the read of the end's reply
        // runs past the script and throws.
        Session s({"220 hi", "250 hello", "250 ok", "250 ok", "354 go", "250-queued"});
        s.dialog.Login();
        TmsMessage m;
        m.Sender().SetAddress("x@example.org");
        m.Recipients().Add("a@example.org", "");
        EXPECT_ANY_THROW(s.dialog.Transmit(&m, MemoryStreams()));
        s.dialog.Logout();
        // The mail's end is still the last thing written: no QUIT.
        EXPECT_EQ(s.channel.sent.back(), "<body> |  | .");
    }
}

TEST(SmtpDialog, AReplyThatNeverEndsFailsTheSend)
{
    std::vector<std::string> lines{"220 hi"};
    // kMaxReplyLines + 5 continuation lines after the greeting, more than one reply may hold.
    lines.insert(lines.end(), SmtpDialog::kMaxReplyLines + 5, "250-more");
    Session s(lines);
    const std::string error = ErrorOf([&] { s.dialog.Login(); });
    // The message's number is kMaxReplyLines, so this text requires it to be 1000.
    EXPECT_EQ(error, "The server's reply has more than 1000 lines");
    // The greeting and exactly kMaxReplyLines lines are read, no more.
    EXPECT_EQ(s.channel.Consumed(), 1u + SmtpDialog::kMaxReplyLines);
    s.dialog.Logout();
    EXPECT_EQ(s.channel.sent, std::vector<std::string>{"HELO client.example"}) << "no QUIT";
}

TEST(SocketRules, ErrorTexts)
{
    EXPECT_EQ(SocketErrorText(10061), "[10061] Connection refused");
    EXPECT_EQ(SocketErrorText(11001), "[11001] Host not found");
    // This code's text has no "[code]" prefix; an unknown code gives "Error #" and the number.
    EXPECT_EQ(SocketErrorText(57008), "You have to connect to the server first");
    EXPECT_EQ(SocketErrorText(10999), "Error #10999");
    int fired = 0;
    // Code 0 neither calls the handler nor throws, as the plain call shows.
    RaiseSocketError(0, [&](std::string&) { ++fired; });
    EXPECT_EQ(fired, 0);
    EXPECT_STREQ(ETimedOutError().what(), "Operation timed out");
    EXPECT_STREQ(ECanceledError().what(), "Operation has been canceled");
}

TEST(SocketRules, ServerNamesAPortOnlyWithANumber)
{
    struct Case {
        const char* server;
        const char* host;
        int port;  // -1: none, the service lookup decides
    };
    const Case cases[] = {
        {"mail.example.org", "mail.example.org", -1}, {"mail.example.org:2525", "mail.example.org", 2525},
        {"127.0.0.1:25", "127.0.0.1", 25},            {"mail.example.org:smtp", "mail.example.org", -1},
        {"mail.example.org:", "mail.example.org", -1}, {"mail.example.org:70000", "mail.example.org", -1},
        {"mail.example.org:25x", "mail.example.org", -1},
    };
    // A port is taken only from all-digit text after the colon that fits a port: "smtp", an empty
    // port, 70000 and "25x" give none; the host is the text before the colon in every case.
    for (const auto& c : cases) {
        const ServerAddress a = SplitServer(c.server);
        EXPECT_EQ(a.host, c.host) << c.server;
        // A missing port is compared as -1.
        EXPECT_EQ(a.port ? int(*a.port) : -1, c.port) << c.server;
    }
    const unsigned char bytes[4] = {127, 0, 10, 255};
    EXPECT_EQ(DottedAddress(bytes), "127.0.10.255");
}

TEST(SocketRules, ReplyLineBufferKeepsTheFirst255CharactersOfALongLine)
{
    ReplyLineBuffer buffer;
    // "250 " and 296 x's make a 300-character line, then a short one.
    const std::string text = "250 " + std::string(296, 'x') + "\r\n" + "250 next\r\n";
    std::vector<std::string> lines;
    for (char c : text)
        if (buffer.Add(c)) lines.push_back(buffer.Take());
    ASSERT_EQ(lines.size(), 2u);
    // Only the first 255 characters are kept; the rest of the long line is dropped up to its LF.
    EXPECT_EQ(lines[0], text.substr(0, 255));
    EXPECT_EQ(lines[1], "250 next");

    // No LF arrives, so Add never completes a line; Take still returns what is held, without the
    // CRs.
    for (char c : std::string("220 ok\r\r")) buffer.Add(c);
    EXPECT_EQ(buffer.Take(), "220 ok");
}

// --- security and login -------------------------------------------------------------

TEST(SmtpExtensions, EhloRepliesAreRead)
{
    // The greeting line is skipped; keywords are matched in any case, "AUTH=LOGIN" counts as AUTH,
    // and SIZE gives its number.
    const EhloExtensions e = ParseEhloReply({"250-mail.example hello", "250-SIZE 35882577", "250-starttls",
                                             "250-AUTH=LOGIN", "250 AUTH CRAM-MD5 PLAIN"});
    EXPECT_TRUE(e.StartTls);
    EXPECT_TRUE(e.AuthPlain);
    EXPECT_TRUE(e.AuthLogin);
    EXPECT_EQ(e.Size, 35882577u);
    const EhloExtensions none = ParseEhloReply({"250 STARTTLS"});  // the greeting line names nothing
    EXPECT_FALSE(none.StartTls);
    // SIZE without a number gives no value, and AUTHX is not AUTH.
    EXPECT_FALSE(ParseEhloReply({"250-x", "250-SIZE", "250 AUTHX PLAIN"}).Size.has_value());
    EXPECT_FALSE(ParseEhloReply({"250-x", "250 AUTHX PLAIN"}).AuthPlain);
    // A constant expected value for the PLAIN response built from user and password.
    EXPECT_EQ(AuthPlainResponse("me", "secret"), "AG6yXJObC5PqwO==");
}

TEST(SmtpLogin, DialoguesWithSecurityAndALogin)
{
    // The full AUTH PLAIN line the cases expect to be sent.
    const std::string plain = "AUTH PLAIN " + AuthPlainResponse("me", "s3cret");
    const struct {
        const char* name;
        SmtpSecurity security;
        const char* user;
        std::vector<std::string> lines;
        std::vector<std::string> sent;
        std::string error;
    } cases[] = {
        {"STARTTLS, then EHLO again and AUTH PLAIN", SmtpSecurity::StartTls, "me",
         {"220 hi", "250-hello", "250 STARTTLS", "220 go ahead", "250-hello again", "250 AUTH LOGIN PLAIN",
          "235 welcome"},
         {"EHLO client.example", "STARTTLS", "<tls mail.example>", "EHLO client.example", plain}, "(no error)"},
        {"STARTTLS not offered: nothing more is said", SmtpSecurity::StartTls, "me",
         {"220 hi", "250-hello", "250 AUTH PLAIN"}, {"EHLO client.example"},
         "The server does not offer STARTTLS: nothing is sent unencrypted"},
        {"TLS from the first byte, AUTH LOGIN", SmtpSecurity::Tls, "me",
         {"220 hi", "250-hello", "250 AUTH LOGIN", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok"},
         {"<tls mail.example>", "EHLO client.example", "AUTH LOGIN", "bWU=", "czNjcmV0"}, "(no error)"},
        {"a refused login gives the server's words", SmtpSecurity::Tls, "me",
         {"220 hi", "250-hello", "250 AUTH PLAIN", "535 5.7.8 credentials invalid"},
         {"<tls mail.example>", "EHLO client.example", plain}, "535 5.7.8 credentials invalid"},
        {"no login that the program knows", SmtpSecurity::Tls, "me", {"220 hi", "250-hello", "250 AUTH CRAM-MD5"},
         {"<tls mail.example>", "EHLO client.example"},
         "The server offers no login that Quillo knows (PLAIN or LOGIN)"},
        {"a login is never sent in clear", SmtpSecurity::None, "me", {"220 hi", "250-hello", "250 AUTH PLAIN"},
         {"EHLO client.example"}, "A login is sent only over TLS"},
        {"a question after the whole login is a refusal, and the exchange is cancelled", SmtpSecurity::Tls, "me",
         {"220 hi", "250-hello", "250 AUTH PLAIN", "334 ", "501 5.7.0 cancelled"},
         {"<tls mail.example>", "EHLO client.example", plain, "*"},
         "334  (the server asked for more after the whole login: the login was not accepted)"},
        {"AUTH LOGIN asked once more after the password", SmtpSecurity::Tls, "me",
         {"220 hi", "250-hello", "250 AUTH LOGIN", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "334 UGFzc3dvcmQ6",
          "501 5.7.0 cancelled"},
         {"<tls mail.example>", "EHLO client.example", "AUTH LOGIN", "bWU=", "czNjcmV0", "*"},
         "334 UGFzc3dvcmQ6 (the server asked for more after the whole login: the login was not accepted)"},
        {"an old server: EHLO refused, HELO taken", SmtpSecurity::Tls, "",
         {"220 hi", "500 what?", "250 hello"}, {"<tls mail.example>", "EHLO client.example",
                                               "HELO client.example"}, "(no error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.lines);
        // Options from the case; Host is the name passed to StartTls, seen as "<tls
        // mail.example>".
        s.dialog.Options = {c.security, c.user, "s3cret"};
        s.dialog.Host = "mail.example";
        // The cases show: with Tls the handshake comes before EHLO; with StartTls EHLO is sent
        // again after it; a login goes only over TLS; a question after the whole login is
        // cancelled with "*"; an empty user sends no AUTH and may fall back to HELO.
        EXPECT_EQ(ErrorOf([&] { s.dialog.Login(); }), c.error);
        EXPECT_EQ(s.channel.sent, c.sent);
        // What the log keeps of secret lines never holds the encoded password text sent in the
        // AUTH LOGIN cases.
        for (const auto& shown : s.channel.logged) EXPECT_EQ(shown.find("czNjcmV0"), std::string::npos);
    }
}

// A server that waits for TLS first says nothing: the short wait for the
// greeting covers only the greeting, and a time-out in it is a missed
// greeting, one later is not.
TEST(SmtpLogin, ASilentServerMissedItsGreeting)
{
    Session silent({});
    // No lines and a silent end: the wait for the greeting itself times out.
    silent.channel.silentAtEnd = true;
    silent.dialog.Options = {SmtpSecurity::StartTls, "me", "s3cret"};
    EXPECT_THROW(silent.dialog.Login(), ETimedOutError);
    EXPECT_TRUE(silent.dialog.GreetingMissed());
    // The short wait is switched on for the greeting and off again, even when the greeting never
    // comes.
    EXPECT_EQ(silent.channel.greetingWaits, (std::vector<bool>{true, false}));

    Session greeting({"220 hi"});
    greeting.channel.silentAtEnd = true;
    // Here the time-out falls on the read after the greeting, so it is no missed greeting.
    EXPECT_THROW(greeting.dialog.Login(), ETimedOutError);
    EXPECT_FALSE(greeting.dialog.GreetingMissed());
    EXPECT_EQ(greeting.channel.greetingWaits, (std::vector<bool>{true, false}));
}

TEST(SmtpLogin, TheDefaultsKeepThePlainDialogue)
{
    Session s({"220 hi", "250 hello"});
    s.dialog.Login();
    // Default Options: no EHLO, no login, HELO alone.
    EXPECT_EQ(s.channel.sent, std::vector<std::string>{"HELO client.example"});
}

namespace {

// A session of several mails: EHLO, then each mail to one gateway.
struct ManyMails : Session {
    explicit ManyMails(std::vector<std::string> lines) : Session(std::move(lines))
    {
        // Set before any step; a later whole assignment to Options replaces it with the value
        // given there.
        dialog.Options.ManyMails = true;
        dialog.OnMailSent = [this] { events.push_back("sent"); };
        dialog.OnPrepare = [this] { events.push_back("prepare"); };
    }
    void Send(int n)
    {
        TmsMessage m;
        m.Sender().SetAddress("user@example.org");
        m.Recipients().Add("gw" + std::to_string(n) + "@example.net", "");
        m.Body().Add("GET http://www.example.com/" + std::to_string(n));
        dialog.Transmit(&m, MemoryStreams());
    }
    std::vector<std::string> events;
};

// A greeting and a two-line EHLO reply that offers PIPELINING.
const std::vector<std::string> kPipelining = {"220 hi", "250-hello", "250 PIPELINING"};

// lines is taken by value, so the shared vectors stay as they are.
std::vector<std::string> With(std::vector<std::string> lines, const std::vector<std::string>& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

}  // namespace

TEST(SmtpPipelining, EachMailWaitsOneRoundTripAndItsEndGoesWithTheNext)
{
    // Replies in order: the first envelope's three, "250 queued 1" to the first ".", the second
    // envelope's three, the second end's reply and the reply to QUIT.
    ManyMails s(With(kPipelining, {"250 ok", "250 ok", "354 go", "250 queued 1", "250 ok", "250 ok", "354 go",
                                   "250 queued 2", "221 bye"}));
    s.dialog.Login();
    s.Send(1);
    // After Send(1) the end of mail 1 is not yet written: the body went out with only an empty
    // line after it.
    EXPECT_TRUE(s.dialog.MailPending());
    s.Send(2);
    s.dialog.Logout();
    // Envelope commands go in one write; each "." goes with the next write, the next envelope or
    // QUIT, so each mail costs one round trip.
    EXPECT_EQ(s.channel.sent,
              (std::vector<std::string>{"EHLO client.example",
                                        "MAIL FROM:<user@example.org> | RCPT TO:<gw1@example.net> | DATA", "<body> | ",
                                        ". | MAIL FROM:<user@example.org> | RCPT TO:<gw2@example.net> | DATA",
                                        "<body> | ", ". | QUIT"}));
    // The first mail is known to be sent when the second is on its way.
    EXPECT_EQ(s.events, (std::vector<std::string>{"prepare", "prepare", "sent", "sent"}));
    // Logout wrote the last "." with QUIT and read its answer, so nothing is left pending.
    EXPECT_FALSE(s.dialog.MailPending());
    EXPECT_TRUE(s.errors.empty());
}

TEST(SmtpPipelining, APlainLoginLeadsTheFirstEnvelopeAndItsRefusalIsTheOneTold)
{
    const std::string plain = "AUTH PLAIN " + AuthPlainResponse("me", "s3cret");
    const std::vector<std::string> hello = {"220 hi", "250-hello", "250-PIPELINING", "250 AUTH LOGIN PLAIN"};
    // Each case is a name, the replies after the EHLO reply (the login's, then MAIL's, RCPT's and
    // DATA's) and the error expected from Send(1).
    for (const auto& [name, answers, error] :
         {std::tuple{"taken", std::vector<std::string>{"235 welcome", "250 ok", "250 ok", "354 go"}, "(no error)"},
          std::tuple{"refused", std::vector<std::string>{"535 5.7.8 credentials invalid", "530 5.7.0 log in first",
                                                         "554 5.5.1 no valid recipients", "554 5.5.1 no data"},
                     "535 5.7.8 credentials invalid"}}) {
        SCOPED_TRACE(name);
        ManyMails s(With(hello, answers));
        // Options is assigned whole here, so the values given replace what the ManyMails
        // constructor set.
        s.dialog.Options = {SmtpSecurity::Tls, "me", "s3cret", true};
        s.dialog.Host = "mail.example";
        s.dialog.Login();
        EXPECT_EQ(s.channel.sent, (std::vector<std::string>{"<tls mail.example>", "EHLO client.example"}))
            << "no round trip for the login alone";
        EXPECT_EQ(ErrorOf([&] { s.Send(1); }), error);
        ASSERT_GE(s.channel.sent.size(), 4u);
        // AUTH PLAIN goes through SendSecretLine as its own entry, just before the first
        // envelope's write.
        EXPECT_EQ(s.channel.sent[2], plain);
        EXPECT_EQ(s.channel.sent[3], "MAIL FROM:<user@example.org> | RCPT TO:<gw1@example.net> | DATA");
        EXPECT_EQ(s.channel.logged, std::vector<std::string>{"AUTH PLAIN (hidden)"});
        // On refusal the MAIL, RCPT and DATA answers are still read, so the session stays in step;
        // the error told is the login's.
        EXPECT_EQ(s.channel.Consumed(), hello.size() + 4) << "every answer read";
    }
}

TEST(SmtpPipelining, CommandsGoOneAtATimeWithoutTheExtension)
{
    const struct {
        const char* name;
        std::vector<std::string> greeting;
        std::vector<std::string> hello;
    } cases[] = {
        {"EHLO without PIPELINING", {"220 hi", "250 hello"}, {"EHLO client.example"}},
        {"EHLO refused, HELO taken", {"220 hi", "500 what?", "250 hello"},
         {"EHLO client.example", "HELO client.example"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManyMails s(With(c.greeting, {"250 ok", "250 ok", "354 go", "250 queued", "221 bye"}));
        s.dialog.Login();
        s.Send(1);
        s.dialog.Logout();
        auto expected = c.hello;
        // Without PIPELINING each command waits for its reply, and the body ends with its "." in
        // the same write.
        for (const char* line : {"MAIL FROM:<user@example.org>", "RCPT TO:<gw1@example.net>", "DATA", "<body> |  | .",
                                 "QUIT"})
            expected.push_back(line);
        EXPECT_EQ(s.channel.sent, expected);
        EXPECT_EQ(s.events, (std::vector<std::string>{"prepare", "sent"}));
    }
}

TEST(SmtpPipelining, ARefusalIsRaisedAfterEveryAnswerIsRead)
{
    // The first mail is taken; the second's recipient is refused while the
    // server still says go ahead to DATA.
    ManyMails s(With(kPipelining, {"250 ok", "250 ok", "354 go", "250 queued 1", "250 ok",
                                   "550 5.1.1 no such user", "354 go", "554 5.5.1 no valid recipients", "221 bye"}));
    s.dialog.Login();
    s.Send(1);
    // The error is the RCPT refusal, raised once the whole batch is answered: the first end's "250
    // queued 1" and the second envelope's three replies.
    EXPECT_EQ(ErrorOf([&] { s.Send(2); }), "550 5.1.1 no such user");
    EXPECT_EQ(s.errors, std::vector<std::string>{"550 5.1.1 no such user"}) << "reported once";
    EXPECT_EQ(s.events, (std::vector<std::string>{"prepare", "prepare", "sent"})) << "the first is sent";
    // With no recipient taken, a lone "." ends the transaction (nothing can
    // be delivered) and the session says goodbye.
    s.dialog.Logout();
    // All nine scripted replies after the EHLO are read: Logout's lone "." gets "554 ..." and QUIT
    // gets "221 bye".
    EXPECT_EQ(s.channel.Consumed(), kPipelining.size() + 9) << "every answer read";
    const std::vector<std::string> last(s.channel.sent.end() - 2, s.channel.sent.end());
    EXPECT_EQ(last, (std::vector<std::string>{".", "QUIT"}));
}

// The server went ahead to DATA after refusing the login but taking the
// envelope: a "." would deliver an empty mail, so only closing ends it.
TEST(SmtpPipelining, AnEnvelopeTakenWithoutTheLoginIsAbandoned)
{
    // The login is refused, yet MAIL, RCPT and DATA are all answered, the last with 354.
    ManyMails s({"220 hi", "250-hello", "250-PIPELINING", "250 AUTH PLAIN", "535 5.7.8 credentials invalid",
                 "250 ok", "250 ok", "354 go"});
    s.dialog.Options = {SmtpSecurity::Tls, "me", "s3cret", true};
    s.dialog.Login();
    EXPECT_EQ(ErrorOf([&] { s.Send(1); }), "535 5.7.8 credentials invalid");
    const std::size_t before = s.channel.sent.size();
    s.dialog.Logout();
    // Logout writes nothing, neither "." nor QUIT.
    EXPECT_EQ(s.channel.sent.size(), before);
}

// A mail refused at its end is told with its own refusal when the next
// mail's answers come: with a handler the session goes on; without one the
// refusal is raised only after the whole batch is read.
TEST(SmtpPipelining, ARefusedEndOfMailBelongsToThatMail)
{
    // Mail 1's end is refused with 552, read in the batch that carries mail 2's envelope.
    const std::vector<std::string> replies = {"250 ok", "250 ok", "354 go", "552 5.3.4 too big", "250 ok",
                                              "250 ok", "354 go", "250 queued 2", "221 bye"};
    {
        SCOPED_TRACE("with a handler");
        ManyMails s(With(kPipelining, replies));
        std::vector<std::string> refused;
        // With OnMailRefused set, the refusal goes to the handler and mail 2 goes on to be sent.
        s.dialog.OnMailRefused = [&](const std::string& reply) { refused.push_back(reply); };
        s.dialog.Login();
        s.Send(1);
        s.Send(2);
        s.dialog.Logout();
        EXPECT_EQ(refused, std::vector<std::string>{"552 5.3.4 too big"});
        EXPECT_EQ(s.events, (std::vector<std::string>{"prepare", "prepare", "sent"})) << "the second is sent";
        EXPECT_EQ(s.channel.sent.back(), ". | QUIT");
        // The refusal handled by OnMailRefused never reaches OnError.
        EXPECT_TRUE(s.errors.empty());
    }
    {
        SCOPED_TRACE("without a handler");
        ManyMails s(With(kPipelining, replies));
        s.dialog.Login();
        s.Send(1);
        EXPECT_EQ(ErrorOf([&] { s.Send(2); }), "552 5.3.4 too big");
        // Seven answers: mail 1's envelope, its 552 and mail 2's envelope; the error waits for all
        // of them.
        EXPECT_EQ(s.channel.Consumed(), kPipelining.size() + 7) << "the batch's answers read";
        EXPECT_EQ(s.events, (std::vector<std::string>{"prepare", "prepare"}));
    }
}

// A server that names its largest mail is told each mail's size.
TEST(SmtpPipelining, TheSizeIsDeclaredWhenTheServerTakesIt)
{
    for (const bool pipelined : {false, true}) {
        SCOPED_TRACE(pipelined ? "pipelined" : "one at a time");
        // The third line offers PIPELINING or not; SIZE 1000 is offered either way.
        ManyMails s({"220 hi", "250-hello", pipelined ? "250-PIPELINING" : "250-8BITMIME", "250 SIZE 1000",
                     "552 5.3.4 too big for me", "503 no sender", "503 no recipients", "221 bye"});
        s.dialog.Login();
        // MAIL is refused with 552; in the pipelined run the two 503 replies answer the RCPT and
        // DATA of the same write.
        EXPECT_EQ(ErrorOf([&] { s.Send(1); }), "552 5.3.4 too big for me");
        ASSERT_GE(s.channel.sent.size(), 2u);
        // rfind(..., 0) == 0 checks that the first command after EHLO starts with MAIL FROM and a
        // SIZE parameter.
        EXPECT_EQ(s.channel.sent[1].rfind("MAIL FROM:<user@example.org> SIZE=", 0), 0u) << s.channel.sent[1];
        // The body is never written once MAIL is refused.
        EXPECT_EQ(std::count(s.channel.sent.begin(), s.channel.sent.end(), "<body> | "), 0) << "no text sent";
    }
}

TEST(SmtpPipelining, ARefusedEndOfMailFailsTheGoodbyeAndTheMailIsNotSent)
{
    ManyMails s(With(kPipelining, {"250 ok", "250 ok", "354 go", "554 5.7.1 message refused", "221 bye"}));
    s.dialog.Login();
    s.Send(1);
    // The refusal of mail 1's end arrives only with the reply to the ". | QUIT" write, so Logout
    // throws it and OnMailSent never fires.
    EXPECT_EQ(ErrorOf([&] { s.dialog.Logout(); }), "554 5.7.1 message refused");
    EXPECT_EQ(s.events, std::vector<std::string>{"prepare"});
    EXPECT_EQ(s.channel.sent.back(), ". | QUIT");
}

// A session that only tries the settings logs in at once: no first mail's
// envelope will carry the login.
TEST(SmtpPipelining, ACheckLogsInAtOnce)
{
    ManyMails s({"220 hi", "250-hello", "250-PIPELINING", "250 AUTH PLAIN", "535 5.7.8 credentials invalid"});
    // Assigned whole with its last value set; Login itself sends AUTH PLAIN and reads the refusal
    // instead of leaving it for a first envelope.
    s.dialog.Options = {SmtpSecurity::Tls, "me", "s3cret", false, true};
    EXPECT_EQ(ErrorOf([&] { s.dialog.Login(); }), "535 5.7.8 credentials invalid");
    EXPECT_EQ(s.channel.sent.back(), "AUTH PLAIN " + AuthPlainResponse("me", "s3cret"));
}

// "334 " (a code and a blank) to the pipelined AUTH PLAIN is a whole reply
// and a refused login: the answers after it stay in step with the commands.
TEST(SmtpPipelining, AQuestionAfterThePipelinedLoginIsARefusal)
{
    const std::vector<std::string> hello = {"220 hi", "250-hello", "250-PIPELINING", "250 AUTH PLAIN"};
    // Four answers for four commands: "334 " to AUTH, then 501 and two 503s that the scripted
    // server gives to the MAIL, RCPT and DATA of the same write.
    ManyMails s(With(hello, {"334 ", "501 5.5.2 cannot decode", "503 5.5.1 MAIL first", "503 5.5.1 RCPT first",
                             "221 bye"}));
    s.dialog.Options = {SmtpSecurity::Tls, "me", "s3cret", true};
    s.dialog.Login();
    EXPECT_EQ(ErrorOf([&] { s.Send(1); }),
              "334  (the server asked for more after the whole login: the login was not accepted)");
    EXPECT_EQ(s.channel.Consumed(), hello.size() + 4) << "no answer swallowed";
    s.dialog.Logout();
    // Every answer was read, so the session is idle and QUIT goes out.
    EXPECT_EQ(s.channel.sent.back(), "QUIT");
}
