// The decoder wizard's presses of Next, with the window and the user played
// by a fake: what the user sees and hears, and what lands in downloads.
#include "incoming/decoder_wizard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "base/platform.h"
#include "testutil.h"
#include "unit/incoming/part_test_util.h"
#include "unit/incoming/wizard_test_util.h"

using decodetest::Binary;
using decodetest::UuBlock;
using parttest::BlockLines;
using parttest::Mail;
using parttest::Mails;
using parttest::Text;
using wizardtest::FakeWindow;

namespace {

using Lines = std::vector<std::string>;


// Each test gets its own temporary folder with a downloads subfolder and an opened wizard. The
// base class installs the message decoder before each test and removes it afterwards.
class WizardTest : public decodetest::DecoderTest {
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        // DownloadsFolder lists this folder with directory_iterator, which throws on a missing
        // folder, so tests that save nothing can still list it.
        std::filesystem::create_directory(dir.File("downloads"));
        wizard.Open();
        // Open shows "Part 1"; clearing it here means checks see only what later presses show.
        window.events.clear();
    }
    // Copies the text, presses Next and returns what the press showed.
    Lines Press(const std::string& clip)
    {
        window.clipboard = clip;
        // Cleared here as well as in SetUp, so the returned list holds only this press's events
        // and none from earlier presses.
        window.events.clear();
        wizard.Next();
        return window.events;
    }
    std::string Downloaded(const std::string& name) const
    {
        // This is the full path the wizard prints for a saved file, so Decoded can compare whole
        // event texts.
        return platform::FolderPrefix(dir.File("downloads")) + name;
    }
    // For example, Decoded("file.bin") is "information: Decoded\r\n\n" followed by the path of
    // downloads/file.bin.
    std::string Decoded(const std::string& name) const { return "information: Decoded\r\n\n" + Downloaded(name); }
    std::vector<std::string> DownloadsFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.File("downloads")))
            names.push_back(entry.path().filename().string());
        // The sort makes comparisons independent of the folder's iteration order, which
        // std::filesystem leaves unspecified. It is byte order, so "X (2).TXT" < "_CON" < "x.txt",
        // because 'X' < '_' < 'x'.
        std::sort(names.begin(), names.end());
        return names;
    }

    testutil::TempDir dir;
    FakeWindow window;
    // The members are built in declaration order, so dir and window exist before this initializer
    // hands them to the wizard.
    DecoderWizard wizard{window, dir.Path()};
};

// Binary(200, 3) gives 200 bytes, which make four 45-byte lines and one 20-byte line. kBlock is
// therefore begin, five data lines, the backquote line and end: eight lines, indices 0 to 7.
const std::string kData = Binary(200, 3);
const Lines kBlock = BlockLines("file.bin", kData);

}  // namespace

TEST_F(WizardTest, OpeningAsksForPartOneAndEmptiesTheClipboard)
{
    // A work file left from an earlier run must be gone after Open.
    testutil::WriteBytes(wizard.TempFile(), "stale");
    window.clipboard = "the user's text";
    wizard.Open();
    EXPECT_EQ(window.events, Lines{"Part 1"});
    EXPECT_EQ(window.clipboard, "");
    EXPECT_FALSE(platform::FileExists(wizard.TempFile()));
}

