/*
 * Checks incoming mail settings one rule at a time and returns the first problem as a message for
 * the user, or an empty string when the settings can be kept.
 */
#include "replies/incoming_mail_settings.h"

std::string IncomingMailProblem(const IncomingMailSettings& s)
{
    if (s.Port < 0 || s.Port > 65535) return "The incoming mail port must be a number from 1 to 65535";
    if (s.CheckMinutes < 0 || s.CheckMinutes > kMaxCheckMinutes)
        return "The minutes between checks for replies must be from 0 to " + std::to_string(kMaxCheckMinutes);
    if (s.Server.find_first_of(" \t\r\n") != std::string::npos) return "The incoming mail server's name holds a blank";
    // A user name is required only when a server is set and the mailbox does not share the
    // outgoing server's login.
    if (!s.Server.empty() && !s.SameLogin && s.UserName.empty())
        return "The mailbox needs a user name, or the login of the outgoing server";
    return {};
}
