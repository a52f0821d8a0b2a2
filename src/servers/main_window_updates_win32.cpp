// Update files copied to the clipboard: the data files they carry replace
// the program folder's, and the program restarts to read them.
#include "base/platform.h"
#include "forms/dialogs_win32.h"
#include "servers/update_file.h"
#include "shell/debug_log.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"

namespace {

// The user copied the update on purpose: a refusal is said once, with why.
void TellUpdateNotInstalled(const std::string& reason)
{
    ShowMessageBox("The update was not installed: " + reason, mbkExclamation, MB_OK);
}

}  // namespace

void TfrmProps::ProcessUpdateFile(const std::string& text)
{
    if (!UpdateSection(text)) return;
    // An update that arrives during a send waits until the send has ended.
    if (SendBusy()) {
        pendingUpdate_ = text;
        WriteDebugLog("Update waits for the send to end");
        return;
    }
    Update update;
    try {
        update = DecodeUpdate(text);
    } catch (const std::exception& e) {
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
    TopmostMessageDlg("Quillo will restart with fresh data", mtInformation, mbOK, Handle(), 0);
    RestartProgram();
}

// An install cut short by a crash is finished or rolled back before any
// data file is read.
void TfrmProps::SettleUpdate()
{
    try {
        for (const std::string& line : SettleUnfinishedUpdate(ProgramDir)) WriteDebugLog(line);
    } catch (const std::exception& e) {
        ReportError("SettleUnfinishedUpdate", e.what());
    }
}

void TfrmProps::ProcessPendingUpdate()
{
    if (pendingUpdate_.empty() || SendBusy()) return;
    const std::string text = std::move(pendingUpdate_);
    pendingUpdate_.clear();
    ProcessUpdateFile(text);
}
