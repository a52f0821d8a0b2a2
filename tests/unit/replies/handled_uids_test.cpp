// The store of handled UIDs: UID sets as ranges, the file's text read and
// written back, a changed UIDVALIDITY, and hostile files.
#include "replies/handled_uids.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "testutil.h"

// Each case runs its AddRange calls on an empty set and compares the text. The text is then parsed
// back and must equal the set, so Text and Parse agree. In the third case 13 joins 10:12 and 14
// into 10:14, and 1:2 stays apart because 3 to 9 are missing. In the last case 1:4294967289 meets
// 4294967290:4294967295, giving one range up to the largest 32-bit value.
TEST(HandledUidSet, RangesJoinAndSplitAsUidsAreAdded)
{
    const struct {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> added;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{{5, 5}, {3, 3}, {4, 4}}, "3:5"},              // neighbours join
        {{{10, 12}, {1, 2}, {14, 14}, {13, 13}}, "1:2,10:14"},
        {{{2, 8}, {4, 5}}, "2:8"},                      // inside one
        {{{1, 2}, {5, 6}, {9, 10}, {3, 9}}, "1:10"},    // across several
        {{{7, 3}}, "3:7"},                              // turned round
        {{{0, 0}, {0, 2}}, "1:2"},                      // there is no UID 0
        {{{4294967290u, 4294967295u}, {4294967295u, 4294967295u}, {1, 4294967289u}}, "1:4294967295"},
    };
    for (const auto& c : cases) {
        UidSet set;
        for (const auto& [first, last] : c.added) set.AddRange(first, last);
        EXPECT_EQ(set.Text(), c.text);
        EXPECT_EQ(UidSet::Parse(set.Text()), set);
    }
    // A lone number such as 9 is a one-UID range. The checks take both ends of each range, the
    // values just outside them, 0, and the largest UID.
    UidSet set = UidSet::Parse("1:5,9,12:14");
    for (const std::uint32_t uid : {1u, 5u, 9u, 12u, 14u}) EXPECT_TRUE(set.Contains(uid)) << uid;
    for (const std::uint32_t uid : {0u, 6u, 8u, 10u, 15u, 4294967295u}) EXPECT_FALSE(set.Contains(uid)) << uid;
    // A mail whose reply could not be stored is taken out again.
    for (const std::uint32_t uid : {3u, 9u, 12u, 14u, 7u}) set.Remove(uid);
    // Removing 3 splits 1:5 into 1:2 and 4:5, removing 9 drops that single UID, and removing 12
    // and 14 trims 12:14 down to 13. 7 was never in the set and changes nothing.
    EXPECT_EQ(set.Text(), "1:2,4:5,13");
}

TEST(HandledUidSet, ParseLeavesOutWhatIsNoUid)
{
    // Only "3", "4" and the turned-round "12:11" survive. Letters, 0, open ends, values past 32
    // bits, a minus sign, three-part ranges, empty items and an item with a leading blank are all
    // dropped.
    EXPECT_EQ(UidSet::Parse("3,x,0,5:,:7,4294967296,-1,8:9:10,,12:11, 2,4").Text(), "3:4,11:12");
}

TEST(HandledUidSet, BatchesKeepTheOrderAndTheCount)
{
    // The UIDs are cut into sets of at most 3, in the order given. So 7, 8 and 20 make the second
    // batch, written "7:8,20", and 21 is left for a third.
    const auto batches = UidSet::Batches({1, 2, 3, 7, 8, 20, 21}, 3);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].Text(), "1:3");
    EXPECT_EQ(batches[1].Text(), "7:8,20");
    EXPECT_EQ(batches[2].Text(), "21");
    EXPECT_TRUE(UidSet::Batches({}, 3).empty());
}

