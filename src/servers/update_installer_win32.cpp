/*
 * Takes copied text through the update steps: text without the markers is ignored, an update that
 * comes while a send is busy is parked in pending_ for ProcessPending, and any other update is
 * decoded, then refused with a reason or installed into ProgramDir before the window restarts.
 * Settle runs the crash recovery of update_file.h, logs each line it returns and reports a thrown
 * error instead of passing it on.
 */
#include "servers/update_installer_win32.h"

#include "base/debug_log.h"
#include "forms/dialogs_win32.h"
#include "servers/update_file.h"

namespace {

// The user copied the update on purpose: a refusal is said once, with why.
void TellUpdateNotInstalled(const std::string& reason)
{
    ShowMessageBox("The update was not installed: " + reason, mbkExclamation, MB_OK);
}

}  // namespace

void UpdateInstaller::Process(const std::string& text)
{
    // The marker check comes first and is cheap, so ordinary copied text ends here without
    // decoding and without waiting for a send.
    if (!UpdateSection(text)) return;
    if (window_.sendBusy()) {
        // Only the last update that comes during a send is kept: a second one overwrites the
        // first.
        pending_ = text;
        WriteDebugLog("Update waits for the send to end");
        return;
    }
    Update update;
    try {
        update = DecodeUpdate(text);
    } catch (const std::exception& e) {
        // A throw from the decoder becomes a refusal, so it takes the same log-and-tell path as a
        // corrupt block or a refused name.
        update = {{}, e.what()};
    }
    if (!update.Refusal.empty()) {
        WriteDebugLog("Update refused: " + update.Refusal);
        // Markers with nothing between them are no update: text that only
        // quotes them is not the user's business.
        if (update.Refusal != kNoFileInUpdate) TellUpdateNotInstalled(update.Refusal);
        return;
    }
    try {
        InstallUpdate(update, ProgramDir);
    } catch (const std::exception& e) {
        WriteDebugLog("Update not installed: " + std::string(e.what()));
        TellUpdateNotInstalled(e.what());
        return;
    }
    for (const auto& file : update.Files) WriteDebugLog("Updated " + file.Name);
    // The notice must come before restart, which does not return.
    TopmostMessageDlg("Quillo will restart with fresh data", mtInformation, mbOK, window_.handle(), 0);
    window_.restart();
}

void UpdateInstaller::Settle()
{
    try {
        for (const std::string& line : SettleUnfinishedUpdate(ProgramDir)) WriteDebugLog(line);
    } catch (const std::exception& e) {
        ReportError("SettleUnfinishedUpdate", e.what());
    }
}

void UpdateInstaller::ProcessPending()
{
    if (pending_.empty() || window_.sendBusy()) return;
    const std::string text = std::move(pending_);
    // A moved-from string is valid but its content is unspecified; clearing it makes a later
    // ProcessPending find nothing until Process parks a new text.
    pending_.clear();
    Process(text);
}
