/*
 * Tests PartOfSubject, which finds a part number and count in a mail subject and returns the rest,
 * lowered and trimmed, as the stem. Bracketed, parenthesised, slashed and "part i of n" forms are
 * read. Numbers not framed as a part, a zero index, and long runs of digits and blanks give index
 * and total 0, with the whole lowered subject as the stem.
 */
#include "replies/subject_part.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* subject;
    int index, total;
    const char* stem;
};

TEST(PartOfSubjectTest, ReadsEveryFormAndLeavesTheRestAsStem)
{
    const Case cases[] = {
        {"[3 of 48] big.bin", 3, 48, "big.bin"},
        {"big.bin [3/48]", 3, 48, "big.bin"},
        {"Big.Bin (3/48)", 3, 48, "big.bin"},
        {"big.bin 3/48", 3, 48, "big.bin"},
        {"big.bin part 3 of 48", 3, 48, "big.bin"},
        {"big.bin PART 3 OF 48", 3, 48, "big.bin"},
        {"big.bin (part 3 of 48)", 3, 48, "big.bin"},
        {"  [ 3  of  48 ]   big.bin  ", 3, 48, "big.bin"},
        {"[3 of 48]", 3, 48, ""},
        // Numbers that are no part number.
        {"Top 10 of 2024", 0, 0, "top 10 of 2024"},
        {"see http://example.org/3/48/x", 0, 0, "see http://example.org/3/48/x"},
        {"version 1.2/3", 0, 0, "version 1.2/3"},
        {"counterpart 3 of 4", 0, 0, "counterpart 3 of 4"},
        {"[0 of 5] zero", 0, 0, "[0 of 5] zero"},
        {"no number", 0, 0, "no number"},
        {"", 0, 0, ""},
        // The first pair that is framed wins; an earlier unframed one is text.
        {"release 2 of 3 [1/2] x", 1, 2, "release 2 of 3 x"},
        // Numbers too large to hold are read as the limit.
        {"[1 of 99999999999999999999] x", 1, kPartNumberLimit, "x"},
    };
    for (const Case& c : cases) {
        const SubjectPart part = PartOfSubject(c.subject);
        EXPECT_EQ(part.index, c.index) << c.subject;
        EXPECT_EQ(part.total, c.total) << c.subject;
        EXPECT_EQ(part.stem, c.stem) << c.subject;
    }
}

TEST(PartOfSubjectTest, LongSubjectsOfDigitsAndBlanksAreOnlyText)
{
    // Twenty thousand repeats of "1 of " make a 100000-character subject. Neither it nor 100000
    // sevens yields a part.
    std::string subject;
    for (int i = 0; i < 20000; ++i) subject += "1 of ";
    EXPECT_EQ(PartOfSubject(subject).index, 0);
    EXPECT_EQ(PartOfSubject(std::string(100000, '7')).index, 0);
}

}  // namespace
