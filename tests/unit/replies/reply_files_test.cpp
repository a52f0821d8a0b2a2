/*
 * Tests that ReplyFiles gathers uuencoded parts from separate mail files, mailboxes or pasted
 * text. It writes a file into the downloads folder only once every part of it is there, and
 * reports the rest as problems. The fixture writes mails into a temporary folder, collects every
 * line ReplyFiles logs, and reads the folder back. Parts are made by cutting a file's encoded
 * lines at evenly spread points. One test checks SplitFileSorter's grouping on its own, and two
 * compare the files path with DecoderWizard, including the wizard asking for a missing part.
 */
#include "replies/reply_files.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "testutil.h"
#include "unit/incoming/part_test_util.h"
#include "unit/incoming/wizard_test_util.h"

namespace {

using parttest::WithLineEnds;

// A file cut into `parts` mails as a gateway sends them, "name [i of n]".
std::vector<std::string> SplitMails(const std::string& name, const std::string& bytes, std::size_t parts)
{
    // BlockLines gives the file's encoded lines, and cut i falls at lines.size()*i/parts. For 100
    // lines in 6 parts the cuts are 16, 33, 50, 66 and 83, so the pieces differ by at most one
    // line.
    const auto lines = parttest::BlockLines(name, bytes);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < parts; ++i) cuts.push_back(lines.size() * i / parts);
    return parttest::Mails(lines, cuts, name);
}

class ReplyFilesTest : public decodetest::DecoderTest {
protected:
    std::string Downloads() const { return dir_.Path() + "downloads"; }
    std::string Downloaded(const std::string& name) const
    {
        return testutil::ReadBytes(Downloads() + "/" + name);
    }
    std::size_t DownloadCount() const
    {
        // A missing folder counts as no files, because directory_iterator throws on a path that
        // does not exist.
        if (!std::filesystem::exists(Downloads())) return 0;
        // The distance from the folder's iterator to the default end iterator counts its entries,
        // subfolders included.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(Downloads()), {}));
    }
    // Each mail as a file of its own, in the order given.
    std::vector<std::string> SaveEach(const std::vector<std::string>& mails, const std::string& eol = "\r\n")
    {
        std::vector<std::string> paths;
        for (const auto& mail : mails) {
            // saved_ keeps counting across calls, so every save in a test gets a new name and no
            // earlier mail is overwritten.
            paths.push_back(dir_.File("mail" + std::to_string(saved_++) + ".eml"));
            testutil::WriteBytes(paths.back(), WithLineEnds(mail, eol));
        }
        return paths;
    }
    std::string SaveMailbox(const std::vector<std::string>& mails, const std::string& eol)
    {
        std::string box;
        for (const auto& mail : mails) {
            // Each mail is preceded by an mbox "From " separator line and followed by one blank
            // line, as mailbox files keep messages apart.
            box += "From files@gateway.example.org Sat Dec 12 10:00:00 2026" + eol;
            box += WithLineEnds(mail, eol) + eol;
        }
        const std::string path = dir_.File("box" + std::to_string(saved_++) + ".mbox");
        testutil::WriteBytes(path, box);
        return path;
    }

    testutil::TempDir dir_;
    std::vector<std::string> logged_;
    // files_ is declared after dir_, so dir_ is built first and Downloads() has a path when this
    // initializer runs. Every batch of lines that ReplyFiles logs is appended to logged_.
    ReplyFiles files_{Downloads(), [this](const std::vector<std::string>& lines) {
                          logged_.insert(logged_.end(), lines.begin(), lines.end());
                      }};
    int saved_ = 0;
};

TEST_F(ReplyFilesTest, PartsInAnyOrderAndAnyLineEndsDecodeWhole)
{
    // A 30000-byte file is cut into six parts, with part 3 added a second time. It must decode
    // whole for each of the three line ends, and the downloads folder is removed after each round
    // so the next round writes again.
    const std::string bytes = decodetest::Binary(30000, 7);
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        auto mails = SplitMails("big.bin", bytes, 6);
        mails.push_back(mails[2]);  // the same part twice is taken once
        // A fixed seed makes the shuffled order the same on every run.
        std::shuffle(mails.begin(), mails.end(), std::mt19937(42));
        const auto report = files_.AddFiles(SaveEach(mails, eol));
        ASSERT_EQ(report.written.size(), 1u) << report.Text(Downloads());
        EXPECT_TRUE(report.problems.empty()) << report.Text(Downloads());
        // Each entry of written pairs a file with a size, here the decoded byte count.
        EXPECT_EQ(report.written[0].second, bytes.size());
        EXPECT_EQ(Downloaded("big.bin"), bytes) << eol.size();
        // Waiting() is false once the file is written, so no parts are held over.
        EXPECT_FALSE(files_.Waiting());
        std::filesystem::remove_all(Downloads());
    }
    // The signature after each part's data went to the log, not the file.
    EXPECT_NE(std::find(logged_.begin(), logged_.end(), "NU:-- "), logged_.end());
}

