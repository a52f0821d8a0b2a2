// The Preferences page's "Send and wait for replies" group: the longest
// wait, whether the timer's sending waits too, and the dial-up connection
// to bring up. The window hands over the group's controls.
#pragma once

#include "base/string_list.h"
#include "forms/form_win32.h"
#include "replies/reply_wait.h"

class ReplyWaitPage {
public:
    struct Controls {
        Edit& minutes;
        CheckBox& afterTimerSend;
        ComboBox& dialEntry;
    };
    // The first choice of the dial-up list: dial nothing.
    static constexpr const char* kNoDialEntry = "(none: use the connection that is up)";

    explicit ReplyWaitPage(Controls controls) : controls_(controls) {}

    // Shows the settings; the list offers the phone book's entries, and
    // keeps one the phone book no longer has until the user changes it.
    void Fill(const ReplyWaitSettings& settings, const StringList& phoneBook);
    // The settings as the controls hold them; minutes out of range keep
    // the ones before.
    void Take(ReplyWaitSettings& settings) const;

private:
    Controls controls_;
};
