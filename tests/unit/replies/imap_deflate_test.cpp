// The deflate layer of a compressed session: what the server sends arrives
// whole however the reads split it, a corrupt stream is a clear error, and
// a session over it fetches what an uncompressed one does.
#include "replies/imap_deflate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replies/imap_session.h"
#include "scripted_imap_channel.h"

namespace {

// The server's side of a compressed session: each response flushed on its own.
std::string Deflated(ImapDeflate& server, const std::vector<std::string>& responses)
{
    std::string bytes;
    for (const std::string& response : responses) bytes += server.Deflate(response);
    return bytes;
}

const std::vector<std::string> kTranscript = {
    "* 3 EXISTS\r\n* OK [UIDVALIDITY 77] UIDs valid\r\na3 OK [READ-ONLY] done\r\n",
    "* SEARCH 7 9\r\na4 OK done\r\n",
    "* 1 FETCH (UID 7 BODY[] {21}\r\nSubject: x\r\n\r\nbegin\r\n)\r\na5 OK done\r\n",
};

// Every response the reader makes of the bytes, by name and tag.
std::vector<std::string> ResponsesOf(ImapByteSource& source)
{
    ImapResponseReader reader(source);
    std::vector<std::string> read;
    try {
        for (;;) {
            ImapResponse response = reader.Read();
            ImapFetchData data = TakeFetchData(response);
            read.push_back(response.tag + " " + response.name + (data.body ? " " + *data.body : ""));
        }
    } catch (const EImapError& e) {
        read.push_back(e.what());
    }
    return read;
}

}  // namespace

TEST(ImapDeflate, ReadsSplitAtEveryByteGiveTheSameResponses)
{
    ImapDeflate server;
    const std::string stream = Deflated(server, kTranscript);
    const std::vector<std::string> expected = {" EXISTS", " OK", "a3 OK", " SEARCH", "a4 OK",
                                               " FETCH Subject: x\r\n\r\nbegin\r\n", "a5 OK",
                                               "The mail server closed the connection"};
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        ScriptedImapBytes bytes({stream.substr(0, split), stream.substr(split)});
        bytes.closesAtEnd = true;
        ImapDeflate client;
        InflatingSource source(client, bytes);
        EXPECT_EQ(ResponsesOf(source), expected);
    }
    // And one byte a read.
    std::vector<std::string> single;
    for (const char c : stream) single.emplace_back(1, c);
    ScriptedImapBytes bytes(single);
    bytes.closesAtEnd = true;
    ImapDeflate client;
    InflatingSource source(client, bytes);
    EXPECT_EQ(ResponsesOf(source), expected);
}

TEST(ImapDeflate, ACorruptStreamIsAClearError)
{
    ImapDeflate server;
    const std::string good = Deflated(server, {kTranscript[0]});
    const struct {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"bytes that are no deflate stream", "* OK plain text where deflate belongs\r\n"},
        {"a block of a kind that does not exist", std::string("\x07\xff\xff\xff", 4)},
        {"a good start, then a stored block whose length check fails", good + std::string("\x00\x05\x00\x00\x00", 5)},
    };
    for (const auto& c : cases) {
        ScriptedImapBytes bytes({c.bytes});
        bytes.closesAtEnd = true;
        ImapDeflate client;
        InflatingSource source(client, bytes);
        EXPECT_EQ(ResponsesOf(source).back(), "The mail server's compressed data are corrupt") << c.why;
    }
}

// A server that sends nothing but empty flushes does not hold the reader
// past its deadline: every read that makes nothing is a chance to end.
TEST(ImapDeflate, EmptyFlushesReachTheDeadline)
{
    ImapDeflate server;
    std::vector<std::string> flushes(50, server.Deflate(""));
    ScriptedImapBytes bytes(flushes);
    int checks = 0;
    ImapDeflate client;
    InflatingSource source(client, bytes, [&checks] {
        if (++checks == 10) throw EImapError("deadline");
    });
    char buffer[64];
    EXPECT_THROW(source.Receive(buffer, sizeof buffer), EImapError);
    EXPECT_EQ(checks, 10);
}