TEST_F(ReplyFilesTest, TwoFilesInOneMailboxAmongOtherMails)
{
    // The parts of two files are mixed with two mails that carry no data, one of them with a
    // slashed pair of numbers in its subject, all in one LF mailbox. Both files must decode, and
    // the data-less mails must raise no problem.
    const std::string a = decodetest::Binary(20000, 1), b = decodetest::Binary(9000, 2);
    auto mails = SplitMails("a.bin", a, 4);
    const auto bMails = SplitMails("b.bin", b, 3);
    mails.insert(mails.end(), bMails.begin(), bMails.end());
    mails.push_back(parttest::Mail("Lunch", "From the canteen: soup\r\n"));
    mails.push_back(parttest::Mail("Re: your 3/4 question", "See 1/2 of it\r\n"));
    std::shuffle(mails.begin(), mails.end(), std::mt19937(7));
    const auto report = files_.AddFiles({SaveMailbox(mails, "\n")});
    EXPECT_EQ(report.written.size(), 2u) << report.Text(Downloads());
    EXPECT_TRUE(report.problems.empty()) << "mails that carry no data are no parts: " << report.Text(Downloads());
    EXPECT_EQ(Downloaded("a.bin"), a);
    EXPECT_EQ(Downloaded("b.bin"), b);
}

TEST_F(ReplyFilesTest, TwoCopiesOfAFileInOneMailboxAreNotMixed)
{
    // Two different contents are each cut into three parts under the same name. Part 1 arriving
    // twice with different bytes stops the join, so nothing is written and a single problem names
    // the clash.
    auto mails = SplitMails("big.bin", decodetest::Binary(9000, 1), 3);
    const auto changed = SplitMails("big.bin", decodetest::Binary(9000, 2), 3);
    mails.insert(mails.end(), changed.begin(), changed.end());
    const auto report = files_.AddFiles({SaveMailbox(mails, "\n")});
    EXPECT_TRUE(report.written.empty()) << report.Text(Downloads());
    ASSERT_EQ(report.problems.size(), 1u) << report.Text(Downloads());
    EXPECT_EQ(report.problems[0],
              "big.bin: part 1 of 3 came twice with different contents; the parts of two copies are not joined");
    EXPECT_EQ(DownloadCount(), 0u);
}

TEST_F(ReplyFilesTest, AMissingPartWritesNothingUntilItComes)
{
    const std::string bytes = decodetest::Binary(30000, 3);
    const auto mails = SplitMails("big.bin", bytes, 5);
    std::vector<std::string> some = {mails[0], mails[1], mails[3], mails[4]};
    // Part 3 of 5 is left out, so the other four wait and the call only reports a problem.
    auto report = files_.AddFiles(SaveEach(some));
    EXPECT_TRUE(report.written.empty());
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0], "big.bin: part 3 of 5 is missing");
    EXPECT_EQ(DownloadCount(), 0u);
    // FirstMissing gives the part to ask for in the form the wizard shows as its prompt.
    EXPECT_EQ(files_.FirstMissing(), "Part 3 of big.bin");
    // The missing part copied from a mail program completes it.
    report = files_.AddText(mails[2]);
    // AddText takes a mail's text directly and joins it with the four parts kept from the earlier
    // call.
    ASSERT_EQ(report.written.size(), 1u) << report.Text(Downloads());
    EXPECT_EQ(Downloaded("big.bin"), bytes);
    EXPECT_FALSE(files_.Waiting());
}

