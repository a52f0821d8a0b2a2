/*
 * Tests SendFailureStep, which turns a failure text, whether the greeting was missed, the security
 * setting and the port into one hint about a port and security pair that do not fit, or into an
 * empty string when nothing points that way.
 */
#include "mail/send_failure.h"

#include <gtest/gtest.h>

TEST(SendFailure, AWrongPortAndSecurityPairIsNamed)
{
    // Every hint starts with this text, ending in ": ", and the case's step follows it.
    const std::string check = "The server sent no greeting Quillo understands: check the outgoing server's port and "
                              "security under My Details, Advanced...: ";
    const struct {
        const char* failure;
        bool greetingMissed;
        SmtpSecurity security;
        int port;
        std::string step;  // after `check`, or empty for none
    } cases[] = {
        {"Operation timed out", true, SmtpSecurity::StartTls, 465, "port 465 usually needs \"TLS from the start\"."},
        {"Operation timed out", true, SmtpSecurity::None, 465, "port 465 usually needs \"TLS from the start\"."},
        {"TLS handshake failed (0x80090326)", false, SmtpSecurity::Tls, 587, "port 587 usually needs \"STARTTLS\"."},
        {"The server closed the connection during the TLS handshake", false, SmtpSecurity::Tls, 25,
         "port 465 usually needs \"TLS from the start\", port 587 \"STARTTLS\"."},
        {"Operation timed out", true, SmtpSecurity::Tls, 2525,
         "port 465 usually needs \"TLS from the start\", port 587 \"STARTTLS\"."},
        // A handshake that failed after STARTTLS, a refusal, a time-out
        // after the greeting:
        // nothing says the port is wrong.
        {"TLS handshake failed (0x80090326)", false, SmtpSecurity::StartTls, 587, ""},
        {"554 5.3.2 go away", false, SmtpSecurity::StartTls, 465, ""},
        {"Operation timed out", false, SmtpSecurity::StartTls, 465, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        // An empty step means SendFailureStep must return an empty string, not the bare prefix.
        EXPECT_EQ(SendFailureStep(c.failure, c.greetingMissed, c.security, c.port), c.step.empty() ? "" : check + c.step);
    }
}
