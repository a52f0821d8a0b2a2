/*
 * Sends one message over SMTP: SendMail connects, transmits MailMessage through the dialogue
 * object dialog_, and disconnects on success and failure alike. Reply reading, reply checking,
 * login and logout are forwarded to dialog_, and dialog_'s events are forwarded back to the
 * component's own handlers.
 */
#include "mail/mssmtp.h"

#include "mail/msmsg.h"

TmsSMTP::TmsSMTP() : dialog_(*this)
{
    DefaultPort = 25;
    ServiceName = "smtp";
    // The dialogue's events are the component's own, as they stand when fired.
    dialog_.OnError = [this](std::string& msg) {
        // An unset handler is skipped rather than called.
        if (OnError) OnError(msg);
    };
    dialog_.OnPrepare = [this] {
        if (OnPrepare) OnPrepare();
    };
    dialog_.OnSending = [this] {
        if (OnSending) OnSending();
    };
    dialog_.OnMailSent = [this] {
        if (OnMailSent) OnMailSent();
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
    // The dialogue gets a factory, so it can create temporary file streams as it needs them.
    dialog_.Transmit(MailMessage, [] { return std::make_unique<TTempFileStream>(); });
}

std::string TmsSMTP::ReadReply() { return dialog_.ReadReply(); }

void TmsSMTP::CheckReply(const std::string& line) { dialog_.CheckReply(line); }

void TmsSMTP::Open()
{
    // An empty Server raises error 57002 before any state is reset or the base opens.
    if (Server.empty()) RaiseSocketError(57002, OnError);
    ResetState();
    TmsMailBase::Open();
}

void TmsSMTP::Login()
{
    // The socket is connected before the dialogue's login runs over it.
    ConnectSocket();
    dialog_.Login();
}

void TmsSMTP::Logout() { dialog_.Logout(); }