TEST_F(ReplyFilesTest, RefusedAndIncompleteInputsAreReportedNotWritten)
{
    const auto mails = SplitMails("big.bin", decodetest::Binary(30000, 4), 5);
    std::string changed = mails[1];
    // Changing "of 5]" to "of 6]" gives part 2 a count that differs from the others.
    changed.replace(changed.find("of 5]"), 5, "of 6]");
    // The input mixes the count clash, a part number above the 5000-part limit, and a lone mail
    // whose block has a begin line and a data line but no end.
    std::vector<std::string> input = {mails[0], changed, parttest::Mail("x [1 of 9999] y", decodetest::UuBlock("y", decodetest::Binary(90, 1))),
                                      mails[2], parttest::Mail("lone.bin", "begin 644 lone.bin\r\nM\r\n")};
    const auto report = files_.AddFiles(SaveEach(input));
    const std::string text = report.Text(Downloads());
    EXPECT_TRUE(report.written.empty()) << text;
    EXPECT_NE(text.find("big.bin: a part says 6 parts, others 5"), std::string::npos) << text;
    EXPECT_NE(text.find("part 1 of 9999 is refused (at most 5000 parts)"), std::string::npos) << text;
    // The part with the clashing count is not used, so part 2 is counted missing together with 4
    // and 5.
    EXPECT_NE(text.find("big.bin: parts 2, 4 and 5 of 5 are missing"), std::string::npos) << text;
    EXPECT_NE(text.find("lone.bin: the file's end is missing"), std::string::npos) << text;
    EXPECT_EQ(DownloadCount(), 0u);
    // A path that was never written is reported as a problem naming the file.
    EXPECT_NE(files_.AddFiles({dir_.File("gone.eml")}).problems.at(0).find("gone.eml: the file cannot be opened"),
              std::string::npos);
}

// Parts kept over days: a file asked for again after it changed comes in
// another count, and the old parts that wait must not refuse the new ones.
TEST(SplitFileSorterTest, GroupedByStemAndCountTwoCountsAreTwoFiles)
{
    // Builds a mail that has only a subject in the "[i of n] name" form and is flagged as carrying
    // uuencoded data.
    const auto part = [](int index, int total) {
        SavedMail mail;
        mail.subject = "[" + std::to_string(index) + " of " + std::to_string(total) + "] big.bin";
        mail.uuData = true;
        return MailSource{"", mail, {}};
    };
    // The default sorter groups parts by stem alone, so a 2-part copy clashes with a 3-part one.
    // ByStemAndCount keeps them as two files.
    SplitFileSorter byStem;
    SplitFileSorter byCount(SplitFileSorter::Grouping::ByStemAndCount);
    for (auto* sorter : {&byStem, &byCount})
        for (const auto& [index, total] : {std::pair{1, 3}, {2, 3}, {1, 2}, {2, 2}}) sorter->Add(part(index, total));
    ASSERT_EQ(byStem.Files().size(), 1u);
    // With stem-only grouping, both parts of the 2-part copy are refused and one file remains.
    EXPECT_EQ(byStem.Refusals().size(), 2u);
    ASSERT_EQ(byCount.Files().size(), 2u);
    EXPECT_TRUE(byCount.Refusals().empty());
    // Here the 3-part file, still missing part 3, comes first, and the complete 2-part file
    // second.
    EXPECT_FALSE(byCount.Files()[0].Complete());
    EXPECT_TRUE(byCount.Files()[1].Complete());
    // RemoveComplete drops the finished 2-part file, so only the 3-part group is left to take its
    // last part.
    byCount.RemoveComplete();
    byCount.Add(part(3, 3));
    ASSERT_EQ(byCount.Files().size(), 1u);
    EXPECT_TRUE(byCount.Files()[0].Complete());
}

TEST_F(ReplyFilesTest, ASingleMailWithAWholeFileDecodesOnItsOwn)
{
    const std::string bytes = decodetest::Binary(500, 5);
    // A mail holding a whole uuencoded file, with no part numbers in its subject, decodes alone.
    // The plain chat mail beside it is passed over.
    const auto mail = parttest::Mail("small.bin", decodetest::UuBlock("small.bin", bytes));
    const auto report = files_.AddFiles(SaveEach({mail, parttest::Mail("chat", "hello\r\n")}));
    ASSERT_EQ(report.written.size(), 1u) << report.Text(Downloads());
    EXPECT_EQ(Downloaded("small.bin"), bytes);
}

