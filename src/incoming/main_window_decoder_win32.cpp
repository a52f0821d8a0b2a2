// The main window's "UUDecoder" button.
#include "base/scope_guard.h"
#include "incoming/decoder_wizard_win32.h"
#include "shell/main_window_win32.h"

void TfrmProps::btnDecoderToolsClick()
{
    Hide();
    // The main window comes back however the wizard ends.
    const ScopeExit shown([this] { Show(); });
    ShowDecoderWizard();
}
