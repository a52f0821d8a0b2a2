#include "base/byte_search.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace {

// Every length up to three blocks and every place of the byte, at every
// start within a block: the blocks, the bytes after them and the edges.
TEST(ByteSearch, FindsTheFirstMatchWhereverItIsAndNothingPastTheEnd)
{
    const std::string text(80, 'x');
    for (std::size_t start = 0; start < 16; ++start)
        for (std::size_t length = 0; start + length <= 64; ++length)
            for (std::size_t at = 0; at <= length; ++at) {
                std::string buffer = text;
                if (at < length) buffer[start + at] = '\n';
                buffer[start + length] = '\r';  // just past the end: never found
                const char* begin = buffer.data() + start;
                const char* end = begin + length;
                const char* expected = at < length ? begin + at : nullptr;
                ASSERT_EQ(FindLineBreak(begin, end), expected) << start << " " << length << " " << at;
                ASSERT_EQ(FindByte(begin, end, '\n'), expected) << start << " " << length << " " << at;
            }
}

TEST(ByteSearch, TellsTheBytesApart)
{
    const std::string bytes("ab\0c\xff\x8a\rd\n", 9);
    EXPECT_EQ(FindByte(bytes.data(), bytes.data() + 9, '\0'), bytes.data() + 2);
    EXPECT_EQ(FindByte(bytes.data(), bytes.data() + 9, '\xff'), bytes.data() + 4);
    EXPECT_EQ(FindByte(bytes.data(), bytes.data() + 9, '\x0a'), bytes.data() + 8) << "not the 0x8a before it";
    EXPECT_EQ(FindLineBreak(bytes.data(), bytes.data() + 9), bytes.data() + 6);
    EXPECT_EQ(FindByte(bytes.data(), bytes.data(), 'a'), nullptr);
}

// The bounds belong to the range; one byte outside anywhere, at either
// side and in any block, makes the answer no.
TEST(ByteSearch, AllBytesWithinARange)
{
    for (std::size_t length = 0; length <= 48; ++length) {
        std::string text(length, 'M');
        for (std::size_t at = 0; at < length; at += 2) text[at] = at % 4 == 0 ? ' ' : '`';
        ASSERT_TRUE(AllBytesWithin(text.data(), text.data() + length, ' ', '`')) << length;
        for (std::size_t at = 0; at < length; ++at)
            for (const char outside : {'\x1f', 'a', '\x80', '\xff', '\0'}) {
                std::string changed = text;
                changed[at] = outside;
                ASSERT_FALSE(AllBytesWithin(changed.data(), changed.data() + length, ' ', '`'))
                    << length << " " << at << " " << static_cast<int>(outside);
            }
    }
}

}  // namespace
