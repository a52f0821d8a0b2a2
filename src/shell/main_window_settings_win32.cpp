// The main window's settings: loaded at start-up and on Cancel, saved on OK.
#include "base/text_util.h"
#include "forms/dialogs_win32.h"
#include "shell/debug_log.h"
#include "shell/globals.h"
#include "shell/help.h"
#include "shell/main_window_win32.h"
#include "shell/profile_win32.h"
#include "shell/window_placement_win32.h"

namespace {

const char General[] = "General";
const char Servers[] = "Servers";

PrivateProfile SettingsFile()
{
    return PrivateProfile(kSettingsFileName);
}

}  // namespace

void TfrmProps::LoadSettings()
{
    Checkpoint = 1001;
    PrivateProfile ini = SettingsFile();
    Checkpoint = 1002;
    txtEmail.SetText(ini.ReadString(General, "Email", ""));
    txtSMTP.SetText(ini.ReadString(Servers, "SMTP", ""));
    Checkpoint = 1003;
    optConfirm.SetItemIndex(ReadInteger(ini, General, "Confirm", cfQueue));
    prefBinaryFormat = ReadInteger(ini, General, "prefBinaryFormat", 1);
    if (prefBinaryFormat < 0) prefBinaryFormat = 1;
    RequestCount = ReadInteger(ini, General, "RequestCount", 0);
    ChunkSize = ReadInteger(ini, General, "ChunkSize", 60);
    Chunks = ReadBool(ini, General, "Chunks", false);
    Checkpoint = 1004;
    const int enabled = ReadInteger(ini, General, "Enabled", 0);
    optEnabled.SetItemIndex(enabled > 1 ? 0 : enabled);
    UpdateTrayIcon();
    Checkpoint = 1006;
    chkCheckHistory.SetChecked(ReadBool(ini, General, "CheckHistory", true));
    chkNotEnabled.SetChecked(ReadBool(ini, General, "chkNotEnabled", false));
    chkOnFailure.SetChecked(ReadBool(ini, General, "chkOnFailure", true));
    chkNever.SetChecked(ReadBool(ini, General, "chkNever", false));
    Checkpoint = 1011;
    TipNumber = ReadInteger(ini, General, "TipNumber", 0);
    TipEnabled = ReadBool(ini, General, "TipEnabled", true);
    Checkpoint = 1012;
    ini.WriteString(General, "LocalRoot", ProgramDir);
    NewsLetterRequest = ReadInteger(ini, General, "NewsLetterRequest", nlNeverAsked);
    settingsLoaded_ = true;
    Checkpoint = 1013;
}

void TfrmProps::SaveSettings()
{
    if (!settingsLoaded_) return;
    Checkpoint = 1101;
    PrivateProfile ini = SettingsFile();
    Checkpoint = 1102;
    ini.WriteString(General, "Email", txtEmail.Text());
    ini.WriteString(Servers, "SMTP", txtSMTP.Text());
    Checkpoint = 1103;
    WriteInteger(ini, General, "Confirm", optConfirm.ItemIndex());
    WriteInteger(ini, General, "prefBinaryFormat", prefBinaryFormat);
    Checkpoint = 1104;
    WriteInteger(ini, General, "Enabled", optEnabled.ItemIndex());
    Checkpoint = 1105;
    WriteBool(ini, General, "CheckHistory", chkCheckHistory.Checked());
    WriteBool(ini, General, "chkOnFailure", chkOnFailure.Checked());
    WriteBool(ini, General, "chkNotEnabled", chkNotEnabled.Checked());
    WriteBool(ini, General, "chkNever", chkNever.Checked());
    WriteInteger(ini, General, "RequestCount", RequestCount);
    WriteInteger(ini, General, "ChunkSize", ChunkSize);
    WriteBool(ini, General, "Chunks", Chunks);
    Checkpoint = 1106;
    ini.WriteString(Servers, "FTP", cboFTPservers.Text());
    ini.WriteString(Servers, "HTTPBinary", cboHTTPServersBinary.Text());
    ini.WriteString(Servers, "HTTPPages", cboHTTPServersPages.Text());
    Checkpoint = 1199;
}

void TfrmProps::SaveTipSettings()
{
    if (settingsLoaded_) {
        PrivateProfile ini = SettingsFile();
        WriteInteger(ini, General, "TipNumber", TipNumber);
        WriteBool(ini, General, "TipEnabled", TipEnabled);
    }
    chkShowTips.SetChecked(TipEnabled);
}

void TfrmProps::SaveNewsletterState()
{
    if (!settingsLoaded_) return;
    PrivateProfile ini = SettingsFile();
    WriteInteger(ini, General, "NewsLetterRequest", NewsLetterRequest);
}

bool TfrmProps::CheckRequiredField(Edit& edit, const Label& label, int helpContext)
{
    if (!Trim(edit.Text()).empty()) return true;
    TopmostMessageDlg("The required field, " + label.Text() + " is empty", mtError, mbOK | mbHelp,
                      Handle(), helpContext);
    PlaceForm(Handle(), 0.5, 0.5);
    Show();
    PageControl1.SetActivePageIndex(pgDetails);
    edit.SetFocus();
    return false;
}

bool TfrmProps::CheckRequiredFields()
{
    return CheckRequiredField(txtEmail, lblEmail, hcAddress) &&
           CheckRequiredField(txtSMTP, lblSMTP, hcSmtpServer);
}

void TfrmProps::chkShowTipsClick()
{
    TipEnabled = chkShowTips.Checked();
    SaveTipSettings();
}

void TfrmProps::txtEmailChange()
{
    WriteDebugLog("Email: " + txtEmail.Text());
}

void TfrmProps::txtSMTPChange()
{
    WriteDebugLog("SMTP: " + txtSMTP.Text());
}
