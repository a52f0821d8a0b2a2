/*
 * Validates, edits and stores the settings for the outgoing server and the mailbox. Execute fills
 * the dialog from Settings and Incoming, and FromControls and IncomingFromControls read the
 * controls back into fresh structs. OK writes those structs back only when ControlsProblem passes;
 * it checks the outgoing settings first and the mailbox only if they pass. Check runs the same
 * validation and then tries the servers with the unsaved values. Passwords are sealed through the
 * replaceable ProtectData hook and stored in base64, and UnprotectPassword reverses both steps.
 */
#include "shell/smtp_settings_win32.h"

#include "base/text_util.h"
#include "forms/dialogs_win32.h"
#include "forms/file_dialogs_win32.h"
#include "mail/codecs.h"
#include "resource.h"
#include "shell/server_check_win32.h"

#include <wincrypt.h>

namespace {

// Listed in SmtpSecurity order: FromControls casts the combo box index straight to SmtpSecurity,
// and Execute casts it back.
const char* const kSecurityNames[] = {"None", "STARTTLS", "TLS from the start"};
// Index 1 means TLS from the start and any other index means STARTTLS, as IncomingFromControls and
// ShowIncoming map it.
const char* const kImapSecurityNames[] = {"STARTTLS", "TLS from the start"};

// Copies the bytes out and then frees the buffer with LocalFree, so the blob must not be used
// afterwards.
std::string FromBlob(const DATA_BLOB& blob)
{
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

// Points at the string's own storage without copying, so `bytes` must outlive the blob; the string
// is non-const so that data() is writable.
DATA_BLOB ToBlob(std::string& bytes)
{
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

}  // namespace

std::string SmtpSettingsProblem(const SmtpSettings& s)
{
    // A port field that reads as 0 is refused here, like any value above 65535.
    if (s.Port < 1 || s.Port > 65535) return "The port must be a number from 1 to 65535";
    if (!s.UserName.empty() && s.Security == SmtpSecurity::None)
        return "A login needs STARTTLS or TLS: Quillo never sends a password unencrypted";
    return {};
}

std::string IncomingSettingsProblem(const IncomingMailSettings& incoming, const SmtpSettings& outgoing)
{
    if (std::string problem = IncomingMailProblem(incoming); !problem.empty()) return problem;
    // SameLogin matters only once a mailbox is configured, and then it needs an outgoing user name
    // to copy.
    if (incoming.Configured() && incoming.SameLogin && outgoing.UserName.empty())
        return "The outgoing server has no login to share: give the mailbox its own user name";
    return {};
}

// `incoming` is taken by value, so the caller's copy never changes; with SameLogin its user name
// and password are replaced by the outgoing ones.
IncomingMailSettings WithLogin(IncomingMailSettings incoming, const SmtpSettings& outgoing)
{
    if (incoming.SameLogin) {
        incoming.UserName = outgoing.UserName;
        incoming.Password = outgoing.Password;
    }
    return incoming;
}

TfrmSmtpSettings::TfrmSmtpSettings() : Form("TfrmSmtpSettings", IDD_SMTP_SETTINGS) {}

void TfrmSmtpSettings::BindControls()
{
    Bind(txtPort, IDC_SmtpPort);
    Bind(cboSecurity, IDC_SmtpSecurity);
    Bind(txtUser, IDC_SmtpUser);
    Bind(txtPassword, IDC_SmtpPassword);
    Bind(txtAuthority, IDC_SmtpAuthority);
    Bind(txtImapServer, IDC_ImapServer);
    Bind(txtImapPort, IDC_ImapPort);
    Bind(cboImapSecurity, IDC_ImapSecurity);
    Bind(chkImapSameLogin, IDC_ImapSameLogin);
    Bind(txtImapUser, IDC_ImapUser);
    Bind(txtImapPassword, IDC_ImapPassword);
    Bind(txtImapMinutes, IDC_ImapMinutes);
    for (const char* name : kImapSecurityNames) cboImapSecurity.Items().Add(name);
    chkImapSameLogin.OnClick = [this] { chkImapSameLoginClick(); };
    Bind(btnOk, IDOK);
    Bind(btnCancel, IDCANCEL);
    Bind(btnBrowse, IDC_SmtpBrowse);
    Bind(btnCheck, IDC_SmtpCheck);
    btnBrowse.OnClick = [this] { btnBrowseClick(); };
    btnCheck.OnClick = [this] { btnCheckClick(); };
    for (const char* name : kSecurityNames) cboSecurity.Items().Add(name);
    btnOk.SetDefault(true);
    btnOk.OnClick = [this] { btnOkClick(); };
    btnCancel.OnClick = [this] { Close(mrCancel); };
}

SmtpSettings TfrmSmtpSettings::FromControls() const
{
    SmtpSettings s;
    s.Port = StrToIntOrZero(txtPort.Text());
    // No selection (index -1) counts as index 0, which is None.
    s.Security = static_cast<SmtpSecurity>(cboSecurity.ItemIndex() < 0 ? 0 : cboSecurity.ItemIndex());
    s.UserName = Trim(txtUser.Text());
    s.Password = txtPassword.Text();
    s.TrustedAuthorityFile = Trim(txtAuthority.Text());
    return s;
}

IncomingMailSettings TfrmSmtpSettings::IncomingFromControls() const
{
    IncomingMailSettings s;
    s.Server = Trim(txtImapServer.Text());
    s.Port = StrToIntOrZero(txtImapPort.Text());
    s.Security = cboImapSecurity.ItemIndex() == 1 ? ImapSecurity::Tls : ImapSecurity::StartTls;
    s.SameLogin = chkImapSameLogin.Checked();
    // With SameLogin the mailbox login stays empty here; WithLogin fills it in from the outgoing
    // settings where it is needed.
    if (!s.SameLogin) {
        s.UserName = Trim(txtImapUser.Text());
        s.Password = txtImapPassword.Text();
    }
    s.CheckMinutes = StrToIntOrZero(txtImapMinutes.Text());
    return s;
}

std::string TfrmSmtpSettings::ControlsProblem() const
{
    const SmtpSettings s = FromControls();
    const std::string problem = SmtpSettingsProblem(s);
    // Outgoing problems are reported first; the mailbox is checked against the outgoing settings
    // just read.
    return problem.empty() ? IncomingSettingsProblem(IncomingFromControls(), s) : problem;
}

void TfrmSmtpSettings::btnOkClick()
{
    if (const std::string problem = ControlsProblem(); !problem.empty()) {
        MessageDlg(problem, mtError, mbOK, 0);
        return;
    }
    // Settings and Incoming are replaced only after validation, so Cancel leaves them as Execute
    // found them.
    Settings = FromControls();
    Incoming = IncomingFromControls();
    Close(mrOk);
}

void TfrmSmtpSettings::btnBrowseClick()
{
    const std::vector<std::string> files =
        OpenFilesDialog(Handle(), "Trusted authority file",
                        "Certificates (*.pem;*.crt;*.cer)\0*.pem;*.crt;*.cer\0All files (*.*)\0*.*\0");
    if (!files.empty()) txtAuthority.SetText(files.front());
}

// Settings that may not be kept are not tried either: a login is never
// sent unencrypted, not even to check it.
void TfrmSmtpSettings::btnCheckClick()
{
    if (const std::string problem = ControlsProblem(); !problem.empty()) {
        MessageDlg(problem, mtError, mbOK, 0);
        return;
    }
    // The check blocks this thread while it talks to the servers; the wait cursor and the disabled
    // button cover that time, and the earlier cursor is put back after.
    const HCURSOR before = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    btnCheck.SetEnabled(false);
    const std::string text = CheckServers(OutgoingServer, FromControls(), IncomingFromControls(), CheckTimeOut);
    btnCheck.SetEnabled(true);
    SetCursor(before);
    MessageDlg(text, mtInformation, mbOK, 0);
}

// The mailbox's own login is asked for only when it differs.
void TfrmSmtpSettings::chkImapSameLoginClick()
{
    txtImapUser.SetEnabled(!chkImapSameLogin.Checked());
    txtImapPassword.SetEnabled(!chkImapSameLogin.Checked());
}

void TfrmSmtpSettings::ShowIncoming()
{
    txtImapServer.SetText(Incoming.Server);
    txtImapPort.SetText(Incoming.Port ? std::to_string(Incoming.Port) : "");
    cboImapSecurity.SetItemIndex(Incoming.Security == ImapSecurity::Tls ? 1 : 0);
    chkImapSameLogin.SetChecked(Incoming.SameLogin);
    // With SameLogin the login fields are shown empty, since IncomingFromControls ignores them in
    // that case.
    txtImapUser.SetText(Incoming.SameLogin ? "" : Incoming.UserName);
    txtImapPassword.SetText(Incoming.SameLogin ? "" : Incoming.Password);
    txtImapMinutes.SetText(std::to_string(Incoming.CheckMinutes));
    // Calling the click handler directly brings the login fields' enabled state in line with the
    // box just set.
    chkImapSameLoginClick();
}

bool TfrmSmtpSettings::Execute()
{
    Create();
    txtPort.SetText(std::to_string(Settings.Port));
    cboSecurity.SetItemIndex(static_cast<int>(Settings.Security));
    txtUser.SetText(Settings.UserName);
    txtPassword.SetText(Settings.Password);
    txtAuthority.SetText(Settings.TrustedAuthorityFile);
    ShowIncoming();
    return ShowModal() == mrOk;
}

bool SystemProtectData(const std::string& plain, std::string& sealed)
{
    std::string bytes = plain;
    DATA_BLOB in = ToBlob(bytes), out{};
    // The description is stored along with the data, and CRYPTPROTECT_UI_FORBIDDEN makes the call
    // fail rather than ask the user anything.
    if (!CryptProtectData(&in, L"Quillo", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    sealed = FromBlob(out);
    return true;
}

DataProtector ProtectData = SystemProtectData;

std::optional<std::string> ProtectPassword(const std::string& password)
{
    // An empty password is not sealed, and UnprotectPassword gives empty for empty input, so the
    // round trip keeps it empty.
    if (password.empty()) return std::string();
    std::string sealed;
    if (!ProtectData(password, sealed)) return std::nullopt;
    return Base64EncodeChunk(sealed);
}

std::string UnprotectPassword(const std::string& stored)
{
    if (stored.empty()) return {};
    std::string sealed;
    // Text that is not valid base64 gives an empty password instead of an exception.
    try {
        sealed = Base64DecodeChunk(stored);
    } catch (...) {
        return {};
    }
    DATA_BLOB in = ToBlob(sealed), out{};
    // This fails for data sealed by another user or data that has been changed; the result is then
    // empty, the same as no password.
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
    return FromBlob(out);
}
