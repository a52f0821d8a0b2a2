// Replies made by tools that no one here wrote: files uuencoded by GNU
// uuencode, split by GNU split, each piece wrapped in a mail by Python's
// email package. Pressed through the wizard part by part, they come out
// byte for byte; the joined text also satisfies GNU uudecode.
#include <gtest/gtest.h>

#include <sstream>

#include "incoming/decoder_wizard.h"
#include "testutil.h"
#include "unit/incoming/decoder_test_util.h"
#include "unit/mail/mail_test_util.h"

namespace {

using Lines = std::vector<std::string>;

// Records what the user would see; the clipboard holds each mail in turn.
class OracleWindow : public DecoderWizardWindow {
public:
    std::string clipboard;
    Lines shown;
    std::string ClipboardText() override { return clipboard; }
    void EmptyClipboard() override { clipboard.clear(); }
    void ShowStatus(const std::string&) override {}
    bool AcceptUnexpectedPart(const std::string& question) override
    {
        shown.push_back(question);
        return true;
    }
    void ShowError(const std::string& text, bool) override { shown.push_back(text); }
    void ShowInformation(const std::string& text) override { shown.push_back(text); }
    void Beep() override { shown.push_back("beep"); }
    void Pause(int) override {}
    void CloseWizard() override { shown.push_back("closed"); }
    void Log(const Lines&) override {}
};

// The mails of `data` uuencoded as file.bin and split into `pieces`.
Lines MakeMails(const testutil::TempDir& dir, const std::string& data, int pieces)
{
    mailtest::WriteFile(dir.File("data.bin"), data);
    std::string list;
    const std::string command = "cd '" + dir.Path() + "' && uuencode data.bin file.bin >file.uu && split -n l/" +
                                std::to_string(pieces) + " -d -a 3 file.uu piece. && /usr/bin/python3 '" +
                                QUILLO_SOURCE_DIR "/tests/unit/incoming/make_parts.py' . file.bin piece.*";
    EXPECT_TRUE(mailtest::Run(command, list)) << command;
    Lines mails;
    std::istringstream names(list);
    for (std::string name; std::getline(names, name);) mails.push_back(mailtest::ReadFile(dir.File(name)));
    return mails;
}

}  // namespace

class WizardOracle : public decodetest::DecoderTest {};

TEST_F(WizardOracle, SplitRepliesJoinByteForByte)
{
    if (!mailtest::HaveTool("uuencode --version") || !mailtest::HaveTool("/usr/bin/python3 -c 'import email'"))
        GTEST_SKIP() << "no uuencode or Python";
    const struct { std::size_t size; int pieces; } cases[] = {
        {0, 1}, {1, 2}, {44, 2}, {45, 3}, {46, 3}, {1000, 4}, {100000, 7}, {5u << 20, 25},
    };
    for (const auto& c : cases) {
        testutil::TempDir dir;
        const std::string data = decodetest::Binary(c.size, static_cast<unsigned>(c.size) + 5);
        const Lines mails = MakeMails(dir, data, c.pieces);
        ASSERT_FALSE(mails.empty()) << c.size;

        OracleWindow window;
        DecoderWizard wizard(window, dir.Path());
        wizard.Open();
        PartJoiner joiner;
        for (std::size_t i = 0; i < mails.size(); ++i) {
            window.clipboard = mails[i];
            wizard.Next();
            if (i == 0) joiner.AddFirstPart(mails[i]);
            else joiner.AddPart(mails[i]);
        }
        Lines expected(mails.size() > 2 ? mails.size() - 2 : 0, "beep");
        expected.push_back("Decoded\r\n\n" + dir.File("downloads/file.bin"));
        expected.push_back("closed");
        EXPECT_EQ(window.shown, expected) << c.size << " bytes in " << mails.size() << " mails";
        EXPECT_TRUE(testutil::ReadBytes(dir.File("downloads/file.bin")) == data) << c.size;

        mailtest::WriteFile(dir.File("joined.txt"), joiner.JoinedText());
        std::string ignored;
        EXPECT_TRUE(mailtest::Run("uudecode -o '" + dir.File("gnu.bin") + "' '" + dir.File("joined.txt") + "'", ignored));
        EXPECT_TRUE(testutil::ReadBytes(dir.File("gnu.bin")) == data) << c.size << " bytes, as GNU uudecode reads the joined text";
    }
}
