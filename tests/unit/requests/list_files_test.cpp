/*
 * Checks the list-file loader and saver at the byte level. Loading treats CR LF, lone CR and lone
 * LF alike as line breaks, stops reading at a NUL byte, and returns false without touching the
 * list when the file is missing. Saving writes CR LF after each entry of a list already cut to the
 * history limit.
 */
#include "requests/list_files.h"
#include "testutil.h"

#include <gtest/gtest.h>

TEST(ListFiles, EveryLineEndReadsAlikeAndNulEndsTheReading)
{
    testutil::TempDir dir;
    struct Case { std::string bytes; std::vector<std::string> entries; };
    const Case cases[] = {
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},  // empty lines are entries, the last break is not
        {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
        {"", {}},
        {"\r\r\n", {"", ""}},
    };
    for (const auto& c : cases) {
        testutil::WriteBytes(dir.File("History.Dat"), c.bytes);
        // Each load starts from a list holding "old", so the expected vectors show that loading
        // replaces the contents rather than appending to them.
        StringList list{"old"};
        EXPECT_TRUE(LoadListFile(dir.File("History.Dat"), list));
        EXPECT_EQ(list.ToVector(), c.entries);
    }
    StringList kept{"old"};
    EXPECT_FALSE(LoadListFile(dir.File("missing.Dat"), kept));
    EXPECT_EQ(kept.ToVector(), std::vector<std::string>{"old"});
}

TEST(ListFiles, SavedWithCrLfAfterEveryEntryAndCapped)
{
    testutil::TempDir dir;
    StringList list;
    for (int i = 0; i < 300; ++i) list.Add("http://h/" + std::to_string(i));
    // Of the 300 entries, 250 remain. The checks below show they are the first ones, 0 through
    // 249.
    CapList(list, kHistoryLimit);
    SaveListFile(dir.File("History.Dat"), list);
    const std::string saved = testutil::ReadBytes(dir.File("History.Dat"));
    EXPECT_EQ(list.Count(), 250);
    EXPECT_EQ(saved.substr(0, 24), "http://h/0\r\nhttp://h/1\r\n");
    EXPECT_EQ(saved.substr(saved.size() - 14), "http://h/249\r\n");
    // An empty list saves as an empty file, not as a lone line break.
    SaveListFile(dir.File("Queue.Dat"), StringList{});
    EXPECT_TRUE(testutil::ReadBytes(dir.File("Queue.Dat")).empty());
}
