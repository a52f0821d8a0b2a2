#include "shell/smtp_settings_win32.h"

#include "base/text_util.h"
#include "forms/dialogs_win32.h"
#include "mail/codecs.h"
#include "resource.h"

#include <wincrypt.h>

namespace {

const char* const kSecurityNames[] = {"None", "STARTTLS", "TLS from the start"};

std::string FromBlob(const DATA_BLOB& blob)
{
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

DATA_BLOB ToBlob(std::string& bytes)
{
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

}  // namespace

std::string SmtpSettingsProblem(const SmtpSettings& s)
{
    if (s.Port < 1 || s.Port > 65535) return "The port must be a number from 1 to 65535";
    if (!s.UserName.empty() && s.Security == SmtpSecurity::None)
        return "A login needs STARTTLS or TLS: Quillo never sends a password unencrypted";
    return {};
}

TfrmSmtpSettings::TfrmSmtpSettings() : Form("TfrmSmtpSettings", IDD_SMTP_SETTINGS) {}

void TfrmSmtpSettings::BindControls()
{
    Bind(txtPort, IDC_SmtpPort);
    Bind(cboSecurity, IDC_SmtpSecurity);
    Bind(txtUser, IDC_SmtpUser);
    Bind(txtPassword, IDC_SmtpPassword);
    Bind(txtAuthority, IDC_SmtpAuthority);
    Bind(btnOk, IDOK);
    Bind(btnCancel, IDCANCEL);
    for (const char* name : kSecurityNames) cboSecurity.Items().Add(name);
    btnOk.SetDefault(true);
    btnOk.OnClick = [this] { btnOkClick(); };
    btnCancel.OnClick = [this] { Close(mrCancel); };
}

SmtpSettings TfrmSmtpSettings::FromControls() const
{
    SmtpSettings s;
    s.Port = StrToIntOrZero(txtPort.Text());
    s.Security = static_cast<SmtpSecurity>(cboSecurity.ItemIndex() < 0 ? 0 : cboSecurity.ItemIndex());
    s.UserName = Trim(txtUser.Text());
    s.Password = txtPassword.Text();
    s.TrustedAuthorityFile = Trim(txtAuthority.Text());
    return s;
}

void TfrmSmtpSettings::btnOkClick()
{
    const SmtpSettings s = FromControls();
    if (const std::string problem = SmtpSettingsProblem(s); !problem.empty()) {
        MessageDlg(problem, mtError, mbOK, 0);
        return;
    }
    Settings = s;
    Close(mrOk);
}

bool TfrmSmtpSettings::Execute()
{
    Create();
    txtPort.SetText(std::to_string(Settings.Port));
    cboSecurity.SetItemIndex(static_cast<int>(Settings.Security));
    txtUser.SetText(Settings.UserName);
    txtPassword.SetText(Settings.Password);
    txtAuthority.SetText(Settings.TrustedAuthorityFile);
    return ShowModal() == mrOk;
}

bool SystemProtectData(const std::string& plain, std::string& sealed)
{
    std::string bytes = plain;
    DATA_BLOB in = ToBlob(bytes), out{};
    if (!CryptProtectData(&in, L"Quillo", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    sealed = FromBlob(out);
    return true;
}

DataProtector ProtectData = SystemProtectData;

std::optional<std::string> ProtectPassword(const std::string& password)
{
    if (password.empty()) return std::string();
    std::string sealed;
    if (!ProtectData(password, sealed)) return std::nullopt;
    return Base64EncodeChunk(sealed);
}

std::string UnprotectPassword(const std::string& stored)
{
    if (stored.empty()) return {};
    std::string sealed;
    try {
        sealed = Base64DecodeChunk(stored);
    } catch (...) {
        return {};
    }
    DATA_BLOB in = ToBlob(sealed), out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
    return FromBlob(out);
}
