// The uuencode primitives: characters, data lines and begin lines.
#include "mail/uucode.h"

#include <gtest/gtest.h>

#include "mail/codecs.h"
#include "unit/incoming/decoder_test_util.h"

using decodetest::Binary;

TEST(UUDecodeChar, KnowsTheAlphabetAndTheBlank)
{
    EXPECT_EQ(UUDecodeChar('`'), 0);
    EXPECT_EQ(UUDecodeChar(' '), 0);
    EXPECT_EQ(UUDecodeChar('!'), 1);
    EXPECT_EQ(UUDecodeChar('M'), 45);
    EXPECT_EQ(UUDecodeChar('_'), 63);
    for (const char c : {'a', '~', '\0', '\t', '\x7F', '\xFF'}) EXPECT_THROW(UUDecodeChar(c), EInOutError) << int(c);
}

TEST(UUDecodeLine, DecodesDataLines)
{
    const std::string full = Binary(45, 7);
    const struct { std::string line; std::string bytes; } cases[] = {
        {"#0V%T", "Cat"},
        {"#0V%TX", "Cat"},                            // bits past the count are ignored
        {"#0V", std::string("C\x60\0", 3)},           // bits not supplied count as 0
        {"", ""},
        {"`", ""},
        {" ", ""},                                    // a lone blank is a zero count
        {"!  ", std::string(1, '\0')},                // blanks stand for 0
        {UUEncodeLine(full) + "X", full},             // a check character after 60 is ignored
        {UUEncodeLine(full.substr(0, 44)) + "`", full.substr(0, 44)},  // padded to whole groups
        {UUEncodeLine(full).substr(0, 9), full.substr(0, 6) + std::string(39, '\0')},
        {"!" + std::string(254, '`') + std::string(9, 'a'), std::string(1, '\0')},  // past 255: not read
    };
    for (const auto& c : cases) EXPECT_EQ(UUDecodeLine(c.line), c.bytes) << c.line;
}

TEST(UUDecodeLine, RefusesWhatNoEncoderWrites)
{
    const std::string refused[] = {
        "#0v%T",                                   // a lower-case letter
        "end ",                                    // so "end" followed by a blank is data, and bad
        "#0V%T\x80",
        "N" + std::string(60, 'A'),                // count 46: more than a line holds
        "_",                                       // count 63
        "!" + std::string(40, '`') + "a",          // checked even past the count's bits
    };
    for (const auto& line : refused) EXPECT_THROW(UUDecodeLine(line), EInOutError) << line;
}

// The common line of 60 characters, decoded many at once where the
// processor allows: every group in its place, blanks and backquotes as 0,
// and a character outside the alphabet refused wherever it stands.
TEST(UUDecodeLine, AFullLineDecodesGroupByGroupAndRefusesAnyStrayCharacter)
{
    const auto reference = [](const std::string& data) {
        std::string bytes;
        for (std::size_t g = 0; g < 60; g += 4) {
            unsigned v = 0;
            for (std::size_t i = 0; i < 4; ++i) v = v << 6 | ((static_cast<unsigned>(data[g + i]) - 0x20) & 0x3F);
            bytes += {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
        }
        return bytes;
    };
    std::string data;
    for (int line = 0; line < 200; ++line) {
        data.clear();
        for (int i = 0; i < 60; ++i) data += static_cast<char>(' ' + (line * 61 + i * 7 + i * i * line) % 65);
        ASSERT_EQ(UUDecodeLine("M" + data), reference(data)) << data;
    }
    for (std::size_t at = 0; at < 60; ++at)
        for (const char stray : {'a', '\x1F', '\x80', '\xFF', '\0'}) {
            std::string bad = data;
            bad[at] = stray;
            EXPECT_THROW(UUDecodeLine("M" + bad), EInOutError) << at << " " << static_cast<int>(stray);
        }
}

TEST(UUDecodeLine, WritesNoMoreThanTheCapacity)
{
    const std::string bytes = Binary(45, 3);
    char out[16];
    std::fill(std::begin(out), std::end(out), '#');
    EXPECT_EQ(UUDecodeLine(UUEncodeLine(bytes), out, 10), 10u);
    EXPECT_EQ(std::string(out, 10), bytes.substr(0, 10));
    EXPECT_EQ(std::string(out + 10, 6), "######");
}

TEST(UUDecodeLine, UndoesUUEncodeLineForEveryCount)
{
    for (std::size_t n = 0; n <= kUULineBytes; ++n) {
        const std::string bytes = Binary(n, static_cast<unsigned>(n));
        EXPECT_EQ(UUDecodeLine(UUEncodeLine(bytes)), bytes) << n;
    }
}

TEST(UUBeginLine, IsRecognisedByWordLengthAndMode)
{
    const struct { const char* line; bool begin; } cases[] = {
        {"begin 600 a.bin", true},  {"BEGIN 644 x", true},      {"Begin 0600 name", true},
        {"begin\t600 x", true},     {"begin 600 ", true},       {"begin 60", false},  // 9 characters needed
        {"begin abc x", false},     {"beginning of it", false}, {"begin", false},
        {"begin 6 x", false},       {"start 600 a", false},     {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsUUBeginLine(c.line), c.begin) << c.line;
}

TEST(UUBeginLine, GivesTheNameAfterTheMode)
{
    const struct { const char* line; const char* name; } cases[] = {
        {"begin 600 photo.jpg", "photo.jpg"},
        {"begin 644 my file.zip", "my"},
        {"begin 600 \"my file.zip\" x", "my file.zip"},
        {"begin 600 \"unclosed", ""},
        {"begin 0600 name.txt", ""},  // the fourth digit leaves a blank in front
        {"begin 600 ", ""},
        {"begin 600", ""},
        {"begin 600 ..\\..\\evil.exe", "..\\..\\evil.exe"},  // kept as it came; saving makes it safe
    };
    for (const auto& c : cases) EXPECT_EQ(UUBeginFileName(c.line), c.name) << c.line;
}
