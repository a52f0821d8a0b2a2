// The wait for new mail against scripted servers, on a clock of the test's
// own: IDLE ended by new mail, by the limit, by a stop, renewed before the
// server's 30 minutes; NOOP where the server has no IDLE; what ends a wait
// with an error (BYE, a closed connection, a flood, a large literal).
#include "replies/imap_session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scripted_imap_channel.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The account every session in the Waiter and case tables logs into; the checks below look only at
// what is sent after the login and the EXAMINE, so its fields matter only to Open.
const ImapAccount kTls{"imap.example.net", ImapSecurity::Tls, "me", "secret"};
// The tags a1 and a2 go to the login and the EXAMINE in Opened's script, so the wait's first
// command takes a3, and a server script's first tagged answer must carry a3 too.
const std::string kIdle = "a3 IDLE";

// A scripted pause before the next chunk arrives; the channel runs it on the test's clock, so no
// real time passes. The expected elapsed times in the cases are sums of these pauses, as in 70s
// for the first case.
std::string Quiet(std::chrono::seconds time) { return ScriptedImapBytes::Quiet(time); }

// Logged in (IDLE offered or not) and the inbox examined with 12 mails.
std::vector<std::string> Opened(bool idle, std::vector<std::string> more)
{
    // The login's OK lists IDLE only when `idle` is set, which is how the NOOP cases get a server
    // without it. The EXAMINE's 12 EXISTS sets the count that later EXISTS lines are measured
    // against.
    std::vector<std::string> chunks{
        "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready.\r\n",
        std::string("a1 OK [CAPABILITY IMAP4rev1 SASL-IR ") + (idle ? "IDLE " : "") + "UIDPLUS] Logged in\r\n",
        "* FLAGS (\\Answered \\Seen)\r\n* 12 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n"
        "a2 OK [READ-ONLY] Examine completed.\r\n"};
    // The case's own chunks follow the EXAMINE answer and are read in the order given.
    chunks.insert(chunks.end(), more.begin(), more.end());
    return chunks;
}

// Holds a session that is already logged in and has examined the inbox. Its channel and every wait
// read the one `now`, so scripted pauses move time without sleeping.
struct Waiter {
    explicit Waiter(std::vector<std::string> chunks) : channel(std::move(chunks)), session(channel, kTls)
    {
        // The channel keeps the address of `now`, and Wait's clock captures `this`, so a Waiter
        // has to stay where it was built.
        channel.bytes.clock = &now;
        session.Open();
        session.ExamineInbox();
        // Counts the commands of the login and the EXAMINE, so that Sent returns only what the
        // wait itself sent.
        opened = channel.sent.size();
    }
    // The end's name, or the error's text.
    std::string Wait(ImapWait wait)
    {
        // The limit, renewal and NOOP timing are measured on the scripted clock rather than real
        // time.
        wait.clock = [this] { return now; };
        const Clock::time_point start = now;
        try {
            // Elapsed time is recorded on the return and on the throw alike, so the cases that end
            // in an error also check how long the wait lasted.
            const ImapWaitEnd end = session.WaitForNewMail(wait);
            elapsed = now - start;
            return end == ImapWaitEnd::NewMail ? "new mail" : end == ImapWaitEnd::TimeUp ? "time up" : "stopped";
        } catch (const std::runtime_error& e) {
            elapsed = now - start;
            return e.what();
        }
    }
    // What the client sent since the inbox was examined.
    std::vector<std::string> Sent() const { return {channel.sent.begin() + opened, channel.sent.end()}; }

    // Advanced only by the channel's scripted pauses. It starts at the clock's epoch, which the
    // stop lambdas in the later test rely on.
    Clock::time_point now{};
    ScriptedImapChannel channel;
    ImapSession session;
    std::size_t opened = 0;
    Clock::duration elapsed{};
};

// One row of the table: the server's chunks after the EXAMINE, the wait's limit, an optional
// moment from which stop reports true, and the expected end, sent commands and elapsed time.
struct WaitCase {
    const char* name;
    bool idle;
    std::vector<std::string> script;  // after the EXAMINE
    Clock::duration limit;
    // Counted from the wait's start. At 0s stop is already true when the wait begins, so the wait
    // ends without sending anything.
    std::optional<Clock::duration> stopAt;
    std::string end;  // or the error's text
    std::vector<std::string> sent;
    Clock::duration elapsed;
};

