// What a send that failed at its start tells the user beside the failure:
// a server that wants TLS first is silent to STARTTLS, and one that greets
// in clear garbles a TLS handshake, so such a failure names the pair of
// port and security to check.
#pragma once

#include <string>

#include "mail/smtp_dialogue.h"

// What `port` usually needs where the security chosen is not it: `tlsPort`
// takes TLS from the start, `startTlsPort` STARTTLS; both are named for
// another port.
std::string PortHint(int port, bool tlsChosen, int tlsPort, int startTlsPort);

// The next step after `failure` on the way to the outgoing server; empty
// when the failure is not one of a wrong port and security: no greeting
// came (`greetingMissed`), or TLS from the start met a server in clear.
std::string SendFailureStep(const std::string& failure, bool greetingMissed, SmtpSecurity security, int port);
