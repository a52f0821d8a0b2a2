// The small borderless window beside the cursor: progress of a send, or a
// brief notice.
#pragma once

#include "forms/form_win32.h"

#include <commctrl.h>

class TfrmProgress : public Form {
public:
    TfrmProgress();
    Label Label1;
    Control ProgressBar1;
    Timer Timer1;

    void FormCreate();
    void SetPosition(int percent);

protected:
    void BindControls() override;
};

// Shows `text` for 1.3 seconds, modal; never reports a failure.
void ShowBriefMessage(const std::string& text);
