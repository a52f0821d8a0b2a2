/*
 * Turns a fetch failure's message into words for the user. FetchFailureStep matches phrases in the
 * message, in a fixed order, to pick the setting to check. FetchFailureText wraps the message in
 * one sentence and appends that step.
 */
#include "replies/fetch_failure.h"

#include <cctype>

#include "mail/send_failure.h"
#include "mail/smtp_dialogue.h"

namespace {

const char kWhere[] = "under My Details, Advanced...";

bool Says(const std::string& failure, const char* words)
{
    return failure.find(words) != std::string::npos;
}

// A server that answers in TLS while STARTTLS waits for its greeting (or the
// other way round) looks like a silent or garbled one: the pair is named.
std::string IncomingPortHint(const IncomingMailSettings& mail)
{
    const ServerAddress address = SplitServer(mail.Server);
    // A port written in the server field wins over the port the settings would use otherwise.
    const int port = address.port ? *address.port : mail.PortInUse();
    return PortHint(port, mail.Security == ImapSecurity::Tls, 993, 143);
}

}  // namespace

std::string FetchFailureStep(const std::string& failure, const IncomingMailSettings& mail)
{
    const std::string settings = std::string(" ") + kWhere;
    // Order matters: a message holding "login was refused" or "certificate is refused" also holds
    // "refused", so the narrower cases must be tested before the general one further down.
    if (Says(failure, "trusted authority file"))
        return "Correct the trusted authority file" + settings + " (it serves both servers), or empty it.";
    if (Says(failure, "made out for another name"))
        return "Check the incoming server's name" + settings + ": the name written there is " +
               SplitServer(mail.Server).host +
               ", and the certificate must be made out for it.";
    if (Says(failure, "certificate is refused"))
        return "Check the incoming server's settings" + settings +
               "; for a server with its own authority, give the authority's certificate as the trusted authority "
               "file there (it serves both servers).";
    if (Says(failure, "login was refused") || Says(failure, "offers no login") || Says(failure, "line break"))
        return "Check the user name and the password of the incoming server" + settings +
               ": the user name is often the whole mail address.";
    // "TLS" and timeouts land here, so the hint names the port/security pair rather than the host.
    if (Says(failure, "greet") || Says(failure, "timed out") || Says(failure, "TLS"))
        return "The server sent no greeting Quillo understands: check the incoming server's port and security" +
               settings + ": " + IncomingPortHint(mail) + ".";
    if (Says(failure, "refused") || Says(failure, "host") || Says(failure, "resolve"))
        return "Check the incoming server's name and port" + settings + ".";
    // No phrase matched: a general pointer to the same place.
    return "Check the incoming server's settings" + settings + ".";
}

std::string FetchFailureText(const std::string& failure, const std::string& step)
{
    std::string text = failure;
    // "The server's ..." reads on after the colon; "IMAP" or "[10060]" stay.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    // An empty failure stays empty, giving "...fetched: " with nothing after the colon.
    if (!text.empty() && text.back() != '.') text += '.';
    text = "The replies could not be fetched: " + text;
    // The step follows after one blank line; an empty step adds nothing, not even the line breaks.
    return step.empty() ? text : text + "\r\n\r\n" + step;
}
