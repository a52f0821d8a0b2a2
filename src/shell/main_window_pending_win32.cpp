// Steps of the main window that belong to parts of the program still to
// come. Each does nothing yet; its part replaces it.
#include "shell/main_window_win32.h"

void TfrmProps::JoinClipboardChain() {}
void TfrmProps::LeaveClipboardChain() {}