// The same parts through the wizard's clipboard and through the files path:
// the same file and the same removed lines in the log, with every kind of
// line end.
TEST_F(ReplyFilesTest, TheFilesPathWritesAndLogsWhatTheWizardDoes)
{
    std::string bytes = decodetest::Binary(3000, 8);
    bytes[89] = '\0';  // the second data line ends in a zero value: a blank or a backquote
    const auto lines = parttest::BlockLines("big.bin", bytes);
    const std::size_t last = lines.size() - 1;  // "end"; "`" before it, the short data line before that
    auto stripped = lines;
    // This confirms the third line really ends in a backquote before it is stripped, so the
    // stripped case tests what it claims.
    ASSERT_EQ(stripped[2].back(), '`');
    stripped[2].pop_back();  // a mail program took it for a trailing blank
    // The blanks after "end" mimic padding added by a mail program.
    stripped[last] = "end   ";
    auto chatty = parttest::Mails(lines, {30});
    std::string quoted;
    for (int i = 0; i < 1500; ++i) quoted += "> quoted " + std::to_string(i) + "\r\n";
    chatty[0].insert(chatty[0].find("-- \r\n"), quoted);
    const struct {
        const char* why;
        std::vector<std::string> mails;
    } cases[] = {
        {"signatures after the data", parttest::Mails(lines, {20, 40, 60})},
        {"a short last line parted from its backquote", parttest::Mails(lines, {last - 1})},
        {"a last part of the short line, the backquote and end", parttest::Mails(lines, {last - 2})},
        {"a lone backquote parted from its end line by mail text", parttest::Mails(lines, {last})},
        {"stripped trailing blanks", parttest::Mails(stripped, {2, 3})},
        {"more mail text than the log takes", chatty},
    };
    for (const auto& c : cases) {
        for (const std::string eol : {"\r\n", "\n", "\r"}) {
            // The label adds the line-end kind, so a failure names both the case and the line end.
            const std::string why = c.why + std::string(eol == "\r" ? ", CR only" : eol == "\n" ? ", LF only" : "");
            // Each round gets its own wizard folder and window, so nothing from an earlier round
            // reaches its log or downloads.
            testutil::TempDir wizardDir;
            wizardtest::FakeWindow window;
            DecoderWizard wizard(window, wizardDir.Path());
            wizard.Open();
            for (const auto& mail : c.mails) {
                window.clipboard = WithLineEnds(mail, eol);
                // Each Next() takes the mail placed on the fake clipboard, as if it were copied
                // from a mail program.
                wizard.Next();
            }
            // logged_ is cleared so it holds only this round's lines when it is compared with the
            // wizard's log.
            logged_.clear();
            const auto report = files_.AddFiles(SaveEach(c.mails, eol));
            ASSERT_EQ(report.written.size(), 1u) << why << report.Text(Downloads());
            EXPECT_EQ(Downloaded("big.bin"), bytes) << why;
            EXPECT_EQ(testutil::ReadBytes(wizard.DownloadsFolder() + "/big.bin"), bytes) << why;
            // The files path must log exactly the lines the wizard logs for the same mails, in the
            // same order.
            EXPECT_EQ(logged_, window.log) << why;
            EXPECT_FALSE(logged_.empty()) << why;
            std::filesystem::remove_all(Downloads());
        }
    }
}

}  // namespace

namespace {

// The wizard with files: a drop leaves a file waiting for one part, the
// prompt asks for it, and the mail copied for it completes the file.
TEST_F(ReplyFilesTest, TheWizardAsksForTheMissingPartAndTakesItFromTheClipboard)
{
    const std::string bytes = decodetest::Binary(30000, 6);
    const auto mails = SplitMails("big.bin", bytes, 5);
    wizardtest::FakeWindow window;
    DecoderWizard wizard(window, dir_.Path());
    // WizardReplyFiles writes into the wizard's own downloads folder, and its log lines are
    // dropped.
    WizardReplyFiles input(wizard.DownloadsFolder(), [](const std::vector<std::string>&) {});
    wizard.SetFilesInput(&input);
    wizard.Open();
    // Parts 5, 1, 4 and 2 are dropped as files, so part 3 is missing.
    wizard.AddFiles(SaveEach({mails[4], mails[0], mails[3], mails[1]}));
    ASSERT_GE(window.events.size(), 3u);
    // Just before the report event comes the prompt naming the missing part.
    EXPECT_EQ(window.events[window.events.size() - 2], "Part 3 of big.bin");
    EXPECT_EQ(window.events.back(), "information: Not decoded:\r\n\r\nbig.bin: part 3 of 5 is missing");
    // The events are cleared so the count below sees only what the clipboard mail causes.
    window.events.clear();
    // Part 3 put on the clipboard, followed by Next, completes the file with the four waiting
    // parts.
    window.clipboard = mails[2];
    wizard.Next();
    ASSERT_EQ(window.events.size(), 2u);
    EXPECT_EQ(window.events[0], "information: Decoded into " + wizard.DownloadsFolder() +
                                    ":\r\n\r\nbig.bin (30000 bytes)");
    // After the file is written, the prompt falls back to plain part numbering.
    EXPECT_EQ(window.events[1], "Part 1");  // back to the clipboard's own way
    EXPECT_EQ(Downloaded("big.bin"), bytes);
}

}  // namespace
