// Update files: the markers, the allowed data kinds, all or nothing.
#include "servers/update_file.h"

#include "base/platform.h"
#include "testutil.h"
#include "unit/incoming/decoder_test_util.h"
#include "unit/mail/mail_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using decodetest::UuBlock;

// The marker constants are copied into std::string so the cases can join them with +.
const std::string kBegin = kUpdateBegin, kEnd = kUpdateEnd;

class UpdateFileTest : public decodetest::DecoderTest {};

// Joins the decoded names with commas in update order, giving "" when nothing was decoded.
std::string Names(const Update& u)
{
    std::string names;
    for (const auto& f : u.Files) names += (names.empty() ? "" : ",") + f.Name;
    return names;
}

}  // namespace

TEST_F(UpdateFileTest, MarkersAndWhatStandsBetweenThem)
{
    const std::string servers = UuBlock("uservers.da3", "[gw@example.org]\r\nType=320\r\n");
    const std::string tips = UuBlock("tips.dat", "0,hello\r\n");
    // The markers must both appear, with begin before end and no end ahead of the begin. They may
    // sit inside a line, and only uuencoded blocks between them count. A block needs its end line,
    // except that one may stop after its zero-length ` line. A begin line inside a block, or two
    // names equal after dropping folders and letter case, refuses the whole update.
    const struct {
        const char* name;
        std::string text;
        std::string files;  // names decoded, "" when refused
    } cases[] = {
        {"begin marker only", kBegin + "\r\n" + servers, ""},
        {"end before begin", kEnd + "\r\n" + servers + kBegin + "\r\n", ""},
        {"an end before the begin, files and an end", kEnd + "\r\n" + kBegin + "\r\n" + servers + kEnd + "\r\n", ""},
        {"markers, no begin line", "Hi\r\n" + kBegin + "\r\nnothing\r\n" + kEnd + "\r\n", ""},
        {"two files", "Subject: update\r\n\r\n" + kBegin + "\r\n" + servers + tips + kEnd + "\r\n",
         "uservers.da3,tips.dat"},
        {"markers inside lines", "see " + kBegin + "\r\n" + servers + "x" + kEnd + "y", "uservers.da3"},
        // Quoted blocks outside the markers are no part of the update.
        {"a block before the markers", UuBlock("Quillo.exe", "MZ") + kBegin + "\r\n" + tips + kEnd, "tips.dat"},
        {"a block after the markers", kBegin + "\r\n" + tips + kEnd + "\r\n" + UuBlock("evil.dll", "MZ"),
         "tips.dat"},
        {"CR CR LF line ends", kBegin + "\r\r\n" + UuBlock("tips.dat", "0,hello\r\n", "\r\r\r\n") + kEnd,
         "tips.dat"},
        // The block check reads lines as the decoder does.
        {"lone CR line ends", kBegin + "\r" + UuBlock("tips.dat", "0,hello\r\n", "\r") + servers + kEnd + "\r",
         "tips.dat,uservers.da3"},
        {"END in capitals", kBegin + "\r\n" + UuBlock("tips.dat", "x", "\r\n", "") + "END\r\n" + kEnd, "tips.dat"},
        {"a begin line with a leading blank", kBegin + "\r\n " + tips + kEnd, "tips.dat"},
        {"no end after the zero-count line", kBegin + "\r\nbegin 600 tips.dat\r\n#,\"0\r\n`\r\n" + kEnd, "tips.dat"},
        {"a block without its end", kBegin + "\r\n" + tips + "begin 600 uservers.da3\r\n#,\"0\r\n" + kEnd, ""},
        {"a begin line inside a block", kBegin + "\r\nbegin 600 a.txt\r\n" + tips + kEnd, ""},
        // Names that clean to the same file, letter case aside.
        {"a name twice in two cases", kBegin + "\r\n" + tips + UuBlock("TIPS.DAT", "1,x\r\n") + kEnd, ""},
        {"a name twice, once in a folder", kBegin + "\r\n" + tips + UuBlock("x/tips.dat", "1,x\r\n") + kEnd, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Update u = DecodeUpdate(c.text);
        EXPECT_EQ(Names(u), c.files) << u.Refusal;
        // Refusal is empty exactly when files were decoded, so a refused update never yields part
        // of its files.
        EXPECT_EQ(u.Refusal.empty(), !c.files.empty());
    }
    const Update two = DecodeUpdate(kBegin + "\r\n" + servers + kEnd);
    ASSERT_EQ(two.Files.size(), 1u);
    // The data comes back byte for byte, CR LF included.
    EXPECT_EQ(two.Files[0].Data, "[gw@example.org]\r\nType=320\r\n");
}

TEST_F(UpdateFileTest, OnlyDataFilesAndTheWholeUpdateOrNothing)
{
    const std::string good = UuBlock("Suggest.Ini", "[Suggest]\r\n");
    // Each of these names is refused, and the allowed Suggest.Ini block in the same update goes
    // with it.
    for (const char* name : {"Quillo.exe", "wsock32.dll", "rasapi32.dll", "Installer.Flg", "History.Dat",
                             "Queue.Dat", "HotList.Dat", "DebugLog.Txt", "QUILLO.INI", "original.eml", ".txt",
                             "..\\..\\Windows\\system.ini"}) {
        SCOPED_TRACE(name);
        const Update u = DecodeUpdate(kBegin + "\r\n" + good + UuBlock(name, "x") + kEnd);
        EXPECT_TRUE(u.Files.empty()) << "the allowed file is refused with the rest";
        EXPECT_FALSE(u.Refusal.empty());
    }
    // Allowed names pass in any letter case and with any folder part, even a climbing or drive
    // one. The clash cases above show that only the last part of the name counts.
    for (const char* name : {"uservers.da3", "SUGGEST.INI", "fetch-uu.tpl", "nbinary.ext", "unbinary.txt",
                             "Friend.Txt", "tips.dat", "..\\..\\tips.dat", "C:\\Windows\\letters.tpl"})
        EXPECT_EQ(DecodeUpdate(kBegin + "\r\n" + UuBlock(name, "x") + kEnd).Files.size(), 1u) << name;
    // A truncated block takes the decoder's error road: nothing is taken.
    std::string cut = UuBlock("uservers.da3", std::string(500, 'a'));
    // Half the block followed by a line of bad characters makes the decoder fail, so the good
    // Suggest.Ini is not taken either.
    cut = cut.substr(0, cut.size() / 2) + "M!!!\r\n";
    EXPECT_TRUE(DecodeUpdate(kBegin + "\r\n" + good + cut + kEnd).Files.empty());
}

TEST(UpdateFile, CollapsingCrRunsIsLinearAndExact)
{
    // Any run of CRs before an LF becomes one CR LF, and a run of CRs without an LF becomes one
    // CR: "b\r\r\r\r\n" turns into "b\r\n", while "c\rd\r" stays.
    EXPECT_EQ(CollapseCrRuns("a\r\r\nb\r\r\r\r\nc\rd\r"), "a\r\nb\r\nc\rd\r");
    const std::string big(4 << 20, '\r');
    EXPECT_EQ(CollapseCrRuns(big), "\r");  // 4 MB in one pass
}

TEST_F(UpdateFileTest, ARefusalSaysWhy)
{
    const std::string tips = UuBlock("tips.dat", "0,hello\r\n");
    // The second name carries a folder, yet the message quotes only its base name, in its own
    // letter case.
    EXPECT_EQ(DecodeUpdate(kBegin + tips + UuBlock("dir\\TIPS.DAT", "x") + kEnd).Refusal,
              "the update holds two files named \"TIPS.DAT\"");
    // Dropping the block's last seven bytes leaves it cut short.
    EXPECT_EQ(DecodeUpdate(kBegin + tips.substr(0, tips.size() - 7) + kEnd).Refusal,
              "a file of the update is cut short");
}

// An operator makes an update as the help says, with GNU uuencode between
// the marker lines; the files come out byte for byte, whether the mail
// program copies the lines with LF or CR LF ends.
TEST_F(UpdateFileTest, AnUpdateMadeWithGnuUuencodeAsTheHelpSays)
{
    if (!mailtest::HaveTool("uuencode --version")) GTEST_SKIP() << "no uuencode";
    testutil::TempDir dir;
    const std::string servers = "[robot@gateway.example.net]\r\nType=320\r\nverbPagesHttp=PAGE\r\n";
    const std::string page = "PAGE \xFE\r\n";  // a template's placeholder byte
    testutil::WriteBytes(dir.File("uservers.da3"), servers);
    testutil::WriteBytes(dir.File("robot-page.tpl"), page);
    std::string mail;
    // A shell echoes the begin marker, uuencodes both files under their own names and echoes the
    // end marker. The output is caught in mail.
    ASSERT_TRUE(mailtest::Run("cd '" + dir.Path() + "' && (echo " + kBegin +
                                  "; uuencode uservers.da3 uservers.da3; uuencode robot-page.tpl robot-page.tpl; echo " +
                                  kEnd + ")",
                              mail));
    std::string crlf;
    for (const char c : mail) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& copied : {mail, crlf}) {
        // A mail header before the marker is ignored, and both the LF and the CR LF copy must give
        // the same two files in order.
        const Update u = DecodeUpdate("From: operator@gateway.example.net\r\n\r\n" + copied);
        EXPECT_EQ(u.Refusal, "");
        ASSERT_EQ(Names(u), "uservers.da3,robot-page.tpl");
        EXPECT_EQ(u.Files[0].Data, servers);
        EXPECT_EQ(u.Files[1].Data, page);
    }
}