TEST_F(WizardTest, EdgeCasesOfThePresses)
{
    // This is begin and the five data lines, with a line holding a single space where the
    // backquote line would be.
    const std::string blank = Text(kBlock, 0, 6) + " \r\nend\r\n";
    const Lines three = Mails(kBlock, {2, 4});
    const struct {
        const char* why;
        Lines clips;
        // An entry starting with '@' stands for the Decoded event of the name after it. It is
        // expanded in the loop, where the case's folder is known.
        std::vector<Lines> shown;  // per press
        Lines files;
    } cases[] = {
        {"a single mail decodes on the first press",
         {Mail("file.bin", Text(kBlock))},
         {{"Processing File", "@file.bin", "closed", "Part 1"}}, {"file.bin"}},
        {"the begin line as the very first line", {Text(kBlock)},
         {{"Processing File", "@file.bin", "closed", "Part 1"}}, {"file.bin"}},
        {"a four-digit mode", {Mail("x", "begin 0600 four.bin\r\n" + Text(kBlock, 1))},
         {{"Processing File", "@four.bin", "closed", "Part 1"}}, {"four.bin"}},
        {"three parts: a beep for the middle one", three,
         {{"Part 2"}, {"beep", "Part 3"},
          {"Joining and cleaning up parts", "Processing File", "@file.bin", "closed", "Part 3"}},
         {"file.bin"}},
        {"a blank for the backquote, in one part", {blank},
         {{"Processing File", "@file.bin", "closed", "Part 1"}}, {"file.bin"}},
        {"a blank for the backquote, in the last of two", {Text(kBlock, 0, 3), Mail("[2 of 2]", Text(SplitLines(blank), 3))},
         {{"Part 2"}, {"Joining and cleaning up parts", "Processing File", "@file.bin", "closed", "Part 2"}},
         {"file.bin"}},
        {"an empty clipboard as part 1", {""}, {{"error: Bad first part [Cancel]", "Part 1"}}, {}},
        {"an empty clipboard as part 2", {three[0], ""}, {{"Part 2"}, {"beep", "Part 3"}}, {}},
        {"a subject naming another part, taken", {three[1]},
         {{"warning: Expecting part 1 but found:\r\n\nfile.bin [2 of 3]\r\n\nThis is probably incorrect",
           "error: Bad first part [Cancel]", "Part 1"}}, {}},
        {"a subject naming the part expected", {three[0], Mail("file.bin (part 2 of 3)", "")},
         {{"Part 2"}, {"beep", "Part 3"}}, {}},
    };
    // Each case gets a fresh folder, fake and wizard rather than the fixture's, so no parts or
    // files carry over between cases.
    for (const auto& c : cases) {
        testutil::TempDir folder;
        std::filesystem::create_directory(folder.File("downloads"));
        FakeWindow fake;
        DecoderWizard run(fake, folder.Path());
        run.Open();
        for (std::size_t i = 0; i < c.clips.size(); ++i) {
            fake.events.clear();
            fake.clipboard = c.clips[i];
            run.Next();
            // at() throws if a case lists fewer press results than clips, instead of reading past
            // the vector.
            Lines expected = c.shown.at(i);
            for (auto& e : expected)
                if (e[0] == '@')
                    e = "information: Decoded\r\n\n" + platform::FolderPrefix(folder.File("downloads")) + e.substr(1);
            EXPECT_EQ(fake.events, expected) << c.why << ", press " << i + 1;
        }
        // Every block here comes from kBlock, so each file named must hold kData, four.bin
        // included.
        for (const auto& name : c.files)
            EXPECT_EQ(testutil::ReadBytes(platform::FolderPrefix(folder.File("downloads")) + name), kData) << c.why;
        // The work file is gone whether the case decoded, failed or is still waiting for parts.
        EXPECT_FALSE(platform::FileExists(run.TempFile())) << c.why;
    }
}

TEST_F(WizardTest, RetryLeavesEverythingAsItWas)
{
    // The first of two mails leaves the wizard expecting part 2.
    Press(Mails(kBlock, {2})[0]);
    window.retry = true;
    const std::string wrong = Mail("file.bin [1 of 2]", "");
    // The subject names part 1 of 2 while part 2 is expected, which draws the warning.
    EXPECT_EQ(Press(wrong), Lines{"warning: Expecting part 2 but found:\r\n\nfile.bin [1 of 2]\r\n\nThis is probably incorrect"});
    EXPECT_EQ(window.clipboard, wrong) << "the clipboard keeps its text";
    // With retry set, neither the part number nor the part list moves.
    EXPECT_EQ(wizard.PartNumber(), 2);
    EXPECT_EQ(wizard.PartList().Parts(), 1);
}

TEST_F(WizardTest, TheMailAroundLaterPartsIsLoggedAsItIsCleanedOut)
{
    for (const auto& mail : Mails(kBlock, {2, 4})) Press(mail);
    ASSERT_EQ(DownloadsFolder(), Lines{"file.bin"});
    const Lines headers = parttest::Headers("file.bin [2 of 3]");
    // The count of 1 shows that the second mail's header line was removed and logged exactly once.
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "NU:" + headers[2]), 1);
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "NU:-- "), 3) << "every signature";
    // rfind(prefix, 0) == 0 tests that every logged line starts with "NU:".
    for (const auto& line : window.log) EXPECT_EQ(line.rfind("NU:", 0), 0u) << line;
}