TEST(ImapWait, EndsAsTheServerAndTheClockSay)
{
    // 20000 untagged FETCH lines, twice the 10000 named in the error, sent as one chunk with no
    // pause, so the error comes at elapsed 0s.
    const std::string flood = [] {
        std::string lines;
        for (int i = 0; i < 20000; ++i) lines += "* 1 FETCH (FLAGS (\\Seen))\r\n";
        return lines;
    }();
    // Traces: after 4 EXPUNGE the count is 11, so 12 EXISTS is above it and means new mail. IDLE
    // is renewed at 29min and the mail comes 5min later, so 34min in all. Both "stopped answering"
    // cases end at 150s, 30s past their 2min limit. Stop at 1s cannot send DONE before the
    // server's "+" at 3s. A tagged a9 with no command outstanding arrives at 5s, before any NOOP
    // is due at 30s.
    const WaitCase cases[] = {
        {"new mail during IDLE", true,
         {"+ idling\r\n", Quiet(70s), "* 13 EXISTS\r\n* 1 RECENT\r\n", "a3 OK Idle completed.\r\n"},
         10min, std::nullopt, "new mail", {kIdle, "DONE"}, 70s},
        {"a flag change is no new mail; RECENT alone is", true,
         {"+ idling\r\n", Quiet(5s), "* 3 FETCH (FLAGS (\\Seen))\r\n", Quiet(5s), "* 1 RECENT\r\n",
          "a3 OK Idle completed.\r\n"},
         10min, std::nullopt, "new mail", {kIdle, "DONE"}, 10s},
        {"a mail removed, then a new one in its place", true,
         {"+ idling\r\n", Quiet(5s), "* 4 EXPUNGE\r\n", Quiet(5s), "* 12 EXISTS\r\n", "a3 OK Idle completed.\r\n"},
         10min, std::nullopt, "new mail", {kIdle, "DONE"}, 10s},
        {"the limit runs out", true, {"+ idling\r\n", Quiet(120s), "a3 OK Idle completed.\r\n"}, 2min,
         std::nullopt, "time up", {kIdle, "DONE"}, 120s},
        {"stop pressed", true, {"+ idling\r\n", Quiet(45s), "a3 OK Idle completed.\r\n"}, 10min, 45s, "stopped",
         {kIdle, "DONE"}, 45s},
        {"stop pressed before the wait", true, {}, 10min, 0s, "stopped", {}, 0s},
        {"stop pressed before the server took IDLE: DONE goes after its \"+\"", true,
         {Quiet(3s), "+ idling\r\n", "a3 OK Idle completed.\r\n"}, 10min, 1s, "stopped", {kIdle, "DONE"}, 3s},
        {"renewed before 29 minutes pass", true,
         {"+ idling\r\n", Quiet(29min), "a3 OK Idle completed.\r\n", "+ idling\r\n", Quiet(5min),
          "* 13 EXISTS\r\n", "a4 OK Idle completed.\r\n"},
         40min, std::nullopt, "new mail", {kIdle, "DONE", "a4 IDLE", "DONE"}, 34min},
        {"the server ends IDLE itself: it is sent again", true,
         {"+ idling\r\n", Quiet(60s), "a3 OK Idle timed out.\r\n", "+ idling\r\n", Quiet(60s), "* 14 EXISTS\r\n",
          "a4 OK Idle completed.\r\n"},
         10min, std::nullopt, "new mail", {kIdle, "a4 IDLE", "DONE"}, 120s},
        {"no IDLE: a NOOP every 30 seconds", false,
         {Quiet(30s), "a3 OK NOOP completed.\r\n", Quiet(30s), "* 13 EXISTS\r\na4 OK NOOP completed.\r\n"}, 10min,
         std::nullopt, "new mail", {"a3 NOOP", "a4 NOOP"}, 60s},
        {"no IDLE: the limit runs out between NOOPs", false, {Quiet(30s), "a3 OK NOOP completed.\r\n"}, 50s,
         std::nullopt, "time up", {"a3 NOOP"}, 50s},
        {"IDLE refused: NOOP instead", true, {"a3 NO Not now\r\n", Quiet(30s), "* 13 EXISTS\r\na4 OK NOOP\r\n"},
         10min, std::nullopt, "new mail", {kIdle, "a4 NOOP"}, 30s},
        {"BYE during IDLE", true, {"+ idling\r\n", Quiet(10s), "* BYE Autologout; idle for too long\r\n"}, 10min,
         std::nullopt, "The mail server ended the session: Autologout; idle for too long", {kIdle}, 10s},
        {"the server stops in the middle of a response", true, {"+ idling\r\n", Quiet(10s), "* 13 EXI"}, 2min,
         std::nullopt, "The mail server stopped answering while Quillo waited for new mail", {kIdle}, 150s},
        {"the server never answers DONE", true, {"+ idling\r\n"}, 2min, std::nullopt,
         "The mail server stopped answering while Quillo waited for new mail", {kIdle, "DONE"}, 150s},
        {"a flood of untagged responses", true, {"+ idling\r\n", flood}, 10min, std::nullopt,
         "The mail server sent more than 10000 responses while Quillo waited for new mail", {kIdle}, 0s},
        {"a large literal while idling", true,
         {"+ idling\r\n", "* 1 FETCH (BODY[] {100000}\r\n" + std::string(100000, 'x') + ")\r\n"}, 10min,
         std::nullopt, "The mail server announced more than 65536 bytes in one response", {kIdle}, 0s},
        {"a tagged answer to nothing sent", false, {Quiet(5s), "a9 OK What?\r\n"}, 10min, std::nullopt,
         "The mail server answered a command that was not sent", {}, 5s},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new Waiter, so tags restart at a3 and the clock starts at its epoch
        // again.
        Waiter w(Opened(c.idle, c.script));
        ImapWait wait;
        wait.limit = c.limit;
        const Clock::time_point start = w.now;
        // The stop lambda is polled on the same clock, counted from this case's start.
        if (c.stopAt) wait.stop = [&w, start, at = *c.stopAt] { return w.now - start >= at; };
        EXPECT_EQ(w.Wait(wait), c.end);
        EXPECT_EQ(w.Sent(), c.sent);
        EXPECT_EQ(w.elapsed, c.elapsed);
    }
}

