// The encoded text of messages, byte for byte.
#include "mail/encoder.h"

#include "base/platform.h"

#include <sstream>

#include <gtest/gtest.h>

#include "unit/mail/mail_test_util.h"

namespace {

// The program's typical request: sender and one recipient without names.
void MakeRequest(TmsMessage& message, const std::string& entry)
{
    // Clears first, so a message that was already filled can be reused for a new request.
    message.Clear();
    message.Sender().SetAddress("user@example.net");
    message.Recipients().Add("pages@gateway.example", "");
    message.SetSubject("Request");
    message.Body().Add(entry);
}

// Everything up to and including the first blank line (CR LF CR LF), and everything after it. Both
// assume the text holds such a line.
std::string HeaderOf(const std::string& text) { return text.substr(0, text.find("\r\n\r\n") + 4); }
std::string BodyOf(const std::string& text) { return text.substr(text.find("\r\n\r\n") + 4); }


// Byte i is (i*7+3) mod 256. Since 7 and 256 share no factor, any 256 consecutive bytes cover
// every value; the first bytes are 3, 10, 17.
std::string Bytes(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

}  // namespace

using mailtest::Attach;

TEST(EncodeHeader, WritesFieldsInOrderAndColumns)
{
    TmsMessage message;
    message.Sender() = TmsMailAddress("js@example.org", "J. Smith");
    message.Recipients().Add("a@example.org", "");
    message.Recipients().Add("b@example.org", "Bob");
    message.Recipients().Add("c@example.org", "Carol \"C.\" Jones");
    message.CC().Add("d@example.org", "Dan");
    message.BCC().Add("hidden@example.org", "Hidden");
    message.ReturnReceipt = true;
    message.Priority = TPriority::ptHigh;
    // The expected header keeps X-Mailer and X-Other but drops the stored Subject with its folded
    // line and Mime-Version 2; the message's own Subject and Mime-Version 1.0 are written instead.
    message.Headers().Assign(StringList{"X-Mailer: Quillo", "Subject: old", "  folded", "Mime-Version: 2",
                                        "X-Other: kept"});
    message.SetSubject("Hello");
    message.Body().Add("body");
    // BCC is not written. Further recipients continue on lines indented to column 10, a name with
    // a dot is quoted, one holding quotes is written as given, and high priority gives X-Priority
    // 1.
    EXPECT_EQ(HeaderOf(message.EncodeToString()),
              "From:     \"J. Smith\" <js@example.org>\r\n"
              "To:        <a@example.org>,\r\n"
              "          Bob <b@example.org>,\r\n"
              "          Carol \"C.\" Jones <c@example.org>\r\n"
              "CC:       Dan <d@example.org>\r\n"
              "Return-Receipt-To: <js@example.org>\r\n"
              "X-Priority: 1\r\n"
              "X-Mailer: Quillo\r\n"
              "X-Other: kept\r\n"
              "Subject:  Hello\r\n"
              "Mime-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n");
    // Low priority gives X-Priority 5 in the same place. No receipt and an empty subject leave out
    // both fields.
    message.Priority = TPriority::ptLow;
    message.ReturnReceipt = false;
    message.SetSubject("");
    const auto header = HeaderOf(message.EncodeToString());
    EXPECT_NE(header.find("\r\nX-Priority: 5\r\nX-Mailer"), std::string::npos);
    EXPECT_EQ(header.find("Return-Receipt-To"), std::string::npos);
    EXPECT_EQ(header.find("Subject"), std::string::npos);
}

TEST(EncodeHeader, LineBreaksInShortFieldsStartNoNewLine)
{
    TmsMessage message;
    // Each CR LF, lone CR or lone LF inside a name, address or subject becomes one blank, so none
    // of them starts a field or the body; "Hi\r\n...\r\n\r\nInjected" gives two blanks before
    // "Injected".
    message.Sender() = TmsMailAddress("me@example.org\r\nBcc: x@evil.example", "Me\nX-A: 1");
    message.Recipients().Add("a@example.org\rCc: y@evil.example", "A\r\n");
    message.SetSubject("Hi\r\nBcc: z@evil.example\r\n\r\nInjected body");
    message.Body().Add("body");
    EXPECT_EQ(HeaderOf(message.EncodeToString()),
              "From:     Me X-A: 1 <me@example.org Bcc: x@evil.example>\r\n"
              "To:       A  <a@example.org Cc: y@evil.example>\r\n"
              "Subject:  Hi Bcc: z@evil.example  Injected body\r\n"
              "Mime-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n");
}

TEST(EncodeHeader, WritesAnArticle)
{
    // An article writes a Newsgroups field where a message has its recipients.
    TmsArticle article;
    article.Sender() = TmsMailAddress("me@example.org", "J. Smith");
    article.NewsGroups = "alt.test,alt.misc";
    article.SetSubject("Post");
    article.Body().Add("text");
    EXPECT_EQ(article.EncodeToString(),
              "From:     J. Smith <me@example.org>\r\n"
              "Newsgroups: alt.test,alt.misc\r\n"
              "Subject:  Post\r\n"
              "Mime-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "text\r\n");
}

TEST(EncodeMessage, WritesTheTypicalRequest)
{
    TmsMessage message;
    // The CR LF inside the entry is kept as written, and a final CR LF follows.
    MakeRequest(message, "SEND http://example.com/\r\nEND");
    EXPECT_EQ(message.EncodeToString(),
              "From:      <user@example.net>\r\n"
              "To:        <pages@gateway.example>\r\n"
              "Subject:  Request\r\n"
              "Mime-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "SEND http://example.com/\r\nEND\r\n");
}

TEST(EncodeMessage, SendsLongEntriesQuotedPrintable)
{
    // Builds an entry over 300 characters whose words are mostly separated by blanks, with an "="
    // where the length so far divides by 3, so escapes and breaks both occur.
    std::string entry;
    while (entry.size() < 300) entry += "word" + std::to_string(entry.size()) + (entry.size() % 3 ? " " : "=");
    for (const auto& body : {entry, entry.substr(0, 100) + "\r\n" + entry.substr(100)}) {
        TmsMessage message;
        MakeRequest(message, body);
        const auto text = message.EncodeToString();
        EXPECT_NE(HeaderOf(text).find("\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"),
                  std::string::npos);
        StringList lines;
        lines.SetText(BodyOf(text));
        for (int i = 0; i < lines.Count(); ++i) {
            const auto line = lines.Get(i);
            // Counts source characters: a soft-break "=" on any but the last line is dropped, and
            // each "=3D" counts as one character. This checks the 65-character width in a whole
            // message.
            std::size_t source = line.size() - (i + 1 < lines.Count() && line.back() == '=' ? 1 : 0);
            for (auto at = line.find("=3D"); at != std::string::npos; at = line.find("=3D", at + 1)) source -= 2;
            EXPECT_LE(source, 65u) << line;
        }
        std::string decoded;
        TQuotedPrintable(decoded, lines).Decode();
        EXPECT_EQ(decoded, body + "\r\n");
    }
}

// 8-bit text never goes as 7bit ASCII: Latin-1 when the message says so,
// otherwise in the system's own character set.
TEST(EncodeMessage, Sends8BitTextQuotedPrintable)
{
    struct Case {
        const char* name;
        std::string entry;
        bool latin1;
        std::string charset, body;
    };
    const Case cases[] = {
        {"declared Latin-1", "caf\xE9 = 1\t2", true, "iso-8859-1", "caf=E9 =3D 1=092\r\n"},
        {"a typed URL beyond ASCII", "GET http://example.org/caf\xE9/", false, platform::AnsiCharsetName(),
         "GET http://example.org/caf=E9/\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TmsMessage message;
        MakeRequest(message, c.entry);
        // Only the declared case sets Latin-1; the other must name the platform's own character
        // set.
        if (c.latin1) message.SetCharSet(TCharSet::csISO8859);
        const std::string text = message.EncodeToString();
        EXPECT_EQ(BodyOf(text), c.body);
        EXPECT_NE(HeaderOf(text).find("Content-Type: text/plain; charset=\"" + c.charset +
                                      "\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"),
                  std::string::npos)
            << HeaderOf(text);
    }
}

TEST(EncodeMessage, DoublesLeadingDotsOfTheBodyInPlace)
{
    TmsMessage message;
    MakeRequest(message, ".");
    message.Body().Add(".hidden");
    message.Body().Add("a.b");
    message.Body().Add("first\r\n.inner\n.lf");
    const auto text = message.EncodeToString();
    // Each line starting with a dot is doubled, including lines inside an entry after CR LF or a
    // lone LF; "a.b" is untouched. The second check shows that the body itself holds the doubled
    // lines afterwards.
    EXPECT_EQ(BodyOf(text), "..\r\n..hidden\r\na.b\r\nfirst\r\n..inner\n..lf\r\n");
    EXPECT_EQ(message.Body().ToVector(),
              (std::vector<std::string>{"..", "..hidden", "a.b", "first\r\n..inner\n..lf"}));
}

TEST(EncodeMessage, DoublesLeadingDotsOfGeneratedLines)
{
    TmsMessage message;
    MakeRequest(message, "x");
    message.Body().Clear();
    // A 7-bit part as the only content replaces the body: the lone LF becomes CR LF and the final
    // "." line becomes "..".
    Attach(message, "notes.txt", "text/plain", TAttEncoding::SevenBit, ".one\r\ntwo\n.");
    EXPECT_EQ(BodyOf(message.EncodeToString()), "..one\r\ntwo\r\n..\r\n");
    message.Attachments().Items(0).SetEncoding(TAttEncoding::QuotedPrintable);
    message.Attachments().Items(0).Data() = ".a\r\n" + std::string(65, 'x') + ".";
    // Quoted-printable escapes a dot that follows a soft break as "=2E" rather than doubling it;
    // the leading ".a" is doubled.
    EXPECT_EQ(BodyOf(message.EncodeToString()), "..a\r\n" + std::string(65, 'x') + "=\r\n=2E\r\n");
}

TEST(EncodeMessage, WritesBase64LinesOf76)
{
    // 57 bytes (19 groups) fill a 76-character line exactly and are followed by an empty line, 1
    // byte gives 4 padded characters, and no bytes give a single empty line.
    const struct { std::size_t size; std::vector<std::size_t> lines; } cases[] = {
        {0, {0}},
        {1, {4}},
        {57, {76, 0}},
        {58, {76, 4}},
        {114, {76, 76, 0}},
    };
    for (const auto& c : cases) {
        TmsMessage message;
        MakeRequest(message, "x");
        message.Body().Clear();
        Attach(message, "data.bin", "application/octet-stream", TAttEncoding::Base64, Bytes(c.size));
        const auto text = message.EncodeToString();
        EXPECT_NE(text.find("\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
                            "Content-Transfer-Encoding: Base64\r\n"
                            "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n"),
                  std::string::npos);
        StringList lines;
        lines.SetText(BodyOf(text));
        std::vector<std::size_t> sizes;
        std::string decoded;
        for (const auto& line : lines.Lines()) {
            sizes.push_back(line.size());
            // Each line is decoded on its own; this works because every full line holds whole
            // 3-byte groups.
            decoded += Base64DecodeChunk(line);
        }
        EXPECT_EQ(sizes, c.lines) << c.size;
        EXPECT_EQ(decoded, Bytes(c.size));
    }
}

TEST(EncodeMessage, WritesSinglePartsForOneAttachment)
{
    TmsMessage message;
    MakeRequest(message, "x");
    message.Body().Clear();
    Attach(message, "C:\\web\\_HTMBODY.HTM", "text/html", TAttEncoding::QuotedPrintable, "<p>a=b</p>\r\n");
    // A single attachment becomes the message's only part: its type without a name, and its
    // encoding written as "Quoted-Printable".
    EXPECT_EQ(message.EncodeToString().substr(HeaderOf(message.EncodeToString()).find("Mime-Version")),
              "Mime-Version: 1.0\r\n"
              "Content-Type: text/html\r\n"
              "Content-Transfer-Encoding: Quoted-Printable\r\n"
              "\r\n"
              "<p>a=3Db</p>\r\n");
}

TEST(EncodeMessage, WritesMixedPartsWithANestedAlternative)
{
    TmsMessage message;
    MakeRequest(message, "Body text");
    Attach(message, "_alt.0", "text/plain", TAttEncoding::SevenBit, "plain\r\n");
    Attach(message, "_alt.1", "text/html", TAttEncoding::SevenBit, "<b>html</b>\r\n");
    Attach(message, "C:\\files\\photo.png", "image/png", TAttEncoding::Base64, "PNG");
    const auto text = mailtest::NameBoundaries(message.EncodeToString());
    // The body and the "_alt" attachments form a nested alternative part, while the photo sits in
    // the mixed part under its name without the path; "PNG" encodes to "UE5H".
    EXPECT_EQ(text.substr(text.find("Mime-Version")),
              "Mime-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"B1\"\r\n"
              "\r\n"
              "This is a multipart message in MIME format\r\n"
              "\r\n--B1\r\n"
              "Content-Type:  multipart/alternative; boundary=\"B2\"\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n--B2\r\n"
              "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "Body text\r\n"
              "\r\n--B2\r\n"
              "Content-Type: text/plain\r\n"
              "Content-Transfer-Encoding: 7 bit\r\n"
              "\r\n"
              "plain\r\n"
              "\r\n"
              "\r\n--B2\r\n"
              "Content-Type: text/html\r\n"
              "Content-Transfer-Encoding: 7 bit\r\n"
              "\r\n"
              "<b>html</b>\r\n"
              "\r\n"
              "--B2--\r\n"
              "\r\n--B1\r\n"
              "Content-Type: image/png; name=\"photo.png\"\r\n"
              "Content-Transfer-Encoding: Base64\r\n"
              "Content-Disposition: attachment; filename=\"photo.png\"\r\n"
              "\r\n"
              "UE5H\r\n"
              "\r\n"
              "--B1--\r\n");
}

TEST(EncodeMessage, WritesAlternativePartsWithoutNames)
{
    TmsMessage message;
    MakeRequest(message, "x");
    message.Body().Clear();
    // Without body text, the two "_alt" attachments alone make the top-level type
    // multipart/alternative, and neither name is written.
    Attach(message, "_alt.0", "text/plain", TAttEncoding::SevenBit, "plain");
    Attach(message, "_alt.1", "text/html", TAttEncoding::SevenBit, "html");
    const auto text = mailtest::NameBoundaries(message.EncodeToString());
    EXPECT_EQ(text.substr(text.find("Content-Type")),
              "Content-Type: multipart/alternative; boundary=\"B1\"\r\n"
              "\r\n"
              "This is a multipart message in MIME format\r\n"
              "\r\n--B1\r\n"
              "Content-Type: text/plain\r\n"
              "Content-Transfer-Encoding: 7 bit\r\n"
              "\r\nplain\r\n\r\n"
              "\r\n--B1\r\n"
              "Content-Type: text/html\r\n"
              "Content-Transfer-Encoding: 7 bit\r\n"
              "\r\nhtml\r\n\r\n"
              "--B1--\r\n");
}

TEST(EncodeMessage, WritesASetTypeWithoutAttachmentsAsPlainText)
{
    // A content type set on a message without attachments still gives just the plain body.
    for (const char* type : {"text/html", "multipart/mixed"}) {
        TmsMessage message;
        MakeRequest(message, "text");
        message.SetContentType(type);
        EXPECT_EQ(BodyOf(message.EncodeToString()), "text\r\n") << type;
    }
}

TEST(EncodeMessage, WritesAUuencodedBody)
{
    TmsMessage message;
    MakeRequest(message, "Files follow");
    // A uuencoded message writes no MIME fields. Each attachment follows as "begin 600" and its
    // name without the path, with data lines as in UUEncodeLine: "Cat" is "#0V%T`", and 45 0xFF
    // bytes make one full line.
    message.SetEncoding(TMsgEncoding::meUU);
    message.SetCharSet(TCharSet::csISO8859);  // no effect on a uuencoded body
    Attach(message, "C:\\a\\cat.txt", "text/plain", TAttEncoding::QuotedPrintable, "Cat");
    Attach(message, "full.bin", "", TAttEncoding::Base64, std::string(45, '\xFF'));
    EXPECT_EQ(message.EncodeToString(),
              "From:      <user@example.net>\r\n"
              "To:        <pages@gateway.example>\r\n"
              "Subject:  Request\r\n"
              "\r\n"
              "Files follow\r\n"
              "\r\n"
              "begin 600 cat.txt\r\n"
              "#0V%T`\r\n"
              "`\r\n"
              "end\r\n"
              "\r\n"
              "begin 600 full.bin\r\n"
              "M" + std::string(60, '_') + "\r\n"
              "`\r\n"
              "end\r\n");
}

TEST(EncodeMessage, HandsTheTextToAStreamInBlocks)
{
    TmsMessage message;
    MakeRequest(message, "x");
    message.Body().Clear();
    Attach(message, "big.bin", "application/octet-stream", TAttEncoding::Base64, Bytes(300000));
    // An ostringstream opened without ate writes from its start, and the output is far longer than
    // the stale text, so none of the old text survives.
    std::ostringstream stream("stale text that the encoder overwrites");
    StreamSink sink(stream);
    message.EncodeToStream(sink);
    EXPECT_EQ(stream.str(), message.EncodeToString());
    // 300000 bytes are 400000 Base64 characters before any line breaks.
    EXPECT_GT(stream.str().size(), 400000u);
}

// A part that holds a delimiter line of the boundary drawn first gets
// another boundary: its text would otherwise end the part early.
TEST(EncodeMessage, NoPartHoldsItsMailsBoundary)
{
    struct Case {
        const char* what;
        std::string body;
        TAttEncoding encoding;
        std::string data;
    };
    const Case cases[] = {
        {"the body", "a page\r\n--11111111\r\nmore", TAttEncoding::Base64, "x"},
        {"a 7-bit part", "text", TAttEncoding::SevenBit, "x\r\n--11111111--\r\n"},
        {"a quoted-printable part", "text", TAttEncoding::QuotedPrintable, std::string(70, 'y') + "--11111111"},
        {"the second draw held too", "a\r\n--22222222\r\n", TAttEncoding::SevenBit, "--11111111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> drawn = {"11111111", "22222222", "33333333", "44444444"};
        // Hands out the listed boundaries in order. When a part holds "--11111111", the next one
        // must be drawn; in the last case the body holds the second and the data the first, so the
        // third is used.
        SetBoundarySource([&] {
            const std::string next = drawn.front();
            drawn.erase(drawn.begin());
            return next;
        });
        TmsMessage message;
        MakeRequest(message, c.body);
        Attach(message, "a.txt", "text/plain", c.encoding, c.data);
        const std::string text = message.EncodeToString();
        // The source is reset before the ASSERT below, which would return early and leave the fake
        // in place for later tests.
        SetBoundarySource(nullptr);
        const std::size_t at = text.find("boundary=\"");
        ASSERT_NE(at, std::string::npos);
        // 10 skips `boundary="`, and 8 is the length of a drawn boundary.
        const std::string boundary = text.substr(at + 10, 8);
        EXPECT_EQ(c.body.find(boundary) == std::string::npos && c.data.find(boundary) == std::string::npos, true)
            << boundary;
        // Two delimiters (the text, the part) and the closing one, nothing more.
        int delimiters = 0;
        for (std::size_t pos = text.find("\r\n--" + boundary); pos != std::string::npos;
             pos = text.find("\r\n--" + boundary, pos + 1))
            ++delimiters;
        EXPECT_EQ(delimiters, 3) << text;
    }
}

TEST(NewBoundary, IsEightDigitsFromZeroToEight)
{
    // 200 draws give 1600 digits, enough that both ends of the range 0 to 8 should appear.
    std::string seen;
    for (int i = 0; i < 200; ++i) {
        const auto boundary = NewBoundary();
        ASSERT_EQ(boundary.size(), 8u);
        EXPECT_EQ(boundary.find_first_not_of("012345678"), std::string::npos) << boundary;
        seen += boundary;
    }
    EXPECT_NE(seen.find('8'), std::string::npos);
    EXPECT_NE(seen.find('0'), std::string::npos);
}
