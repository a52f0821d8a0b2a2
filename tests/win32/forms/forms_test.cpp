/*
 * Checks the Win32 form layer on real windows. Exceptions from event handlers reach
 * Application.OnException, which is set to AppException, so they are reported and logged. Controls
 * raise their events from window messages, and a list box's Strings stay in step with the window.
 * An edit's text is read again after every kind of change. The remaining tests cover combo
 * selection helpers, key preview, timers run by the message loop, and a real message dialog.
 * TTestForm binds its members to resource ids in BindControls, and the tests read reports through
 * the ShellTest fixture's DialogTexts, Log and dialogs.
 */
#include "forms/dialogs_win32.h"
#include "forms/form_win32.h"
#include "forms/message_pump_win32.h"
#include "forms/combo_selection_win32.h"
#include "base/debug_log.h"
#include "testutil.h"
#include "win32/shell_test_fixture.h"
#include "win32/test_forms.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class TTestForm : public Form {
public:
    // The class name passed here is the place quoted in reports, as in "Error in TTestForm.4400".
    TTestForm() : Form("TTestForm", IDD_TESTFORM) {}
    Button button, pageButton;
    CheckBox check;
    Edit edit;
    ListBox list;
    ComboBox combo;
    RadioGroup radio;
    PageControl tabs;

protected:
    void BindControls() override
    {
        Bind(button, IDC_TEST_BUTTON);
        Bind(check, IDC_TEST_CHECK);
        Bind(edit, IDC_TEST_EDIT);
        Bind(list, IDC_TEST_LIST);
        Bind(combo, IDC_TEST_COMBO);
        Bind(radio, IDC_TEST_RADIO);
        Bind(tabs, IDC_TEST_TABS);
        tabs.CreatePages({IDD_TESTPAGE1, IDD_TESTPAGE2});
        Bind(pageButton, IDC_TEST_PAGEBUTTON);
    }
};

// A program folder, AppException as the handler, and recorded dialogs.
class FormsTest : public wintest::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        Application.OnException = AppException;
    }
    static int Count(const std::string& text, const std::string& part)
    {
        int n = 0;
        // The search resumes one byte after each match, so overlapping matches are counted too.
        for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
        return n;
    }
};

}  // namespace

TEST_F(FormsTest, AFailureInOnCreateIsReportedOnceAndTheFormLives)
{
    TTestForm form;
    int after = 0;
    // The throw abandons the handler, so ++after never runs. Create must still finish with a live
    // window, and the report appears once on screen and once in the log.
    form.OnCreate = [&] {
        Checkpoint = 4400;
        throw std::runtime_error("Invalid value");
        ++after;
    };
    form.Create();
    ASSERT_TRUE(form.Handle());
    EXPECT_EQ(after, 0) << "the handler is abandoned at the failure";
    const std::string report = "Error in TTestForm.4400 with UH Invalid value";
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{report});
    EXPECT_EQ(Count(Log(), report), 1);
}

