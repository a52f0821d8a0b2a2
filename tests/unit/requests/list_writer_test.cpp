/*
 * Exercises ListFileWriter, which takes whole-file Write requests and appending Append requests
 * and puts them on disk. Wait blocks until the pending work is done and returns the failures
 * gathered since the previous Wait as (file name, message) pairs. The tests cover that the latest
 * content of a file wins, that a failure is reported once and later writes still happen, that
 * destruction still writes what is pending, that appends keep every record in order, and the order
 * in which files reach the disk, watched through the OnWritten hook.
 */
#include "requests/list_writer.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <string>
#include <utility>
#include <vector>

using Failures = std::vector<std::pair<std::string, std::string>>;

TEST(ListFileWriterTest, EachFileEndsWithItsLatestContent)
{
    testutil::TempDir dir;
    ListFileWriter writer;
    std::string queue;
    for (int i = 0; i < 200; ++i) {
        // History content grows by one byte each round, so a final file of 200 'h' bytes proves
        // the last request won over any older one still pending.
        writer.Write(dir.File("History.Dat"), std::string(i + 1, 'h'));
        queue = std::to_string(i) + "\r\n";
        writer.Write(dir.File("Queue.Dat"), queue);
    }
    // Wait also serves as the barrier here: both files are read back only after it returns.
    EXPECT_EQ(writer.Wait(), Failures{});
    EXPECT_EQ(testutil::ReadBytes(dir.File("History.Dat")), std::string(200, 'h'));
    EXPECT_EQ(testutil::ReadBytes(dir.File("Queue.Dat")), queue);
}

TEST(ListFileWriterTest, AFailureIsToldOnceAndTheWriterGoesOn)
{
    testutil::TempDir dir;
    ListFileWriter writer;
    const std::string lost = dir.File("no-such-folder/Queue.Dat");
    writer.Write(lost, "http://q.example/1\r\n");
    // Two requests to the same unreachable path must produce exactly one failure entry.
    writer.Write(lost, "");
    const Failures failures = writer.Wait();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, lost);
    EXPECT_FALSE(failures[0].second.empty());
    // Failures already returned by the previous Wait are not returned again.
    EXPECT_EQ(writer.Wait(), Failures{}) << "told once";
    // After the failure, a write to a reachable path still completes.
    writer.Write(dir.File("Queue.Dat"), "kept\r\n");
    EXPECT_EQ(writer.Wait(), Failures{});
    EXPECT_EQ(testutil::ReadBytes(dir.File("Queue.Dat")), "kept\r\n");
}

TEST(ListFileWriterTest, WhatIsPendingAtTheEndIsStillWritten)
{
    testutil::TempDir dir;
    {
        ListFileWriter writer;
        for (int i = 0; i < 50; ++i) writer.Write(dir.File("History.Dat"), std::to_string(i));
    }
    EXPECT_EQ(testutil::ReadBytes(dir.File("History.Dat")), "49");
}

TEST(ListFileWriterTest, AJournalGrowsByEveryRecordInOrderAndIsClosedByWait)
{
    testutil::TempDir dir;
    const std::string journal = dir.File("Sent.Jnl");
    // The journal already holds a record, so Append must add to the existing bytes and never
    // truncate them.
    testutil::WriteBytes(journal, "left\r\n");
    ListFileWriter writer;
    std::string expected = "left\r\n";
    for (int i = 0; i < 100; ++i) {
        const std::string record = std::to_string(i) + "\r\n";
        writer.Append(journal, record);
        expected += record;
    }
    EXPECT_EQ(writer.Wait(), Failures{});
    EXPECT_EQ(testutil::ReadBytes(journal), expected);
    // The removal is the check, labelled "closed", that Wait released the journal file.
    EXPECT_TRUE(platform::RemoveFile(journal)) << "closed";
    // Appending after the removal creates a new file holding only the new record.
    writer.Append(journal, "again\r\n");
    EXPECT_EQ(writer.Wait(), Failures{});
    EXPECT_EQ(testutil::ReadBytes(journal), "again\r\n");
    const std::string lost = dir.File("no-such-folder/Sent.Jnl");
    writer.Append(lost, "x\r\n");
    const Failures failures = writer.Wait();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, lost);
}

// A list must not reach the disk before the journal record handed in before
// it: a crash between them would lose a sent request's history line. A
// newer content of a pending list goes after what came meanwhile.
TEST(ListFileWriterTest, FilesReachTheDiskInTheOrderTheyCame)
{
    testutil::TempDir dir;
    ListFileWriter writer;
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::vector<std::string> order;
    // Runs once for each file that reaches the disk. It records the bare name: the text after the
    // last slash or backslash, or the whole name when there is none, since npos + 1 wraps to 0. It
    // then blocks until go is set.
    writer.OnWritten = [&](const std::string& name) {
        std::unique_lock lock(mutex);
        order.push_back(name.substr(name.find_last_of("/\\") + 1));
        released.wait(lock, [&] { return go; });
    };
    // The first file holds the writer while the others wait in line.
    writer.Write(dir.File("Settings.Tmp"), "first");
    writer.Append(dir.File("Sent.Jnl"), "record 1\r\n");
    writer.Write(dir.File("Queue.Dat"), "old\r\n");
    writer.Write(dir.File("History.Dat"), "h\r\n");
    writer.Append(dir.File("Sent.Jnl"), "record 2\r\n");
    // Queue.Dat gets new content while its old content is still pending. The expected order
    // therefore puts it after History.Dat, and its file must hold only "new".
    writer.Write(dir.File("Queue.Dat"), "new\r\n");
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_all();
    EXPECT_EQ(writer.Wait(), Failures{});
    // Sent.Jnl appears once in the order although it was appended twice, so one OnWritten call
    // covers both records, which the next line shows in hand-in order.
    EXPECT_EQ(order, (std::vector<std::string>{"Settings.Tmp", "Sent.Jnl", "History.Dat", "Queue.Dat"}));
    EXPECT_EQ(testutil::ReadBytes(dir.File("Sent.Jnl")), "record 1\r\nrecord 2\r\n");
    EXPECT_EQ(testutil::ReadBytes(dir.File("Queue.Dat")), "new\r\n");
}
