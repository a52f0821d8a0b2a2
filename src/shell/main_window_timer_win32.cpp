// The timer: the stop flag, automatic sending of the queue (its own room)
// and fetching of replies, pending updates, the daily log trim and tip.
#include "shell/main_window_win32.h"

#include "base/file_util.h"
#include "base/platform.h"
#include "base/scope_guard.h"
#include "base/debug_log.h"
#include "shell/globals.h"
#include "shell/tips_window_win32.h"

namespace {

constexpr int kTicksPerDay = 14400;  // a day of 6-second ticks

}  // namespace

void TfrmProps::Timer1Timer()
{
    if (autoSender_.Tick() && ReplyWaiting.AfterTimerSend) WaitForFlushReplies(false);
    FetchRepliesAutomatically();
    const std::string stopSignal = ProgramDir + "Installer.Flg";
    if (FileExists(stopSignal)) {
        platform::RemoveFile(stopSignal);
        Application.Terminate();
    }
    ++TickCount;
    updates_.ProcessPending();
    if (RequestBusy) return;
    if (TickCount > kTicksPerDay) {
        TickCount = 0;
        TrimDebugLog();
        if (TipEnabled) ShowTipOfTheDay();
        return;
    }
    if (ShowOnFirstTick && !Visible()) {
        Show();
        ShowOnFirstTick = false;
    }
}

// What a user changes to make another automatic flush worth trying.
std::string TfrmProps::AutoSendState()
{
    return lstQueue.Items().Text() + '\n' + txtEmail.Text() + '\n' + txtSMTP.Text() + '\n' +
           cboHTTPServersPages.Text() + '\n' + cboHTTPServersBinary.Text() + '\n' + cboFTPservers.Text() +
           '\n' + std::to_string(Smtp.Port) + '\n' + std::to_string(static_cast<int>(Smtp.Security)) + '\n' +
           Smtp.UserName + '\n' + Smtp.Password + '\n' + Smtp.TrustedAuthorityFile;
}
