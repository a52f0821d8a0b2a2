// The program entry.
#include "base/platform.h"
#include "base/text_util.h"
#include "forms/application_win32.h"
#include "incoming/decoder.h"
#include "mail/message_parts.h"
#include "mail/registry_content_type_win32.h"
#include "replies/reply_files.h"
#include "shell/command_line_win32.h"
#include "base/debug_log.h"
#include "shell/help_win32.h"
#include "shell/main_window_win32.h"
#include "shell/report_ui_win32.h"
#include "shell/single_instance_win32.h"
#include "shell/tips_window_win32.h"

#include <commctrl.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    TPreviousInstance previous;
    PreviousInstance = &previous;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&icc);
    Application.Initialize(instance);
    ProgramDir = PathFolder(ExecutablePath());
    InstallReportUi();
    InstallMessageDecoder(RegistryContentType);
    InstallWizardReplyFiles();
    SetMailLog(WriteDebugLog);
    try {
        WriteDebugLog("Started Quillo");
    } catch (...) {
        // A read-only program folder must not keep the program from running.
    }
    Application.Title = "Quillo";
    Application.OnHelp = OpenHelp;

    TfrmProps props;
    Application.MainForm = &props;
    props.Create();
    TfrmTips tips;
    frmTips = &tips;
    tips.Create();
    // The decoder wizard is made when the user opens it: made here, it would
    // empty the user's clipboard at every start. A joined file left by a
    // run that ended early goes all the same.
    platform::RemoveFile(ProgramDir + "uudecoder.tmp");

    Application.Run();

    tips.Destroy();
    props.Destroy();
    return 0;
}
