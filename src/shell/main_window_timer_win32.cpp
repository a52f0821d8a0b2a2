// The timer: the stop flag, automatic sending of the queue and fetching of
// replies, pending updates, the daily log trim and tip.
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
    if (SendQueueAutomatically() && ReplyWaiting.AfterTimerSend) WaitForFlushReplies(false);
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

// The timer sends the queue while a dial-up connection is up. After a
// failed flush it waits until the queue or the settings change or the
// connection comes up again, so the user gets no report every tick.
bool TfrmProps::SendQueueAutomatically()
{
    // The step's own report keeps the timer ticking: no second step starts
    // inside it.
    if (autoSending_ || optConfirm.ItemIndex() != cfQueue || lstQueue.Items().Count() == 0 || SendBusy())
        return false;
    const bool connected = DialUpActive();
    if (!connected) sawNoConnection_ = true;
    if (autoSendPaused_ && (pausedState_ != AutoSendState() || (connected && sawNoConnection_))) {
        autoSendPaused_ = false;
        WriteDebugLog("Automatic sending resumed");
    }
    if (!connected || autoSendPaused_) return false;
    autoSending_ = SendingIcon = true;
    UpdateTrayIcon();
    // However the flush ends, the tray shows the state again; a failure
    // that escapes it (a template file held by another program) pauses
    // automatic sending as a failed send does, before it is reported.
    const ScopeExit done([this] {
        autoSending_ = SendingIcon = false;
        UpdateTrayIcon();
    });
    bool flushed = false;
    try {
        flushed = FlushQueue();
    } catch (...) {
        PauseAutomaticSending();
        throw;
    }
    if (!flushed) PauseAutomaticSending();
    return flushed;
}

void TfrmProps::PauseAutomaticSending()
{
    autoSendPaused_ = true;
    pausedState_ = AutoSendState();
    sawNoConnection_ = false;
    WriteDebugLog("Automatic sending paused after a failure");
}

// What a user changes to make another automatic flush worth trying.
std::string TfrmProps::AutoSendState()
{
    return lstQueue.Items().Text() + '\n' + txtEmail.Text() + '\n' + txtSMTP.Text() + '\n' +
           cboHTTPServersPages.Text() + '\n' + cboHTTPServersBinary.Text() + '\n' + cboFTPservers.Text() +
           '\n' + std::to_string(Smtp.Port) + '\n' + std::to_string(static_cast<int>(Smtp.Security)) + '\n' +
           Smtp.UserName + '\n' + Smtp.Password + '\n' + Smtp.TrustedAuthorityFile;
}
