// The address dialog, driven as a person would: another thread finds the
// real dialog, reads it, types into its edits and closes it.
#include "mail/address_dialog_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "resource.h"

namespace {

// Copies the window's text through a fixed 1024-byte buffer, so longer text comes back cut short;
// a null window gives an empty string because the buffer starts empty.
std::string WindowText(HWND window)
{
    char text[1024] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// What the driving thread saw of the dialog when it came up.
struct Seen {
    std::string caption, name, address;
    // Pushed in the order of the id list in DriveDialog: name label, address label, OK, Cancel.
    std::vector<std::string> texts;  // labels and buttons in template order
    // Set from the OK button's style bits, read while the dialog is first visible.
    bool okIsDefault = false;
};

// Runs `edit` on this thread while another waits for the dialog, records
// it, types `name` and `address` and then closes it with `close`.
bool DriveDialog(const std::function<bool()>& edit, const std::string& name, const std::string& address,
                 const std::function<void(HWND dialog)>& close, Seen& seen)
{
    // Set by the driving thread once it has handled the dialog; it ends that thread's loop and
    // tells the test whether the dialog ever appeared.
    std::atomic<bool> found{false};
    std::thread person([&] {
        // Polls for up to 200 rounds of 50 ms, about ten seconds, then gives up with found still
        // false.
        for (int i = 0; i < 200 && !found; ++i) {
            Sleep(50);
            const HWND dialog = FindWindowA("#32770", "Address");
            // Skips a dialog that is not yet shown, so its edits are read only after they have
            // been filled.
            if (!dialog || !IsWindowVisible(dialog)) continue;
            seen.caption = WindowText(dialog);
            seen.name = WindowText(GetDlgItem(dialog, IDC_NameEdit));
            seen.address = WindowText(GetDlgItem(dialog, IDC_AddressEdit));
            for (const int id : {IDC_NameLabel, IDC_AddressLabel, IDC_AddressOk, IDC_AddressCancel})
                seen.texts.push_back(WindowText(GetDlgItem(dialog, id)));
            // The low four bits of a button's style hold its type, so this tests for the default
            // push button and no other.
            seen.okIsDefault = (GetWindowLongA(GetDlgItem(dialog, IDOK), GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
            SetWindowTextA(GetDlgItem(dialog, IDC_NameEdit), name.c_str());
            SetWindowTextA(GetDlgItem(dialog, IDC_AddressEdit), address.c_str());
            // Set before close is called: close only posts a message, and the loop must not come
            // around and find the closing dialog a second time.
            found = true;
            close(dialog);
        }
    });
    // The dialog's modal loop runs here on the test thread, so the other thread's text changes and
    // posted messages are handled while edit is still running.
    const bool result = edit();
    // Join before checking found or returning, so the thread is finished with the local copies it
    // writes.
    person.join();
    EXPECT_TRUE(found) << "the dialog never showed";
    return result;
}

// Posted rather than sent, so the driving thread never waits on the dialog's thread; BM_CLICK acts
// as a mouse click on that button.
void Press(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// The key goes to the address edit through the dialog's message loop, where Return acts as the
// default button and Escape as Cancel.
void Key(HWND dialog, WPARAM key) { PostMessageA(GetDlgItem(dialog, IDC_AddressEdit), WM_KEYDOWN, key, 0); }

}  // namespace

TEST(AddressDialog, OkAssignsTheTextsAndEverythingElseChangesNothing)
{
    // Both texts run past 255 characters, so an accepted edit shows whether the stored fields are
    // cut: the 300-character name keeps 255 'n', and the 312-character address keeps 255 'a' and
    // loses its domain.
    const std::string longName(300, 'n');
    const std::string longAddress = std::string(300, 'a') + "@example.org";
    struct Case {
        const char* how;
        std::function<void(HWND)> close;
        bool accepted;
    } cases[] = {
        {"OK button", [](HWND d) { Press(d, IDOK); }, true},
        {"Enter in an edit", [](HWND d) { Key(d, VK_RETURN); }, true},
        {"Cancel button", [](HWND d) { Press(d, IDCANCEL); }, false},
        {"Esc", [](HWND d) { Key(d, VK_ESCAPE); }, false},
        {"close box", [](HWND d) { PostMessageA(d, WM_CLOSE, 0, 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // A new address for each case, so text accepted in one case cannot show up in the next
        // case's checks.
        TmsMailAddress address("pages@gw.example.net", "Page Gateway");
        Seen seen;
        const bool result = DriveDialog([&] { return address.Edit(); }, longName, longAddress, c.close, seen);

        EXPECT_EQ(seen.caption, "Address");
        EXPECT_EQ(seen.texts, (std::vector<std::string>{"Name", "Address", "OK", "Cancel"}));
        EXPECT_TRUE(seen.okIsDefault);
        EXPECT_EQ(seen.name, "Page Gateway") << "filled from the address";
        EXPECT_EQ(seen.address, "pages@gw.example.net");
        EXPECT_EQ(result, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(address.Name(), longName.substr(0, 255));
            EXPECT_EQ(address.Address(), longAddress.substr(0, 255));
        } else {
            EXPECT_EQ(address.Name(), "Page Gateway");
            EXPECT_EQ(address.Address(), "pages@gw.example.net");
        }
    }
}
