// The SMTP client component: delivers one message to the outgoing mail
// server over the socket component, with events and the session log.
#pragma once

#include "mail/mail_base_win32.h"
#include "mail/smtp_dialogue.h"

class TmsMessage;

class TmsSMTP : public TmsMailBase {
public:
    TmsSMTP();

    // The message to send; not owned. Whoever frees it clears this first.
    TmsMessage* MailMessage = nullptr;
    TNotifyEvent OnPrepare;
    TNotifyEvent OnSending;
    TNotifyEvent OnMailSent;
    // A pipelined mail refused at its end (see SmtpDialog::OnMailRefused);
    // without a handler the refusal ends the send.
    TLineEvent OnMailRefused;
    // Security and login; the defaults keep the plain dialogue.
    SmtpOptions Options;

    // Connect, TransmitMessage, and Disconnect in every case.
    void SendMail();
    // Sends MailMessage over the open, greeted connection.
    void TransmitMessage();
    // Reads one complete server reply.
    std::string ReadReply();
    const std::string& LastReply() const { return dialog_.LastReply(); }
    bool MailEndUnanswered() const { return dialog_.MailEndUnanswered(); }
    bool GreetingMissed() const { return dialog_.GreetingMissed(); }

    void CheckReply(const std::string& line) override;
    // "Server property is required" when Server is empty; otherwise the
    // state is reset and the socket opened.
    void Open() override;

protected:
    void Login() override;
    void Logout() override;

private:
    SmtpDialog dialog_;
};
