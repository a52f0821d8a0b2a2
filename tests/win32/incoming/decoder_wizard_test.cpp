// The decoder wizard's window on the real clipboard: its look, its
// questions, and the main window that makes way for it.
#include "forms/clipboard_win32.h"
#include "forms/dialogs_win32.h"
#include "incoming/decoder.h"
#include "forms/file_dialogs_win32.h"
#include "incoming/decoder_wizard_win32.h"
#include "replies/reply_files.h"
#include "resource.h"
#include "shell/main_window_win32.h"
#include "testutil.h"
#include "unit/incoming/part_test_util.h"
#include "win32/main_window_fixture.h"
#include "win32/shell_test_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

using Lines = std::vector<std::string>;

// 200 bytes of test data, and the encoded lines for file.bin from which the tests cut their parts.
const std::string kData = decodetest::Binary(200, 9);
const Lines kBlock = parttest::BlockLines("file.bin", kData);

class DecoderWindowTest : public wintest::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        InstallMessageDecoder();
        InstallWizardReplyFiles();
        CreateDirectoryA(dir.File("downloads").c_str(), nullptr);
        // The clipboard is filled before the wizard is created, so LooksAsDescribed can see that
        // opening the wizard empties it.
        clipboard::SetText("the user's own text");
        wizard = std::make_unique<TfrmDecode>();
        wizard->Create();
    }
    void TearDown() override
    {
        // The wizard is destroyed before the decoder, reply-file and files hooks it may use are
        // cleared.
        wizard->Destroy();
        SetMessageDecoder({});
        SetReplyFilesFactory({});
        SetFilesResponder(nullptr);
        ShellTest::TearDown();
    }
    void Press(const std::string& clip)
    {
        // Acts as a user who copies a mail into the clipboard and presses Next.
        clipboard::SetText(clip);
        wizard->btnNext.Click();
    }
    std::unique_ptr<TfrmDecode> wizard;
};

// A drop of `paths` as Explorer makes it: a DROPFILES block of ANSI names.
HDROP MakeDrop(const std::vector<std::string>& paths)
{
    // One extra byte for the empty name that ends the list, and each path adds its own NUL.
    std::size_t size = sizeof(DROPFILES) + 1;
    for (const auto& path : paths) size += path.size() + 1;
    // GHND zeroes the block, so every terminating NUL and the fWide flag, which selects ANSI
    // names, need no explicit writes.
    const HGLOBAL memory = GlobalAlloc(GHND, size);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // pFiles is the byte offset of the names from the start of the block; they begin right after
    // the header.
    drop->pFiles = sizeof(DROPFILES);
    char* names = reinterpret_cast<char*>(drop + 1);
    // The copy returns one past the last character, and +1 skips the zero byte left as that name's
    // terminator.
    for (const auto& path : paths) names = std::copy(path.begin(), path.end(), names) + 1;
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

// Saves each text as a mail file in the test's folder: their paths.
std::vector<std::string> SaveMails(const testutil::TempDir& dir, const Lines& mails)
{
    // The files are named reply0.eml, reply1.eml and so on, in the order of mails.
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < mails.size(); ++i) {
        paths.push_back(dir.File("reply" + std::to_string(i) + ".eml"));
        testutil::WriteBytes(paths.back(), mails[i]);
    }
    return paths;
}

// Runs `step` from the message loop every 100 ms until it returns true.
class Ticker {
public:
    // A thread timer with no window calls Tick from whatever message loop is running, including
    // the modal loops of the wizard and its dialogs. Tick gets no context, so the step lives in a
    // function-local static and only one Ticker can work at a time.
    explicit Ticker(std::function<bool()> step)
    {
        Step() = std::move(step);
        id_ = SetTimer(nullptr, 0, 100, &Ticker::Tick);
    }
    ~Ticker()
    {
        // Covers a step that never returned true; if Tick already killed the timer, this KillTimer
        // just fails.
        KillTimer(nullptr, id_);
        Step() = nullptr;
    }

private:
    static std::function<bool()>& Step()
    {
        static std::function<bool()> step;
        return step;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD)
    {
        // A step that returns true runs no more and kills its own timer; false keeps it ticking.
        if (Step() && Step()()) {
            Step() = nullptr;
            KillTimer(nullptr, id);
        }
    }
    UINT_PTR id_;
};

}  // namespace