TEST(UpdateFile, InstallWritesAllOrNothing)
{
    testutil::TempDir dir;
    const std::string folder = dir.Path() + "/";
    testutil::WriteBytes(dir.File("tips.dat"), "old tips");
    testutil::WriteBytes(dir.File("uservers.da3"), "old servers");
    // An Update is built as its file list plus an empty refusal.
    Update u{{{"tips.dat", "new tips"}, {"uservers.da3", "new servers"}}, ""};
    InstallUpdate(u, folder);
    EXPECT_EQ(testutil::ReadBytes(dir.File("tips.dat")), "new tips");
    EXPECT_EQ(testutil::ReadBytes(dir.File("uservers.da3")), "new servers");
    // The second file cannot be written (a folder stands in its way): the
    // first stays as it was and no temporary file is left.
    std::filesystem::create_directory(dir.File("letters.tpl.update"));
    // The second file's temporary name is letters.tpl.update, where a folder now stands, so the
    // install throws.
    Update failing{{{"tips.dat", "newer tips"}, {"letters.tpl", "x"}}, ""};
    EXPECT_THROW(InstallUpdate(failing, folder), std::runtime_error);
    EXPECT_EQ(testutil::ReadBytes(dir.File("tips.dat")), "new tips");
    EXPECT_FALSE(std::filesystem::exists(dir.File("tips.dat.update")));
}