TEST(ImapWait, MailInTwoStepsIsTwoWaits)
{
    // The first IDLE ends at 30s on 13 EXISTS. The search answer repeats 13 EXISTS, which is no
    // more than the count already seen, so the second wait still sends a5 IDLE and ends only on 14
    // EXISTS, after 90s.
    Waiter w(Opened(true, {"+ idling\r\n", Quiet(30s), "* 13 EXISTS\r\n", "a3 OK Idle completed.\r\n",
                           "* 13 EXISTS\r\n* SEARCH 13\r\na4 OK Search completed.\r\n", "+ idling\r\n", Quiet(90s),
                           "* 14 EXISTS\r\n", "a5 OK Idle completed.\r\n"}));
    ImapWait wait;
    EXPECT_EQ(w.Wait(wait), "new mail");
    EXPECT_EQ(w.session.Exists(), 13u);
    // The caller looks at what came; the next wait is for what comes after.
    EXPECT_EQ(w.session.SearchFrom({"gw@gw.example"}, {2026, 12, 1}), std::vector<std::uint32_t>{13});
    EXPECT_EQ(w.Wait(wait), "new mail");
    // Elapsed covers only the second wait, not the 30s before it.
    EXPECT_EQ(w.elapsed, 90s);
    EXPECT_EQ(w.session.Exists(), 14u);
    EXPECT_EQ(w.Sent(), (std::vector<std::string>{kIdle, "DONE",
                                                  "a4 UID SEARCH SINCE 1-Dec-2026 FROM \"gw@gw.example\"", "a5 IDLE",
                                                  "DONE"}));
}

// Mail announced during a fetch was not seen by the search before it: the
// wait ends at once, sending nothing.
TEST(ImapWait, MailAnnouncedBeforeTheWaitEndsItAtOnce)
{
    // The search answer brings 13 EXISTS after the EXAMINE's 12, so the session already knows of a
    // mail that the search did not cover.
    Waiter w(Opened(true, {"* SEARCH 12\r\n* 13 EXISTS\r\na3 OK Search completed.\r\n"}));
    w.session.SearchFrom({"gw@gw.example"}, {2026, 12, 1});
    // Taken after the search, so the check below shows that the wait sent no IDLE and no NOOP.
    const std::size_t sent = w.channel.sent.size();
    EXPECT_EQ(w.Wait(ImapWait{}), "new mail");
    EXPECT_EQ(w.channel.sent.size(), sent);
}

TEST(ImapWait, NeedsAnOpenMailbox)
{
    // Only Open is called, never ExamineInbox, so the script's EXAMINE answer is never read.
    ScriptedImapChannel channel(Opened(true, {}));
    ImapSession session(channel, kTls);
    session.Open();
    try {
        session.WaitForNewMail(ImapWait{});
        // Reached only if WaitForNewMail returned instead of throwing EImapError.
        FAIL() << "waited with no mailbox open";
    } catch (const EImapError& e) {
        EXPECT_STREQ(e.what(), "No mailbox is open to wait for new mail in");
    }
}