TEST_F(DecoderWindowTest, LooksAsDescribed)
{
    EXPECT_EQ(wizard->Caption(), "Quillo - UUDecoder");
    RECT client, window;
    GetClientRect(wizard->Handle(), &client);
    // 409 by 161 at 96 DPI, grown with the display's DPI.
    EXPECT_EQ(client.right, ScaledToScreen(409));
    EXPECT_EQ(client.bottom, ScaledToScreen(161));
    GetWindowRect(wizard->Handle(), &window);
    // A centred window's left plus right equals the screen width. The 2-pixel tolerance allows for
    // rounding.
    EXPECT_NEAR(window.left + window.right, GetSystemMetrics(SM_CXSCREEN), 2) << "centred on the screen";
    EXPECT_NEAR(window.top + window.bottom, GetSystemMetrics(SM_CYSCREEN), 2);
    const LONG style = GetWindowLongA(wizard->Handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)) << "a single border, the system menu only";
    EXPECT_TRUE(GetWindowLongA(wizard->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    // The wizard's context help id is expected to be 21.
    EXPECT_EQ(GetWindowContextHelpId(wizard->Handle()), 21u);

    EXPECT_EQ(wizard->UseYourOwnMailer.Text(),
              "Use this tool to unscramble UUencoded files received from \"Bymail\" servers. Tip: Many e-mail "
              "programs have their own tools");
    EXPECT_EQ(wizard->lblInstruct.Text(),
              "Please place the part referenced above into the Windows Clipboard. In most e-mail prograns, the "
              "sequence  Right-click, Select All, Right-click, Copy will be needed.");
    EXPECT_EQ(wizard->lblPart.Text(), "Part 1");
    EXPECT_EQ(wizard->btnHelp.Text(), "&Help");
    EXPECT_EQ(wizard->btnNext.Text(), "&Next >>");
    EXPECT_EQ(wizard->btnCancel.Text(), "&Cancel");
    EXPECT_TRUE(wizard->btnNext.Default());
    // SetUp put text on the clipboard, so an empty clipboard here shows that the wizard cleared it
    // when it opened.
    EXPECT_EQ(clipboard::Text(), "") << "opening the wizard empties the clipboard";

    LOGFONTA part{}, dialog{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(wizard->lblPart.Handle(), WM_GETFONT, 0, 0)), sizeof part, &part);
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(wizard->Handle(), WM_GETFONT, 0, 0)), sizeof dialog, &dialog);
    EXPECT_EQ(part.lfWeight, FW_BOLD);
    // Heights are compared as absolute values, because a LOGFONT height can be negative when it
    // gives the character height.
    EXPECT_GT(std::abs(part.lfHeight), std::abs(dialog.lfHeight));

    // Every control lies inside the window.
    for (const Control* c : std::initializer_list<const Control*>{&wizard->UseYourOwnMailer, &wizard->lblPart,
                                                                  &wizard->lblInstruct, &wizard->btnHelp, &wizard->btnFiles,
                                                                  &wizard->btnNext, &wizard->btnCancel}) {
        RECT r;
        GetWindowRect(c->Handle(), &r);
        // Converts the two corners from screen coordinates to the wizard's client coordinates.
        MapWindowPoints(nullptr, wizard->Handle(), reinterpret_cast<POINT*>(&r), 2);
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom) << c->Text();
    }

    wizard->Show();
    wintest::Pump(300);
    wintest::SaveScreenshot(wizard->Handle(), "decoder");
    // IDCANCEL is what Esc sends. It only hides the wizard and shows no dialog.
    SendMessageA(wizard->Handle(), WM_COMMAND, IDCANCEL, 0);  // Esc
    EXPECT_FALSE(wizard->Visible());
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(DecoderWindowTest, AnotherPartNumberAsksRetryIgnoreOrHelp)
{
    // The mail is part 2 of 3, but the wizard expects part 1.
    const std::string mail = parttest::Mail("file.bin [2 of 3]", parttest::Text(kBlock, 3, 5));
    AnswerWith(mrRetry);
    Press(mail);
    ASSERT_EQ(dialogs.size(), 1u);
    const DialogRequest& question = dialogs[0];
    EXPECT_EQ(question.source, DialogRequest::Source::MessageDlg);
    EXPECT_EQ(question.kind, mtWarning);
    EXPECT_EQ(question.text, "Expecting part 1 but found:\r\n\nfile.bin [2 of 3]\r\n\nThis is probably incorrect");
    EXPECT_EQ(question.captions, (Lines{"&Retry", "&Ignore", "&Help"}));
    EXPECT_EQ(question.helpContext, 9005);
    // Retry leaves the wizard on part 1, waiting for another paste.
    EXPECT_EQ(clipboard::Text(), mail) << "Retry leaves the clipboard as it was";
    EXPECT_EQ(wizard->lblPart.Text(), "Part 1");

    AnswerWith(mrIgnore);
    Press(mail);
    // Ignore repeats the warning as dialogs[1]. Taking the text then fails as dialogs[2], because
    // part 2 has no begin line.
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[2].text, "Bad first part") << "Ignore takes the text: it has no begin line";
    EXPECT_EQ(dialogs[2].kind, mtError);
    EXPECT_EQ(dialogs[2].captions, Lines{"Cancel"});
    EXPECT_EQ(clipboard::Text(), "");
}

