// The message decoder: the uuencode road the decoder wizard takes, the MIME
// road, the error road, and input of any shape.
#include "incoming/decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>

#include "testutil.h"
#include "unit/incoming/decoder_test_util.h"

using decodetest::Binary;
using decodetest::Decode;
using decodetest::Files;
using decodetest::UuBlock;
using decodetest::WizardText;

namespace {

using FileList = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

// The three lines a body ends with on the error road; the middle one is the reason, as the cases
// below show.
Lines ErrorLines(const char* message)
{
    return {"The following error has been occured while processing the message:", message,
            "The original message will be stored as an attachment"};
}

// The reason given when an attachment's data cannot be decoded.
const char* const kAttachmentError = "Error decoding the attachment";

}  // namespace

class PlainRoad : public decodetest::DecoderTest {};

TEST_F(PlainRoad, TurnsEachBlockIntoAnAttachment)
{
    const std::string a = Binary(100, 1);
    const std::string b = Binary(45, 2);
    const std::string data = UuBlock("x", a);
    // Cuts the data lines out of a finished block: everything after the begin line up to the
    // backquote line, line ends included, so cases can build new blocks around them.
    const std::string dataLines = data.substr(data.find('\n') + 1, data.find("`\r\n") - data.find('\n') - 1);
    // Each case gives the text, the body lines it must leave and the files it must yield. An empty
    // name and a four-digit mode both fall back to att.0. Lone LF or CR line ends read like CRLF.
    // A line holding only a blank, or blank lines inside the data, do not end the data, so it
    // appears twice as a + a.
    const struct { std::string text; Lines body; FileList files; } cases[] = {
        {UuBlock("a.bin", a), {}, {{"a.bin", a}}},
        {"Hello\r\nthere\r\n" + UuBlock("a.bin", a) + "after\r\n", {"Hello", "there"}, {{"a.bin", a}}},
        {UuBlock("a.bin", a) + "between\r\n" + UuBlock("b.bin", b), {}, {{"a.bin", a}, {"b.bin", b}}},
        {"begin 600 \r\n" + dataLines + "`\r\nend\r\n", {}, {{"att.0", a}}},  // an empty name
        {"begin 0600 a.bin\r\n" + dataLines + "`\r\nend\r\n", {}, {{"att.0", a}}},
        {UuBlock("a.bin", a, "\n"), {}, {{"a.bin", a}}},
        {UuBlock("a.bin", a, "\r"), {}, {{"a.bin", a}}},
        {"begin 600 a.bin\r\n" + dataLines + " \r\n" + dataLines + "`\r\nend\r\n", {}, {{"a.bin", a + a}}},
        {"begin 600 a.bin\r\n" + dataLines + "\r\n\r\n" + dataLines + "end\r\n", {}, {{"a.bin", a + a}}},
        {"begin 600 a.bin\r\n" + dataLines + "`\r\nend \r\n", {}, {{"a.bin", a}}},  // the backquote ended it
        {"begin 600 a.bin\r\n" + dataLines + "END", {}, {{"a.bin", a}}},            // the text simply ends
        {"begin 600 a.bin\r\n" + dataLines, {}, {{"a.bin", a}}},                    // no end line at all
        {"No files here.\r\n", {"No files here."}, {}},
    };
    for (const auto& c : cases) {
        TmsMessage message;
        Decode(message, WizardText(c.text));
        EXPECT_EQ(message.Body().ToVector(), c.body) << c.text;
        EXPECT_EQ(Files(message), c.files) << c.text;
        // Whatever the text holds, the headers are only the one line the wizard text brings.
        EXPECT_EQ(message.Headers().ToVector(), Lines{"PseudoHeader: x"});
        // meUU is reported once any file came out, and meMIME when none did.
        EXPECT_EQ(message.Encoding(), c.files.empty() ? TMsgEncoding::meMIME : TMsgEncoding::meUU);
    }
}