TEST_F(WizardTest, TheLogOfRemovedLinesIsBounded)
{
    const Lines mails = Mails(kBlock, {4});
    Press(mails[0]);
    // The 5000 carriage returns in front of the second mail are far more removed lines than the
    // log keeps.
    Press(std::string(5000, '\r') + mails[1]);
    ASSERT_EQ(DownloadsFolder(), Lines{"file.bin"});
    // The log holds the bounded number of lines plus one closing summary line.
    ASSERT_EQ(window.log.size(), DecoderWizard::kRemovedLinesLogged + 1);
    EXPECT_EQ(window.log.front(), "NU:-- ") << "the first lines removed are logged";
    EXPECT_EQ(window.log.back(), "NU: 4009 more lines removed, not logged");
}

TEST_F(WizardTest, AFailedSaveKeepsThePartsForAnotherPress)
{
    std::filesystem::remove(dir.File("downloads"));
    // A plain file named downloads blocks creating the folder, so saving throws.
    testutil::WriteBytes(dir.File("downloads"), "a file in the way");
    const Lines mails = Mails(kBlock, {3});
    Press(mails[0]);
    window.events.clear();
    window.clipboard = mails[1];
    EXPECT_THROW(wizard.Next(), std::runtime_error) << "the window reports it";
    // No Decoded dialog and no "closed" event appear; the press stopped while saving.
    EXPECT_EQ(window.events, (Lines{"Joining and cleaning up parts", "Processing File", "Part 2"}));
    EXPECT_FALSE(platform::FileExists(wizard.TempFile()));
    EXPECT_TRUE(wizard.PartList().Complete());

    // With the folder now missing, the next press has to create it.
    std::filesystem::remove(dir.File("downloads"));  // missing now: it is made
    // The wizard decodes the parts it kept, so an empty clipboard is enough.
    EXPECT_EQ(Press(""), (Lines{"Joining and cleaning up parts", "Processing File", Decoded("file.bin"), "closed",
                                "Part 2"}))
        << "the parts were kept; the clipboard is not needed";
    EXPECT_EQ(testutil::ReadBytes(Downloaded("file.bin")), kData);
    // After a successful save the part list is empty.
    EXPECT_EQ(wizard.PartList().Parts(), 0);
}

TEST_F(WizardTest, FilesSavedBeforeAFailureAreSavedAgainWhole)
{
    const std::string a = Binary(50, 1), b = Binary(60, 2);
    // A directory named b.bin stands where b's file would go.
    std::filesystem::create_directory(Downloaded("b.bin"));  // b cannot be written
    // The exception leaves Press, but a.bin was already written before b failed.
    EXPECT_THROW(Press(UuBlock("a.bin", a) + UuBlock("b.bin", b)), std::runtime_error);
    EXPECT_EQ(testutil::ReadBytes(Downloaded("a.bin")), a);
    std::filesystem::remove(Downloaded("b.bin"));
    // The second press reports "a.bin" rather than "a (2).bin", so the earlier copy is replaced
    // instead of numbered.
    EXPECT_EQ(Press(""), (Lines{"Processing File", Decoded("a.bin"), Decoded("b.bin"), "closed", "Part 1"}));
    EXPECT_EQ(testutil::ReadBytes(Downloaded("b.bin")), b);
}

TEST_F(WizardTest, TheReportNamesTheFileWrittenAndNoFileReplacesAnother)
{
    const std::string a = Binary(10, 1), b = Binary(20, 2), c = Binary(30, 3);
    const auto shown = Press(UuBlock("..\\..\\x.txt", a) + UuBlock("C:\\X.TXT", b) + UuBlock("CON", c));
    // The folders in the names are dropped. "X.TXT" clashes with "x.txt" ignoring case, so it
    // becomes "X (2).TXT", and "CON" is saved as "_CON".
    EXPECT_EQ(shown, (Lines{"Processing File", Decoded("x.txt"), Decoded("X (2).TXT"), Decoded("_CON"), "closed",
                            "Part 1"}));
    EXPECT_EQ(DownloadsFolder(), (Lines{"X (2).TXT", "_CON", "x.txt"}));
    EXPECT_EQ(testutil::ReadBytes(Downloaded("X (2).TXT")), b);
    std::error_code ignored;
    // Nothing was written above the downloads folder, despite the "..\\..\\" in the first name.
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.txt"), ignored));
}

