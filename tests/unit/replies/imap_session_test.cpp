// The IMAP dialogue against scripted servers: STARTTLS, the logins, the
// check of the inbox with its store of handled UIDs, refusals, BYE and the
// caps.
#include "replies/imap_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "scripted_imap_channel.h"

namespace {

// The two accounts differ only in security. With Tls, "<tls imap.example.net>" is the first entry
// in what was sent; with StartTls the dialogue begins unencrypted and must upgrade.
const ImapAccount kStartTls{"imap.example.net", ImapSecurity::StartTls, "me", "secret"};
const ImapAccount kTls{"imap.example.net", ImapSecurity::Tls, "me", "secret"};
// The store's key for the inbox: the user and host, then the mailbox name.
const std::string kBox = "me@imap.example.net INBOX";
// The search a check sends with its EXAMINE, as a2.
const std::string kSearch = "a3 UID SEARCH SINCE 1-Dec-2026 OR FROM \"gw@gw.example\" FROM \"other@gw.example\"";

// Frames bytes as an IMAP literal, with its byte count in braces and a CRLF before the bytes:
// "abc" becomes "{3}\r\nabc".
std::string Literal(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

const std::string kMail7 = "From: gw@gw.example\r\nSubject: [1 of 2] big.bin\r\n\r\nbegin 644 big.bin\r\n";
const std::string kMail9 = "From: gw@gw.example\r\nSubject: [2 of 2] big.bin\r\n\r\nend\r\n";

// TLS from the first byte and the login: the next tag is a2.
std::vector<std::string> Opened()
{
    // The greeting offers AUTH=PLAIN and SASL-IR, so the login goes out tagged a1 as one
    // AUTHENTICATE PLAIN line with its response included, and needs no continuation.
    return {"* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN ID] Dovecot (Debian) ready.\r\n",
            "a1 OK [CAPABILITY IMAP4rev1 SASL-IR ID ENABLE IDLE UIDPLUS] Logged in\r\n"};
}

// Appends more chunks to a copy of the first ones, so scripts can be built from shared openings.
std::vector<std::string> Then(std::vector<std::string> chunks, const std::vector<std::string>& more)
{
    chunks.insert(chunks.end(), more.begin(), more.end());
    return chunks;
}

// An EXAMINE answer: flags, a message count and the UIDVALIDITY that the store compares with what
// it holds, then the tagged OK under the given tag.
std::string Examined(const std::string& tag, std::uint32_t uidValidity)
{
    return "* FLAGS (\\Answered \\Seen)\r\n* 12 EXISTS\r\n* OK [UIDVALIDITY " + std::to_string(uidValidity) +
           "] UIDs valid\r\n" + tag + " OK [READ-ONLY] Examine completed.\r\n";
}

// A check as the program makes one, with what it handed over.
struct Check {
    // The session is given the channel to talk over, so the channel member is declared before the
    // session member and is therefore built first.
    explicit Check(std::vector<std::string> chunks, ImapAccount account = kTls, ImapLimits limits = {})
        : channel(std::move(chunks)), session(channel, account, limits)
    {
        // What a check hands over: the store key, plus the senders and date that kSearch is made
        // of. The callbacks record each delivered mail and each mail over the size cap by UID.
        check.MailboxKey = kBox;
        check.Senders = {"gw@gw.example", "other@gw.example"};
        check.Since = {2026, 12, 1};
        // 1000 bytes is also the largest literal the session accepts while fetching, as the
        // half-way fetch test shows.
        check.MaxMailBytes = 1000;
        check.OnMail = [this](std::uint32_t uid, std::string mail) { mails[uid] = std::move(mail); };
        check.OnTooLarge = [this](std::uint32_t uid, std::uint64_t size) { tooLarge[uid] = size; };
    }
    // The error's text, or "(no error)".
    std::string Run()
    {
        try {
            // result is set only when CheckInbox returns; on an exception it keeps its default.
            result = CheckInbox(session, check, store);
        } catch (const std::runtime_error& e) {  // the dialogue's, or the channel's time-out
            return e.what();
        }
        return "(no error)";
    }

    // Records what was sent, what was logged and what was received. Its bytes member decides
    // whether the script's end closes the connection.
    ScriptedImapChannel channel;
    ImapSession session;
    ImapCheck check;
    HandledUids store;
    ImapCheckResult result;
    std::map<std::uint32_t, std::string> mails;
    std::map<std::uint32_t, std::uint64_t> tooLarge;
};

}  // namespace

// A full check over STARTTLS. Capabilities are asked for because the greeting has none, and asked
// again after TLS. The login then uses PLAIN, which the second list offers.
TEST(ImapSession, StartTlsLoginExamineSearchFetchAndLogout)
{
    Check c({"* OK Dovecot (Debian) ready.\r\n",
             "* CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS LOGINDISABLED\r\n"
             "a1 OK Pre-login capabilities listed, post-login capabilities have more.\r\n",
             "a2 OK Begin TLS negotiation now.\r\n",
             "* CAPABILITY IMAP4rev1 IMAP4rev2 SASL-IR ID ENABLE IDLE LITERAL+ AUTH=PLAIN\r\na3 OK listed\r\n",
             "a4 OK [CAPABILITY IMAP4rev1 IMAP4rev2 ID ENABLE IDLE SORT UIDPLUS] Logged in\r\n",
             Examined("a5", 1734000000),
             "* SEARCH 4 7 9 12\r\na6 OK Search completed (0.003 + 0.000 secs).\r\n",
             // Untagged news between a command and its answer; a mail over the cap.
             "* 2 FETCH (UID 7 RFC822.SIZE " + std::to_string(kMail7.size()) + ")\r\n* 13 EXISTS\r\n"
             "* 4 FETCH (UID 12 RFC822.SIZE 5000)\r\n* 3 FETCH (UID 9 RFC822.SIZE 50)\r\na7 OK Fetch completed.\r\n",
             "* 2 FETCH (UID 7 BODY[] " + Literal(kMail7) + ")\r\n* 1 EXPUNGE\r\n* 2 FETCH (UID 9 BODY[] " +
                 Literal(kMail9) + ")\r\na8 OK Fetch completed.\r\n",
             "* BYE Logging out\r\na9 OK Logout completed.\r\n"},
            kStartTls);
    // UID 4 is already handled under the same UIDVALIDITY, so of the search's 4, 7, 9 and 12 only
    // 7, 9 and 12 are asked about.
    c.store.Mailbox(kBox, 1734000000).Add(4);
    ASSERT_EQ(c.Run(), "(no error)");
    // The first FETCH asks for sizes and reply headers, the second only for bodies. UID 12 is left
    // out of the second because its size 5000 is over the MaxMailBytes of 1000. BODY.PEEK does not
    // set the \Seen flag on the server.
    EXPECT_EQ(c.channel.sent, (std::vector<std::string>{
                                  "a1 CAPABILITY",
                                  "a2 STARTTLS",
                                  "<tls imap.example.net>",
                                  "a3 CAPABILITY",
                                  "a4 AUTHENTICATE PLAIN AG1lAHNlY3JldA==",
                                  "a5 EXAMINE INBOX",
                                  "a6 UID SEARCH SINCE 1-Dec-2026 OR FROM \"gw@gw.example\" FROM \"other@gw.example\"",
                                  "a7 UID FETCH 7,9,12 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM MESSAGE-ID IN-REPLY-TO REFERENCES)])",
                                  "a8 UID FETCH 7,9 (UID BODY.PEEK[])",
                                  "a9 LOGOUT",
                              }));
    // The log shows the login with its credentials replaced.
    EXPECT_EQ(c.channel.logged, std::vector<std::string>{"a4 AUTHENTICATE PLAIN (hidden)"});
    // The server's side for the log: every line, each literal as its size.
    const auto& received = c.channel.received;
    ASSERT_GE(received.size(), 20u);
    EXPECT_EQ(received.front(), "* OK Dovecot (Debian) ready.");
    // LOGOUT's answer is not waited for.
    EXPECT_EQ(received.back(), "a8 OK Fetch completed.");
    // A literal is logged as its announcing line, then a line holding only its size, then the rest
    // of the response, so no mail text reaches the log.
    const auto literal = std::find(received.begin(), received.end(), "* 2 FETCH (UID 7 BODY[] {" + std::to_string(kMail7.size()) + "}");
    ASSERT_NE(literal, received.end());
    EXPECT_EQ(literal[1], "(" + std::to_string(kMail7.size()) + " bytes)");
    EXPECT_EQ(literal[2], ")");
    for (const auto& line : received) EXPECT_EQ(line.find("begin 644"), std::string::npos) << line;
    // The EXPUNGE between the two bodies does not disturb the result, since both FETCH answers
    // carry their UID.
    EXPECT_EQ(c.mails, (std::map<std::uint32_t, std::string>{{7, kMail7}, {9, kMail9}}));
    EXPECT_EQ(c.tooLarge, (std::map<std::uint32_t, std::uint64_t>{{12, 5000}}));
    // The store now holds every UID the check dealt with, including 12 although its text was never
    // fetched.
    EXPECT_EQ(c.store.Find(kBox)->uids.Text(), "4,7,9,12");
    // found counts all four search hits, UID 4 included, while fetched counts only the bodies
    // delivered.
    EXPECT_EQ(c.result.found, 4u);
    EXPECT_EQ(c.result.fetched, 2u);
    EXPECT_EQ(c.result.tooLarge, 1u);
}

// The reply fields come with the sizes; what the judge skips is taken as
// handled without its text, and a search answer of many lines is capped.
TEST(ImapSession, MailsAreJudgedByTheirReplyFieldsBeforeTheirTexts)
{
    // The first header carries "ours", which the judge below answers with Fetch; the second does
    // not, so it is skipped.
    const std::string fields7 = "In-Reply-To: <ours@example.org>\r\n\r\n";
    const std::string fields9 = "From: stranger@evil.test\r\n\r\n";
    std::string search;
    // These are kMostFound + 3 search lines of one UID each. The check keeps kMostFound of them
    // and marks the result capped.
    for (std::uint32_t uid = 1; uid <= ImapSession::kMostFound + 3; ++uid)
        search += "* SEARCH " + std::to_string(uid) + "\r\n";
    Check c(Then(Opened(),
                 {Examined("a2", 7), search + "a3 OK done\r\n",
                  "* 1 FETCH (UID 7 RFC822.SIZE 40 BODY[HEADER.FIELDS (FROM MESSAGE-ID IN-REPLY-TO REFERENCES)] " +
                      Literal(fields7) + ")\r\n* 2 FETCH (UID 9 RFC822.SIZE 40 BODY[HEADER.FIELDS (FROM)] " +
                      Literal(fields9) + ")\r\na4 OK done\r\n",
                  "* 1 FETCH (UID 7 BODY[] " + Literal(kMail7) + ")\r\na5 OK done\r\n",
                  "* BYE bye\r\na6 OK done\r\n"}));
    std::map<std::uint32_t, std::string> judged;
    c.check.OnHeader = [&judged](std::uint32_t uid, const std::string& header) {
        judged[uid] = header;
        return header.find("ours") != std::string::npos ? MailVerdict::Fetch : MailVerdict::Skip;
    };
    // Everything but 7, 8 and 9 is handled, so the header FETCH asks for the run 7:9; the server
    // answers nothing for 8.
    c.store.Mailbox(kBox, 7).AddRange(1, 6);
    c.store.Mailbox(kBox, 7).AddRange(10, ImapSession::kMostFound + 3);
    ASSERT_EQ(c.Run(), "(no error)");
    EXPECT_EQ(judged, (std::map<std::uint32_t, std::string>{{7, fields7}, {9, fields9}}));
    // Only 7 was judged Fetch, so only its body is fetched.
    EXPECT_EQ(c.mails, (std::map<std::uint32_t, std::string>{{7, kMail7}}));
    EXPECT_TRUE(c.result.capped);
    EXPECT_EQ(c.result.found, ImapSession::kMostFound);
    EXPECT_EQ(c.result.skipped, 1u);
    // sent[0] is the TLS start and sent[1] the login as a1, so a4 is the fifth entry. kReplyFields
    // names the header fields asked for.
    EXPECT_EQ(c.channel.sent[4], "a4 UID FETCH 7:9 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (" +
                                     std::string(kReplyFields) + ")])");
    // The skipped 9 is stored as handled although its text never came.
    EXPECT_TRUE(c.store.Find(kBox)->uids.Contains(9));
}

// However each read keeps within its time-out, the whole check has a
// deadline: a server that drips its answers is left.
TEST(ImapSession, ACheckEndsByItsDeadline)
{
    Check c(Then(Opened(), {Examined("a2", 7)}));
    // With a deadline of zero the check fails with the deadline's own message rather than the
    // channel's time-out, although this script would run dry after EXAMINE anyway.
    c.check.Deadline = std::chrono::seconds(0);
    EXPECT_EQ(c.Run(), "The mail server took longer than a fetch may: it was ended");
}

// Providers file robot mail as junk: the junk mailbox is read too, read-only
// and by the same rules, its UIDs kept apart from the inbox's.
TEST(ImapSession, TheJunkMailboxIsLookedInToo)
{
    // Each case gives the LIST answer and the EXAMINE expected for the junk mailbox. The mailbox
    // is found by the \Junk attribute under another name, or by the name junk in lower case, or
    // not at all.
    const struct {
        const char* why;
        std::string list;
        std::string examined;  // the command that opens the junk mailbox, without its tag; empty: none
    } cases[] = {
        {"marked \\Junk", "* LIST (\\HasNoChildren) \"/\" Spam\r\n* LIST (\\Junk) \"/\" \"Bulk Mail\"\r\n",
         "EXAMINE \"Bulk Mail\""},
        {"named Junk", "* LIST (\\HasNoChildren) \".\" INBOX\r\n* LIST () \".\" junk\r\n", "EXAMINE \"junk\""},
        {"none", "* LIST () \"/\" Archive\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The inbox's EXAMINE, search and LIST go out together; the server
        // runs the last two at once, answering LIST before the search.
        std::vector<std::string> chunks = Then(Opened(), {Examined("a2", 7), "* SEARCH 7\r\n" + c.list,
                                                          "a4 OK done\r\na3 OK done\r\n",
                                                          "* 1 FETCH (UID 7 RFC822.SIZE " + std::to_string(kMail7.size()) +
                                                              ")\r\na5 OK done\r\n",
                                                          "* 1 FETCH (UID 7 BODY[] " + Literal(kMail7) + ")\r\na6 OK done\r\n"});
        // With a junk mailbox the dialogue goes on with its EXAMINE as a7, then search, sizes and
        // bodies through a10, and LOGOUT as a11. Without one, LOGOUT is a7.
        if (!c.examined.empty())
            chunks = Then(chunks, {Examined("a7", 9), "* SEARCH 7\r\na8 OK done\r\n",
                                   "* 1 FETCH (UID 7 RFC822.SIZE " + std::to_string(kMail9.size()) + ")\r\na9 OK done\r\n",
                                   "* 1 FETCH (UID 7 BODY[] " + Literal(kMail9) + ")\r\na10 OK done\r\n",
                                   "* BYE bye\r\na11 OK done\r\n"});
        else
            chunks = Then(chunks, {"* BYE bye\r\na7 OK done\r\n"});
        // Named c2 so that c still refers to the case.
        Check c2(chunks);
        c2.check.LookInJunk = true;
        std::vector<std::string> mails;
        c2.check.OnMail = [&mails](std::uint32_t, std::string mail) { mails.push_back(std::move(mail)); };
        ASSERT_EQ(c2.Run(), "(no error)");
        // After the login, EXAMINE as a2 and the search as a3, the LIST is the fifth entry sent.
        EXPECT_EQ(c2.channel.sent[4], "a4 LIST \"\" \"*\"");
        if (c.examined.empty()) {
            EXPECT_EQ(mails, std::vector<std::string>{kMail7});
            EXPECT_EQ(c2.result.fetchedFromJunk, 0u);
            continue;
        }
        // The sizes FETCH as a5 and the bodies FETCH as a6 come before the junk's EXAMINE at index
        // 7.
        EXPECT_EQ(c2.channel.sent[7], "a7 " + c.examined);
        EXPECT_EQ(mails, (std::vector<std::string>{kMail7, kMail9}));
        EXPECT_EQ(c2.result.fetchedFromJunk, 1u);
        EXPECT_EQ(c2.result.fetched, 2u);
        // The junk mailbox gets its own store entry with the UIDVALIDITY 9 from its EXAMINE. Its
        // mail also has UID 7, yet the inbox entry holds only the inbox's 7.
        ASSERT_NE(c2.store.Find(c2.result.junkKey), nullptr);
        EXPECT_EQ(c2.store.Find(c2.result.junkKey)->uidValidity, 9u);
        EXPECT_EQ(c2.store.Find(kBox)->uids.Text(), "7");
    }
}

TEST(ImapSession, TheLoginsAServerTakes)
{
    // Without AUTH=PLAIN the session falls back to LOGIN with quoted strings. A password with
    // bytes over 127 goes as a 4-byte literal once the server answers "+". A NO to that literal
    // ends the login without the password being sent.
    const struct {
        const char* why;
        std::string capabilities;
        std::string password;
        std::vector<std::string> answers;  // after the greeting
        std::vector<std::string> sent;
    } cases[] = {
        {"AUTHENTICATE PLAIN after the server's question", "AUTH=PLAIN", "secret",
         {"+ \r\n", "a1 OK Logged in\r\n"},
         {"<tls imap.example.net>", "a1 AUTHENTICATE PLAIN", "AG1lAHNlY3JldA=="}},
        {"LOGIN where PLAIN is not offered", "", "secret", {"a1 OK Logged in\r\n"},
         {"<tls imap.example.net>", "a1 LOGIN \"me\" \"secret\""}},
        {"a password with 8-bit bytes as a literal", "", "pa\xC3\x9F",
         {"+ Ready for literal data\r\n", "a1 OK Logged in\r\n"},
         {"<tls imap.example.net>", "a1 LOGIN \"me\" {4}", "pa\xC3\x9F"}},
        {"a refused literal ends the command", "", "pa\xC3\x9F", {"a1 NO literal refused\r\n"},
         {"<tls imap.example.net>", "a1 LOGIN \"me\" {4}"}},
    };
    for (const auto& c : cases) {
        // The greeting lists only the case's capabilities, with no SASL-IR, so PLAIN waits for the
        // server's "+" and sends its response as a line of its own.
        ScriptedImapChannel channel(
            Then({"* OK [CAPABILITY IMAP4rev1 " + c.capabilities + "] ready\r\n"}, c.answers));
        ImapSession session(channel, {"imap.example.net", ImapSecurity::Tls, "me", c.password});
        try {
            // Only the refused literal throws; the expectation inside the catch runs for that case
            // alone.
            session.Open();
        } catch (const EImapError& e) {
            EXPECT_STREQ(e.what(), "The login was refused: literal refused") << c.why;
        }
        EXPECT_EQ(channel.sent, c.sent) << c.why;
    }
}

TEST(ImapSession, FailuresEndTheCheckWithAClearMessage)
{
    const std::string greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\r\n";
    // Each case names the error and everything sent before it. When STARTTLS is missing, the
    // password never goes out. Bytes arriving behind the STARTTLS answer came before TLS, so they
    // are refused. 80000 bytes of unended greeting pass the default cap of 65536. A password with
    // a line break fails after TLS but before any login command.
    const struct {
        const char* why;
        ImapAccount account;
        std::vector<std::string> chunks;
        std::string error;
        std::vector<std::string> sent;
    } cases[] = {
        {"no STARTTLS offered", kStartTls, {greeting},
         "The server does not offer STARTTLS: the password is not sent unencrypted", {}},
        {"no STARTTLS among capabilities asked for", kStartTls,
         {"* OK ready\r\n", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\na1 OK done\r\n"},
         "The server does not offer STARTTLS: the password is not sent unencrypted", {"a1 CAPABILITY"}},
        {"an answer to STARTTLS with more behind it, which would pass as sent under TLS", kStartTls,
         {"* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n",
          "a1 OK Begin TLS\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n"},
         "The mail server sent more than its answer to STARTTLS", {"a1 STARTTLS"}},
        {"a mailbox opened without a login and without TLS", kStartTls, {"* PREAUTH [CAPABILITY IMAP4rev1] hi\r\n"},
         "The mail server opened the mailbox without TLS: it is not read unencrypted", {}},
        {"NO on login", kTls, {greeting, "a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"},
         "The login was refused: [AUTHENTICATIONFAILED] Authentication failed.",
         {"<tls imap.example.net>", "a1 AUTHENTICATE PLAIN AG1lAHNlY3JldA=="}},
        {"no login Quillo knows", kTls, {"* OK [CAPABILITY IMAP4rev1 AUTH=GSSAPI LOGINDISABLED] ready\r\n"},
         "The mail server offers no login that Quillo knows (PLAIN or LOGIN)", {"<tls imap.example.net>"}},
        {"a password with a line break", {"imap.example.net", ImapSecurity::Tls, "me", "se\r\ncret"},
         {"* OK [CAPABILITY IMAP4rev1] ready\r\n"}, "The user name or the password holds a line break",
         {"<tls imap.example.net>"}},
        {"a refusing greeting", kTls, {"* BYE Too many connections\r\n"},
         "The mail server refused the connection: Too many connections", {"<tls imap.example.net>"}},
        {"a greeting line without end over the cap", kTls,
         {std::string(40000, 'x'), std::string(40000, 'x')},
         "The mail server sent a response longer than 65536 bytes", {"<tls imap.example.net>"}},
        {"no UIDVALIDITY", kTls, Then(Opened(), {"* 3 EXISTS\r\na2 OK done\r\n"}),
         "The mail server gave no UIDVALIDITY for INBOX",
         {"<tls imap.example.net>", "a1 AUTHENTICATE PLAIN AG1lAHNlY3JldA==", "a2 EXAMINE INBOX", kSearch}},
        {"a server that greets not at all, as one that waits for TLS first", kStartTls, {},
         "The mail server sent no greeting", {}},
        {"a silent server", kTls, Opened(), "Operation timed out",
         {"<tls imap.example.net>", "a1 AUTHENTICATE PLAIN AG1lAHNlY3JldA==", "a2 EXAMINE INBOX", kSearch}},
    };
    // Every failure also leaves no mail delivered.
    for (const auto& c : cases) {
        Check check(c.chunks, c.account);
        EXPECT_EQ(check.Run(), c.error) << c.why;
        EXPECT_EQ(check.channel.sent, c.sent) << c.why;
        EXPECT_TRUE(check.mails.empty()) << c.why;
    }
}

TEST(ImapSession, AFetchEndedHalfWayKeepsWhatArrived)
{
    // The dialogue runs up to the sizes of 7 and 9, both under the cap, so both bodies are asked
    // for next.
    const std::vector<std::string> searched =
        Then(Opened(), {Examined("a2", 5), "* SEARCH 7 9\r\na3 OK\r\n",
                        "* 1 FETCH (UID 7 RFC822.SIZE 80)\r\n* 2 FETCH (UID 9 RFC822.SIZE 90)\r\na4 OK\r\n"});
    // Only the untagged cap is lowered, so 60 EXISTS lines pass it while every other limit keeps
    // its default.
    ImapLimits fewUntagged;
    fewUntagged.maxUntagged = 50;
    // In each case mail 7 arrives whole before the failure. The failure is a BYE, a 1001-byte
    // literal over MaxMailBytes even though RFC822.SIZE said 90, or a flood of untagged responses.
    const struct {
        const char* why;
        std::vector<std::string> fetched;
        ImapLimits limits;
        std::string error;
    } cases[] = {
        {"BYE in the middle of the fetch",
         {"* 1 FETCH (UID 7 BODY[] " + Literal(kMail7) + ")\r\n* BYE Server shutting down\r\n"}, {},
         "The mail server ended the session: Server shutting down"},
        {"a literal over the cap, whatever size was announced",
         {"* 1 FETCH (UID 7 BODY[] " + Literal(kMail7) + ")\r\n* 2 FETCH (UID 9 BODY[] {1001}\r\n"}, {},
         "The mail server announced more than 1000 bytes in one response"},
        {"an endless untagged stream",
         {"* 1 FETCH (UID 7 BODY[] " + Literal(kMail7) + ")\r\n", [] {
              std::string flood;
              for (int i = 0; i < 60; ++i) flood += "* 1 EXISTS\r\n";
              return flood;
          }()},
         fewUntagged, "The mail server sent more than 50 responses to one command"},
    };
    for (const auto& c : cases) {
        Check check(Then(searched, c.fetched), kTls, c.limits);
        EXPECT_EQ(check.Run(), c.error) << c.why;
        // Mail 7, delivered before the failure, is kept and stored as handled; 9 is neither.
        EXPECT_EQ(check.mails, (std::map<std::uint32_t, std::string>{{7, kMail7}})) << c.why;
        EXPECT_EQ(check.store.Find(kBox)->uids.Text(), "7") << c.why;
    }
}

TEST(ImapSession, TheStoreDecidesWhatIsNew)
{
    // A matching UIDVALIDITY of 5 keeps 7 handled and fetches only 9. A stored validity of 4 drops
    // the old UIDs and fetches both. A FETCH for UID 11, never asked for, is passed over, and 9,
    // which got no answer, is not stored.
    const struct {
        const char* why;
        std::uint32_t storedValidity;
        std::vector<std::string> rest;  // after the search's answer "* SEARCH 7 9"
        std::string stored;
        bool closes = true;  // the server closes after the script; else it stays silent
    } cases[] = {
        {"handled mails are not fetched again", 5,
         {"* 1 FETCH (UID 9 RFC822.SIZE 60)\r\na4 OK\r\n", "* 1 FETCH (UID 9 BODY[] " + Literal(kMail9) + ")\r\na5 OK\r\n",
          "* BYE bye\r\na6 OK\r\n"},
         "7,9"},
        {"a changed UIDVALIDITY looks again", 4,
         {"* 1 FETCH (UID 7 RFC822.SIZE 60)\r\n* 2 FETCH (UID 9 RFC822.SIZE 60)\r\na4 OK\r\n",
          "* 1 FETCH (UID 7 BODY[] " + Literal(kMail7) + ")\r\n* 2 FETCH (UID 9 BODY[] " + Literal(kMail9) +
              ")\r\na5 OK\r\n",
          // A server that closes right after its BYE.
          "* BYE bye\r\n"},
         "7,9"},
        {"a mail deleted meanwhile, a mail not asked for", 5,
         {"* 3 FETCH (UID 11 RFC822.SIZE 60)\r\na4 OK\r\n", "a5 OK\r\n"}, "7"},
        {"a server that never answers LOGOUT after its BYE", 5,
         {"* 1 FETCH (UID 9 RFC822.SIZE 60)\r\na4 OK\r\n", "* 1 FETCH (UID 9 BODY[] " + Literal(kMail9) + ")\r\na5 OK\r\n",
          "* BYE bye\r\n"},
         "7,9", false},
    };
    for (const auto& c : cases) {
        // Every case shares the login, an EXAMINE with UIDVALIDITY 5 and a search finding 7 and 9.
        Check check(Then(Then(Opened(), {Examined("a2", 5), "* SEARCH 7 9\r\na3 OK\r\n"}), c.rest));
        // With closes false the script's end is silence rather than a close. The check still
        // succeeds, since the answer to LOGOUT is not waited for.
        check.channel.bytes.closesAtEnd = c.closes;
        check.store.Mailbox(kBox, c.storedValidity).Add(7);
        EXPECT_EQ(check.Run(), "(no error)") << c.why;
        // Whatever was stored, the validity ends at the server's 5.
        EXPECT_EQ(check.store.Find(kBox)->uidValidity, 5u) << c.why;
        EXPECT_EQ(check.store.Find(kBox)->uids.Text(), c.stored) << c.why;
        // Mail 7 is fetched again only when the stored validity differed from the server's.
        EXPECT_EQ(check.mails.count(7), c.storedValidity == 5 ? 0u : 1u) << c.why;
    }
}
