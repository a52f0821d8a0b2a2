/*
 * Tests the string helpers with tables of cases, each failure naming its input. ReplaceAll keeps
 * replacing where a replacement creates the pattern anew, yet stops when the replacement itself
 * holds it. SecondOccurrence reports a 1-based position. CountChar counts only for a
 * one-character, case-sensitive pattern. StrToIntOrZero turns anything it does not accept into
 * zero.
 */
#include "base/text_util.h"

#include <gtest/gtest.h>

TEST(ReplaceAll, RepeatsUntilThePatternIsGone)
{
    struct Case { const char* pattern; const char* text; const char* replacement; const char* want; };
    const Case cases[] = {
        {"ab", "aab", "b", "b"},                       // the new "ab" is replaced again
        {"\r\n\r\n", "a\r\n\r\n\r\n\r\nb", "\r\n", "a\r\nb"},  // runs of line ends collapse
        {"x", "abc", "y", "abc"},                      // absent pattern
        {"a", "", "b", ""},
        {"a", "aaa", "", ""},
        {"%", "100%", "%%", "100%%"},                  // replacement holding the pattern ends
        {"", "abc", "z", "abc"},                       // empty pattern changes nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceAll(c.pattern, c.text, c.replacement), c.want) << c.text;
}

TEST(SecondOccurrence, CountsNonOverlappingFromOne)
{
    // "aaa" holds only one non-overlapping "aa", so the answer is 0.
    EXPECT_EQ(SecondOccurrence("aa", "aaa"), 0);
    EXPECT_EQ(SecondOccurrence("aa", "aa-aa"), 4);
    // The second "aa" in "aaaa" starts at index 2, which is reported as 3.
    EXPECT_EQ(SecondOccurrence("aa", "aaaa"), 3);
    EXPECT_EQ(SecondOccurrence("x", "x"), 0);
    EXPECT_EQ(SecondOccurrence("x", ""), 0);
}

TEST(CountChar, NeedsExactlyOneCharacter)
{
    EXPECT_EQ(CountChar("@", "a@b@c"), 2);
    // A pattern of two characters gives 0, not a count.
    EXPECT_EQ(CountChar("@@", "a@@b"), 0);
    EXPECT_EQ(CountChar("", "abc"), 0);
    EXPECT_EQ(CountChar("A", "aaa"), 0);
}

TEST(TextBeforeBlank, IsEmptyWithoutABlank)
{
    EXPECT_EQ(TextBeforeBlank("http://a/b 12/1/2026 ok"), "http://a/b");
    // Without a blank the result is empty, not the whole text, and a leading blank also gives
    // empty.
    EXPECT_EQ(TextBeforeBlank("http://a/b"), "");
    EXPECT_EQ(TextBeforeBlank(" lead"), "");
}

TEST(UrlFileExtension, TakesTheTextAfterTheLastDot)
{
    struct Case { const char* url; const char* want; };
    const Case cases[] = {
        {"http://host/dir/", ""},
        {"http://host.com/file.tar.gz", "gz"},
        {"http://host.com/a.b/file", "b/file"},  // a dot in a folder name: slashes kept
        {"http://host/file", ""},
        {"", ""},
        {"file.", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlFileExtension(c.url), c.want) << c.url;
    // With no dot the result is empty.
    EXPECT_EQ(UrlFileExtension("localhost"), "");
}

TEST(StrToIntOrZero, ReadsSignedDecimalAndDollarHex)
{
    struct Case { const char* text; int want; };
    // Surrounding spaces, tabs, CR and LF are ignored. Any other extra character gives 0. A
    // leading $ means hex, while 0x is not read. Values outside int give 0, but INT_MIN itself is
    // accepted.
    const Case cases[] = {
        {" 12 ", 12}, {"12k", 0}, {"", 0}, {"   ", 0}, {"-7", -7}, {"+7", 7},
        {"$3C", 60}, {"$ff", 255}, {"$", 0}, {"0x3C", 0}, {"\t60\r\n", 60},
        {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", -2147483647 - 1},
        {"99999999999999999999", 0}, {"1 2", 0}, {"--1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToIntOrZero(c.text), c.want) << '"' << c.text << '"';
}

TEST(PathFolder, KeepsTheLastBackslash)
{
    EXPECT_EQ(PathFolder("C:\\Program Files\\Quillo\\Quillo.exe"), "C:\\Program Files\\Quillo\\");
    // With no backslash the text comes back unchanged, not empty.
    EXPECT_EQ(PathFolder("Quillo.exe"), "Quillo.exe");
    EXPECT_EQ(PathFolder("C:\\"), "C:\\");
    EXPECT_EQ(PathFolder(""), "");
}
