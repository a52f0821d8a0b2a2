#include "gateway/reply_builder.h"
#include "gateway/gateway_config.h"
#include "gateway/request_parser.h"
#include "incoming/part_joiner.h"
#include "unit/gateway/gateway_test_util.h"

#include <gtest/gtest.h>

using namespace gatewaytest;

namespace {

const ReplyEnvelope kEnvelope{kGateway, kUser};
const std::size_t kMaxReplyBytes = GatewayConfig{}.Limits.MaxReplyBytes;

// The file the UUDecoder gets from the parts as a user copies them: each
// whole mail, in order, joined and decoded with the program's own code.
std::pair<std::string, std::string> JoinedFile(const ReplyMails& mails)
{
    PartJoiner joiner;
    for (std::size_t i = 0; i < mails.size(); ++i) {
        const std::string text = MailTextForSending(*mails[i]);
        if (i == 0) EXPECT_TRUE(joiner.AddFirstPart(text));
        else joiner.AddPart(text);
        EXPECT_EQ(joiner.Complete(), i + 1 == mails.size()) << "part " << i + 1;
    }
    const auto mail = Decoded(joiner.JoinedText());
    if (mail->Attachments().Count() != 1) return {"<no attachment>", ""};
    return {mail->Attachments().Items(0).FileName(), mail->Attachments().Items(0).Data()};
}

}  // namespace

TEST(GatewayReplies, SplitPartsJoinBackToTheSameBytes)
{
    struct Case {
        std::size_t size;
        int chunkKb;
        std::size_t parts;
    };
    // 45-byte lines: a size that fills its last line exactly, one that leaves
    // a short line (14 bytes: its count character is a dot), and empty data.
    const Case cases[] = {
        {100000, 20, 7}, {45 * 1000, 10, 7}, {45 * 333 + 14, 5, 5}, {14, 1, 1}, {0, 1, 1}, {100000, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in parts of " + std::to_string(c.chunkKb) + " KiB");
        const FetchedDocument document{"http://h.example/dir/tool.zip?x=1", "application/zip", SampleBytes(c.size)};
        const ReplyMails mails = UuencodedReplies(kEnvelope, document, c.chunkKb, 200);
        ASSERT_EQ(mails.size(), c.parts);
        for (std::size_t i = 0; i < mails.size(); ++i) {
            const std::string subject = mails[i]->Subject();
            EXPECT_EQ(PartNumberOfSubject(subject), static_cast<int>(i + 1)) << subject;
            EXPECT_NE(subject.find(" of " + std::to_string(c.parts) + "]"), std::string::npos) << subject;
            EXPECT_EQ(mails[i]->Recipients().Items(0).Address(), kUser);
            if (c.chunkKb > 0) {
                std::size_t bytes = 0;
                for (const auto& line : mails[i]->Body().Lines())
                    if (line.rfind("tool.zip:", 0) != 0) bytes += line.size() + 2;
                EXPECT_LE(bytes, static_cast<std::size_t>(c.chunkKb) * 1024);
            }
        }
        const auto [name, data] = JoinedFile(mails);
        EXPECT_EQ(name, "tool.zip");
        EXPECT_TRUE(data == document.Data) << "the joined file differs";
    }
}

TEST(GatewayReplies, EndLinesStayWithTheLastDataLine)
{
    const std::vector<std::string> lines = UuencodedLines("f", SampleBytes(45 * 10 + 3));
    // Room for the begin line and ten data lines, not for the tail too.
    const std::size_t budget = 13 + 63 * 10;
    const auto parts = SplitIntoParts(lines, budget);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].second - parts[1].first, 3u) << "the short line, \"`\" and \"end\" together";
    // A budget smaller than any line still makes progress, one line a part.
    EXPECT_EQ(SplitIntoParts(lines, 1).size(), lines.size() - 2);
}

TEST(GatewayReplies, TooManyPartsIsRefused)
{
    const FetchedDocument document{"http://h.example/big.bin", "", SampleBytes(200000)};
    EXPECT_THROW(UuencodedReplies(kEnvelope, document, 1, 100), ReplyTooLarge);
    EXPECT_EQ(UuencodedReplies(kEnvelope, document, 1000000, 1).size(), 1u) << "a huge part size is one mail";
}

