// Where error reports appear: the program's message boxes and dialogs.
#pragma once

// Sends error reports to the message box and the warning dialog.
void InstallReportUi();