namespace {

const std::string kMail = "From: gw@gw.example\r\nSubject: [1 of 1] a.txt\r\n\r\nbegin 644 a.txt\r\n`\r\nend\r\n";

// A Dovecot-like server that names COMPRESS once logged in; `compressAnswer` is what
// it answers COMPRESS with; what follows is compressed when it `takes` it,
// and spoilt when `corrupt`.
std::vector<std::string> CompressingServer(const std::string& compressAnswer, bool takes, bool corrupt)
{
    std::vector<std::string> chunks = {
        "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n",
        "a1 OK [CAPABILITY IMAP4rev1 COMPRESS=DEFLATE UIDPLUS] Logged in\r\n" + compressAnswer};
    const std::vector<std::string> rest = {
        "* 1 EXISTS\r\n* OK [UIDVALIDITY 5] ok\r\na3 OK done\r\n* SEARCH 7\r\na4 OK done\r\n",
        "* 1 FETCH (UID 7 RFC822.SIZE " + std::to_string(kMail.size()) + ")\r\na5 OK done\r\n",
        "* 1 FETCH (UID 7 BODY[] {" + std::to_string(kMail.size()) + "}\r\n" + kMail + ")\r\na6 OK done\r\n"};
    ImapDeflate server;
    for (const std::string& response : rest) {
        std::string bytes = takes ? server.Deflate(response) : response;
        if (corrupt) bytes[bytes.size() / 2] ^= 0x55, bytes.insert(0, "\xff\xfe", 2);
        chunks.push_back(bytes);
    }
    return chunks;
}

// The first compressed bytes in the same read as the answer to COMPRESS.
std::vector<std::string> WithTheAnswer(std::vector<std::string> chunks)
{
    chunks[1] += chunks[2];
    chunks.erase(chunks.begin() + 2);
    return chunks;
}

}  // namespace

TEST(ImapDeflate, ASessionCompressesWhereTheServerTakesIt)
{
    const std::string search = "a4 UID SEARCH SINCE 1-Dec-2026 FROM \"gw@gw.example\"";
    const struct {
        const char* why;
        std::vector<std::string> chunks;
        std::string error;
        std::string examine;  // as the client sent it
    } cases[] = {
        {"taken", CompressingServer("a2 OK DEFLATE active\r\n", true, false), "(no error)",
         "<deflated> a3 EXAMINE INBOX"},
        {"taken, the stream starting in the answer's read",
         WithTheAnswer(CompressingServer("a2 OK DEFLATE active\r\n", true, false)), "(no error)",
         "<deflated> a3 EXAMINE INBOX"},
        {"refused", CompressingServer("a2 BAD Unknown command\r\n", false, false), "(no error)", "a3 EXAMINE INBOX"},
        {"taken, then a corrupt stream", CompressingServer("a2 OK DEFLATE active\r\n", true, true),
         "The mail server's compressed data are corrupt", "<deflated> a3 EXAMINE INBOX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScriptedImapChannel channel(c.chunks);
        channel.compresses = true;
        ImapSession session(channel, {"imap.example.net", ImapSecurity::Tls, "me", "secret"});
        ImapCheck check;
        check.MailboxKey = "box";
        check.Senders = {"gw@gw.example"};
        check.Since = {2026, 12, 1};
        std::vector<std::string> mails;
        check.OnMail = [&mails](std::uint32_t, std::string mail) { mails.push_back(std::move(mail)); };
        HandledUids store;
        std::string error = "(no error)";
        try {
            CheckInbox(session, check, store);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        // The login and COMPRESS leave together, in clear.
        ASSERT_GE(channel.sent.size(), 5u);
        EXPECT_EQ(channel.sent[1], "a1 AUTHENTICATE PLAIN AG1lAHNlY3JldA==");
        EXPECT_EQ(channel.sent[2], "a2 COMPRESS DEFLATE");
        EXPECT_EQ(channel.sent[3], c.examine);
        if (c.error != "(no error)") {
            // Nothing handed over, nothing taken as read.
            EXPECT_TRUE(mails.empty());
            const HandledMailbox* box = store.Find("box");
            EXPECT_TRUE(box == nullptr || box->uids.Empty());
            continue;
        }
        EXPECT_EQ(channel.sent[4], (c.examine.starts_with("<") ? "<deflated> " : "") + search);
        EXPECT_EQ(mails, std::vector<std::string>{kMail});
        EXPECT_EQ(session.Compressed(), c.examine.starts_with("<"));
        if (session.Compressed()) {
            // The session log shows the dialogue as it was, and where compression started.
            EXPECT_EQ(channel.logged[1], "(compression started: DEFLATE)");
            EXPECT_EQ(channel.logged[2], "a3 EXAMINE INBOX");
            EXPECT_EQ(channel.logged.back(), "a7 LOGOUT");
        }
    }
}