// Every rename may fail, the first or any later one: the files are as they
// were before and nothing of the update is left in the folder.
TEST(UpdateFile, AFailedRenamePutsTheOldFilesBack)
{
    const Update u{{{"tips.dat", "new tips"}, {"uservers.da3", "new servers"}, {"letters.tpl", "new letters"}}, ""};
    for (int failing = 1; failing <= 5; ++failing) {
        SCOPED_TRACE(failing);
        testutil::TempDir dir;
        testutil::WriteBytes(dir.File("tips.dat"), "old tips");
        testutil::WriteBytes(dir.File("uservers.da3"), "old servers");
        int calls = 0;
        // Counts the calls, throws on the chosen one and passes the others to
        // platform::RenameFile. Two old files moved aside and three new ones moved in make five
        // renames, so failing = 1 to 5 fails each in turn.
        const FileRenamer rename = [&](const std::string& from, const std::string& to) {
            if (++calls == failing) throw std::runtime_error("cannot rename");
            platform::RenameFile(from, to);
        };
        EXPECT_THROW(InstallUpdate(u, dir.Path(), rename), std::runtime_error);
        EXPECT_EQ(testutil::ReadBytes(dir.File("tips.dat")), "old tips");
        EXPECT_EQ(testutil::ReadBytes(dir.File("uservers.da3")), "old servers");
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        // Only the two old files are left: no .update, .replaced or journal file.
        EXPECT_EQ(left, (std::vector<std::string>{"tips.dat", "uservers.da3"}));
    }
}

TEST(UpdateFile, ATargetThatCannotBeReplacedStopsTheUpdateBeforeAnyWrite)
{
    testutil::TempDir dir;
    testutil::WriteBytes(dir.File("tips.dat"), "old tips");
    std::filesystem::create_directory(dir.File("letters.tpl"));  // a folder of that name in the way
    const Update u{{{"tips.dat", "new tips"}, {"letters.tpl", "x"}}, ""};
    try {
        InstallUpdate(u, dir.Path());
        ADD_FAILURE() << "installed";
    } catch (const std::runtime_error& e) {
        // The message names the target that cannot be replaced. The checks below show that nothing
        // was written before the refusal.
        EXPECT_STREQ(e.what(), "\"letters.tpl\" cannot be replaced");
    }
    EXPECT_EQ(testutil::ReadBytes(dir.File("tips.dat")), "old tips");
    EXPECT_FALSE(std::filesystem::exists(dir.File("tips.dat.update")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("letters.tpl")));
}