TEST_F(PlainRoad, ReadsDataLinesAsFarAsTheyCount)
{
    const std::string full = Binary(45, 5);
    // A full line of 45 bytes is the count character 'M' plus 60 characters, 61 in all.
    const std::string line = UUEncodeLine(full);
    // The count character decides how much is read. 61 + 250 = 311 characters, and what lies past
    // 255 is not read, so the block still gives the full 45 bytes. "!" counts one byte, so only a
    // single zero byte comes out. Cut to 33 characters, the count still says 45, but 32 characters
    // make 8 groups of 3, which is 24 bytes, and the other 21 are zeros.
    const struct { std::string dataLine; std::string bytes; } cases[] = {
        {line + std::string(250, 'a'), full},  // past 255 characters: not read
        {"!" + std::string(254, '`') + std::string(9, 'a'), std::string(1, '\0')},
        {line.substr(0, 33), full.substr(0, 24) + std::string(21, '\0')},
    };
    for (const auto& c : cases) {
        TmsMessage message;
        Decode(message, WizardText("begin 600 a\r\n" + c.dataLine + "\r\n`\r\nend\r\n"));
        EXPECT_EQ(Files(message), (FileList{{"a", c.bytes}})) << c.dataLine;
    }
}

TEST_F(PlainRoad, KeepsTheTextWhenABlockCannotBeDecoded)
{
    const std::string a = Binary(90, 3);
    const std::string good = UuBlock("good.bin", a);
    const std::string lines = good.substr(good.find('\n') + 1, good.find("`\r\n") - good.find('\n') - 1);
    // Each bad block follows a good one. "end " with a blank counts as data, a lower-case letter
    // lies outside the uuencode characters, and 'N' counts 46 bytes, one more than a line holds.
    const std::string cases[] = {
        "begin 600 bad.bin\r\n" + lines + "end \r\n",          // "end" and a blank is a data line
        "begin 600 bad.bin\r\n" + lines + "M0V%Tx\r\n`\r\nend\r\n",  // a lower-case letter
        "begin 600 bad.bin\r\nN" + std::string(60, 'A') + "\r\n`\r\nend\r\n",  // count 46
    };
    for (const auto& bad : cases) {
        const std::string text = WizardText("Text\r\n" + good + bad);
        TmsMessage message;
        Decode(message, text);
        Lines body{"Text"};
        for (const auto& l : ErrorLines(kAttachmentError)) body.push_back(l);
        EXPECT_EQ(message.Body().ToVector(), body) << bad;
        // The good block still comes out, the bad one yields nothing, and the whole input is kept
        // as original.eml.
        EXPECT_EQ(Files(message), (FileList{{"good.bin", a}, {"original.eml", text}})) << bad;
        const auto& original = message.Attachments().Items(1);
        EXPECT_EQ(original.ContentType(), "message/rfc822");
        EXPECT_EQ(original.Encoding(), TAttEncoding::SevenBit);
    }
}

TEST_F(PlainRoad, NamesThatCleanToNothingCountLikeMissingOnes)
{
    const std::string a = Binary(30, 14);
    const std::string b = Binary(20, 15);
    testutil::TempDir dir;
    // Each name is left with nothing once cleaned, so the first and third blocks take att.0 and
    // att.2 from their place among the attachments.
    for (const char* name : {"..", ".", "\"  \"", "dir/", "C:", ". ."}) {
        TmsMessage message;
        Decode(message, WizardText(UuBlock(name, a) + UuBlock("b.bin", b) + UuBlock(name, a)));
        EXPECT_EQ(Files(message), (FileList{{"att.0", a}, {"b.bin", b}, {"att.2", a}})) << name;
        // Saving uses the generated names, and the check after the loop finds att.2 in the folder
        // holding the data.
        for (int i = 0; i < message.Attachments().Count(); ++i) message.SaveAttachment(i, dir.Path());
    }
    EXPECT_EQ(testutil::ReadBytes(dir.File("att.2")), a);
}

