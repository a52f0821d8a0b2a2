/*
 * Hands SetReportUi two handlers: plain reports open an exclamation message box, reports with a
 * help context a warning dialog.
 */
#include "shell/report_ui_win32.h"

#include "forms/dialogs_win32.h"
#include "base/debug_log.h"

void InstallReportUi()
{
    SetReportUi({[](const std::string& text) { ShowMessageBox(text, mbkExclamation, MB_OK); },
                 [](const std::string& text, int helpContext) {
                     MessageDlg(text, mtWarning, mbOK | mbHelp, helpContext);
                 }});
}
