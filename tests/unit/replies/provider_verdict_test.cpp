// The debug log's note of a reply whose provider says its signature failed.
#include "replies/provider_verdict.h"

#include <gtest/gtest.h>

// Each row pairs header lines with the note expected, and an empty note means none. The rows show
// that only the topmost Authentication-Results header is read, and its folded continuation lines
// belong to it. A failure below an earlier pass is not reported. Header names and results match in
// any case, and the domain appears only when header.d names one. A quoted reason follows after a
// colon, with each of its three odd bytes shown as a question mark.
TEST(ProviderVerdict, OnlyTheProvidersFailedSignatureIsNoted)
{
    const struct {
        const char* what;
        StringList headers;
        const char* note;  // "" for none
    } cases[] = {
        {"the provider's verdict",
         {"Authentication-Results: mx.provider.example;", "       dkim=fail reason=\"signature verification failed\"",
          "        header.d=gateway.example.net header.s=quillo;", "       spf=pass smtp.mailfrom=gateway.example.net",
          "Received: from mail.gateway.example.net", "From: quillo@gateway.example.net"},
         "the provider (mx.provider.example) says the reply's DKIM signature failed for gateway.example.net: "
         "signature verification failed"},
        {"a pass on top, a failure below",
         {"Authentication-Results: mx.provider.example; dkim=pass header.d=gateway.example.net",
          "Authentication-Results: mail.gateway.example.net; dkim=fail header.d=gateway.example.net"},
         ""},
        {"several signatures, one failed",
         {"authentication-results: mx.provider.example; dkim=pass header.d=relay.example; DKIM=Fail header.i=@x"},
         "the provider (mx.provider.example) says the reply's DKIM signature failed"},
        {"no signature", {"Authentication-Results: mx.provider.example; dkim=none; spf=fail"}, ""},
        {"no verdict", {"From: quillo@gateway.example.net", "Subject: Page: x"}, ""},
        {"a stranger's bytes in the reason",
         {"Authentication-Results: mx.provider.example; dkim=fail reason=\"bad\x01\x7f\xff\""},
         "the provider (mx.provider.example) says the reply's DKIM signature failed: bad???"},
    };
    // Each row goes through the overload that takes a header list. The check after the loop feeds
    // the other overload one raw text with CR LF ends and a tab-folded line.
    for (const auto& c : cases) EXPECT_EQ(ProviderDkimFailureNote(c.headers), c.note) << c.what;

    // The header's text as a fetch has it, folded, with CR LF.
    EXPECT_EQ(ProviderDkimFailureNote("Received: from x\r\nAuthentication-Results: mx.provider.example;\r\n"
                                      "\tdkim=fail header.d=gateway.example.net\r\nFrom: q@gateway.example.net\r\n"),
              "the provider (mx.provider.example) says the reply's DKIM signature failed for gateway.example.net");
}