TEST_F(DecoderWindowTest, FilesPickedOrDroppedDecodeOnceComplete)
{
    const Lines mails = parttest::Mails(kBlock, {2, 4});
    std::vector<std::string> titles;
    // The picker answers with parts 3 and 1 saved out of order, and the test records the picker's
    // title.
    SetFilesResponder([&](const std::string& title) {
        titles.push_back(title);
        return SaveMails(dir, {mails[2], mails[0]});
    });
    EXPECT_TRUE(wizard->btnFiles.Enabled());
    EXPECT_EQ(wizard->btnFiles.Text(), "&Files...");
    wizard->btnFiles.Click();
    EXPECT_EQ(titles, Lines{"Saved replies"});
    // Decoding waits for a complete file. Part 2 is missing, so nothing is written and the label
    // asks for part 2.
    ASSERT_EQ(DialogTexts(), Lines{"Not decoded:\r\n\r\nfile.bin: part 2 of 3 is missing"});
    EXPECT_EQ(dialogs[0].kind, mtInformation);
    EXPECT_EQ(wizard->lblPart.Text(), "Part 2 of file.bin");
    EXPECT_FALSE(std::filesystem::exists(dir.File("downloads\\file.bin")));

    // The missing part dropped from Explorer completes the file.
    SendMessageA(wizard->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({dir.File("part2.eml")})), 0);
    // The dropped path does not exist yet, so the drop only adds a second dialog.
    EXPECT_EQ(dialogs.size(), 2u) << "a drop of a file that is not there";
    testutil::WriteBytes(dir.File("part2.eml"), mails[1]);
    // Now the dropped part completes the file. It is decoded, and the label returns to part 1 for
    // the next file.
    SendMessageA(wizard->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({dir.File("part2.eml")})), 0);
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[2].text, "Decoded into " + dir.File("downloads") + ":\r\n\r\nfile.bin (200 bytes)");
    EXPECT_EQ(testutil::ReadBytes(dir.File("downloads\\file.bin")), kData);
    EXPECT_EQ(wizard->lblPart.Text(), "Part 1");
}

TEST_F(DecoderWindowTest, ThreePartsThroughTheClipboard)
{
    const Lines mails = parttest::Mails(kBlock, {2, 4});
    Press(mails[0]);
    EXPECT_EQ(wizard->lblPart.Text(), "Part 2");
    EXPECT_EQ(clipboard::Text(), "");
    Press(mails[1]);
    EXPECT_EQ(wizard->lblPart.Text(), "Part 3");
    EXPECT_TRUE(dialogs.empty());
    wizard->Show();
    // The third part completes the file, so the wizard, shown just before, closes after the
    // "Decoded" dialog.
    Press(mails[2]);
    ASSERT_EQ(DialogTexts(), Lines{"Decoded\r\n\n" + dir.File("downloads\\file.bin")});
    EXPECT_EQ(dialogs[0].kind, mtInformation);
    EXPECT_EQ(dialogs[0].captions, Lines{"OK"});
    EXPECT_FALSE(wizard->Visible()) << "the wizard closes";
    EXPECT_EQ(testutil::ReadBytes(dir.File("downloads\\file.bin")), kData);
    // The log must hold part 3's subject line, written with the "NU:" prefix.
    EXPECT_NE(Log().find(": NU:Subject: file.bin [3 of 3]\r\n"), std::string::npos) << Log();
}

// The main window steps aside for the wizard; the ticker plays the user.
class DecoderButtonTest : public wintest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        wintest::WriteSettings(wintest::kFilledSettings);
        InstallMessageDecoder();
        Start();
        props->Show();
    }
    void TearDown() override
    {
        SetMessageDecoder({});
        MainWindowTest::TearDown();
    }
    // Set by the ticker while the wizard is open: the main window hidden and, where checked, the
    // wizard visible.
    bool hiddenMeanwhile = false;
};