TEST(HandledUids, RoundTripAndAChangedUidValidity)
{
    HandledUids store;
    // Mailbox returns a reference to the set for that key, creating the entry when it is absent.
    // The key may hold '@', blanks and brackets.
    store.Mailbox("me@example.net@imap.example.net INBOX", 1734000000).AddRange(1, 48);
    UidSet& other = store.Mailbox("[odd] name]", 7);
    other.Add(3);
    other.Add(9);
    const std::string text = store.Format();
    // The header line comes first, then one section per mailbox. Each section is the key inside
    // brackets, followed by its UIDVALIDITY and UIDS lines, all ending in CRLF. Here the sections
    // come in key order: '[' sorts before 'm', though that mailbox was added second.
    EXPECT_EQ(text,
              "Quillo handled mail UIDs\r\n"
              "[[odd] name]]\r\nUIDVALIDITY=7\r\nUIDS=3,9\r\n"
              "[me@example.net@imap.example.net INBOX]\r\nUIDVALIDITY=1734000000\r\nUIDS=1:48\r\n");
    HandledUids read = HandledUids::Parse(text);
    EXPECT_EQ(read, store);

    // The same UIDVALIDITY keeps the set; another one drops it.
    EXPECT_TRUE(read.Mailbox("[odd] name]", 7).Contains(9));
    // Asking with UIDVALIDITY 8 instead of 7 leaves an empty set and records 8 in its place. The
    // changed store still formats and parses back to itself.
    EXPECT_TRUE(read.Mailbox("[odd] name]", 8).Empty());
    EXPECT_EQ(read.Find("[odd] name]")->uidValidity, 8u);
    EXPECT_EQ(HandledUids::Parse(read.Format()), read);
    EXPECT_EQ(read.Find("nowhere"), nullptr);
    // A key holding CR LF would put a line of its own into the formatted file, so it is refused.
    EXPECT_THROW(read.Mailbox("a\r\nUIDVALIDITY=1", 1), std::invalid_argument);
}

// Each case is parsed, and what survives is formatted and parsed again. Text without the header
// line reads as an empty store, and LF-only endings are accepted. Lines before any section and
// unknown keys are skipped, and UIDS may come before UIDVALIDITY. A section is dropped when its
// UIDVALIDITY is missing, 0 or not a number, or when its key holds a control character. A repeated
// mailbox with the same UIDVALIDITY merges: a gets 1, 3 and 2, written 1:3. With a different
// UIDVALIDITY it replaces the earlier section: b becomes 7.
TEST(HandledUids, HostileOrForeignFilesReadAsWhatIsSound)
{
    const struct {
        const char* why;
        std::string text;
        std::string formatted;  // of what was read
    } cases[] = {
        {"another file", "[box]\nUIDVALIDITY=1\nUIDS=1\n", "Quillo handled mail UIDs\r\n"},
        {"empty", "", "Quillo handled mail UIDs\r\n"},
        {"lines ending in LF, unknown lines, lines before any section",
         "Quillo handled mail UIDs\nUIDS=5\nComment\n[box]\nUIDS=2:3\nUIDVALIDITY=9\nLATER=1\n",
         "Quillo handled mail UIDs\r\n[box]\r\nUIDVALIDITY=9\r\nUIDS=2:3\r\n"},
        {"sections without a sound UIDVALIDITY, a key with a control character",
         "Quillo handled mail UIDs\n[a]\nUIDS=1\n[b]\nUIDVALIDITY=0\n[c]\nUIDVALIDITY=x\n[d\x01]\nUIDVALIDITY=1\n",
         "Quillo handled mail UIDs\r\n"},
        {"a mailbox twice: the same UIDVALIDITY adds, another replaces",
         "Quillo handled mail UIDs\n[a]\nUIDVALIDITY=1\nUIDS=1\n[b]\nUIDVALIDITY=1\nUIDS=1\n[a]\nUIDVALIDITY=1\n"
         "UIDS=3\nUIDS=2\n[b]\nUIDVALIDITY=2\nUIDS=7\n",
         "Quillo handled mail UIDs\r\n[a]\r\nUIDVALIDITY=1\r\nUIDS=1:3\r\n[b]\r\nUIDVALIDITY=2\r\nUIDS=7\r\n"},
    };
    for (const auto& c : cases) {
        const HandledUids read = HandledUids::Parse(c.text);
        EXPECT_EQ(read.Format(), c.formatted) << c.why;
        EXPECT_EQ(HandledUids::Parse(read.Format()), read) << c.why;
    }
}

// Loading a file that does not exist gives an empty store. The second save overwrites the first,
// and afterwards the directory holds only that one file.
TEST(HandledUids, TheFileIsReplacedWhole)
{
    testutil::TempDir dir;
    const std::string path = dir.File("HandledUids.txt");
    EXPECT_EQ(LoadHandledUids(path), HandledUids{});
    HandledUids store;
    store.Mailbox("box", 5).AddRange(1, 3);
    SaveHandledUids(path, store);
    store.Mailbox("box", 5).Add(4);
    SaveHandledUids(path, store);
    EXPECT_EQ(LoadHandledUids(path), store);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}
