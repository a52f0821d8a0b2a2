/*
 * Builds the advice shown beside a send that failed at its start. Only a missed greeting, or a TLS
 * handshake failure under TLS from the start, gets advice, which names the port and security to
 * check.
 */
#include "mail/send_failure.h"

namespace {

bool Says(const std::string& failure, const char* words)
{
    return failure.find(words) != std::string::npos;
}

}  // namespace

std::string PortHint(int port, bool tlsChosen, int tlsPort, int startTlsPort)
{
    const std::string tls = "port " + std::to_string(tlsPort) + " usually needs \"TLS from the start\"";
    // With 465 and 587: port 465 without TLS is told TLS, port 587 with TLS is told STARTTLS, and
    // any other case, such as 25, is told both.
    if (port == tlsPort && !tlsChosen) return tls;
    if (port == startTlsPort && tlsChosen) return "port " + std::to_string(startTlsPort) + " usually needs \"STARTTLS\"";
    return tls + ", port " + std::to_string(startTlsPort) + " \"STARTTLS\"";
}

std::string SendFailureStep(const std::string& failure, bool greetingMissed, SmtpSecurity security, int port)
{
    const bool tls = security == SmtpSecurity::Tls;
    if (!greetingMissed && !(tls && Says(failure, "TLS handshake"))) return {};
    return "The server sent no greeting Quillo understands: check the outgoing server's port and security under "
           "My Details, Advanced...: " +
           PortHint(port, tls, 465, 587) + ".";
}