namespace {

// The folder's files and their contents, sorted by name.
std::vector<std::pair<std::string, std::string>> Contents(const testutil::TempDir& dir)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files.emplace_back(entry.path().filename().string(), testutil::ReadBytes(entry.path().string()));
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// A crash part-way through an install leaves new files under ".update" and
// old ones under ".replaced": the next start finishes it when the journal
// says every new file was written, and rolls it back otherwise.
TEST(UpdateFile, AnInstallCutShortIsFinishedOrRolledBackAtTheNextStart)
{
    using Files = std::vector<std::pair<std::string, std::string>>;
    // The journal name becomes a std::string so it can stand as a file name in the Files lists.
    const std::string journal = std::string(kUpdateJournal);
    const Files finished = {{"tips.dat", "new tips"}, {"uservers.da3", "new servers"}};
    const Files before = {{"tips.dat", "old tips"}, {"uservers.da3", "old servers"}};
    struct Case {
        const char* crash;
        Files left, settled;
    };
    // With the journal present, listing every new file, .update files are moved in and .replaced
    // files removed. Without a journal, whether new files were still being written or an older
    // copy left leftovers, .update files are removed and .replaced files restored, even over a new
    // file already placed.
    const Case cases[] = {
        {"while the new files were written", {{"tips.dat", "old tips"}, {"tips.dat.update", "new tips"},
                                              {"uservers.da3", "old servers"}}, before},
        {"after the first rename", {{journal, "tips.dat\r\nuservers.da3\r\n"}, {"tips.dat.replaced", "old tips"},
                                    {"tips.dat.update", "new tips"}, {"uservers.da3", "old servers"},
                                    {"uservers.da3.update", "new servers"}}, finished},
        {"after the first file was placed", {{journal, "tips.dat\r\nuservers.da3\r\n"}, {"tips.dat", "new tips"},
                                             {"tips.dat.replaced", "old tips"}, {"uservers.da3", "old servers"},
                                             {"uservers.da3.update", "new servers"}}, finished},
        {"while the old files were removed", {{journal, "tips.dat\r\nuservers.da3\r\n"}, {"tips.dat", "new tips"},
                                              {"uservers.da3", "new servers"},
                                              {"uservers.da3.replaced", "old servers"}}, finished},
        {"by an older copy, no journal", {{"tips.dat", "new tips"}, {"tips.dat.replaced", "old tips"},
                                          {"uservers.da3.replaced", "old servers"},
                                          {"uservers.da3.update", "new servers"}}, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crash);
        testutil::TempDir dir;
        for (const auto& [name, data] : c.left) testutil::WriteBytes(dir.File(name), data);
        // A foreign .update file must be left as it is in every case, journal or not.
        testutil::WriteBytes(dir.File("Quillo.exe.update"), "not ours");
        SettleUnfinishedUpdate(dir.Path() + "/");
        Files expected = c.settled;
        expected.emplace_back("Quillo.exe.update", "not ours");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Contents(dir), expected);
    }
}

TEST(UpdateFile, TheJournalStandsWhileTheFilesAreRenamed)
{
    testutil::TempDir dir;
    testutil::WriteBytes(dir.File("tips.dat"), "old tips");
    std::vector<bool> journalThere;
    const FileRenamer rename = [&](const std::string& from, const std::string& to) {
        // Notes, at each rename, whether the update journal exists.
        journalThere.push_back(std::filesystem::exists(dir.File(kUpdateJournal)));
        platform::RenameFile(from, to);
    };
    InstallUpdate({{{"tips.dat", "new tips"}, {"letters.tpl", "new letters"}}, ""}, dir.Path() + "/", rename);
    // Three renames happen: the old tips.dat moved aside and two new files moved in. The journal
    // exists at each of them and is gone once the install ends.
    EXPECT_EQ(journalThere, std::vector<bool>(3, true));
    EXPECT_FALSE(std::filesystem::exists(dir.File(kUpdateJournal)));
    EXPECT_EQ(testutil::ReadBytes(dir.File("tips.dat")), "new tips");
}