TEST_F(PlainRoad, TakesMimeOnlyForVersionOneExactly)
{
    const std::string a = Binary(10, 4);
    // None of these is exactly 1.0, including the one with a trailing comment, so the multipart
    // header is ignored and the uuencode block in the body is decoded.
    for (const char* version : {"1.0 (produced by a mailer)", "1.1", ""}) {
        TmsMessage message;
        Decode(message, "From: a@example.org\r\nMIME-VERSION: " + std::string(version) +
                            "\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + UuBlock("a", a));
        EXPECT_EQ(Files(message), (FileList{{"a", a}})) << version;
    }
}

TEST_F(PlainRoad, ReadsCrCrLfLineEnds)
{
    const std::string a = Binary(50, 6);
    TmsMessage message;
    // The header line and the blank line after it both end in CR CR LF, as does each line of the
    // block.
    Decode(message, "PseudoHeader: x\r\r\n\r\r\n" + UuBlock("a.bin", a, "\r\r\n"));
    EXPECT_EQ(message.Body().ToVector(), (Lines{"", ""}));  // each CR CR LF gives an empty line
    EXPECT_EQ(Files(message), (FileList{{"a.bin", a}}));
}

TEST_F(PlainRoad, LoadsAFileThroughTheMessage)
{
    testutil::TempDir dir;
    const std::string a = Binary(5000, 8);
    testutil::WriteBytes(dir.File("uudecoder.tmp"), WizardText(UuBlock("data.bin", a)));
    TmsMessage message;
    message.Body().Add("cleared first");
    // LoadFromFile first clears the body and then reads the file through the decoder.
    message.LoadFromFile(dir.File("uudecoder.tmp"));
    EXPECT_EQ(Files(message), (FileList{{"data.bin", a}}));
    EXPECT_EQ(message.Body().Count(), 0);
    // A missing file throws instead of leaving an empty message.
    EXPECT_THROW(message.LoadFromFile(dir.File("missing.tmp")), std::runtime_error);

    TmsArticle article;  // an article gets its own header fields
    std::istringstream in("Newsgroups: alt.test\r\nPath: a!b\r\n\r\n" + UuBlock("n.bin", a));
    // Newsgroups and Path land in the article's own members, and the block still decodes.
    article.DecodeFromStream(in);
    EXPECT_EQ(article.NewsGroups, "alt.test");
    EXPECT_EQ(article.Path, "a!b");
    EXPECT_EQ(Files(article), (FileList{{"n.bin", a}}));
}

// --- the MIME road ---------------------------------------------------------------

class MimeRoad : public decodetest::DecoderTest {};

namespace {

// Four fixed header fields come first, then the given ones, then the blank line; the given headers
// must end in CRLF themselves.
std::string Mime(const std::string& headers, const std::string& body)
{
    return "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Files\r\nMIME-Version: 1.0\r\n" +
           headers + "\r\n" + body;
}

}  // namespace

TEST_F(MimeRoad, ReadsTheBodyAndEveryPart)
{
    TmsMessage message;
    // Multipart/Mixed is matched in any letter case. The preamble and epilogue are dropped, and
    // "--b  " with trailing blanks still counts as a delimiter. The quoted-printable part becomes
    // the body: its soft break joins the two lines, and =FC=DF gives two Latin-1 bytes. The base64
    // groups "AAEC" and "/w==" decode across the blank line to 00 01 02 FF.
    Decode(message, Mime("Content-Type: Multipart/Mixed; boundary=\"b\"\r\n",
                         "Preamble\r\n--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                         "Gr=FC=DFe, soft=\r\nbreak\r\n"
                         "--b  \r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
                         "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n\r\n/w==\r\n"
                         "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n"
                         "line one\r\n.dot\r\n"
                         "--b\r\n\r\nno headers\r\n"
                         "--b--\r\nEpilogue\r\n"));
    EXPECT_EQ(message.Sender().Address(), "ann@example.org");
    EXPECT_EQ(message.Recipients().Count(), 1);
    EXPECT_EQ(message.Subject(), "Files");
    EXPECT_EQ(message.Body().ToVector(), (Lines{"Gr\xFC\xDF" "e, softbreak"}));
    EXPECT_EQ(message.CharSet(), TCharSet::csISO8859);
    // The disposition's file name is used, and the text part keeps its CRLFs and its dot line
    // unchanged. The headerless part gets att.2 from its place and the default type text/plain.
    EXPECT_EQ(Files(message), (FileList{{"data.bin", std::string("\0\1\2\xFF", 4)},
                                        {"notes.txt", "line one\r\n.dot\r\n"},
                                        {"att.2", "no headers\r\n"}}));
    const auto& data = message.Attachments().Items(0);
    EXPECT_EQ(data.ContentType(), "application/octet-stream");
    EXPECT_EQ(data.Encoding(), TAttEncoding::Base64);
    EXPECT_EQ(message.Attachments().Items(2).ContentType(), "text/plain");
}

TEST_F(MimeRoad, ReadsAlternativesAndANestedOne)
{
    TmsMessage message;
    // The plain alternative becomes the body, and the HTML one becomes an attachment named _alt.0.
    Decode(message, Mime("Content-Type: multipart/alternative; boundary=\"a\"\r\n",
                         "--a\r\nContent-Type: text/plain\r\n\r\nPlain\r\n"
                         "--a\r\nContent-Type: text/html\r\n\r\n<p>HTML</p>\r\n--a--\r\n"));
    EXPECT_EQ(message.Body().ToVector(), Lines{"Plain"});
    EXPECT_EQ(Files(message), (FileList{{"_alt.0", "<p>HTML</p>\r\n"}}));

    // Decoding into the same message starts over: nothing from the first decode is left in the
    // file list. A nested alternative inside mixed is handled the same way, and "iVBORw==" yields
    // the four PNG signature bytes.
    Decode(message, Mime("Content-Type: multipart/mixed; boundary=\"outer\"\r\n",
                         "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
                         "--inner\r\nContent-Type: text/plain\r\n\r\nPlain\r\n"
                         "--inner\r\nContent-Type: text/html\r\n\r\n<p>HTML</p>\r\n--inner--\r\n\r\n"
                         "--outer\r\nContent-Type: image/png; name=\"a.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                         "iVBORw==\r\n--outer--\r\n"));
    EXPECT_EQ(message.Body().ToVector(), Lines{"Plain"});
    EXPECT_EQ(Files(message), (FileList{{"_alt.0", "<p>HTML</p>\r\n"}, {"a.png", "\x89PNG"}}));
}

TEST_F(MimeRoad, ReadsSinglePartMessages)
{
    TmsMessage message;
    // A lone non-text part becomes an attachment. "JVBERg==" gives "%PDF", and the lines after it
    // add nothing.
    Decode(message, Mime("Content-Type: application/pdf; name=\"doc.pdf\"\r\nContent-Transfer-Encoding: base64\r\n",
                         "JVBERg==\r\n.\r\nignored\r\n"));
    EXPECT_EQ(Files(message), (FileList{{"doc.pdf", "%PDF"}}));
    EXPECT_EQ(message.Attachments().Items(0).ContentType(), "application/pdf");

    // A base64 text body is decoded and then split into lines: "One\r\nTwo\r\n".
    Decode(message, Mime("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n", "T25lDQpUd28NCg==\r\n"));
    EXPECT_EQ(message.Body().ToVector(), (Lines{"One", "Two"}));

    // A single HTML part stays the body instead of becoming a file.
    Decode(message, Mime("Content-Type: text/html\r\n", "<p>x</p>\r\n"));
    EXPECT_EQ(message.Body().ToVector(), (Lines{"<p>x</p>"}));
    EXPECT_EQ(Files(message), FileList{});

    // A multipart with only one text part gives a body and no files.
    Decode(message, Mime("Content-Type: multipart/mixed; boundary=\"b\"\r\n",
                         "--b\r\nContent-Type: text/plain\r\n\r\nOnly part\r\n--b--\r\n"));
    EXPECT_EQ(message.Body().ToVector(), (Lines{"Only part"}));
    EXPECT_EQ(Files(message), FileList{});
}

TEST_F(MimeRoad, SendsAUuencodedTextBodyDownThePlainRoad)
{
    const std::string a = Binary(70, 9);
    TmsMessage message;
    // An x-uuencode text body takes the plain road, which finds the block after the first line.
    Decode(message, Mime("Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uuencode\r\n",
                         "Here it is\r\n" + UuBlock("a.bin", a)));
    EXPECT_EQ(message.Body().ToVector(), (Lines{"Here it is"}));
    EXPECT_EQ(Files(message), (FileList{{"a.bin", a}}));
    // The header fields are applied only once. Content-Type is gone from the kept header lines,
    // while Subject stays.
    EXPECT_EQ(message.Recipients().Count(), 1);  // the headers are not applied twice
    EXPECT_EQ(GetFieldValue(message.Headers(), "Content-Type"), "");
    EXPECT_EQ(GetFieldValue(message.Headers(), "Subject"), "Files");
}

TEST_F(MimeRoad, NamesThatCleanToNothingCountLikeMissingOnes)
{
    // A name of ".." or " . " cleans to nothing, and so does a filename ending in a backslash, so
    // the part becomes att.0. A good filename wins over a name of ".". The first part, "Text", is
    // the body, so the PDF is attachment 0.
    const struct { std::string partHeaders; const char* name; } cases[] = {
        {"Content-Type: application/pdf; name=\"..\"\r\n", "att.0"},
        {"Content-Type: application/pdf; name=\" . \"\r\nContent-Disposition: attachment; filename=\"dir\\\"\r\n",
         "att.0"},
        {"Content-Type: application/pdf; name=\".\"\r\nContent-Disposition: attachment; filename=\"doc.pdf\"\r\n",
         "doc.pdf"},
    };
    for (const auto& c : cases) {
        TmsMessage message;
        Decode(message, Mime("Content-Type: multipart/mixed; boundary=\"b\"\r\n",
                             "--b\r\n\r\nText\r\n--b\r\n" + c.partHeaders +
                                 "Content-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--b--\r\n"));
        EXPECT_EQ(Files(message), (FileList{{c.name, "%PDF"}})) << c.partHeaders;
        EXPECT_EQ(message.Attachments().Items(0).ContentType(), "application/pdf");
    }
}

TEST_F(MimeRoad, EndsBrokenStructuresOnTheErrorRoad)
{
    // A boundary that never appears, a first part that never closes, an inner alternative that
    // closes while the outer part never does, and bad base64 each take the error road with their
    // own reason.
    const struct { std::string headers, body; const char* error; } cases[] = {
        {"Content-Type: multipart/mixed; boundary=\"b\"\r\n", "--other\r\n\r\ntext\r\n", "Cannot find boundary"},
        {"Content-Type: multipart/mixed; boundary=\"b\"\r\n", "--b\r\n\r\nfirst part never ends\r\n",
         "Cannot find boundary"},
        {"Content-Type: multipart/mixed; boundary=\"o\"\r\n",
         "--o\r\nContent-Type: multipart/alternative; boundary=\"i\"\r\n\r\n--i\r\n\r\nA\r\n--i\r\n\r\nB\r\n--i--\r\n",
         "Cannot find closing boundary"},
        {"Content-Type: multipart/mixed; boundary=\"b\"\r\n",
         "--b\r\n\r\nText\r\n--b\r\nContent-Type: image/png; name=\"a.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "not base64!\r\n--b--\r\n",
         kAttachmentError},
    };
    for (const auto& c : cases) {
        const std::string text = Mime(c.headers, c.body);
        TmsMessage message;
        Decode(message, text);
        const auto lines = message.Body().ToVector();
        // Checked first so that lines.end() - 3 stays inside the vector.
        ASSERT_GE(lines.size(), 3u) << c.body;
        EXPECT_EQ(Lines(lines.end() - 3, lines.end()), ErrorLines(c.error)) << c.body;
        ASSERT_GE(message.Attachments().Count(), 1);
        // The kept original is the last attachment and holds the input byte for byte.
        EXPECT_EQ(Files(message).back(), (std::pair<std::string, std::string>{"original.eml", text}));
    }
}

TEST_F(MimeRoad, EndsATruncatedPartCleanly)
{
    TmsMessage message;
    // The last line is cut off after "lin". The part keeps only its finished line, and no error is
    // raised.
    Decode(message, Mime("Content-Type: multipart/mixed; boundary=\"b\"\r\n",
                         "--b\r\n\r\nText\r\n--b\r\nContent-Type: text/plain; name=\"cut.txt\"\r\n\r\nhalf a\r\nlin"));
    EXPECT_EQ(message.Body().ToVector(), (Lines{"Text"}));
    EXPECT_EQ(Files(message), (FileList{{"cut.txt", "half a\r\n"}}));
}

// --- input of any shape ------------------------------------------------------------

class AnyInput : public decodetest::DecoderTest {};

TEST_F(AnyInput, EndsInACleanResult)
{
    const std::string a = Binary(1000, 10);
    // The inputs are empty text, one NUL, a mebibyte of binary, 50000 NULs before a block, a 3 MiB
    // data line, an unfinished last part of a mebibyte, and an empty boundary with bare "--"
    // lines. None of them may throw.
    const std::string inputs[] = {
        "",
        std::string(1, '\0'),
        Binary(1 << 20, 11),
        WizardText(std::string(50000, '\0') + UuBlock("a", a)),
        WizardText("begin 600 a\r\n" + std::string(3 << 20, 'M') + "\r\n`\r\nend\r\n"),
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\nx\r\n--b\r\n" +
            std::string(1 << 20, 'x'),
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n--\r\n--\r\n",
    };
    for (const auto& text : inputs) {
        TmsMessage message;
        try {
            Decode(message, text);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST_F(AnyInput, CutsLongHeaderLines)
{
    const std::string a = Binary(45, 12);
    // The subject is 40000 characters and the address is 312; both are cut to 255.
    const std::string subject(40000, 's');  // longer than a chunk: read in pieces
    TmsMessage message;
    Decode(message, "Subject: " + subject + "\r\nFrom: " + std::string(300, 'f') + "@example.org\r\n\r\n" +
                        UuBlock("a.bin", a));
    EXPECT_EQ(message.Subject(), subject.substr(0, 255));
    EXPECT_EQ(message.Sender().Address().size(), 255u);
    EXPECT_EQ(Files(message), (FileList{{"a.bin", a}}));
}

TEST_F(AnyInput, APieceOfAnOverLongHeaderLineStartsNoField)
{
    const std::string a = Binary(45, 16);
    // The line's first 16384 bytes come as one piece; the rest as the next.
    const std::string piece = "X-Long: " + std::string(TLineStream::kChunkSize - 8, 'x');
    // In the first two cases the text after the piece still belongs to the X-Long line.
    // MIME-Version there is not taken, so the plain road decodes the block, and "Subject: forged"
    // gives no subject. Only a real line break after the piece, as in the third case, starts a new
    // field.
    const struct { std::string headers; const char* subject; } cases[] = {
        {piece + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\nSubject: s\r\n", "s"},
        {"From: a@example.org\r\n" + piece + "Subject: forged\r\n", ""},
        {piece + "\r\nSubject: after the piece\r\n", "after the piece"},  // the break follows a whole piece
    };
    for (const auto& c : cases) {
        TmsMessage message;
        Decode(message, c.headers + "\r\n" + UuBlock("a.bin", a));
        EXPECT_EQ(message.Subject(), c.subject) << c.subject;
        EXPECT_EQ(Files(message), (FileList{{"a.bin", a}})) << c.subject;
        EXPECT_EQ(message.Body().Count(), 0) << c.subject;
        // The header lines keep the long line whole, with its pieces joined.
        EXPECT_EQ(message.Headers().ToVector(), SplitLines(c.headers)) << c.subject;  // the long line whole
    }
}

TEST_F(AnyInput, TakesTheErrorRoadForAHeaderWordThatCannotBeDecoded)
{
    const std::string badWord = "=?us-ascii?B?not base64!?=";
    // An encoded word with broken base64 is placed in Subject, in To, in MIME-Version, in the
    // message's transfer encoding and in a part's. Each ends on the error road without throwing
    // and keeps only the original.
    const std::string cases[] = {
        "Subject: " + badWord + "\r\n\r\nBody\r\n",
        "To: ann@example.org, " + badWord + "\r\n\r\nBody\r\n",
        "MIME-Version: " + badWord + "\r\n\r\nBody\r\n",
        "MIME-Version: 1.0\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: " + badWord + "\r\n\r\nBody\r\n",
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
        "Content-Transfer-Encoding: " + badWord + "\r\n\r\nBody\r\n--b--\r\n",
    };
    for (const auto& text : cases) {
        TmsMessage message;
        ASSERT_NO_THROW(Decode(message, text)) << text;
        const auto lines = message.Body().ToVector();
        ASSERT_GE(lines.size(), 3u) << text;
        EXPECT_EQ(Lines(lines.end() - 3, lines.end()), ErrorLines("Unable to retrieve headers")) << text;
        EXPECT_EQ(Files(message), (FileList{{"original.eml", text}})) << text;
    }
}

TEST_F(AnyInput, ReadsAHundredMegabyteLineFromAFileInPieces)
{
    testutil::TempDir dir;
    const auto path = dir.File("long.tmp");
    {
        std::ofstream file(path, std::ios::binary);
        file << WizardText("begin 600 long.bin\r\n");
        // Each block is 1 << 20 'M's, and 100 blocks form one line of 100 MiB after the begin
        // line.
        const std::string block(1 << 20, 'M');  // full-count lines, 45 zero bytes each
        for (int i = 0; i < 100; ++i) file << block;
        file << "\r\n`\r\nend\r\n";
    }
    TmsMessage message;
    message.LoadFromFile(path);
    ASSERT_EQ(message.Attachments().Count(), 1);
    // Every 16384-byte piece of the line is one data line of 45 bytes.
    EXPECT_EQ(message.Attachments().Items(0).Data().size(), 100u * 64 * 45);
}

// A large block goes to the message's spill a megabyte at a time; when the
// block turns out broken, what was spilled of it is dropped, so that no
// later attachment (the kept original) can be taken for it.
TEST_F(PlainRoad, ALargeBlockIsSpilledAndDroppedWhenItBreaks)
{
    // Records, by item address, what the message spills and drops. Spill appends the bytes and
    // clears the buffer it was handed; Drop notes the item.
    struct Recorder : TmsDataSpill {
        std::map<const TmsAttItem*, std::string> taken;
        std::vector<const TmsAttItem*> dropped;
        void Spill(const TmsAttItem& item, std::string& bytes) override
        {
            taken[&item] += bytes;
            bytes.clear();
        }
        void Drop(const TmsAttItem& item) override { dropped.push_back(&item); }
    };
    // 3 MiB of data at a megabyte a time means the block spills more than once, yet all of it
    // lands under one item.
    const std::string data = Binary(3 << 20, 7);
    const std::string block = UuBlock("big.bin", data);
    {
        Recorder spill;
        TmsMessage message;
        message.DataSpill = &spill;
        Decode(message, WizardText(block));
        ASSERT_EQ(message.Attachments().Count(), 1);
        const TmsAttItem& item = message.Attachments().Items(0);
        ASSERT_EQ(spill.taken.size(), 1u);
        // What was spilled, followed by what stayed in the item, equals the data.
        EXPECT_TRUE(spill.taken[&item] + item.Data() == data);
        EXPECT_TRUE(spill.dropped.empty());
    }
    Recorder spill;
    TmsMessage message;
    message.DataSpill = &spill;
    // Puts a line with a lower-case letter before the backquote and end lines, so the block breaks
    // only after its data has spilled.
    const std::string broken = block.substr(0, block.rfind("`\r\nend")) + "M0V%Tx\r\n`\r\nend\r\n";
    Decode(message, WizardText(broken));
    ASSERT_EQ(spill.taken.size(), 1u);
    // The one item that was spilled is the one dropped, and only the original remains as a file.
    EXPECT_EQ(spill.dropped, std::vector<const TmsAttItem*>{spill.taken.begin()->first});
    EXPECT_EQ(Files(message), (FileList{{"original.eml", WizardText(broken)}}));
}
