// Update files copied by the user on Windows: a refused or failed update is
// told once, with its reason, and a target the system will not let go of
// stops the update before anything is written.
#include "base/platform.h"
#include "forms/dialogs_win32.h"
#include "incoming/decoder.h"
#include "servers/update_file.h"
#include "shell/main_window_win32.h"
#include "testutil.h"
#include "unit/incoming/decoder_test_util.h"
#include "win32/main_window_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using decodetest::UuBlock;

class UpdateTest : public wintest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Every test starts from the filled settings and the message decoder installed, and every
        // dialog it raises is answered with OK.
        wintest::WriteSettings(wintest::kFilledSettings);
        InstallMessageDecoder();
        AnswerWith(IDOK);
    }
    void TearDown() override
    {
        // Clears the decoder installed in SetUp so that it does not reach the next test.
        SetMessageDecoder({});
        MainWindowTest::TearDown();
    }
    static std::string UpdateMail(const std::string& blocks)
    {
        // Puts the blocks in a mail between the two update markers. Nothing is added between the
        // blocks and the end marker, so blocks that end in CRLF leave that marker on a line of its
        // own.
        return "Subject: fresh data\r\n\r\n" + std::string(kUpdateBegin) + "\r\n" + blocks + kUpdateEnd + "\r\n";
    }
};

}  // namespace

TEST_F(UpdateTest, ARefusedOrFailedUpdateIsToldOnceWithItsReason)
{
    TfrmProps& form = Start();
    testutil::WriteBytes(dir.File("tips.dat"), "old tips");
    testutil::WriteBytes(dir.File("Suggest.Ini"), "[old]\r\n");
    // Share mode 0 opens tips.dat exclusively until CloseHandle below, so the third case cannot
    // replace it.
    const HANDLE held = CreateFileA(dir.File("tips.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const struct {
        std::string text, reason, logged;
    } cases[] = {
        {UpdateMail(UuBlock("tips.dat", "a") + UuBlock("TIPS.DAT", "b")), "the update holds two files named \"TIPS.DAT\"",
         "Update refused: "},
        {UpdateMail(UuBlock("Quillo.exe", "MZ")), "the update may not write \"Quillo.exe\"", "Update refused: "},
        // Another program holds the file open.
        {UpdateMail(UuBlock("Suggest.Ini", "[x]\r\n") + UuBlock("tips.dat", "new")), "\"tips.dat\" cannot be replaced",
         "Update not installed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Clearing first means the check below counts only this case's dialogs, which must be
        // exactly one per mail.
        dialogs.clear();
        form.ProcessUpdateFile(c.text);
        EXPECT_EQ(DialogTexts(), std::vector<std::string>{"The update was not installed: " + c.reason});
        // The log tells the two failures apart: checks made before writing log "refused", and a
        // failure while installing logs "not installed".
        EXPECT_NE(Log().find(c.logged + c.reason), std::string::npos) << Log();
    }
    CloseHandle(held);
    EXPECT_EQ(testutil::ReadBytes(dir.File("tips.dat")), "old tips");
    // Suggest.Ini comes before the held tips.dat in the third case, yet it keeps its old text and
    // no staged Suggest.Ini.update is left behind.
    EXPECT_EQ(testutil::ReadBytes(dir.File("Suggest.Ini")), "[old]\r\n") << "nothing of the update is written";
    EXPECT_FALSE(platform::FileExists(dir.File("Suggest.Ini.update")));
}

TEST_F(UpdateTest, AReadOnlyTargetIsNotReplaced)
{
    testutil::WriteBytes(dir.File("tips.dat"), "old tips");
    // tips.dat is read-only and listed after uservers.da3, so the check at the end shows that the
    // earlier file was also left as it was.
    ASSERT_TRUE(SetFileAttributesA(dir.File("tips.dat").c_str(), FILE_ATTRIBUTE_READONLY));
    const Update u{{{"uservers.da3", "new servers"}, {"tips.dat", "new tips"}}, ""};
    const std::string before = testutil::ReadBytes(dir.File("uservers.da3"));
    EXPECT_THROW(InstallUpdate(u, dir.Path()), std::runtime_error);
    // Clears the read-only flag again so the file can be changed or removed afterwards.
    SetFileAttributesA(dir.File("tips.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(testutil::ReadBytes(dir.File("tips.dat")), "old tips");
    EXPECT_EQ(testutil::ReadBytes(dir.File("uservers.da3")), before);
}

// Copied text that only quotes the markers is no update: nothing is said.
TEST_F(UpdateTest, MarkersWithoutAFileSayNothing)
{
    TfrmProps& form = Start();
    form.ProcessUpdateFile(UpdateMail("see the attached data\r\n"));
    EXPECT_TRUE(dialogs.empty()) << dialogs.front().text;
    EXPECT_NE(Log().find("Update refused: no file in the update"), std::string::npos) << Log();
}

// An install that a crash cut short is finished before the data is read.
TEST_F(UpdateTest, AnInstallCutShortIsFinishedAtTheStart)
{
    // The journal names tips.dat, with the old copy in .replaced and the new one in .update. Start
    // must move the new copy in and remove all three files.
    testutil::WriteBytes(dir.File(kUpdateJournal), "tips.dat\r\n");
    testutil::WriteBytes(dir.File("tips.dat.replaced"), "old tips");
    testutil::WriteBytes(dir.File("tips.dat.update"), "new tips");
    Start();
    EXPECT_EQ(testutil::ReadBytes(dir.File("tips.dat")), "new tips");
    for (const char* left : {"tips.dat.replaced", "tips.dat.update", kUpdateJournal})
        EXPECT_FALSE(platform::FileExists(dir.File(left))) << left;
    EXPECT_NE(Log().find("Update finished: tips.dat"), std::string::npos) << Log();
}
