// Base64, quoted-printable and the uuencode line format.
#include "mail/uucode.h"
#include "mail/codecs.h"

#include <gtest/gtest.h>

namespace {

// Collects each line that QPEncode hands to its callback, in the order given.
std::vector<std::string> QPLines(const std::string& data)
{
    std::vector<std::string> lines;
    QPEncode(data, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

// Builds a StringList from the lines and decodes it into bytes. The expected results below show a
// CR LF after each decoded paragraph.
std::string QPBytes(std::initializer_list<std::string> lines)
{
    StringList list(lines);
    std::string bytes;
    TQuotedPrintable(bytes, list).Decode();
    return bytes;
}

}  // namespace

TEST(Base64, EncodesAndDecodesChunks)
{
    const struct { std::string bytes, text; } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {std::string("\xFF\xFE\x00\x01", 4), "//4AAQ=="},
        {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64EncodeChunk(c.bytes), c.text) << c.text;
        EXPECT_EQ(Base64DecodeChunk(c.text), c.bytes) << c.text;
    }
    // Unpadded input still decodes: "Zg" gives the single byte "f".
    EXPECT_EQ(Base64DecodeChunk("Zg"), "f");  // unpadded text still gives its whole bytes
}

TEST(Base64, RefusesForeignCharacters)
{
    EXPECT_EQ(Base64CharValue('A'), 0);
    EXPECT_EQ(Base64CharValue('/'), 63);
    // The padding character reads as value 0, the same as 'A'.
    EXPECT_EQ(Base64CharValue('='), 0);
    // Decoding a chunk with a character outside the alphabet must throw EInOutError carrying
    // exactly "Invalid Character".
    try {
        Base64DecodeChunk("Zm9*");
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "Invalid Character");
    }
}

TEST(QuotedPrintableEncode, EscapesControlEqualsAndHighBytes)
{
    // Tab, '=' and 0xE9 become =09, =3D and =E9, while the blank and 0x7F pass unchanged.
    EXPECT_EQ(QPLines("a=b\tc\xE9 d\x7F"), (std::vector<std::string>{"a=3Db=09c=E9 d\x7F"}));
}

