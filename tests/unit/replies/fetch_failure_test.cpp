// A failed fetch's message: the failure with no stray capital after the
// colon, and the step that names the setting to look at.
#include "replies/fetch_failure.h"

#include <gtest/gtest.h>

#include <string>

TEST(FetchFailure, EachFailureEndsWithItsNextStep)
{
    IncomingMailSettings mail;
    mail.Server = "127.0.0.1";
    mail.Port = 993;
    mail.Security = ImapSecurity::StartTls;
    const struct {
        const char* failure;
        const char* step;  // the step's start
    } cases[] = {
        {"The server's certificate is refused: it is made out for another name",
         "Check the incoming server's name under My Details, Advanced...: the name written there is 127.0.0.1,"},
        {"The server's certificate is refused: it is not issued by a trusted authority",
         "Check the incoming server's settings under My Details, Advanced...; for a server with its own authority, "
         "give the authority's certificate as the trusted authority file there (it serves both servers)."},
        {"The login was refused: [AUTHENTICATIONFAILED] Authentication failed.",
         "Check the user name and the password of the incoming server under My Details, Advanced..."},
        {"The mail server did not greet",
         "The server sent no greeting Quillo understands: check the incoming server's port and security under "
         "My Details, Advanced...: port 993 usually needs \"TLS from the start\"."},
        {"Operation timed out", "The server sent no greeting Quillo understands"},
        {"Something else entirely", "Check the incoming server's settings under My Details, Advanced...."},
    };
    for (const auto& c : cases) {
        const std::string step = FetchFailureStep(c.failure, mail);
        EXPECT_EQ(step.rfind(c.step, 0), 0u) << c.failure << "\n" << step;
    }
    mail.Port = 143;
    mail.Security = ImapSecurity::Tls;
    EXPECT_NE(FetchFailureStep("The mail server did not greet", mail).find("port 143 usually needs \"STARTTLS\""),
              std::string::npos);
    // A port after the server's name is the one in use.
    mail.Server = "127.0.0.1:993";
    mail.Security = ImapSecurity::StartTls;
    EXPECT_NE(FetchFailureStep("The mail server sent no greeting", mail).find("port 993 usually needs \"TLS"),
              std::string::npos);
}

TEST(FetchFailure, TheTextReadsOnAfterTheColon)
{
    EXPECT_EQ(FetchFailureText("The login was refused: [AUTHENTICATIONFAILED] no", "Check it."),
              "The replies could not be fetched: the login was refused: [AUTHENTICATIONFAILED] no.\r\n\r\nCheck it.");
    // A capital that starts a name stays; a failure with no step has none.
    EXPECT_EQ(FetchFailureText("IMAP went away.", ""), "The replies could not be fetched: IMAP went away.");
}
