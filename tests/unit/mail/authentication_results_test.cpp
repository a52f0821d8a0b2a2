// Authentication-Results fields as mail servers and providers write them.
#include "mail/authentication_results.h"

#include <gtest/gtest.h>

namespace {

// "method=result prop=value ..." of each result, for comparing.
std::string Summary(const AuthResultsField& field)
{
    std::string text = field.AuthServId + ":";
    for (const AuthResult& result : field.Results) {
        text += " " + result.Method + "=" + result.Result;
        if (!result.Reason.empty()) text += " reason=" + result.Reason;
        for (const auto& property : result.Properties) text += " " + property.Name + "=" + property.Value;
        text += ";";
    }
    return text;
}

}  // namespace

TEST(AuthenticationResults, ReadsTheFormsMailServersWrite)
{
    const struct {
        const char* value;
        const char* summary;  // nullptr: no field at all
    } cases[] = {
        // OpenDKIM: a ";" inside the comment separates nothing.
        {"mail.example.org; dkim=pass (2048-bit key; unprotected) header.d=example.com header.i=@example.com "
         "header.a=rsa-sha256 header.s=sel header.b=AbC/1+x",
         "mail.example.org: dkim=pass header.d=example.com header.i=@example.com header.a=rsa-sha256 header.s=sel "
         "header.b=AbC/1+x;"},
        // The SPF policy server, with its comment holding "=" and ";".
        {"mail.example.org; spf=pass (sender SPF authorized) smtp.mailfrom=ann@example.com",
         "mail.example.org: spf=pass smtp.mailfrom=ann@example.com;"},
        // A large provider: several results, comments with ";" and ":".
        {"mx.provider.example;\n       dkim=pass header.i=@example.com header.s=s1 header.b=\"Zm9v\";\n"
         "       spf=pass (provider.example: domain of a@example.com designates 192.0.2.1 as permitted sender) "
         "smtp.mailfrom=a@example.com;\n       dmarc=pass (p=NONE sp=NONE dis=NONE) header.from=example.com",
         "mx.provider.example: dkim=pass header.i=@example.com header.s=s1 header.b=Zm9v; spf=pass "
         "smtp.mailfrom=a@example.com; dmarc=pass header.from=example.com;"},
        // A version after the id, a method's version, blanks around "=".
        {"mail.example.org 1; dkim/1 = fail reason=\"signature verification failed\" header.d = example.net",
         "mail.example.org: dkim=fail reason=signature verification failed header.d=example.net;"},
        {"mail.example.org; none", "mail.example.org:"},
        {"mail.example.org; dkim / 1=pass header.d=example.com; spf /2 = pass smtp.mailfrom=example.com",
         "mail.example.org: dkim=pass header.d=example.com; spf=pass smtp.mailfrom=example.com;"},
        {"\"mail.example.org\"; SPF=Pass SMTP.MailFrom=example.com", "mail.example.org: spf=pass smtp.mailfrom=example.com;"},
        // Nested comments; a comment before the id.
        {"(relay (inner)) mail.example.org; dkim=pass (a (b; c) d) header.d=example.com",
         "mail.example.org: dkim=pass header.d=example.com;"},
        // A result that cannot be read is left out, the rest still counts.
        {"mail.example.org; dkim; spf=pass smtp.mailfrom=example.com; =pass; auth=pass smtp.auth=ann",
         "mail.example.org: spf=pass smtp.mailfrom=example.com; auth=pass smtp.auth=ann;"},
        // Unclosed comments and quotes end the field.
        {"mail.example.org; dkim=pass (unclosed header.d=example.com", "mail.example.org: dkim=pass;"},
        {"mail.example.org; dkim=pass header.d=\"example.com", "mail.example.org: dkim=pass header.d=example.com;"},
        {"", nullptr},
        {"; dkim=pass header.d=example.com", nullptr},
        {"(only a comment)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto field = ParseAuthenticationResults(c.value);
        if (!c.summary) {
            EXPECT_FALSE(field.has_value()) << Summary(*field);
            continue;
        }
        ASSERT_TRUE(field.has_value());
        EXPECT_EQ(Summary(*field), c.summary);
    }
}
