// The main window's settings: loaded at start-up and on Cancel, saved on OK.
#include "base/text_util.h"
#include "forms/dialogs_win32.h"
#include "base/debug_log.h"
#include "shell/globals.h"
#include "base/help.h"
#include "shell/main_window_win32.h"
#include "base/profile_win32.h"
#include "forms/window_placement_win32.h"

namespace {

// Section names of the settings file, shared by every read and write below.
const char General[] = "General";
const char Servers[] = "Servers";
const char Incoming[] = "Incoming";

// A new PrivateProfile on kSettingsFileName for each load or save; nothing is held open between
// them.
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
    // Missing keys give the defaults passed here: an empty address and server, Confirm as cfQueue,
    // a chunk size of 60, splitting off.
    txtEmail.SetText(ini.ReadString(General, "Email", ""));
    txtSMTP.SetText(ini.ReadString(Servers, "SMTP", ""));
    LoadSmtpSettings(ini);
    LoadIncomingSettings(ini);
    Checkpoint = 1003;
    optConfirm.SetItemIndex(ReadInteger(ini, General, "Confirm", cfQueue));
    prefBinaryFormat = ReadInteger(ini, General, "prefBinaryFormat", 1);
    // A negative stored format falls back to 1, the same as a missing key.
    if (prefBinaryFormat < 0) prefBinaryFormat = 1;
    RequestCount = ReadInteger(ini, General, "RequestCount", 0);
    ChunkSize = ReadInteger(ini, General, "ChunkSize", 60);
    Chunks = ReadBool(ini, General, "Chunks", false);
    Checkpoint = 1004;
    const int enabled = ReadInteger(ini, General, "Enabled", 0);
    // A stored value above 1 reads as 0: a stored 2 selects the first choice.
    optEnabled.SetItemIndex(enabled > 1 ? 0 : enabled);
    // The tray icon is refreshed just after optEnabled is set, so it shows the loaded choice.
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
    // LocalRoot is written, not read: each load records the current program folder in the file.
    ini.WriteString(General, "LocalRoot", ProgramDir);
    NewsLetterRequest = ReadInteger(ini, General, "NewsLetterRequest", nlNeverAsked);
    // Set last: if loading stops part way the flag stays false, and SaveSettings, SaveTipSettings,
    // SaveNewsletterState and StoreAdvancedSettings then write nothing, so control defaults never
    // overwrite the stored file.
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
    SaveSmtpSettings(ini);
    SaveIncomingSettings(ini);
    Checkpoint = 1103;
    WriteInteger(ini, General, "Confirm", optConfirm.ItemIndex());
    // prefBinaryFormat, ChunkSize and Chunks come from the variables that UpdateControlStates
    // fills from the Preferences controls.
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
    // The three server lists are saved here but not read back by LoadSettings.
    ini.WriteString(Servers, "FTP", cboFTPservers.Text());
    ini.WriteString(Servers, "HTTPBinary", cboHTTPServersBinary.Text());
    ini.WriteString(Servers, "HTTPPages", cboHTTPServersPages.Text());
    Checkpoint = 1199;
}

void TfrmProps::SaveTipSettings()
{
    // The check box follows TipEnabled even when nothing can be written.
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
    // The text is trimmed first, so a field holding only spaces counts as empty.
    if (!Trim(edit.Text()).empty()) return true;
    TopmostMessageDlg("The required field, " + label.Text() + " is empty", mtError, mbOK | mbHelp,
                      Handle(), helpContext);
    PlaceForm(Handle(), 0.5, 0.5);
    Show();
    // The window is shown on the details page with the empty field focused, so the user lands on
    // it after the message.
    PageControl1.SetActivePageIndex(pgDetails);
    edit.SetFocus();
    return false;
}

bool TfrmProps::CheckRequiredFields()
{
    // && stops at the first empty field, so at most one message appears, and the address is
    // checked before the SMTP server.
    return CheckRequiredField(txtEmail, lblEmail, hcAddress) &&
           CheckRequiredField(txtSMTP, lblSMTP, hcSmtpServer);
}

