/*
 * Tries the mail settings on the real servers and turns the outcome into text for the user.
 * CheckOutgoingServer connects and disconnects an SMTP client, and CheckIncomingServer runs an
 * IMAP mailbox check. Each returns empty on success, or else the exception's text after closing
 * the connection quietly. CheckServers runs the outgoing check only when a server name is set, and
 * the incoming check only when a mailbox is configured. It joins both results in one message,
 * separated by a blank line.
 */
#include "shell/server_check_win32.h"

#include "mail/send_failure.h"
#include "mail/smtp_client_win32.h"
#include "replies/fetch_failure.h"
#include "replies/imap_client_win32.h"

#include <exception>

namespace {

// Whatever failed, the connection is closed; a goodbye that fails too
// does not hide the first reason.
template <class Client>
void CloseQuietly(Client& client)
{
    try {
        if (client.Connected()) client.Close();
    } catch (...) {
    }
}

}  // namespace

std::string CheckOutgoingServer(const std::string& server, const SmtpSettings& settings, int timeOut)
{
    TmsSMTP smtp;
    smtp.SetWinsockLoaded(true);
    smtp.Server = server;
    smtp.TimeOut = timeOut;
    smtp.DefaultPort = static_cast<std::uint16_t>(settings.Port);
    // ChosenPort is 0 when the port equals a default SmtpSettings' port, and the port itself
    // otherwise: port 25 gives 0, port 587 gives 587.
    smtp.ChosenPort = settings.Port == SmtpSettings().Port ? 0 : static_cast<std::uint16_t>(settings.Port);
    smtp.Options = {settings.Security, settings.UserName, settings.Password, false, true};
    smtp.TrustedAuthorityFile = settings.TrustedAuthorityFile;
    try {
        smtp.Connect();
        smtp.Disconnect();
        return {};
    } catch (const std::exception& e) {
        // Disconnect is tried first and its own failure is swallowed, so the text of the original
        // exception is what gets reported.
        try {
            smtp.Disconnect();
        } catch (...) {
        }
        CloseQuietly(smtp);
        std::string why = e.what();
        // A next step, when SendFailureStep finds one, follows the reason; a period is added first
        // if the reason lacks one.
        if (const std::string step = SendFailureStep(why, smtp.GreetingMissed(), settings.Security, smtp.Port());
            !step.empty())
            why += (why.ends_with('.') ? " " : ". ") + step;
        return why;
    }
}

std::string CheckIncomingServer(const IncomingMailSettings& incoming, const std::string& trustedAuthorityFile,
                                int timeOut)
{
    TmsIMAP imap;
    imap.SetWinsockLoaded(true);
    imap.Server = incoming.Server;
    imap.DefaultPort = static_cast<std::uint16_t>(incoming.PortInUse());
    imap.ChosenPort = imap.DefaultPort;
    imap.TimeOut = timeOut;
    imap.TrustedAuthorityFile = trustedAuthorityFile;
    imap.Account.Security = incoming.Security;
    imap.Account.UserName = incoming.UserName;
    imap.Account.Password = incoming.Password;
    try {
        imap.CheckMailbox();
        return {};
    } catch (const std::exception& e) {
        CloseQuietly(imap);
        return e.what();
    }
}

std::string CheckServers(const std::string& outgoingServer, const SmtpSettings& settings,
                         const IncomingMailSettings& incoming, int timeOut)
{
    std::string text;
    if (outgoingServer.empty()) {
        text = "Sending: no outgoing mail server is set.";
    } else {
        const std::string why = CheckOutgoingServer(outgoingServer, settings, timeOut);
        text = why.empty() ? "Sending through " + outgoingServer + " works: the server greeted Quillo" +
                                 (settings.Security != SmtpSecurity::None ? ", the connection is encrypted" : "") +
                                 (settings.UserName.empty() ? "" : ", the login was accepted") + "."
                           : "Sending through " + outgoingServer + " failed: " + why;
    }
    if (!incoming.Configured()) return text;
    // With SameLogin the mailbox is checked with the outgoing login; the trusted authority file
    // comes from the outgoing settings in every case.
    const IncomingMailSettings mailbox = WithLogin(incoming, settings);
    const std::string why = CheckIncomingServer(mailbox, settings.TrustedAuthorityFile, timeOut);
    text += "\r\n\r\n";
    text += why.empty() ? "Fetching replies from " + mailbox.Server + " works: the login was accepted and the "
                                                                     "inbox can be read."
                        : "Fetching replies from " + mailbox.Server + " failed: " + why +
                              (why.ends_with('.') ? " " : ". ") + FetchFailureStep(why, mailbox);
    return text;
}
