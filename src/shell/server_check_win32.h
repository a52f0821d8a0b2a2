// "Check" in the mail server dialog: the settings as they stand there are
// tried on the servers themselves, without sending or reading any mail.
#pragma once

#include "replies/incoming_mail_settings.h"
#include "shell/smtp_settings_win32.h"

#include <string>

// The outgoing server: the greeting, EHLO or HELO, STARTTLS or TLS, the
// login and QUIT. Empty when all of it worked, else the reason in the
// words a failed send gives.
std::string CheckOutgoingServer(const std::string& server, const SmtpSettings& settings, int timeOut);

// The mailbox: the greeting, STARTTLS or TLS, the login, EXAMINE INBOX and
// LOGOUT. Empty when all of it worked, else the reason in the words a
// failed fetch gives.
std::string CheckIncomingServer(const IncomingMailSettings& incoming, const std::string& trustedAuthorityFile,
                                int timeOut);

// One message for both: what worked and, for what did not, why. The
// mailbox is tried only when one is set up.
std::string CheckServers(const std::string& outgoingServer, const SmtpSettings& settings,
                         const IncomingMailSettings& incoming, int timeOut);
