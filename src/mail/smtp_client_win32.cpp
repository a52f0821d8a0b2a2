#include "mail/smtp_client_win32.h"

#include "base/scope_guard.h"
#include "mail/message.h"
#include "mail/tls_win32.h"

TmsSMTP::TmsSMTP() : dialog_(*this)
{
    DefaultPort = 25;
    ServiceName = "smtp";
    // The dialogue's events are the component's own, as they stand when fired.
    dialog_.OnError = [this](std::string& msg) {
        FireEvent(OnError, msg);
    };
    dialog_.OnPrepare = [this] {
        FireEvent(OnPrepare);
    };
    dialog_.OnSending = [this] {
        FireEvent(OnSending);
    };
    dialog_.OnMailSent = [this] {
        FireEvent(OnMailSent);
    };
}

void TmsSMTP::SendMail()
{
    try {
        Connect();
        TransmitMessage();
    } catch (...) {
        // A failing Disconnect replaces the first failure.
        Disconnect();
        throw;
    }
    Disconnect();
}

void TmsSMTP::TransmitMessage()
{
    dialog_.OnMailRefused = OnMailRefused;
    dialog_.Transmit(MailMessage, [] { return std::make_unique<TTempFileStream>(); });
}

std::string TmsSMTP::ReadReply() { return dialog_.ReadReply(); }

void TmsSMTP::CheckReply(const std::string& line) { dialog_.CheckReply(line); }

void TmsSMTP::Open()
{
    if (Server.empty()) RaiseSocketStringError(sServerRequired, OnError);
    ResetState();
    TmsMailBase::Open();
}

void TmsSMTP::Login()
{
    if (Options.Security != SmtpSecurity::None) PrepareCertificateChecks(TrustedAuthorityFile);
    ConnectSocket();
    dialog_.Options = Options;
    // The certificate must name the server as the user wrote it.
    dialog_.Host = SplitServer(Server).host;
    dialog_.Login();
}

void TmsSMTP::Logout()
{
    dialog_.OnMailRefused = OnMailRefused;
    dialog_.Logout();
}
