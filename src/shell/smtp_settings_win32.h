// How the program reaches the outgoing mail server beyond its name: the
// port, the security and the login, edited in their own dialog and stored
// with the settings (the password protected for the current user).
#pragma once

#include "forms/form_win32.h"
#include "mail/smtp_dialogue.h"
#include "replies/incoming_mail_settings.h"

#include <optional>
#include <string>

struct SmtpSettings {
    int Port = 25;
    SmtpSecurity Security = SmtpSecurity::None;
    std::string UserName;
    std::string Password;
    std::string TrustedAuthorityFile;
};

// Why the settings cannot be kept, or empty: a login is never sent
// unencrypted, and the port must be one.
std::string SmtpSettingsProblem(const SmtpSettings& settings);
// The same for the mailbox, whose login may be the outgoing server's.
std::string IncomingSettingsProblem(const IncomingMailSettings& incoming, const SmtpSettings& outgoing);
// The mailbox's settings with the login that serves it.
IncomingMailSettings WithLogin(IncomingMailSettings incoming, const SmtpSettings& outgoing);

class TfrmSmtpSettings : public Form {
public:
    TfrmSmtpSettings();
    Edit txtPort, txtUser, txtPassword, txtAuthority;
    ComboBox cboSecurity;
    Edit txtImapServer, txtImapPort, txtImapUser, txtImapPassword, txtImapMinutes;
    ComboBox cboImapSecurity;
    CheckBox chkImapSameLogin;
    Button btnOk, btnCancel, btnBrowse, btnCheck;
    SmtpSettings Settings;
    IncomingMailSettings Incoming;
    // The outgoing server's name from the main window, for "Check".
    std::string OutgoingServer;
    // Seconds "Check" waits for a server's answer.
    int CheckTimeOut = 30;

    // Shows the dialog on `Settings`; true when it was closed with OK and
    // the settings it took are sound.
    bool Execute();
    // The open dialog for the trusted authority file.
    void btnBrowseClick();
    // Tries the settings as they stand in the dialog and says in one
    // message what worked and why the rest did not.
    void btnCheckClick();

protected:
    void BindControls() override;

private:
    void btnOkClick();
    // Why the settings in the dialog cannot be used, or empty.
    std::string ControlsProblem() const;
    SmtpSettings FromControls() const;
    IncomingMailSettings IncomingFromControls() const;
    void ShowIncoming();
    void chkImapSameLoginClick();
};

// Seals bytes with the system's data protection for the current Windows
// user; false when the system cannot. Tests put a failing one in its place.
using DataProtector = bool (*)(const std::string& plain, std::string& sealed);
bool SystemProtectData(const std::string& plain, std::string& sealed);
extern DataProtector ProtectData;

// The password as stored: sealed by ProtectData, then in base64. Empty
// stays empty; none when it cannot be sealed.
std::optional<std::string> ProtectPassword(const std::string& password);
// The password back; empty when the text cannot be read (another user's,
// or damaged).
std::string UnprotectPassword(const std::string& stored);
