/*
 * Checks the debug log: timestamped lines with CRLF ends in DebugLog.Txt under ProgramDir,
 * trimming an oversized log to a tail of whole lines, error reports that reach both the report UI
 * hooks and the log, and batches that hold lines back. The fixture points ProgramDir at a
 * temporary folder, resets Checkpoint, installs a fixed clock, and installs report hooks that
 * capture every text. TearDown clears both hooks, so the lambdas that capture this fixture do not
 * outlive it.
 */
#include "base/file_util.h"
#include "base/string_list.h"
#include "base/debug_log.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A program folder with a fixed clock and captured reports.
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramDir = dir.Path();
        // Reports quote Checkpoint after the place name, so a test that never sets it sees ".0",
        // as AnUnwritableLogDoesNotChainReports expects.
        Checkpoint = 0;
        // Each expected line is this fixed string, then ": ", then the text, then "\r\n".
        SetLogClock([] { return std::string("12/12/2026 10:11:12"); });
        // Boxes keep the bare text. Dialogs join the text and the help context with "|", so one
        // string checks both.
        SetReportUi({[this](const std::string& t) { boxes.push_back(t); },
                     [this](const std::string& t, int help) {
                         dialogs.push_back(t + "|" + std::to_string(help));
                     }});
    }
    void TearDown() override
    {
        SetLogClock(nullptr);
        SetReportUi({});
    }
    // Reads raw bytes, so the CRLF line ends are compared exactly.
    std::string Log() const { return testutil::ReadBytes(dir.File("DebugLog.Txt")); }

    testutil::TempDir dir;
    std::vector<std::string> boxes, dialogs;
};

}  // namespace

TEST_F(DebugLogTest, FirstLineCreatesTheLog)
{
    WriteDebugLog("Started Quillo");
    WriteDebugLog("Cmd:/s");
    EXPECT_EQ(Log(), "12/12/2026 10:11:12: Started Quillo\r\n12/12/2026 10:11:12: Cmd:/s\r\n");
}

TEST_F(DebugLogTest, SeveralLinesGoInOneWriteAsSingleOnesWould)
{
    WriteDebugLog("first");
    // Each listed line gets its own timestamp, including the line whose text after "NU:" is empty.
    WriteDebugLogLines({"NU:a", "NU:", "NU:b"});
    // An empty list must add nothing to the file.
    WriteDebugLogLines({});
    EXPECT_EQ(Log(), "12/12/2026 10:11:12: first\r\n12/12/2026 10:11:12: NU:a\r\n12/12/2026 10:11:12: NU:\r\n"
                     "12/12/2026 10:11:12: NU:b\r\n");
}

TEST_F(DebugLogTest, TrimKeepsWholeLinesAndNotesIt)
{
    std::string big;
    // Stops once the size reaches 100000, so the string overshoots by at most one line before the
    // front is cut away.
    for (int i = 0; big.size() < 100000; ++i) big += "line number " + std::to_string(i) + "\r\n";
    big.erase(0, big.size() - 100000);  // 100000 bytes ending in a line end
    testutil::WriteBytes(dir.File("DebugLog.Txt"), big);

    // The log should keep only a tail of whole lines and then gain a final "Log trimmed" line.
    TrimDebugLog();

    StringList lines;
    lines.SetText(Log());
    ASSERT_GT(lines.Count(), 2);
    EXPECT_EQ(lines.Get(lines.Count() - 1), "12/12/2026 10:11:12: Log trimmed");
    // Drops the closing note and its two-byte CRLF, leaving only the bytes kept from the old log.
    const std::string kept = Log().substr(0, Log().size() - lines.Get(lines.Count() - 1).size() - 2);
    EXPECT_LE(kept.size(), 32001u);
    // The kept bytes must be exactly the end of the old log, neither rewritten nor reordered.
    EXPECT_EQ(big.compare(big.size() - kept.size(), kept.size(), kept), 0) << "the tail of the old log";
    EXPECT_EQ(lines.Get(0).rfind("line number ", 0), 0u) << "a whole first line: " << lines.Get(0);
    // The two bytes before the kept tail in the old log must be CRLF, which proves the cut fell
    // right after a line end.
    EXPECT_EQ(big.substr(big.size() - kept.size() - 2, 2), "\r\n") << "the cut dropped a partial line";
}

TEST_F(DebugLogTest, ReportsQuoteTheCheckpointOnScreenAndInTheLog)
{
    Checkpoint = 1104;
    // The same "Error in <place>.<Checkpoint> with <detail>" text goes to the UI and to the log.
    // The help context reaches only the dialog hook, not the log.
    ReportError("TfrmProps", "bad value");
    ReportErrorDlg("Request Failed", "Connected", 9002);
    ASSERT_EQ(boxes, std::vector<std::string>{"Error in TfrmProps.1104 with bad value"});
    ASSERT_EQ(dialogs, std::vector<std::string>{"Error in Request Failed.1104 with Connected|9002"});
    EXPECT_EQ(Log(), "12/12/2026 10:11:12: Error in TfrmProps.1104 with bad value\r\n"
                     "12/12/2026 10:11:12: Error in Request Failed.1104 with Connected\r\n");
}

TEST_F(DebugLogTest, AppExceptionReportsOnceAndPassesAborts)
{
    Checkpoint = 4400;
    // A normal exception is reported with "UH " before its message.
    AppException("TfrmProps", std::runtime_error("Invalid value"));
    // An EAbort must produce neither a box nor a log line.
    AppException("TfrmProps", EAbort());
    EXPECT_EQ(boxes, std::vector<std::string>{"Error in TfrmProps.4400 with UH Invalid value"});
    EXPECT_EQ(Log(), "12/12/2026 10:11:12: Error in TfrmProps.4400 with UH Invalid value\r\n");
}

TEST_F(DebugLogTest, AnUnwritableLogDoesNotChainReports)
{
    // The folder does not exist, so the log file cannot be written.
    ProgramDir = dir.File("missing-folder") + "/";
    EXPECT_THROW(WriteDebugLog("x"), std::runtime_error);
    // The report's own log write fails too, yet the box must still appear and ReportError must not
    // throw.
    ReportError("Place", "detail");
    EXPECT_EQ(boxes, std::vector<std::string>{"Error in Place.0 with detail"});
}

TEST_F(DebugLogTest, ABatchHoldsItsLinesUntilTheOutermostEndsAndAReportWritesThemFirst)
{
    {
        // Lines are held until the outermost batch ends. The inner batch ending at its closing
        // brace writes nothing.
        const DebugLogBatch send;
        WriteDebugLog("Preparing");
        {
            const DebugLogBatch inner;
            WriteDebugLog("Sending");
        }
        EXPECT_EQ(Log(), "") << "held while the outer batch lives";
        // A report flushes the held lines first and then writes its own line, so whoever reads the
        // report finds everything logged before it.
        ReportErrorDlg("Request Failed", "refused", 9002);
        EXPECT_EQ(Log(), "12/12/2026 10:11:12: Preparing\r\n12/12/2026 10:11:12: Sending\r\n"
                         "12/12/2026 10:11:12: Error in Request Failed.0 with refused\r\n")
            << "the report's reader finds every line before it";
        // Written while the outer batch still lives, so it is held and only appears once the batch
        // ends.
        WriteDebugLog("Close");
    }
    EXPECT_EQ(SplitLines(Log()).back(), "12/12/2026 10:11:12: Close");
    WriteDebugLog("Sent");
    EXPECT_EQ(SplitLines(Log()).back(), "12/12/2026 10:11:12: Sent") << "written at once again";
}