TEST_F(WizardTest, BadDataSavesTheFilesBeforeItAndTheJoinedTextAsOriginalEml)
{
    // A lower-case letter passes as a data line of a single part, which is
    // not cleaned, and stops the decoder.
    const std::string a = Binary(90, 1);
    const std::string good = UuBlock("good.bin", a);
    const std::string bad = "begin 600 bad.bin\r\nM0V%Tx\r\n`\r\nend\r\n";
    EXPECT_EQ(Press(good + bad), (Lines{"Processing File", Decoded("good.bin"), Decoded("original.eml"), "closed",
                                        "Part 1"}));
    EXPECT_EQ(testutil::ReadBytes(Downloaded("good.bin")), a);
    // The saved text is the pseudo header, the empty line and the clipboard text, the same as
    // WizardText builds.
    EXPECT_EQ(testutil::ReadBytes(Downloaded("original.eml")), decodetest::WizardText(good + bad));
}

TEST_F(WizardTest, NothingDecodedDropsThePartsAndCloses)
{
    // The joined text always holds a begin line, so only a decoder that finds
    // no block in it can get here.
    SetMessageDecoder([](TmsCustomMessage&, std::istream&) {});
    Press(Mails(kBlock, {3})[0]);
    EXPECT_EQ(Press(Mails(kBlock, {3})[1]),
              (Lines{"Joining and cleaning up parts", "Processing File", "error: Error decoding attachment [OK]", "closed",
                     "Part 2"}));
    EXPECT_EQ(wizard.PartList().Parts(), 0);
    EXPECT_TRUE(DownloadsFolder().empty());
    EXPECT_FALSE(platform::FileExists(wizard.TempFile()));
}

TEST(DownloadNames, NamesThatCleanAlikeAreNumbered)
{
    const struct { Lines in, out; } cases[] = {
        {{"a.txt", "b.txt"}, {"a.txt", "b.txt"}},
        {{"a.txt", "dir/a.txt", "A.TXT"}, {"a.txt", "a (2).txt", "A (3).TXT"}},
        {{"a.txt", "a.txt", "a (2).txt"}, {"a.txt", "a (2).txt", "a (2) (2).txt"}},
        {{"README", "readme"}, {"README", "readme (2)"}},
        {{".profile", ".profile"}, {".profile", ".profile (2)"}},
        {{"x.tar.gz", "x.tar.gz"}, {"x.tar.gz", "x.tar (2).gz"}},
        // A name that is a numbered name already keeps its place in the row.
        {{"a (3).txt", "a.txt", "a.txt", "a.txt", "A.txt"}, {"a (3).txt", "a.txt", "a (2).txt", "a (4).txt", "A (5).txt"}},
        // A decoding's work file is removed when a run finds it left over.
        {{"~decoding-3.tmp", "~decoding-x.tmp"}, {"_~decoding-3.tmp", "~decoding-x.tmp"}},
    };
    for (const auto& c : cases) {
        TmsAttList items;
        for (const auto& name : c.in) items.AddItem(std::make_unique<TmsAttItem>()).SetFileName(name);
        EXPECT_EQ(DownloadNames(items), c.out);
    }
}

// Numbered against a folder, a name its files hold is taken as well; names
// of other cases are the same name on Windows, where the folder tells.
TEST(DownloadNames, NumberedAgainstTheFoldersFilesOnlyWhenAsked)
{
    testutil::TempDir dir;
    // The folder already holds a.txt, "a (2).txt" and b.
    for (const char* name : {"a.txt", "a (2).txt", "b"}) testutil::WriteBytes(dir.File(name), "old");
    TmsAttList items;
    for (const char* name : {"a.txt", "b", "a.txt", "c"}) items.AddItem(std::make_unique<TmsAttItem>()).SetFileName(name);
    // Without TakenNames::Number, only clashes inside the list are numbered; the folder's files do
    // not count.
    EXPECT_EQ(DownloadNames(items, dir.Path()), (Lines{"a.txt", "b", "a (2).txt", "c"}));
    // With Number, a.txt skips both files in the folder and becomes "a (3).txt", the next a.txt
    // gets 4, and b, which exists in the folder, becomes "b (2)".
    EXPECT_EQ(DownloadNames(items, dir.Path(), TakenNames::Number), (Lines{"a (3).txt", "b (2)", "a (4).txt", "c"}));
    EXPECT_EQ(FreeNameInFolder(dir.Path(), "a.txt"), "a (3).txt");
    EXPECT_EQ(FreeNameInFolder(dir.Path(), "new.txt"), "new.txt");
    // The old a.txt stays untouched, and the first item goes to "a (3).txt".
    const auto paths = SaveDownloads(items, dir.Path(), TakenNames::Number);
    EXPECT_EQ(testutil::ReadBytes(dir.File("a.txt")), "old");
    EXPECT_EQ(paths.front(), dir.File("a (3).txt"));
}