void TfrmProps::chkShowTipsClick()
{
    TipEnabled = chkShowTips.Checked();
    SaveTipSettings();
}

void TfrmProps::LoadSmtpSettings(const ProfileFile& ini)
{
    Smtp.Port = ReadInteger(ini, Servers, "Port", 25);
    const int security = ReadInteger(ini, Servers, "Security", 0);
    // A stored security outside 0 to 2 reads as None: 5 gives None, 2 gives the third value of
    // SmtpSecurity.
    Smtp.Security = security >= 0 && security <= 2 ? static_cast<SmtpSecurity>(security) : SmtpSecurity::None;
    Smtp.UserName = ini.ReadString(Servers, "User", "");
    Smtp.Password = UnprotectPassword(ini.ReadString(Servers, "Password", ""));
    Smtp.TrustedAuthorityFile = ini.ReadString(Servers, "TrustedAuthority", "");
}

// Only what the user set is written: a user who never opened the dialog
// keeps a settings file without these keys.
void TfrmProps::SaveSmtpSettings(ProfileFile& ini)
{
    // Default-constructed settings give the comparison values: a port or security equal to its
    // default is written only when the file already holds the key, so changing back to the default
    // still replaces an earlier stored value.
    const SmtpSettings defaults;
    if (Smtp.Port != defaults.Port || !ini.ReadString(Servers, "Port", "").empty())
        WriteInteger(ini, Servers, "Port", Smtp.Port);
    if (Smtp.Security != defaults.Security || !ini.ReadString(Servers, "Security", "").empty())
        WriteInteger(ini, Servers, "Security", static_cast<int>(Smtp.Security));
    // An empty value is skipped unless the key exists, so clearing a stored user name writes the
    // empty name over it.
    const auto writeSet = [&](const char* key, const std::string& value) {
        if (!value.empty() || !ini.ReadString(Servers, key, "").empty()) ini.WriteString(Servers, key, value);
    };
    writeSet("User", Smtp.UserName);
    // A password that cannot be sealed is never stored in clear, nor as an
    // empty one over the old.
    if (const std::optional<std::string> sealed = ProtectPassword(Smtp.Password))
        writeSet("Password", *sealed);
    else
        ReportError("SaveSettings", "The password could not be protected, so the stored one was kept");
    writeSet("TrustedAuthority", Smtp.TrustedAuthorityFile);
}

void TfrmProps::LoadIncomingSettings(const ProfileFile& ini)
{
    IncomingMail.Server = ini.ReadString(Incoming, "Server", "");
    const int port = ReadInteger(ini, Incoming, "Port", 0);
    // A port outside 0 to 65535 reads as 0.
    IncomingMail.Port = port >= 0 && port <= 65535 ? port : 0;
    // Only a stored 1 means Tls; anything else, a missing key included, reads as StartTls, which
    // SaveIncomingSettings writes as 0.
    IncomingMail.Security = ReadInteger(ini, Incoming, "Security", 0) == 1 ? ImapSecurity::Tls : ImapSecurity::StartTls;
    IncomingMail.SameLogin = ReadBool(ini, Incoming, "SameLogin", true);
    IncomingMail.UserName = ini.ReadString(Incoming, "User", "");
    IncomingMail.Password = UnprotectPassword(ini.ReadString(Incoming, "Password", ""));
    const int minutes = ReadInteger(ini, Incoming, "CheckMinutes", 0);
    // Out-of-range minutes read as 0, and FetchRepliesAutomatically does nothing while
    // CheckMinutes is 0.
    IncomingMail.CheckMinutes = minutes >= 0 && minutes <= kMaxCheckMinutes ? minutes : 0;
    const int waitMinutes = ReadInteger(ini, Incoming, "WaitMinutes", ReplyWaitSettings{}.Minutes);
    // A stored wait that IsWaitMinutes rejects falls back to the default of ReplyWaitSettings, as
    // a missing key does.
    ReplyWaiting.Minutes = IsWaitMinutes(waitMinutes) ? waitMinutes : ReplyWaitSettings{}.Minutes;
    ReplyWaiting.AfterTimerSend = ReadBool(ini, Incoming, "WaitAfterTimerSend", false);
    ReplyWaiting.DialEntry = ini.ReadString(Incoming, "DialEntry", "");
}