// Compressed, DONE goes through the deflate layer like every command.
TEST(ImapWait, IdleInACompressedSession)
{
    // One server-side compressor for every deflated chunk. A braced list evaluates left to right,
    // so the chunks are deflated in the order the session reads them.
    ImapDeflate server;
    const auto deflated = [&server](const std::string& text) { return server.Deflate(text); };
    // The a2 answer to COMPRESS arrives in plain text in the same chunk as the login's OK.
    // Everything after it is deflated, and the EXAMINE takes a3 and the IDLE takes a4.
    ScriptedImapChannel channel({"* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready.\r\n",
                                 "a1 OK [CAPABILITY IMAP4rev1 SASL-IR IDLE COMPRESS=DEFLATE] Logged in\r\n"
                                 "a2 OK DEFLATE active\r\n",
                                 deflated("* 12 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\na3 OK Examined.\r\n"),
                                 deflated("+ idling\r\n"), Quiet(20s), deflated("* 13 EXISTS\r\n"),
                                 deflated("a4 OK Idle completed.\r\n")});
    // The channel then records each sent command with the "<deflated> " prefix that the last check
    // expects.
    channel.compresses = true;
    Clock::time_point now{};
    channel.bytes.clock = &now;
    ImapSession session(channel, kTls);
    session.Open();
    session.ExamineInbox();
    ImapWait wait;
    wait.clock = [&now] { return now; };
    EXPECT_EQ(session.WaitForNewMail(wait), ImapWaitEnd::NewMail);
    // The one 20s pause is all the time that passes, since the login and the EXAMINE have none.
    EXPECT_EQ(now - Clock::time_point{}, 20s);
    // Guards the `end() - 2` below against a shorter list.
    ASSERT_GE(channel.sent.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(channel.sent.end() - 2, channel.sent.end()),
              (std::vector<std::string>{"<deflated> a4 IDLE", "<deflated> DONE"}));
}

// A check that waits: the first look, then a search and a fetch each time
// new mail comes, until every awaited reply is here or the wait ends.
struct WaitingCheckCase {
    const char* name;
    std::size_t awaited;  // mails to wait for
    std::vector<std::string> script;  // after the first look's fetch
    Clock::duration limit;
    std::optional<Clock::duration> stopAt;
    std::vector<std::string> sent;  // after the first look
    // Empty when no wait took place, as when the first look already brought every awaited reply.
    std::optional<ImapWaitEnd> end;
    // How many times OnMail ran, the first look's mail included.
    std::size_t fetched;
};

