/*
 * Checks the parts pack format: a title, then records each made of a "Part <hash> <length>" header
 * line, the text and a CR LF tail, built here with PartsPackHeader and kPartsPackTail.
 * ReadPartsPack must return the whole records up to the first broken one, with soundEnd at the
 * byte just past the last sound record. It must also mark a file with any other title as not ours.
 * PartsPackName is checked to depend on both the stem and the count and to give 32 hex digits
 * before the extension.
 */
#include "replies/parts_pack.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

// Both hashes are 32 lowercase hex characters. The cases below show that capitals or a
// 31-character hash end the sound part.
const std::string kHashA(32, 'a'), kHashB = "0123456789abcdef0123456789abcdef";

std::string Record(const std::string& hash, const std::string& text, bool newPack)
{
    return PartsPackHeader(hash, text.size(), newPack) + text + std::string(kPartsPackTail);
}

struct Found {
    std::vector<std::string> texts;
    std::uint64_t soundEnd;
};

// Renders each part as "hash:text" using its offset and length into the file. On every file the
// pack's size must be the file's size, and the file must be recognized as ours.
Found Read(const std::string& file)
{
    std::istringstream in(file);
    const PartsPackContents pack = ReadPartsPack(in);
    Found found{{}, pack.soundEnd};
    for (const auto& part : pack.parts) found.texts.push_back(part.hash + ":" + file.substr(part.offset, part.length));
    EXPECT_EQ(pack.size, file.size());
    EXPECT_TRUE(pack.ours) << file;
    return found;
}

TEST(PartsPack, RecordsAreReadUpToTheFirstThatIsNotWhole)
{
    const std::string one = Record(kHashA, "Subject: [1 of 2] a\r\n\r\nbody\r\n", true);
    // Its text holds a lone LF, a lone CR and a line that looks like a record header. The length
    // alone decides where the text ends, so that line stays text.
    const std::string two = Record(kHashB, "x\ny\rPart " + kHashA + " 1\r\n", false);
    const std::string title(kPartsPackTitle);
    // Every broken tail leaves soundEnd at the end of the last whole record, and nothing after a
    // break is read even if it is whole. A length has no sign and no leading zero, must fit in the
    // file, and sixteen zeros are refused as too long.
    const struct {
        std::string name, file;
        std::vector<std::string> texts;
        std::size_t soundEnd;
    } cases[] = {
        {"two records", one + two, {kHashA + ":Subject: [1 of 2] a\r\n\r\nbody\r\n", kHashB + ":x\ny\rPart " + kHashA + " 1\r\n"},
         one.size() + two.size()},
        {"an empty text", one + Record(kHashB, "", false), {kHashA + ":Subject: [1 of 2] a\r\n\r\nbody\r\n", kHashB + ":"},
         one.size() + Record(kHashB, "", false).size()},
        {"nothing yet", "", {}, 0},
        {"the title cut short", title.substr(0, 9), {}, 0},
        {"the title alone", title, {}, title.size()},
        {"a header cut short", one + two.substr(0, 20), {kHashA + ":Subject: [1 of 2] a\r\n\r\nbody\r\n"}, one.size()},
        {"a text cut short", one + two.substr(0, two.size() - 3), {kHashA + ":Subject: [1 of 2] a\r\n\r\nbody\r\n"}, one.size()},
        {"no CR LF after the text", one + two.substr(0, two.size() - 2) + "xx", {kHashA + ":Subject: [1 of 2] a\r\n\r\nbody\r\n"},
         one.size()},
        {"a record after a broken one", one + two.substr(0, 30) + two, {kHashA + ":Subject: [1 of 2] a\r\n\r\nbody\r\n"}, one.size()},
        {"a hash in capitals", title + "Part " + std::string(32, 'A') + " 0\r\n\r\n", {}, title.size()},
        {"a short hash", title + "Part " + std::string(31, 'a') + " 0\r\n\r\n", {}, title.size()},
        {"a length past the file", title + "Part " + kHashA + " 999999999999999\r\n\r\n", {}, title.size()},
        {"a length too long to be one", title + "Part " + kHashA + " 0000000000000000\r\n\r\n", {}, title.size()},
        {"a length with a leading zero", title + "Part " + kHashA + " 01\r\nx\r\n", {}, title.size()},
        {"a length with a sign", title + "Part " + kHashA + " -1\r\n\r\n", {}, title.size()},
        {"a header without its end", title + "Part " + kHashA + " 1" + std::string(100, '1'), {}, title.size()},
    };
    for (const auto& c : cases) {
        const Found found = Read(c.file);
        EXPECT_EQ(found.texts, c.texts) << c.name;
        EXPECT_EQ(found.soundEnd, c.soundEnd) << c.name;
    }
}

TEST(PartsPack, AFileOfSomeoneElseIsNotOurs)
{
    // Other titles, including ones close to the pack's own, give a pack that is not ours and holds
    // no parts.
    for (const std::string file : {"notes\r\n", "Quillo parts of a split file!\r\n", "Quillo handled replies\r\n"}) {
        std::istringstream in(file);
        const PartsPackContents pack = ReadPartsPack(in);
        EXPECT_FALSE(pack.ours) << file;
        EXPECT_TRUE(pack.parts.empty()) << file;
    }
}

TEST(PartsPack, NamedByTheStemAndTheCount)
{
    EXPECT_EQ(PartsPackName("big.bin", 48), PartsPackName("big.bin", 48));
    EXPECT_NE(PartsPackName("big.bin", 48), PartsPackName("big.bin", 49));
    // Stem and count are not simply joined together, since "big.bin" with 4 and "big.bin4" with 0
    // must name different packs.
    EXPECT_NE(PartsPackName("big.bin", 4), PartsPackName("big.bin4", 0));
    // A stem with path separators and ".." still yields only 32 hex digits and the extension, so
    // none of those characters reach the file name.
    const std::string name = PartsPackName("../..\\evil", 2);
    EXPECT_EQ(name.size(), 32 + kPartsPackExtension.size());
    // The first character that is not a hex digit sits at index 32, so all 32 before it are hex
    // digits.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u) << name;
}

}  // namespace