TEST_F(DecoderButtonTest, HidesTheMainWindowWhileTheWizardIsOpen)
{
    const std::string a = decodetest::Binary(50, 1), b = decodetest::Binary(70, 2);
    // A request sent while a "Decoded" dialog is up fills the main window's
    // message; the files come from the wizard's own.
    answer = [&](const DialogRequest& r) {
        if (r.text.rfind("Decoded", 0) == 0) {
            props->msMessage1.Clear();
            props->msMessage1.SetSubject("a request meanwhile");
        }
        return IDOK;
    };
    // The click below returns only after the wizard closes, so this step runs from the wizard's
    // message loop. One paste holds both blocks, and a single Next decodes both files.
    Ticker user([&] {
        hiddenMeanwhile = !props->Visible() && frmDecode && frmDecode->Visible();
        clipboard::SetText(decodetest::UuBlock("a.bin", a) + decodetest::UuBlock("b.bin", b));
        if (frmDecode) frmDecode->btnNext.Click();
        return true;
    });
    props->btnDecoderTools.Click();
    EXPECT_TRUE(hiddenMeanwhile);
    EXPECT_TRUE(props->Visible()) << "shown again";
    EXPECT_EQ(frmDecode, nullptr);
    EXPECT_EQ(DialogTexts(), (Lines{"Decoded\r\n\n" + dir.File("downloads\\a.bin"),
                                    "Decoded\r\n\n" + dir.File("downloads\\b.bin")}));
    EXPECT_EQ(testutil::ReadBytes(dir.File("downloads\\b.bin")), b);
    EXPECT_EQ(props->msMessage1.Subject(), "a request meanwhile");
}

TEST_F(DecoderButtonTest, FilesDroppedOnTheMainWindowOpenTheWizardWithThem)
{
    InstallWizardReplyFiles();
    const auto paths = SaveMails(dir, parttest::Mails(kBlock, {3}));
    std::string partShown;
    Ticker user([&] {
        // Returns false and keeps ticking until the wizard exists and the decode report dialog has
        // been shown.
        if (!frmDecode || dialogs.empty()) return false;
        hiddenMeanwhile = !props->Visible() && frmDecode->Visible();
        partShown = frmDecode->lblPart.Text();
        frmDecode->btnCancel.Click();
        return true;
    });
    // Dropping the saved mail on the main window opens the wizard with it, decodes it right away,
    // and leaves the label on part 1.
    SendMessageA(props->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0);
    // The fixture's TearDown clears only the decoder, so the reply files factory is cleared here.
    SetReplyFilesFactory({});
    EXPECT_TRUE(hiddenMeanwhile);
    EXPECT_EQ(partShown, "Part 1");
    ASSERT_EQ(DialogTexts(), Lines{"Decoded into " + dir.File("downloads") + ":\r\n\r\nfile.bin (200 bytes)"});
    EXPECT_EQ(testutil::ReadBytes(dir.File("downloads\\file.bin")), kData);
    EXPECT_TRUE(props->Visible());
}

TEST_F(DecoderButtonTest, AFailedSaveLeavesTheWizardOpenAndTheMainWindowReturns)
{
    // A file with the folder's name makes saving into downloads fail with "Cannot create folder".
    RemoveDirectoryA(dir.File("downloads").c_str());
    testutil::WriteBytes(dir.File("downloads"), "a file in the way");
    int ticks = 0;
    std::string partShown;
    Ticker user([&] {
        if (!frmDecode) return true;
        // On the first tick the whole block is pasted and Next fails. On the second tick the
        // wizard must still be open; its label is read and then it is cancelled.
        if (++ticks == 1) {
            hiddenMeanwhile = !props->Visible();
            clipboard::SetText(parttest::Text(kBlock));
            frmDecode->btnNext.Click();  // the save fails: reported, the wizard stays
            return false;
        }
        partShown = frmDecode->lblPart.Text();
        frmDecode->btnCancel.Click();
        return true;
    });
    props->btnDecoderTools.Click();
    EXPECT_TRUE(hiddenMeanwhile);
    EXPECT_EQ(ticks, 2) << "the wizard was still open after the error";
    EXPECT_EQ(partShown, "Part 1");
    ASSERT_EQ(dialogs.size(), 1u);
    // The failure goes through the exception report, hence the "UH" before the message.
    EXPECT_NE(dialogs[0].text.find(" with UH Cannot create folder"), std::string::npos) << dialogs[0].text;
    EXPECT_TRUE(props->Visible());
    EXPECT_EQ(frmDecode, nullptr);
}