TEST_F(FormsTest, AFailingClickHandlerIsReportedWithTheControlClass)
{
    TTestForm form;
    form.Create();
    // For a control's handler, the place in the report is the control's class name, not the
    // form's.
    form.button.OnClick = [] { throw std::runtime_error("boom"); };
    Checkpoint = 12;
    SendMessageA(form.button.Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{"Error in TButton.12 with UH boom"});
    form.button.OnClick = [] { throw EAbort(); };
    SendMessageA(form.button.Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(dialogs.size(), 1u) << "an abort is silent";
}

TEST_F(FormsTest, ControlsFireTheirHandlers)
{
    TTestForm form;
    form.Create();
    std::vector<std::string> events;
    form.check.OnClick = [&] { events.push_back("check"); };
    form.edit.OnChange = [&] { events.push_back("edit:" + form.edit.Text()); };
    form.radio.OnClick = [&] { events.push_back("radio" + std::to_string(form.radio.ItemIndex())); };
    form.pageButton.OnClick = [&] { events.push_back("page button"); };
    form.tabs.OnChange = [&] { events.push_back("tab" + std::to_string(form.tabs.ActivePageIndex())); };

    form.check.SetChecked(true);
    // Setting the state it already has raises no click, so "check" appears only once.
    form.check.SetChecked(true);  // no change, no click
    form.edit.SetText("abc");
    form.radio.SetItemIndex(1);
    SendMessageA(form.pageButton.Handle(), BM_CLICK, 0, 0);
    // A change made from code raises nothing. The TCN_SELCHANGE notification sent next imitates a
    // user's tab click and raises OnChange with the index 1.
    form.tabs.SetActivePageIndex(1);  // a program change fires nothing
    NMHDR selChange{form.tabs.Handle(), static_cast<UINT_PTR>(IDC_TEST_TABS),
                    static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageA(form.Handle(), WM_NOTIFY, IDC_TEST_TABS, reinterpret_cast<LPARAM>(&selChange));

    EXPECT_EQ(events, (std::vector<std::string>{"check", "edit:abc", "radio1", "page button", "tab1"}));
    EXPECT_EQ(form.radio.Count(), 2);
    EXPECT_EQ(form.tabs.PageCount(), 2);
    EXPECT_EQ(form.tabs.PageCaption(1), "Second");
    // Page 1 must be visible whenever the form itself is visible.
    EXPECT_TRUE(IsWindowVisible(form.tabs.Page(1)) || !form.Visible());
    // The button's help context is expected to be 77.
    EXPECT_EQ(form.button.HelpContext(), 77);
}

TEST_F(FormsTest, ListBoxItemsAreStrings)
{
    TTestForm form;
    form.Create();
    Strings& items = form.list.Items();
    // CRLF, a bare LF and a trailing bare CR each end a line, giving three items.
    items.SetText("http://a/ 1\r\nhttp://b/ 2\nhttp://c/ 3\r");
    EXPECT_EQ(items.Count(), 3);
    // Insert gives first,a,b,c. Delete(3) removes c and Put(1) replaces a, and Text joins the
    // items with CRLF after each one.
    items.Insert(0, "first");
    items.Delete(3);
    items.Put(1, "changed");
    EXPECT_EQ(items.Text(), "first\r\nchanged\r\nhttp://b/ 2\r\n");
    EXPECT_EQ(items.IndexOf("http://b/ 2"), 2);
    // Index 3 is past the end of the three remaining items.
    EXPECT_THROW(items.Get(3), std::out_of_range);
    EXPECT_THROW(items.Delete(-1), std::out_of_range);
    // The lines are read from a copy: the window must hold the same.
    const HWND list = form.list.Handle();
    ASSERT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 3);
    char line[32] = {};
    SendMessageA(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(line));
    EXPECT_STREQ(line, "changed");
}

// The text is kept between reads, and every way it can change shows.
TEST_F(FormsTest, AnEditsTextIsReadAgainAfterEveryChange)
{
    TTestForm form;
    form.Create();
    const HWND edit = form.edit.Handle();
    form.edit.SetText("first");
    EXPECT_EQ(form.edit.Text(), "first");
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("set from outside"));
    EXPECT_EQ(form.edit.Text(), "set from outside");
    // An edit clamps a selection past its end to the end, so the typed 'x' is appended.
    SendMessageA(edit, EM_SETSEL, 100, 100);
    SendMessageA(edit, WM_CHAR, 'x', 0);
    EXPECT_EQ(form.edit.Text(), "set from outsidex");
    SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("!"));
    EXPECT_EQ(form.edit.Text(), "set from outsidex!");
    form.edit.SetText("");
    EXPECT_EQ(form.edit.Text(), "");
}

TEST_F(FormsTest, ComboSelectionHelpers)
{
    TTestForm form;
    form.Create();
    Strings& items = form.combo.Items();
    // With no items there is nothing to select, so the index stays -1.
    EnsureComboSelection(form.combo);
    EXPECT_EQ(form.combo.ItemIndex(), -1) << "no items, no selection";
    items.SetText("a\r\nb\r\na\r\n");
    // "a" appears at indexes 0 and 2.
    SelectComboItem("a", form.combo);
    EXPECT_EQ(form.combo.ItemIndex(), 2) << "the last equal item";
    SelectComboItem("zzz", form.combo);
    EXPECT_EQ(form.combo.ItemIndex(), 2) << "no match keeps the selection";
    SelectComboItem("A", form.combo);
    EXPECT_EQ(form.combo.ItemIndex(), 2) << "case-sensitive";
    form.combo.SetItemIndex(-1);
    // With items and no selection, the first item is selected.
    EnsureComboSelection(form.combo);
    EXPECT_EQ(form.combo.ItemIndex(), 0);
}

