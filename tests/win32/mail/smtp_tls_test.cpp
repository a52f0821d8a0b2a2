// The SMTP client over TLS against real servers on 127.0.0.1 (run by
// tests/e2e/smtp/tls_server.py, which starts them and names their ports):
// STARTTLS and TLS from the first byte with a login, and certificates that
// must be refused, each with its reason.
#include "mail/message.h"
#include "mail/smtp_client_win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <tuple>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Sends a request mail with a body of `lines` lines; the error, or "".
struct TlsClient {
    TlsClient(const char* portVariable, SmtpSecurity security, int lines = 1)
    {
        smtp.SetWinsockLoaded(true);
        smtp.Server = "localhost:" + Env(portVariable);
        smtp.TimeOut = 20;
        smtp.LogFileName = "unused";  // keeps the session log in memory
        smtp.TrustedAuthorityFile = Env("QUILLO_TLS_CA");
        smtp.Options = {security, Env("QUILLO_TLS_USER"), Env("QUILLO_TLS_PASSWORD")};
        smtp.MailMessage = &message;
        message.Sender().SetAddress("user@example.org");
        message.Recipients().Add("pages@gw.example.net", "");
        message.SetSubject("Request over TLS");
        for (int i = 0; i < lines; ++i) message.Body().Add("SEND http://www.example.com/page" + std::to_string(i));
    }
    ~TlsClient() { smtp.LogFileName.clear(); }
    std::string Send()
    {
        try {
            smtp.SendMail();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    TmsMessage message;
    TmsSMTP smtp;
};

class SmtpTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Env("QUILLO_TLS_CA").empty()) GTEST_SKIP() << "run by tests/e2e/smtp/tls_server.py";
    }
};

}  // namespace

TEST_F(SmtpTls, DeliversThroughStartTlsAndTlsWithALogin)
{
    for (const auto& [port, security, lines] :
         {std::tuple{"QUILLO_TLS_STARTTLS", SmtpSecurity::StartTls, 1},
          std::tuple{"QUILLO_TLS_TLS", SmtpSecurity::Tls, 600},
          // Through a proxy that hands the records on seven bytes at a time.
          std::tuple{"QUILLO_TLS_TRICKLE", SmtpSecurity::Tls, 60},
          // Its revocation list cannot be fetched: as good as offline.
          std::tuple{"QUILLO_TLS_OFFLINE", SmtpSecurity::Tls, 1},
          // The server asks for a client certificate but does not need one.
          std::tuple{"QUILLO_TLS_CLIENT_CERTIFICATE", SmtpSecurity::Tls, 1}}) {
        SCOPED_TRACE(port);
        TlsClient client(port, security, lines);
        EXPECT_EQ(client.Send(), "");
        const std::string log = client.smtp.Log().Text();
        std::cout << "negotiated: " << log.substr(log.find("(TLS: "), 14) << "\n";
        EXPECT_EQ(log.find(Env("QUILLO_TLS_PASSWORD")), std::string::npos);
        EXPECT_EQ(log.find(AuthPlainResponse(Env("QUILLO_TLS_USER"), Env("QUILLO_TLS_PASSWORD"))),
                  std::string::npos);
        EXPECT_NE(log.find("AUTH PLAIN (hidden)"), std::string::npos) << log;
    }
}

TEST_F(SmtpTls, CertificatesAreRefusedWithTheirReason)
{
    const struct {
        const char* port;
        const char* reason;
    } cases[] = {
        {"QUILLO_TLS_OTHER", "it is made out for another name"},
        {"QUILLO_TLS_EXPIRED", "it has expired or is not valid yet"},
        {"QUILLO_TLS_SELF", "it is not issued by a trusted authority"},
        {"QUILLO_TLS_UNKNOWN_LEAF", "it is not issued by a trusted authority"},
        {"QUILLO_TLS_UNKNOWN_CHAIN", "it is not issued by a trusted authority"},
        // The trusted authority's subject and serial number copied onto
        // another key: a self-signed certificate for localhost, and a
        // certificate for localhost that such a copy signed.
        {"QUILLO_TLS_FORGED_ROOT", "it is not issued by a trusted authority"},
        {"QUILLO_TLS_FORGED_CHAIN", "it is not issued by a trusted authority"},
        {"QUILLO_TLS_REVOKED", "it has been revoked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        TlsClient client(c.port, SmtpSecurity::Tls);
        EXPECT_EQ(client.Send(), std::string("The server's certificate is refused: ") + c.reason);
    }
}

TEST_F(SmtpTls, NoStartTlsOfferedMeansNothingIsSent)
{
    TlsClient client("QUILLO_TLS_PLAIN", SmtpSecurity::StartTls);
    EXPECT_EQ(client.Send(), "The server does not offer STARTTLS: nothing is sent unencrypted");
    EXPECT_EQ(client.smtp.Log().Text().find("AUTH"), std::string::npos);
}

TEST_F(SmtpTls, BytesBeforeTheHandshakeAreRefused)
{
    TlsClient client("QUILLO_TLS_INJECTING", SmtpSecurity::StartTls);
    EXPECT_EQ(client.Send(), "The server sent data before the TLS handshake: refused");
}

// Run by tls_server.py a second time, in a process whose system trust store
// holds the test authority; no authority file is configured.
TEST(SmtpTlsSystemStore, TrustsAnAuthorityOfTheSystemStore)
{
    if (Env("QUILLO_TLS_SYSTEM_STORE").empty()) GTEST_SKIP() << "run by tests/e2e/smtp/tls_server.py";
    TlsClient client("QUILLO_TLS_SYSTEM_STORE", SmtpSecurity::StartTls);
    ASSERT_TRUE(client.smtp.TrustedAuthorityFile.empty());
    EXPECT_EQ(client.Send(), "");
}
