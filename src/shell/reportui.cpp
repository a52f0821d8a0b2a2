/*
 * Hands SetReportUi a plain message box for reports and, for those with a help context, a warning
 * dialog offering Help.
 */
#include "shell/reportui.h"

#include "forms/dialogs.h"
#include "shell/deblog.h"

void InstallReportUi()
{
    SetReportUi({[](const std::string& text) { ShowMessageBox(text, 0, MB_OK); },
                 [](const std::string& text, int helpContext) {
                     MessageDlg(text, mtWarning, mbOK | mbHelp, helpContext);
                 }});
}
