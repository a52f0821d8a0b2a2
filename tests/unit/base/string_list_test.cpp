/*
 * Tests StringList's splitting and joining at line ends, its exact lookup, its deletes, and the
 * message texts LoadStr returns by number.
 */
#include "base/string_list.h"
#include "base/string_table.h"

#include <gtest/gtest.h>

TEST(StringList, TextSplitsAtEveryKindOfLineEnd)
{
    StringList list;
    // In "d\r\r\n" the lone CR ends d, then CRLF ends an empty line.
    list.SetText("a\r\nb\nc\rd\r\r\ne");
    EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
    // Text joins with CRLF and ends the last line with one too.
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
}

TEST(StringList, IndexOfIsExact)
{
    StringList list{"Alpha", "alpha"};
    EXPECT_EQ(list.IndexOf("alpha"), 1);
    EXPECT_EQ(list.IndexOf("ALPHA"), -1);
    // Index 2 is one past the last of two items.
    EXPECT_THROW(list.Delete(2), std::out_of_range);
}

TEST(StringList, DeleteFirstKeepsTheRest)
{
    StringList list{"a", "b", "c"};
    list.DeleteFirst(2);
    EXPECT_EQ(list.ToVector(), std::vector<std::string>{"c"});
    // Deleting more items than there are empties the list without throwing.
    list.DeleteFirst(5);
    EXPECT_EQ(list.Count(), 0);
}

TEST(StringTable, KnowsMailAndWinsockTexts)
{
    EXPECT_EQ(LoadStr(57000), "Operation timed out");
    EXPECT_EQ(LoadStr(11001), "[11001] Host not found");
    EXPECT_EQ(LoadStr(10058), "[10058] Can't send after socket shutdown");
    // An unknown number gives an empty string.
    EXPECT_EQ(LoadStr(12345), "");
}
