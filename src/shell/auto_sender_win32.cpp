#include "shell/auto_sender_win32.h"

#include "base/debug_log.h"
#include "base/scope_guard.h"

bool AutoSender::Tick()
{
    if (sending_ || !window_.due()) return false;
    const bool connected = window_.connected();
    if (!connected) sawNoConnection_ = true;
    if (paused_ && (pausedState_ != window_.state() || (connected && sawNoConnection_))) {
        paused_ = false;
        WriteDebugLog("Automatic sending resumed");
    }
    if (!connected || paused_) return false;
    sending_ = true;
    window_.showSending(true);
    // However the flush ends, the tray shows the state again; a failure
    // that escapes it (a template file held by another program) pauses
    // automatic sending as a failed send does, before it is reported.
    const ScopeExit done([this] {
        sending_ = false;
        window_.showSending(false);
    });
    bool flushed = false;
    try {
        flushed = window_.flushQueue();
    } catch (...) {
        Pause();
        throw;
    }
    if (!flushed) Pause();
    return flushed;
}

void AutoSender::Pause()
{
    paused_ = true;
    pausedState_ = window_.state();
    sawNoConnection_ = false;
    WriteDebugLog("Automatic sending paused after a failure");
}