// A user who never set up incoming mail keeps a settings file without it.
void TfrmProps::SaveIncomingSettings(ProfileFile& ini)
{
    // Skipped only when nothing is configured and the file has no Server key; once a server has
    // been saved, later saves keep writing, empty values included.
    if (!IncomingMail.Configured() && ini.ReadString(Incoming, "Server", "").empty()) return;
    ini.WriteString(Incoming, "Server", IncomingMail.Server);
    WriteInteger(ini, Incoming, "Port", IncomingMail.Port);
    WriteInteger(ini, Incoming, "Security", IncomingMail.Security == ImapSecurity::Tls ? 1 : 0);
    WriteBool(ini, Incoming, "SameLogin", IncomingMail.SameLogin);
    ini.WriteString(Incoming, "User", IncomingMail.UserName);
    // Unlike the SMTP password, this one is written whenever it can be sealed, even when empty.
    if (const std::optional<std::string> sealed = ProtectPassword(IncomingMail.Password))
        ini.WriteString(Incoming, "Password", *sealed);
    else
        ReportError("SaveSettings", "The mailbox's password could not be protected, so the stored one was kept");
    WriteInteger(ini, Incoming, "CheckMinutes", IncomingMail.CheckMinutes);
    // ReplyWaiting goes through replyWaitPage_.Take before its three values are written.
    replyWaitPage_.Take(ReplyWaiting);
    WriteInteger(ini, Incoming, "WaitMinutes", ReplyWaiting.Minutes);
    WriteBool(ini, Incoming, "WaitAfterTimerSend", ReplyWaiting.AfterTimerSend);
    ini.WriteString(Incoming, "DialEntry", ReplyWaiting.DialEntry);
}

void TfrmProps::btnAdvancedClick()
{
    TfrmSmtpSettings dialog;
    // The dialog works on copies; when it is cancelled, Smtp and IncomingMail keep their values.
    dialog.Settings = Smtp;
    dialog.Incoming = IncomingMail;
    dialog.OutgoingServer = Trim(txtSMTP.Text());
    if (!dialog.Execute()) return;
    Smtp = dialog.Settings;
    IncomingMail = dialog.Incoming;
    StoreAdvancedSettings();
    // The fetch buttons depend on IncomingMail.Configured, so their states follow the new mail
    // settings.
    UpdateControlStates();
}

// The dialog's OK is where its settings are kept: they are stored at once,
// and the main window's Cancel (which reloads the file) leaves them be.
void TfrmProps::StoreAdvancedSettings()
{
    // Nothing is written before a full load, as in SaveSettings.
    if (!settingsLoaded_) return;
    PrivateProfile ini = SettingsFile();
    SaveSmtpSettings(ini);
    SaveIncomingSettings(ini);
}

void TfrmProps::ApplySmtpSettings(bool flushSession)
{
    msSMTP1.DefaultPort = static_cast<std::uint16_t>(Smtp.Port);
    // The service lookup would give 25 whatever was chosen; a port typed
    // after the server's name still wins.
    msSMTP1.ChosenPort = Smtp.Port == SmtpSettings().Port ? 0 : static_cast<std::uint16_t>(Smtp.Port);
    msSMTP1.Options = {Smtp.Security, Smtp.UserName, Smtp.Password, flushSession};
    msSMTP1.TrustedAuthorityFile = Smtp.TrustedAuthorityFile;
}

void TfrmProps::txtEmailChange()
{
    // Each change writes the field's whole text to the debug log.
    WriteDebugLog("Email: " + txtEmail.Text());
}

void TfrmProps::txtSMTPChange()
{
    WriteDebugLog("SMTP: " + txtSMTP.Text());
}