TEST(GatewayReplies, MimeMailCarriesTheFile)
{
    const FetchedDocument document{"ftp://h.example/pub/a%20b.tar.gz", "", SampleBytes(5000)};
    auto reply = MimeReply(kEnvelope, document);
    const auto mail = Decoded(MailTextForSending(*reply));
    ASSERT_EQ(mail->Attachments().Count(), 1);
    EXPECT_EQ(mail->Attachments().Items(0).FileName(), "a_b.tar.gz");
    EXPECT_TRUE(mail->Attachments().Items(0).Data() == document.Data);
    EXPECT_EQ(mail->Sender().Address(), kGateway);
}

// The SMTP client doubles leading dots itself: the text handed to it must
// hold them single, or every such line arrives with one dot too many.
TEST(GatewayReplies, PageTextAndOriginalSurviveTheTrip)
{
    const std::string html =
        "<html><head><title>T</title><style>p {x}</style><script>var a = '<p>';</script></head>"
        "<body><p>.hidden dot line</p><p>Caf\xC3\xA9 &amp; cr&egrave;me &#8364;5 &lt;b&gt;</p>"
        "<p><a href=\"/next.html\">next</a> <a href=\"#top\">top</a></p>"
        "<pre>..two dots\n  kept  blanks</pre>" + std::string(300, 'w') + "</body></html>";
    const FetchedDocument document{"http://h.example/dir/page.html", "text/html; charset=utf-8", html};
    auto reply = PageReply(kEnvelope, document, kMaxReplyBytes);
    const auto mail = Decoded(MailTextForSending(*reply));
    const auto lines = mail->Body().ToVector();
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(".hidden dot line")) << mail->Body().Text();
    EXPECT_TRUE(has("..two dots"));
    EXPECT_TRUE(has("  kept  blanks"));
    EXPECT_TRUE(has("Caf\xE9 & cr\xE8me ?5 <b>")) << "Latin-1, and ? for what it lacks";
    EXPECT_TRUE(has("next [1] top"));
    EXPECT_TRUE(has("[1] http://h.example/next.html"));
    EXPECT_FALSE(mail->Body().Text().find("var a") != std::string::npos) << "scripts are no text";
    for (const auto& line : lines) EXPECT_LE(line.size(), 64u) << line;
    ASSERT_EQ(mail->Attachments().Count(), 1);
    EXPECT_EQ(mail->Attachments().Items(0).FileName(), "page.html");
    EXPECT_TRUE(mail->Attachments().Items(0).Data() == html);
}

TEST(GatewayReplies, ErrorReplyQuotesTheRequestSafely)
{
    auto reply = ErrorReply(kEnvelope, "PAGE http://h.example/\r\nBcc: victim@example.org", "bad\r\nURL");
    const std::string text = MailTextForSending(*reply);
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
    const auto mail = Decoded(text);
    EXPECT_EQ(mail->Recipients().Count(), 1);
    EXPECT_NE(mail->Body().Text().find("was not served: bad??URL."), std::string::npos) << mail->Body().Text();
    EXPECT_NE(text.find("Auto-Submitted: auto-replied\r\n"), std::string::npos) << "so robots do not answer";
}

// Text from a request reaches a Subject: it never forms an encoded word,
// and an unknown command is quoted short.
TEST(GatewayReplies, SubjectsCarryNoEncodedWordsOfTheSender)
{
    const std::string word = "=?utf-8?b?SGVsbG8gPGF0dGFja2VyQGV2aWwuZXhhbXBsZT4=?=";
    const std::string longWord = "=?utf-8?q?" + std::string(60, 'x') + "?=";
    const ParsedRequest parsed = ParseRequest({"PAGE http://h.example/", longWord}, GatewayVerbs{});
    ASSERT_EQ(parsed.Verdict, RequestVerdict::Bad);
    EXPECT_EQ(parsed.Error, "unknown command \"" + longWord.substr(0, 40) + "\"");
    const std::string url = "http://h.example/?q=" + word;
    struct Case {
        const char* what;
        std::unique_ptr<TmsMessage> mail;
    };
    Case cases[] = {
        {"an unknown command", ErrorReply(kEnvelope, "PAGE http://h.example/", parsed.Error)},
        {"a reason with a word", ErrorReply(kEnvelope, url, "bad " + word)},
        {"a page", PageReply(kEnvelope, {url, "text/plain", "x"}, kMaxReplyBytes)},
        {"a listing", ListingReply(kEnvelope, {url, "", "x"}, kMaxReplyBytes)},
    };
    for (Case& c : cases) {
        const std::string text = MailTextForSending(*c.mail);
        const std::string header = text.substr(0, text.find("\r\n\r\n"));
        EXPECT_EQ(header.find("=?"), std::string::npos) << c.what << ": " << header;
        EXPECT_NE(header.find("Subject:"), std::string::npos) << c.what;
    }
}

