// The small borderless window beside the cursor: progress of a send, or a
// brief notice.
#pragma once

#include "forms/form_win32.h"

#include <commctrl.h>

#include <functional>

class TfrmProgress : public Form {
public:
    TfrmProgress();
    Label Label1;
    Control ProgressBar1;
    Timer Timer1;
    // Shown only for work that can be stopped (a fetch).
    Button btnCancel;

    void FormCreate();
    // The bar shows at most one new position per repaint interval, and the
    // last one set always, a moment later: on a fast connection the
    // positions of a send come within milliseconds, faster than anyone sees,
    // and every repaint of the bar is a round trip to the display.
    void SetPosition(int percent);
    // The position set last, shown or about to be.
    int Position() const { return wanted_; }
    // Shows the position set last now, before the window goes or the bar
    // starts again.
    void ShowLastPosition();
    // Shows the Cancel button, which calls `cancel` (once); none hides it.
    // Closing the window while it shows calls `cancel` too, and the window
    // stays until the work is over. `caption` names what it does ("Stop").
    void ShowCancel(std::function<void()> cancel, const std::string& caption = "Cancel");
    // Sizes the window to the label's text at the system's font and DPI,
    // and the button when shown, and places it by the cursor again.
    void Layout();
    // A brief notice: placed so that it does not hide the control of this
    // program under the cursor.
    bool Notice = false;

protected:
    void BindControls() override;

private:
    std::function<void()> cancel_;
    Timer positionTimer_;
    int wanted_ = 0;
    int shown_ = 0;
    DWORD shownAt_ = 0;
};

// Shows `text` for 1.3 seconds, modal; never reports a failure.
void ShowBriefMessage(const std::string& text);
