// The clipboard watcher on the real clipboard: the viewer chain, the
// screening of copied texts, and update files that must not be obeyed.
#include "forms/clipboard_win32.h"
#include "forms/dialogs_win32.h"
#include "servers/update_file.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "testutil.h"
#include "unit/incoming/decoder_test_util.h"
#include "win32/main_window_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A window that records the clipboard notices passed on to it.
class Viewer {
public:
    Viewer()
    {
        window_ = CreateHiddenWindow(&Viewer::Proc, this);
        next_ = SetClipboardViewer(window_);
    }
    ~Viewer()
    {
        ChangeClipboardChain(window_, next_);
        DestroyWindow(window_);
    }
    HWND Handle() const { return window_; }
    std::vector<UINT> notices;

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<Viewer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (self && (msg == WM_DRAWCLIPBOARD || msg == WM_CHANGECBCHAIN)) {
            self->notices.push_back(msg);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    HWND window_ = nullptr;
    HWND next_ = nullptr;
};

// Confirmation of every request is asked for and answered No, so a text
// that is taken for a URL shows as that question and nothing is sent.
class ClipboardTest : public wintest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        wintest::WriteSettings("[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\nTipEnabled=0\r\n"
                               "Confirm=0\r\n[Servers]\r\nSMTP=127.0.0.1:1\r\n");
        AnswerWith(IDNO);
        clipboard::SetText("nothing yet");
        InstallMessageDecoder();
    }
    void TearDown() override
    {
        SetMessageDecoder({});
        MainWindowTest::TearDown();
    }
    // Copies the text and waits for the watcher to have screened it.
    void Copy(const std::string& text)
    {
        const auto before = Count("CB change detected");
        clipboard::SetText(text);
        for (int i = 0; i < 100 && Count("CB change detected") == before; ++i) wintest::Pump(20);
        wintest::Pump(100);
    }
    std::size_t Count(const std::string& message) const
    {
        std::size_t n = 0;
        const std::string log = Log();
        for (auto p = log.find(message); p != std::string::npos; p = log.find(message, p + 1)) ++n;
        return n;
    }
};

}  // namespace

TEST_F(ClipboardTest, TheChainIsJoinedRepairedAndNoticesArePassedOn)
{
    Viewer later;
    TfrmProps& form = Start();
    EXPECT_EQ(form.Requests().NextClipboardViewer, later.Handle());
    later.notices.clear();
    Copy("http://h.example/x");
    EXPECT_EQ(later.notices, std::vector<UINT>{WM_DRAWCLIPBOARD});
    // A viewer further down leaves: the notice goes down the chain.
    SendMessageA(form.Handle(), WM_CHANGECBCHAIN, 12345, 0);
    EXPECT_EQ(later.notices.back(), static_cast<UINT>(WM_CHANGECBCHAIN));
    // The next viewer leaves: the window links to the one after it.
    SendMessageA(form.Handle(), WM_CHANGECBCHAIN, reinterpret_cast<WPARAM>(later.Handle()), 0);
    EXPECT_EQ(form.Requests().NextClipboardViewer, nullptr);
}

TEST_F(ClipboardTest, OnlyAShortSingleLineUrlIsRequested)
{
    TfrmProps& form = Start();
    (void)form;
    const std::string longUrl = "http://h.example/" + std::string(583, 'a');
    const struct {
        std::string text;
        bool requested;
    } cases[] = {
        {"HTTP://H.EXAMPLE/CAPS", true},
        {"http://h.example/line\r\n", false},
        {longUrl, false},
        {" http://h.example/blank", false},
        {"see http://h.example/ there", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        dialogs.clear();
        Copy(c.text);
        EXPECT_EQ(!dialogs.empty(), c.requested);
    }
}

TEST_F(ClipboardTest, EachCopyIsScreenedOnceInOrderThoughItsWorkRunsLater)
{
    TfrmProps& form = Start();
    // Out of the chain, the notices are the test's own: two of them come
    // before the window's queue is worked through.
    form.Requests().LeaveClipboardChain();
    dialogs.clear();
    for (const char* url : {"http://h.example/first", "http://h.example/second"}) {
        clipboard::SetText(url);
        SendMessageA(form.Handle(), WM_DRAWCLIPBOARD, 0, 0);
    }
    wintest::Pump(300);
    EXPECT_EQ(DialogTexts(), (std::vector<std::string>{"Request http://h.example/first by e-mail?",
                                                       "Request http://h.example/second by e-mail?"}));
}

TEST_F(ClipboardTest, NothingIsRequestedWhileTheSettingsAreNotValid)
{
    clipboard::SetText("http://h.example/at-start");
    TfrmProps& form = Start();
    EXPECT_TRUE(dialogs.empty()) << "the text on the clipboard at start-up";
    form.txtEmail.SetText("");
    SettingsValid = form.CheckRequiredFields();
    dialogs.clear();
    Copy("http://h.example/later");
    EXPECT_TRUE(dialogs.empty());
    EXPECT_GE(Count("CB change detected"), 1u);
}

TEST_F(ClipboardTest, AHostileUpdateWritesNothing)
{
    Start();
    const std::string before = testutil::ReadBytes(dir.File("uservers.da3"));
    std::string hostile = std::string(kUpdateBegin) + "\r\n";
    for (const char* name : {"..\\..\\x.tpl", "C:\\Windows\\evil.txt", "Quillo.exe", "wsock32.dll", "Installer.Flg",
                             "uservers.da3"})
        hostile += decodetest::UuBlock(name, "hostile");
    Copy(hostile + kUpdateEnd + "\r\n");
    EXPECT_EQ(Count("Update refused: the update may not write \"Quillo.exe\""), 1u) << Log();
    EXPECT_EQ(testutil::ReadBytes(dir.File("uservers.da3")), before) << "the allowed file goes with the rest";
    for (const char* name : {"x.tpl", "evil.txt", "Quillo.exe", "wsock32.dll", "Installer.Flg"})
        EXPECT_EQ(GetFileAttributesA(dir.File(name).c_str()), INVALID_FILE_ATTRIBUTES) << name;
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{"The update was not installed: the update may not write "
                                                      "\"Quillo.exe\""})
        << "the refusal, and no restart message";
}
