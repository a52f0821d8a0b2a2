// The program entry.
#include "forms/application.h"
#include "incoming/Decode.h"
#include "incoming/msdecode.h"
#include "mail/regctype.h"
#include "shell/command.h"
#include "shell/deblog.h"
#include "shell/Just1_32.h"
#include "shell/props.h"
#include "shell/reportui.h"
#include "shell/textutil.h"
#include "shell/Tips.h"

#include <commctrl.h>
#include <windows.h>

// ProgramDir is set before the first log line and before any form is created, since the settings,
// the help and the updates are all read from it.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    TPreviousInstance previous;
    PreviousInstance = &previous;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&icc);
    Application.Initialize(instance);
    ProgramDir = PathFolder(ExecutablePath());
    InstallReportUi();
    // DecodeUpdate needs the installed decoder, so it is installed before any form exists.
    InstallMessageDecoder(RegistryContentType);
    try {
        WriteDebugLog("Started Quillo");
    } catch (...) {
        // A read-only program folder must not keep the program from running.
    }
    Application.Title = "Quillo";
    Application.HelpFile = "Quillo.hlp";

    // The forms live on this stack frame, so they outlive Application.Run; the globals pointing at
    // them stay valid until the Destroy calls below.
    TfrmProps props;
    Application.MainForm = &props;
    props.Create();
    TfrmTips tips;
    frmTips = &tips;
    tips.Create();
    TfrmDecode decode;
    frmDecode = &decode;
    decode.Create();

    Application.Run();

    // Destroyed in the reverse order of creation.
    decode.Destroy();
    tips.Destroy();
    props.Destroy();
    return 0;
}