// A hostile part may hold tens of thousands of files of one name: numbering
// each from 2 again made the naming quadratic (minutes at these counts).
TEST(DownloadNames, ManyFilesOfOneNameAreNumberedInOnePass)
{
    constexpr int kFiles = 40000;
    TmsAttList items;
    // Items alternate b and a.txt, 20000 of each.
    for (int i = 0; i < kFiles; ++i) items.AddItem(std::make_unique<TmsAttItem>()).SetFileName(i % 2 ? "a.txt" : "b");
    const auto names = DownloadNames(items);
    // The first b keeps its plain name and the n-th becomes "b (n)", so the last is "b (20000)".
    EXPECT_EQ(names[kFiles - 2], "b (" + std::to_string(kFiles / 2) + ")");
    EXPECT_EQ(names[kFiles - 1], "a (" + std::to_string(kFiles / 2) + ").txt");
}

TEST_F(WizardTest, MoreThanTenFilesAreReportedInOneDialog)
{
    // This makes count blocks of three bytes each, named f1.bin upward.
    const auto blocks = [](int count) {
        std::string text;
        for (int i = 1; i <= count; ++i) text += UuBlock("f" + std::to_string(i) + ".bin", Binary(3, i));
        return text;
    };
    const Lines ten = Press(blocks(10));
    EXPECT_EQ(std::count_if(ten.begin(), ten.end(), [](const std::string& e) { return e.starts_with("information"); }),
              10);
    // Index 0 is "Processing File", so index 10 is the tenth and last dialog.
    EXPECT_EQ(ten.at(10), Decoded("f10.bin"));

    // Twelve files give a single dialog that lists the first ten names, followed by "...".
    std::string summary = "information: Decoded 12 files into " + dir.File("downloads") + "\r\n";
    for (int i = 1; i <= 10; ++i) summary += "\r\nf" + std::to_string(i) + ".bin";
    EXPECT_EQ(Press(blocks(12)), (Lines{"Processing File", summary + "\r\n...", "closed", "Part 1"}));
    // The second press reuses f1 to f10, and those files were replaced, not numbered, leaving
    // twelve files in all.
    EXPECT_EQ(DownloadsFolder().size(), 12u) << "the second press replaced the first one's files";
}

TEST_F(WizardTest, TheDecodedDialogsComeAfterEverySaveAndThePartsAreGone)
{
    // The dialogs let the main window work; by then every file is on disk.
    const std::string a = Binary(50, 1), b = Binary(60, 2);
    int onDisk = -1;
    window.onInformation = [&] {
        // Only the first information dialog records the count, which shows how many files existed
        // before any dialog appeared.
        if (onDisk < 0) onDisk = static_cast<int>(DownloadsFolder().size());
        EXPECT_EQ(wizard.PartList().Parts(), 0);
    };
    Press(UuBlock("a.bin", a) + UuBlock("b.bin", b));
    EXPECT_EQ(onDisk, 2);
}

// A name longer than a path holds is cut, keeping its extension and whole
// characters; the numbered names of copies still fit.
TEST(DownloadNames, ANameTooLongForThePathIsShortened)
{
    testutil::TempDir dir;
    TmsAttList items;
    // The stem is 230 'a' characters plus two two-byte UTF-8 sequences, so a cut can land inside a
    // character.
    const std::string stem = std::string(230, 'a') + "\xC3\xA9\xC3\xA9";
    // There are two identical long names with extensions and one 250-byte name without an
    // extension.
    for (const std::string& name : {stem + ".tar.gz", stem + ".tar.gz", std::string(250, 'b')})
        items.AddItem(std::make_unique<TmsAttItem>()).SetFileName(name);
    const auto names = DownloadNames(items, dir.Path());
    ASSERT_EQ(names.size(), 3u);
    // Each name plus the folder path must stay within 259 bytes.
    for (const auto& name : names) EXPECT_LE(dir.Path().size() + name.size(), 259u) << name;
    EXPECT_TRUE(names[0].ends_with(".gz")) << names[0];
    // The copy's number goes before its last extension, even after the cut.
    EXPECT_TRUE(names[1].ends_with(" (2).gz")) << names[1];
    EXPECT_EQ(names[2].find_first_not_of('b'), std::string::npos);
    const std::string cut = names[0].substr(0, names[0].size() - 3);
    // UTF-8 lead bytes have their top two bits set. If the last kept byte were one, its
    // continuation byte would have been cut off.
    EXPECT_NE(static_cast<unsigned char>(cut.back()) & 0xC0, 0xC0) << "no character is cut in two";
}