// Frames bytes as an IMAP literal: the byte count in braces, CR LF, then exactly that many bytes;
// "abc" becomes "{3}\r\nabc".
std::string Literal(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

// The mail with UID `uid`: its size and reply fields, then its text.
std::vector<std::string> Fetched(const std::string& sizeTag, const std::string& bodyTag, int uid)
{
    const std::string mail = "From: gw@gw.example\r\nSubject: [" + std::to_string(uid) + " of 3] big.bin\r\n\r\nx\r\n";
    const std::string seq = std::to_string(uid);
    // Two chunks: the answer to the size-and-headers fetch, tagged sizeTag, and the answer to the
    // text fetch, with the mail as a literal, tagged bodyTag. The sequence number equals the UID.
    return {"* " + seq + " FETCH (UID " + seq + " RFC822.SIZE " + std::to_string(mail.size()) + ")\r\n" + sizeTag +
                " OK done\r\n",
            "* " + seq + " FETCH (UID " + seq + " BODY[] " + Literal(mail) + ")\r\n" + bodyTag + " OK done\r\n"};
}

TEST(ImapWait, ACheckWaitsInTheInboxForTheRepliesStillToCome)
{
    const std::string search = "UID SEARCH SINCE 1-Dec-2026 FROM \"gw@gw.example\"";
    // Takes `a` by value so that it can append `b` and return the joined list without changing its
    // arguments.
    const auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The IDLE a6 ends at 40s on 2 EXISTS. The search a7 finds UIDs 1 and 2, and only UID 2 is
    // fetched, with a8 and a9, because UID 1 was handled in the first look.
    const std::vector<std::string> secondMail =
        then({"+ idling\r\n", Quiet(40s), "* 2 EXISTS\r\n", "a6 OK Idle completed.\r\n",
              "* SEARCH 1 2\r\na7 OK done\r\n"},
             Fetched("a8", "a9", 2));
    // In the fourth case every search answer announces one more mail, yet each finds only UID 1.
    // So no IDLE follows, and the searches repeat until 10s+30s+30s has gone past the 1min limit.
    // In the fifth case, stop turns true at 40s, during the second IDLE.
    const WaitingCheckCase cases[] = {
        {"every reply came with the first look: no wait", 1, {}, 10min, std::nullopt, {"a6 LOGOUT"}, std::nullopt, 1},
        {"the second reply comes during IDLE", 2, secondMail, 10min, std::nullopt,
         {"a6 IDLE", "DONE", "a7 " + search, "a8 UID FETCH 2 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM MESSAGE-ID IN-REPLY-TO REFERENCES)])",
          "a9 UID FETCH 2 (UID BODY.PEEK[])", "a10 LOGOUT"},
         std::nullopt, 2},
        {"a third never comes: the limit ends the wait", 3,
         then(secondMail, {"+ idling\r\n", Quiet(20s), "a10 OK Idle completed.\r\n"}), 1min, std::nullopt,
         {"a6 IDLE", "DONE", "a7 " + search,
          "a8 UID FETCH 2 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM MESSAGE-ID IN-REPLY-TO REFERENCES)])",
          "a9 UID FETCH 2 (UID BODY.PEEK[])", "a10 IDLE", "DONE", "a11 LOGOUT"},
         ImapWaitEnd::TimeUp, 2},
        {"a server that announces mail with every answer: the limit still ends the wait", 2,
         {"+ idling\r\n", Quiet(10s), "* 2 EXISTS\r\n", "a6 OK Idle completed.\r\n", Quiet(30s),
          "* 3 EXISTS\r\n* SEARCH 1\r\na7 OK done\r\n", Quiet(30s), "* 4 EXISTS\r\n* SEARCH 1\r\na8 OK done\r\n"},
         1min, std::nullopt, {"a6 IDLE", "DONE", "a7 " + search, "a8 " + search, "a9 LOGOUT"}, ImapWaitEnd::TimeUp, 1},
        {"a mail from someone else wakes the wait, and it waits on", 2,
         {"+ idling\r\n", Quiet(10s), "* 2 EXISTS\r\n", "a6 OK Idle completed.\r\n", "* SEARCH 1\r\na7 OK done\r\n",
          "+ idling\r\n", Quiet(30s), "a8 OK Idle completed.\r\n"},
         10min, 40s, {"a6 IDLE", "DONE", "a7 " + search, "a8 IDLE", "DONE", "a9 LOGOUT"}, ImapWaitEnd::Stopped, 1},
    };
    for (const WaitingCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> chunks{
            "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready.\r\n",
            "a1 OK [CAPABILITY IMAP4rev1 SASL-IR IDLE] Logged in\r\n",
            "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\na2 OK [READ-ONLY] Examined.\r\n"
            "* SEARCH 1\r\na3 OK done\r\n"};
        // The first look's fetch of UID 1 uses tags a4 and a5, so whatever the case scripts starts
        // at a6.
        chunks = then(then(chunks, Fetched("a4", "a5", 1)), c.script);
        ScriptedImapChannel channel(chunks);
        Clock::time_point now{};
        channel.bytes.clock = &now;
        ImapSession session(channel, kTls);
        ImapCheck check;
        check.MailboxKey = "me INBOX";
        check.Senders = {"gw@gw.example"};
        check.Since = {2026, 12, 1};
        std::size_t fetched = 0;
        check.OnMail = [&fetched](std::uint32_t, std::string) { ++fetched; };
        ImapReplyWait wait;
        wait.wait.limit = c.limit;
        wait.wait.clock = [&now] { return now; };
        // `now` starts at the clock's epoch, so time since the epoch is the time since the check
        // began.
        if (c.stopAt) wait.wait.stop = [&now, at = *c.stopAt] { return now - Clock::time_point{} >= at; };
        // Checked against OnMail's count, so with awaited 1 the first look's mail already
        // satisfies it and no IDLE is sent.
        wait.allHere = [&fetched, &c] { return fetched >= c.awaited; };
        HandledUids store;
        const ImapCheckResult result = CheckInbox(session, check, store, &wait);
        const std::size_t firstLook = 6;  // TLS, login, EXAMINE, search, sizes, texts
        ASSERT_GE(channel.sent.size(), firstLook);
        EXPECT_EQ(std::vector<std::string>(channel.sent.begin() + firstLook, channel.sent.end()), c.sent);
        EXPECT_EQ(result.waitEnd, c.end);
        EXPECT_EQ(result.fetched, c.fetched);
        // The store is keyed by MailboxKey and records each fetched UID: "1" after the first look
        // alone, and "1:2" as a range once UID 2 has come.
        EXPECT_EQ(store.Find("me INBOX")->uids.Text(), c.fetched == 1 ? "1" : "1:2");
    }
}

}  // namespace
