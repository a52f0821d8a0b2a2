// Where the gateways' replies are read from: the user's mailbox on an IMAP
// server, its security and login, and how often the timer looks.
#pragma once

#include <string>

#include "replies/imap_session.h"

struct IncomingMailSettings {
    std::string Server;  // empty: replies are not fetched
    int Port = 0;        // 0: the security's own port (143 or 993)
    ImapSecurity Security = ImapSecurity::StartTls;
    // The login of the outgoing server serves the mailbox too.
    bool SameLogin = true;
    std::string UserName;
    std::string Password;
    int CheckMinutes = 0;  // 0: only on request

    bool Configured() const { return !Server.empty(); }
    int PortInUse() const { return Port != 0 ? Port : Security == ImapSecurity::Tls ? 993 : 143; }
};

inline constexpr int kMaxCheckMinutes = 24 * 60;

// Why the settings cannot be kept, or empty.
std::string IncomingMailProblem(const IncomingMailSettings& settings);
