// Messages from our encoder read back by tools that no one here wrote:
// Python's email package, coreutils base64 and GNU uudecode.
#include "mail/encoder.h"

#include <gtest/gtest.h>

#include "unit/mail/mail_test_util.h"

namespace {

// Run by this path; REQUIRE_PYTHON repeats the same path in its probe string, so both must change
// together.
const std::string kPython = "/usr/bin/python3";

// The script is found under QUILLO_SOURCE_DIR, not relative to the directory the tests run in.
std::string ParseScript() { return std::string(QUILLO_SOURCE_DIR) + "/tests/unit/mail/parse_mail.py"; }

// What parse_mail.py reads from the message as a mail server received it.
std::string ParsedByPython(TmsMessage& message)
{
    const auto path = mailtest::TempPath("mail.eml");
    // What the script reads is the encoded text after mailtest::Received, the form a mail server
    // takes in, not the raw EncodeToString output.
    mailtest::WriteFile(path, mailtest::Received(message.EncodeToString()));
    std::string output;
    // EXPECT, not ASSERT: a failed run is recorded and its output still returned, so the caller's
    // comparison fails too and shows what came back.
    EXPECT_TRUE(mailtest::Run(kPython + " " + ParseScript() + " '" + path + "'", output));
    return output;
}

// check must be a string literal, since "no " check joins adjacent literals into the skip message;
// GTEST_SKIP returns from the calling test, and do/while(0) makes the macro a single statement
// under an if.
#define REQUIRE_TOOL(check)                                           \
    do {                                                              \
        if (!mailtest::HaveTool(check)) GTEST_SKIP() << "no " check; \
    } while (0)
#define REQUIRE_PYTHON() REQUIRE_TOOL("/usr/bin/python3 -c 'import email'")

void Address(TmsMessage& message)
{
    message.Sender() = TmsMailAddress("js@example.org", "J. Smith");
    message.Recipients().Add("ann@example.org", "Ann");
    message.Recipients().Add("bob@example.org", "");
    message.CC().Add("carl@example.org", "Carl C.");
    // The blind copy has no line in kHeaderFacts: the parsed header is expected never to show it.
    message.BCC().Add("hidden@example.org", "");
    message.SetSubject("Test mail");
}

// One line per address as "field: name|address", an empty name leaving the field before the bar
// empty; it must match what Address sets.
const char* const kHeaderFacts =
    "from: J. Smith|js@example.org\n"
    "to: Ann|ann@example.org\n"
    "to: |bob@example.org\n"
    "cc: Carl C.|carl@example.org\n"
    "subject: Test mail\n";


std::string Part(const std::string& type, const std::string& name, const std::string& charset,
                 const std::string& bytes)
{
    // Fields are empty where the parser reports none; the decoded bytes go through mailtest::Hex
    // so binary data and exact line ends compare as text.
    return "part: " + type + "|" + name + "|" + charset + "|" + mailtest::Hex(bytes) + "\n";
}

// Python's parser hands text parts back with LF line ends.
std::string Lf(const std::string& text)
{
    std::string out;
    // A CR goes only when LF follows, so "a\r\nb\r" becomes "a\nb\r"; a lone CR, even at the end,
    // stays.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

std::string Binary(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // A linear congruential step; unsigned overflow wraps, so a given (n, seed) always yields
        // the same bytes, and each byte is the low eight bits of seed >> 16.
        seed = seed * 1103515245 + 12345;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

}  // namespace

using mailtest::Attach;

TEST(MailOracle, PythonReadsAPlainMail)
{
    REQUIRE_PYTHON();
    TmsMessage message;
    Address(message);
    message.Body().Add("First line");
    // Leading dots, a line with its own CR LF pairs, a lone "." and a final empty line must all
    // come back as written.
    message.Body().Add(".starts with a dot");
    message.Body().Add("inner\r\n.dot line\r\n.");
    message.Body().Add("");
    // The lines joined with LF; the empty last line gives the closing "\n\n", and us-ascii is
    // reported without SetCharSet.
    EXPECT_EQ(ParsedByPython(message),
              std::string(kHeaderFacts) +
                  Part("text/plain", "", "us-ascii", "First line\n.starts with a dot\ninner\n.dot line\n.\n\n"));
}

TEST(MailOracle, PythonReadsQuotedPrintableBodies)
{
    REQUIRE_PYTHON();
    std::string longLine;
    // At least 400 characters: each seventh piece from the first is "a=b\t.dot N", bringing an '='
    // that quoted-printable must escape, a tab and a dot; the rest are "word N".
    for (int i = 0; longLine.size() < 400; ++i) longLine += (i % 7 ? "word " : "a=b\t.dot ") + std::to_string(i);
    // 131 characters with no blank, so the line must be broken inside a word.
    const std::string noBlanks = std::string(65, 'x') + "." + std::string(64, 'y') + ".";  // pieces begin with a dot
    const struct { TCharSet charSet; std::vector<std::string> body; const char* charset; } cases[] = {
        {TCharSet::csUSASCII, {"short", longLine, noBlanks}, "us-ascii"},
        {TCharSet::csISO8859, {"Gr\xFC\xDF" "e \xE0 tous", "", ".x", "tab\tand =", longLine}, "iso-8859-1"},
    };
    for (const auto& c : cases) {
        TmsMessage message;
        Address(message);
        message.SetCharSet(c.charSet);
        std::string text;
        for (const auto& line : c.body) {
            message.Body().Add(line);
            text += line + "\r\n";
        }
        EXPECT_EQ(ParsedByPython(message), kHeaderFacts + Part("text/plain", "", c.charset, Lf(text))) << c.charset;
    }
}

TEST(MailOracle, PythonReadsAttachments)
{
    REQUIRE_PYTHON();
    const std::string binary = Binary(1000, 1);
    // An '=', a line starting with a dot, and a 90-character line, more than one quoted-printable
    // line may hold.
    const std::string text = "Notes = 100%\r\n.dot\r\n" + std::string(90, 'n') + "\r\n";
    const std::string mail = "Subject: inner\r\n\r\nInner body\r\n";
    {
        TmsMessage message;  // one attachment and no body: a single part
        Address(message);
        // Only "photo.jpg" is expected as the file name: the Windows directories must not reach
        // the header.
        Attach(message, "C:\\files\\photo.jpg", "image/jpeg", TAttEncoding::Base64, binary);
        // No body and one attachment: no container line, the image is the top-level part.
        EXPECT_EQ(ParsedByPython(message), kHeaderFacts + Part("image/jpeg", "photo.jpg", "", binary));
    }
    {
        TmsMessage message;  // a body and several attachments
        Address(message);
        message.Body().Add("See the files.");
        Attach(message, "photo.jpg", "image/jpeg", TAttEncoding::Base64, binary);
        Attach(message, "notes.txt", "text/plain", TAttEncoding::QuotedPrintable, text);
        Attach(message, "empty.bin", "application/octet-stream", TAttEncoding::Base64, "");
        Attach(message, "old.eml", "message/rfc822", TAttEncoding::SevenBit, mail);
        // Each part's data is followed by an empty line before the delimiter:
        // text parts (quoted-printable, 7 bit) come back with one more line end.
        EXPECT_EQ(ParsedByPython(message),
                  kHeaderFacts + std::string("container: multipart/mixed\n") +
                      Part("text/plain", "", "us-ascii", "See the files.\n") +
                      Part("image/jpeg", "photo.jpg", "", binary) +
                      Part("text/plain", "notes.txt", "", Lf(text) + "\n") +
                      Part("application/octet-stream", "empty.bin", "", "") +
                      "container: message/rfc822\n" + Part("text/plain", "", "", "Inner body\n"));
    }
}

TEST(MailOracle, PythonReadsAlternativeParts)
{
    REQUIRE_PYTHON();
    const std::string plain = "Plain text\r\n";
    const std::string html = "<p>HTML = text</p>\r\n";
    const std::string binary = Binary(200, 2);
    {
        TmsMessage message;
        Address(message);
        // Attachments named _alt.0 and _alt.1 come back as multipart/alternative parts with no
        // file name; the plain part, not last, gets the extra line end, the HTML part, last, does
        // not.
        Attach(message, "_alt.0", "text/plain", TAttEncoding::QuotedPrintable, plain);
        Attach(message, "_alt.1", "text/html", TAttEncoding::QuotedPrintable, html);
        EXPECT_EQ(ParsedByPython(message),
                  kHeaderFacts + std::string("container: multipart/alternative\n") +
                      Part("text/plain", "", "", Lf(plain) + "\n") + Part("text/html", "", "", Lf(html)));
    }
    {
        TmsMessage message;  // the alternative nested in mixed parts
        Address(message);
        message.Body().Add("Body");
        Attach(message, "_alt.0", "text/plain", TAttEncoding::QuotedPrintable, plain);
        Attach(message, "_alt.1", "text/html", TAttEncoding::QuotedPrintable, html);
        Attach(message, "data.bin", "application/octet-stream", TAttEncoding::Base64, binary);
        EXPECT_EQ(ParsedByPython(message),
                  kHeaderFacts + std::string("container: multipart/mixed\n") +
                      "container: multipart/alternative\n" + Part("text/plain", "", "us-ascii", "Body\n") +
                      Part("text/plain", "", "", Lf(plain) + "\n") + Part("text/html", "", "", Lf(html)) +
                      Part("application/octet-stream", "data.bin", "", binary));
    }
}

TEST(MailOracle, PythonFindsNoInjectedHeader)
{
    REQUIRE_PYTHON();
    TmsMessage message;
    message.Sender().SetAddress("me@example.org");
    // CR LF in a display name or the subject must not end the header line: read back, each pair
    // stands as one space, so the subject's two pairs give the double space.
    message.Recipients().Add("a@example.org", "A\r\nBcc: x@evil.example");
    message.SetSubject("Hi\r\nBcc: y@evil.example\r\n\r\nfake body");
    message.Body().Add("real body");
    // No bcc line or second body appears; the From name is empty since only an address was set.
    EXPECT_EQ(ParsedByPython(message),
              "from: |me@example.org\n"
              "to: A Bcc: x@evil.example|a@example.org\n"
              "subject: Hi Bcc: y@evil.example  fake body\n" +
                  Part("text/plain", "", "us-ascii", "real body\n"));
}

TEST(MailOracle, UudecodeRestoresTheBody)
{
    REQUIRE_PYTHON();
    REQUIRE_TOOL("uudecode --version");
    // Around uuencode's 45-byte line: empty, 1 to 3 bytes in one 3-byte group, 44 to 46 across a
    // line's edge, 90 for two full lines, then a long body.
    for (const std::size_t size : {0, 1, 2, 3, 14, 44, 45, 46, 90, 1000}) {
        const std::string data = Binary(size, static_cast<unsigned>(size) + 3);
        TmsMessage message;
        Address(message);
        message.SetEncoding(TMsgEncoding::meUU);
        message.Body().Add("Here it is.");
        Attach(message, "C:\\files\\data.bin", "", TAttEncoding::Base64, data);
        const auto parsed = ParsedByPython(message);
        // Only the header facts are compared: the text before the first "part:" line.
        EXPECT_EQ(parsed.substr(0, parsed.find("part:")), kHeaderFacts);

        const std::string received = mailtest::Received(message.EncodeToString());
        const auto uuPath = mailtest::TempPath("body.uu");
        const auto outPath = mailtest::TempPath("out.bin");
        // Everything after the header's empty line (4 is the length of "\r\n\r\n") goes to
        // uudecode, which finds the encoded block within the body.
        mailtest::WriteFile(uuPath, received.substr(received.find("\r\n\r\n") + 4));
        std::string output;
        // -o names the output file; 2>&1 puts uudecode's complaints into the failure message, and
        // ASSERT stops at the first size that fails.
        ASSERT_TRUE(mailtest::Run("uudecode -o '" + outPath + "' '" + uuPath + "' 2>&1", output))
            << size << ": " << output;
        EXPECT_EQ(mailtest::ReadFile(outPath), data) << size;
    }
}

TEST(MailOracle, Base64LinesMatchCoreutils)
{
    REQUIRE_TOOL("base64 --version");
    // 57 bytes fill exactly one 76-character line (57 / 3 * 4 = 76): 56 to 58 test that edge, 114
    // two full lines.
    for (const std::size_t size : {1, 56, 57, 58, 114, 1000}) {
        const std::string data = Binary(size, static_cast<unsigned>(size));
        const auto path = mailtest::TempPath("data.bin");
        mailtest::WriteFile(path, data);
        std::string expected;
        // -w 76 wraps at 76 characters and ends every line, the last too, with LF, the form the
        // encoder's lines are rebuilt into below.
        ASSERT_TRUE(mailtest::Run("base64 -w 76 '" + path + "'", expected));

        TmsMessage message;
        Address(message);
        Attach(message, "data.bin", "application/octet-stream", TAttEncoding::Base64, data);
        const auto text = message.EncodeToString();
        std::string lines;  // the data lines, LF-ended like base64's own
        StringList body;
        // One attachment and no body is a single part, so after the header's empty line come only
        // the base64 lines; empty ones are skipped.
        body.SetText(text.substr(text.find("\r\n\r\n") + 4));
        for (const auto& line : body.Lines())
            if (!line.empty()) lines += std::string(line) + "\n";
        EXPECT_EQ(lines, expected) << size;
    }
}
