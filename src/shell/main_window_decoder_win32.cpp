// The main window's "UUDecoder" button, and saved mails dropped on the
// window.
#include "base/scope_guard.h"
#include "incoming/decoder_wizard_win32.h"
#include "shell/main_window_win32.h"

void TfrmProps::btnDecoderToolsClick()
{
    DecodeFiles({});
}

void TfrmProps::DecodeFiles(std::vector<std::string> files)
{
    Hide();
    // The main window comes back however the wizard ends.
    const ScopeExit shown([this] { Show(); });
    ShowDecoderWizard(std::move(files));
}