TEST_F(FormsTest, KeyPreviewSeesKeysFirst)
{
    TTestForm form;
    form.Create();
    std::vector<WORD> keys;
    form.KeyPreview = true;
    // With KeyPreview, the form sees a key aimed at the edit first. Setting the key to 0 swallows
    // it, and PreTranslate then returns true.
    form.OnKeyDown = [&](WORD& key, ShiftState) {
        keys.push_back(key);
        if (key == 'A') key = 0;  // swallowed
    };
    MSG msg{form.edit.Handle(), WM_KEYDOWN, 'A', 0, 0, {}};
    EXPECT_TRUE(Application.PreTranslate(msg));
    msg.wParam = 'B';
    Application.PreTranslate(msg);
    EXPECT_EQ(keys, (std::vector<WORD>{'A', 'B'}));
}

TEST_F(FormsTest, TimerTicksThroughTheMessageLoop)
{
    Timer timer;
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.SetInterval(20);
    timer.SetEnabled(true);
    const DWORD start = GetTickCount();
    // Waits at most 1 s per message and 5 s overall, so a timer that never fires fails the test
    // instead of hanging it.
    while (ticks < 3 && GetTickCount() - start < 5000) {
        Application.WaitForMessage(1000);
        Application.ProcessMessages();
    }
    timer.SetEnabled(false);
    EXPECT_GE(ticks, 3);
}

TEST(CountdownTimer, RunsOutOnlyWhileArmedAndEndsItsTicking)
{
    HWND window = CreateHiddenWindow(DefWindowProcA, nullptr);
    // The countdown runs on this window with Win32 timer id 7. KillTimer returning FALSE later
    // shows that the countdown already killed that timer.
    CountdownTimer timer(window, 7);
    timer.Start(2);
    EXPECT_FALSE(timer.Tick());
    EXPECT_TRUE(timer.Tick()) << "runs out at the second tick";
    EXPECT_FALSE(timer.Running());
    EXPECT_FALSE(KillTimer(window, 7)) << "and no longer ticks";

    timer.Start(1);
    timer.Stop();
    // Stop alone leaves the Win32 timer running; the next tick kills it without counting as a
    // time-out.
    EXPECT_FALSE(timer.Tick()) << "a tick after a stop is no time-out";
    EXPECT_FALSE(KillTimer(window, 7)) << "that tick ended the ticking";

    // Started again before the late tick came: the new countdown counts.
    timer.Start(3);
    timer.Stop();
    // The Stop's late tick must not count against the new countdown, which still needs two ticks.
    timer.Start(2);
    EXPECT_FALSE(timer.Tick());
    EXPECT_TRUE(timer.Tick());
    DestroyWindow(window);
}

TEST_F(FormsTest, TheRealMessageDialogShowsOnlyItsButtons)
{
    // With no responder, MessageDlg shows a real modal dialog.
    SetDialogResponder(nullptr);
    std::atomic<bool> found{false};
    std::vector<std::string> captions;
    // Another thread finds the dialog, reads its buttons and presses Retry.
    std::thread presser([&] {
        for (int i = 0; i < 200 && !found; ++i) {
            Sleep(50);
            // #32770 is the standard dialog window class. The title must match the caption that
            // MessageDlg gives its dialogs.
            const HWND dlg = FindWindowA("#32770", "Quillo");
            if (!dlg) continue;
            for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                char cls[32] = "", text[64] = "";
                GetClassNameA(c, cls, sizeof cls);
                GetWindowTextA(c, text, sizeof text);
                // Only Button-class children are kept, so icon and text statics do not show up in
                // the captions.
                if (lstrcmpiA(cls, "Button") == 0) captions.push_back(text);
            }
            found = true;
            // The message is posted rather than sent, so the dialog handles IDRETRY in its own
            // thread and MessageDlg returns mrRetry.
            PostMessageA(dlg, WM_COMMAND, IDRETRY, 0);
        }
    });
    const int result = MessageDlg("The Chunksize is not legal", mtError, mbRetry, 0);
    presser.join();
    EXPECT_TRUE(found);
    EXPECT_EQ(result, mrRetry);
    EXPECT_EQ(captions, std::vector<std::string>{"&Retry"});
}
