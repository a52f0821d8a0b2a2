/*
 * Tests the file helpers on real files, each test in its own temporary folder: whole-file reads,
 * replacing writes, tail trimming, folder listings and file locks. Files are set up and read back
 * through the testutil byte helpers rather than the helpers under test, so a fault in one cannot
 * hide a fault in the other. ReportCapture swaps in a report UI that records every message, so a
 * failure test can check the exact text the user would see. Its destructor sets the UI back to
 * empty, so no later test keeps writing into a destroyed capture.
 */
#include "base/file_util.h"
#include "base/platform.h"
#include "base/debug_log.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

namespace {

// Collects what would be shown to the user.
class ReportCapture {
public:
    // Both callbacks store the text in shown, and the int of the second is ignored. They capture
    // this, which is why the destructor must clear the UI again.
    ReportCapture()
    {
        SetReportUi({[this](const std::string& t) { shown.push_back(t); },
                     [this](const std::string& t, int) { shown.push_back(t); }});
    }
    ~ReportCapture() { SetReportUi({}); }
    std::vector<std::string> shown;
};

}  // namespace

TEST(ReadWholeFile, ReturnsBytesUnchangedOrEmptyWhenMissing)
{
    TempDir dir;
    // The explicit length of 9 keeps the embedded NUL, which a C string would stop at. The mixed
    // CR, LF and trailing CR show that reading is binary, with no line-end translation.
    const std::string bytes("a\r\nb\nc\0d\r", 9);
    WriteBytes(dir.File("f.dat"), bytes);
    EXPECT_EQ(ReadWholeFile(dir.File("f.dat")), bytes);
    // A missing file reads as empty here, while ReadExistingFile below throws runtime_error for
    // the same name.
    EXPECT_EQ(ReadWholeFile(dir.File("missing.dat")), "");
    EXPECT_EQ(ReadExistingFile(dir.File("f.dat")), bytes);
    EXPECT_THROW(ReadExistingFile(dir.File("missing.dat")), std::runtime_error);
}

TEST(WriteFileString, ReplacesTheFileWithExactlyTheText)
{
    TempDir dir;
    const std::string name = dir.File("out.txt");
    // The old file is longer than the new text, so a write that failed to truncate would leave
    // trailing x's behind.
    WriteBytes(name, std::string(1000, 'x'));
    WriteFileString(name, "short\n");
    EXPECT_EQ(ReadBytes(name), "short\n");
    WriteFileString(name, "");
    EXPECT_EQ(ReadBytes(name), "");
    // Exactly one folder entry means only out.txt is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
        << "no temporary file is left behind";
}

TEST(WriteFileString, ReportsAFailureAndKeepsTheOldFile)
{
    TempDir dir;
    // ProgramDir and Checkpoint are globals. The checkpoint appears in the message after the file
    // name, as ".7".
    ProgramDir = dir.Path();
    Checkpoint = 7;
    ReportCapture reports;
    // The folder "nofolder" does not exist, so the write must fail and report.
    const std::string name = dir.File("nofolder") + "/x.txt";
    WriteFileString(name, "text");
    ASSERT_EQ(reports.shown.size(), 1u);
    // An rfind at position 0 returns 0 only when the message begins with this prefix.
    EXPECT_EQ(reports.shown[0].rfind("Error in WriteFileString:" + name + ".7 with ", 0), 0u)
        << reports.shown[0];
}

TEST(TrimFileToSize, KeepsTheLastNPlusOneBytes)
{
    TempDir dir;
    const std::string name = dir.File("t.txt");
    std::string big;
    // The 40000 bytes cycle through a to z, so a tail cut at the wrong offset starts with the
    // wrong letter.
    for (int i = 0; i < 40000; ++i) big += static_cast<char>('a' + i % 26);

    struct Case { std::size_t size; bool cut; };
    // The cases sit around the limit of 32000. A file of 32001 bytes is one over, so it is cut and
    // returns true. A file of exactly 32000 bytes is left alone and returns false.
    for (const Case c : {Case{40000, true}, Case{32001, true}, Case{32000, false}, Case{10, false}}) {
        const std::string content = big.substr(0, c.size);
        WriteBytes(name, content);
        EXPECT_EQ(TrimFileToSize(name, 32000), c.cut) << c.size;
        // For 40000 bytes the kept text starts at offset 7999, which is the last 32001 bytes.
        const std::string want = c.size > 32000 ? content.substr(c.size - 32001) : content;
        EXPECT_EQ(ReadBytes(name), want) << c.size;
    }
    // A missing file returns false and is not created.
    EXPECT_FALSE(TrimFileToSize(dir.File("missing"), 10));
    EXPECT_FALSE(FileExists(dir.File("missing")));
}

TEST(TrimFileToSizeCosmetic, DropsOnlyTheLineTheCutBroke)
{
    TempDir dir;
    const std::string name = dir.File("t.txt");
    // The tail kept is the limit plus one bytes, then the text up to its first line feed is
    // dropped. In the first case the 24 bytes with limit 12 keep the last 13 bytes.
    struct Case { const char* content; std::size_t limit; const char* want; };
    const Case cases[] = {
        {"first line\nsecond\nthird\n", 12, "third\n"},  // tail "second\nthird\n"
        {"aaaaaaaaaaaaaaaa", 5, "aaaaaa"},           // no line feed in the tail: kept whole
        {"aaaaaaaaaaaaaa\n", 5, "aaaaa\n"},          // its only line feed is the last byte
        {"one\ntwo\n", 100, "one\ntwo\n"},           // not cut: the first line stays
    };
    for (const auto& c : cases) {
        WriteBytes(name, c.content);
        TrimFileToSizeCosmetic(name, c.limit);
        EXPECT_EQ(ReadBytes(name), c.want) << c.content;
    }
    TrimFileToSizeCosmetic(dir.File("missing"), 5);
    EXPECT_FALSE(FileExists(dir.File("missing")));
}

TEST(FilesInFolder, NamesThePlainFilesOnly)
{
    TempDir dir;
    // A missing folder yields an empty list rather than an error.
    EXPECT_TRUE(platform::FilesInFolder(dir.File("missing")).empty());
    WriteBytes(dir.File("a.part"), "a");
    WriteBytes(dir.File("b c.txt"), "");
    std::filesystem::create_directory(dir.File("sub"));
    WriteBytes(dir.File("sub") + "/inner.txt", "x");
    auto names = platform::FilesInFolder(dir.Path());
    // The names are sorted so the check does not depend on listing order.
    std::sort(names.begin(), names.end());
    // The subfolder and the file inside it are not listed, and the name with a space comes back
    // whole.
    EXPECT_EQ(names, (std::vector<std::string>{"a.part", "b c.txt"}));
}

// One holder of a lock at a time; it is free again once the holder goes.
TEST(FileLock, OneHolderAtATime)
{
    testutil::TempDir dir;
    const std::string name = dir.File("store.lck");
    {
        // Inside the block both locks exist at once, so the second lock on the same name is
        // refused.
        const platform::FileLock first(name);
        ASSERT_TRUE(first.Held());
        const platform::FileLock second(name);
        EXPECT_FALSE(second.Held());
    }
    // The first lock was destroyed at the end of the block, so the name can be taken again.
    const platform::FileLock again(name);
    EXPECT_TRUE(again.Held());
    // A lock in a folder that does not exist is simply not held. A throw here would fail the test.
    EXPECT_FALSE(platform::FileLock(dir.File("no such folder/x.lck")).Held());
}
