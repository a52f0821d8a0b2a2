#pragma once

// Sends error reports to the message box and the warning dialog.
void InstallReportUi();
