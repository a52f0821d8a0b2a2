// Steps of the main window that belong to parts of the program still to
// come. Each does nothing yet; its part replaces it.
#include "shell/props.h"

void TfrmProps::JoinClipboardChain() {}
void TfrmProps::LeaveClipboardChain() {}
void TfrmProps::SendQueue() {}