TEST(GatewayReplies, FileNamesFromUrls)
{
    struct Case {
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        {"http://h.example/dir/tool.zip", "tool.zip"},
        {"http://h.example/dir/", "fallback"},
        {"http://h.example", "fallback"},
        {"http://h.example/get?file=../../x.zip", "get"},
        {"http://h.example/%2e%2e%2fetc%2fpasswd", "_etc_passwd"},
        {"http://h.example/..", "fallback"},
        {"http://h.example/a%00b%0d%0a.txt", "a_b__.txt"},
        {"http://h.example/begin 644 x", "begin_644_x"},
        {"ftp://h.example/pub/CON", "CON"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReplyFileName(c.url, "fallback"), c.name) << c.url;
    const std::string longName = ReplyFileName("http://h.example/" + std::string(200, 'n') + ".tar.gz", "f");
    EXPECT_EQ(longName.size(), 64u);
    EXPECT_EQ(longName.substr(longName.size() - 3), ".gz");
}

// The shape of a page that once made a reply of 203 MB: 100,000 links to
// a long base URL.
TEST(GatewayReplies, PageRepliesStayWithinTheirLimit)
{
    const std::string base = "http://h.example/" + std::string(1900, 'b') + "/";
    std::string html;
    for (int i = 0; i < 100000; ++i) html += "<a href=" + std::to_string(i) + ">x</a>\n";
    struct Case {
        const char* shape;
        FetchedDocument document;
        std::size_t maxReplyBytes;
        std::vector<std::string> texts;
        bool attached;
    };
    const Case cases[] = {
        {"many long links", {base, "text/html", html}, kMaxReplyBytes,
         {"[2000]", "http://h.example/bbb", "... and 98000 more links", "is not attached"}, false},
        {"a long text", {"http://h.example/t.txt", "text/plain", SampleText(3 * 1024 * 1024)}, 64 * 1024,
         {"[The text is cut here", "The original page (3145728 bytes) is not", "65536 bytes"}, false},
        {"a short text", {"http://h.example/t.txt", "text/plain", "short"}, 64 * 1024, {"short"}, true},
        {"a large file as a page", {"http://h.example/f.bin", "image/png", SampleBytes(100000)}, 64 * 1024,
         {"The page is not text (image/png, 100000 bytes), and larger than", "ask for it"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        auto reply = PageReply(kEnvelope, c.document, c.maxReplyBytes);
        const std::string text = MailTextForSending(*reply);
        EXPECT_LE(text.size(), c.maxReplyBytes);
        const auto mail = Decoded(text);
        const std::string body = mail->Body().Text();
        for (const std::string& expected : c.texts) EXPECT_NE(body.find(expected), std::string::npos) << expected;
        EXPECT_EQ(mail->Attachments().Count(), c.attached ? 1 : 0);
    }
}

TEST(GatewayReplies, PartsFitTheMailServer)
{
    struct Case {
        int chunkKb;
        std::size_t maxMailBytes;
        int partKb;
    };
    const Case cases[] = {{0, 10240000, 9996}, {60, 10240000, 60}, {20000, 10240000, 9996}, {0, 65536, 60}, {60, 4096, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(FittingChunkKb(c.chunkKb, c.maxMailBytes), c.partKb) << c.chunkKb << " KiB, " << c.maxMailBytes;

    const FetchedDocument document{"http://h.example/big.bin", "", SampleBytes(200000)};
    const ReplyMails mails = UuencodedReplies(kEnvelope, document, FittingChunkKb(0, 65536), 200);
    EXPECT_EQ(mails.size(), 5u);
    for (const auto& mail : mails) EXPECT_LE(MailTextForSending(*mail).size(), 65536u);
}