TEST(QuotedPrintableEncode, BreaksParagraphsIntoPiecesOf65)
{
    // 65 is the piece width. Exactly 65 characters stay on one line, while 67 become x65 plus a
    // soft-break "=", then "yz".
    const std::string x65(65, 'x');
    const std::string a60(60, 'a');
    const struct { std::string data; std::vector<std::string> lines; } cases[] = {
        {x65, {x65}},
        {x65 + "yz", {x65 + "=", "yz"}},
        // A blank within the width starts the next piece.
        {a60 + " bbbbbbbbbb", {a60 + "=", " bbbbbbbbbb"}},
        {x65 + " tail", {x65 + "=", " tail"}},
        // Escapes widen a line but do not move the break.
        {std::string(64, 'x') + "==", {std::string(64, 'x') + "=3D=", "=3D"}},
        // A dot after a soft break would look dot-stuffed to the transport.
        {x65 + ".y", {x65 + "=", "=2Ey"}},
        {".x", {".x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(QPLines(c.data), c.lines) << c.data;
}

TEST(QuotedPrintableEncode, KeepsEveryLineBreak)
{
    const struct { std::string data; std::vector<std::string> lines; } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\n\nb\n\n", {"a", "", "b", ""}},
        {"a\n", {"a"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\rb", {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(QPLines(c.data), c.lines) << c.data;
}

TEST(QuotedPrintableEncode, RefusesParagraphsOverTheLimit)
{
    // A 24575-character paragraph passes and one more character throws runtime_error with this
    // exact text.
    EXPECT_NO_THROW(QPLines(std::string(24575, 'x') + "\r\n"));
    try {
        QPLines(std::string(24576, 'x') + "\r\n");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Paragraph is too large");
    }
}

TEST(QuotedPrintableEncode, PumpsMessagesBetweenParagraphs)
{
    int pumps = 0;
    // The three paragraphs "a", "b" and "c" give three calls to the pump callback.
    QPEncode("a\r\nb\r\nc", [](std::string_view) {}, [&] { ++pumps; });
    EXPECT_EQ(pumps, 3);
}

TEST(QuotedPrintableDecode, ResolvesEscapesAndSoftBreaks)
{
    EXPECT_EQ(QPBytes({"a=3Db=09=e9"}), "a=b\t\xE9\r\n");
    EXPECT_EQ(QPBytes({"abc=", "def", ""}), "abcdef\r\n\r\n");
    // An "=" that starts no hex pair stays; one hex digit at the end is a byte.
    EXPECT_EQ(QPBytes({"=ZZ x=4"}), "=ZZ x\x04\r\n");
    // In "a==", the first "=" starts no hex pair and stays, and the last is a soft break joining
    // "b", giving "a=b".
    EXPECT_EQ(QPBytes({"a==", "b"}), "a=b\r\n");
    // A paragraph ending in Ctrl-Z gets no line end.
    EXPECT_EQ(QPBytes({"eof\x1A", "x"}), "eof\x1Ax\r\n");
    // A trailing soft break on the final line leaves no CR LF after "open".
    EXPECT_EQ(QPBytes({"open="}), "open");
}

TEST(QuotedPrintableDecode, RefusesParagraphsOverTheLimit)
{
    StringList lines;
    // The soft breaks join all 100 lines into one paragraph of 25000 characters, which Decode
    // refuses with runtime_error.
    for (int i = 0; i < 100; ++i) lines.Add(std::string(250, 'x') + "=");
    std::string bytes;
    EXPECT_THROW(TQuotedPrintable(bytes, lines).Decode(), std::runtime_error);
}

TEST(QuotedPrintable, RoundTripsThroughTheCodec)
{
    // The text holds high bytes, '=', a tab, an empty line, a 204-character line that needs soft
    // breaks, and a line starting with a dot.
    const std::string text = "Gr\xFC\xDF" "e = 100%\tok\r\n\r\n" + std::string(200, 'w') + " end\r\n.dot\r\n";
    std::string source = text;
    StringList lines;
    TQuotedPrintable(source, lines).Encode();
    std::string decoded;
    TQuotedPrintable(decoded, lines).Decode();
    EXPECT_EQ(decoded, text);
}

TEST(QuotedPrintable, DecodesOneShortText)
{
    EXPECT_EQ(QPDecodeText("caf=E9"), "caf\xE9");
    // The decoded CR LF ends the returned text, so only "one" comes back.
    EXPECT_EQ(QPDecodeText("one=0D=0Atwo"), "one");
    EXPECT_EQ(QPDecodeText(""), "");
}

TEST(UUEncodeLine, WritesCountAndUnpaddedData)
{
    // The count character is 32 plus the byte count ('!' for 1, '"' for 2, '#' for 3). Zero values
    // are written as '`', so three zero bytes give "#" and five backquotes.
    const struct { std::string bytes, line; } cases[] = {
        {"C", "!0P"},
        {"Ca", "\"0V$"},
        {"Cat", "#0V%T`"},  // 3 bytes give 5 characters
        {std::string(3, '\0'), "#`````"},
    };
    for (const auto& c : cases) EXPECT_EQ(UUEncodeLine(c.bytes), c.line) << c.line;
    // 45 bytes make a full line. The count is 'M' (32+45), and each all-ones sextet is 63, written
    // '_' (32+63), 60 of them.
    const auto full = UUEncodeLine(std::string(45, '\xFF'));
    EXPECT_EQ(full, "M" + std::string(60, '_'));
    // 44 bytes are 14 whole groups (56 characters), plus 2 bytes giving 3 characters, plus the
    // count: 60 in all.
    EXPECT_EQ(UUEncodeLine(std::string(44, 'a')).size(), 60u);
}
