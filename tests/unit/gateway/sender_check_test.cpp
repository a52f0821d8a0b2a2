// Whom the gateway answers: the verdict of the operator's own server read
// from the top, alignment with the From domain, the allow list, and the
// [Senders] keys.
#include "gateway/gateway_config.h"
#include "gateway/sender_check.h"
#include "testutil.h"

#include <gtest/gtest.h>

// Each case pairs two domains and says whether the test expects them aligned: equal ignoring case,
// or one a subdomain of the other at a dot boundary, so "badexample.com" and two sibling
// subdomains fail, as do a bare "com" and an empty domain.
TEST(SenderCheck, AlignmentIsRelaxedWithinOneDomain)
{
    const struct {
        const char *a, *b;
        bool aligned;
    } cases[] = {
        {"example.com", "example.com", true},      {"Example.COM", "example.com", true},
        {"mail.example.com", "example.com", true}, {"example.com", "a.b.example.com", true},
        {"example.net", "example.com", false},     {"badexample.com", "example.com", false},
        {"example.com", "com", false},             {"a.example.com", "b.example.com", false},
        {"", "example.com", false},
    };
    // The streamed pair names the failing case, since a loop over a table would otherwise point
    // only at this line.
    for (const auto& c : cases) EXPECT_EQ(AlignedDomains(c.a, c.b), c.aligned) << c.a << " / " << c.b;
}

// The table's cases show that the id is matched ignoring case and only the topmost field of that
// id is read, so a lower field with dkim=pass does not rescue a softfail above it.
TEST(SenderCheck, OnlyTheOwnServersVerdictFromTheTopCounts)
{
    SenderSettings settings;
    // Authenticated needs a verdict from the server named by AuthServId, aligned with the From
    // domain.
    settings.Require = SenderRequirement::Authenticated;
    settings.AuthServId = "mail.example.org";
    const std::string dkimPass = "mail.example.org; dkim=pass (2048-bit key) header.d=example.com";
    const std::string spfPass = "mail.example.org; spf=pass smtp.mailfrom=ann@example.com";
    const struct {
        const char* what;
        std::string from, replyTo;
        std::vector<std::string> fields;
        const char* reason;  // a part of the reason; "" when answered
    } cases[] = {
        {"dkim pass", "ann@example.com", "ann@example.com", {dkimPass}, ""},
        {"spf pass", "ann@example.com", "ann@example.com", {spfPass}, ""},
        {"dkim of a parent domain", "ann@mail.example.com", "ann@mail.example.com", {dkimPass}, ""},
        {"the id in another case", "ann@example.com", "ann@example.com",
         {"MAIL.Example.ORG; dkim=pass header.d=example.com"}, ""},
        {"two fields: dkim fails, spf passes", "ann@example.com", "ann@example.com",
         {"mail.example.org; dkim=fail header.d=example.com", spfPass}, ""},
        {"several signatures, one aligned", "ann@example.com", "ann@example.com",
         {"mail.example.org; dkim=pass header.d=list.example; dkim=pass header.d=example.com"}, ""},
        {"header.i without header.d", "ann@example.com", "ann@example.com",
         {"mail.example.org; dkim=pass header.i=@example.com"}, ""},
        {"no field", "ann@example.com", "ann@example.com", {}, "no Authentication-Results of mail.example.org"},
        {"another server's field", "ann@example.com", "ann@example.com",
         {"mx.elsewhere.example; dkim=pass header.d=example.com"}, "no Authentication-Results"},
        {"dkim fails", "ann@example.com", "ann@example.com",
         {"mail.example.org; dkim=fail reason=\"bad signature\" header.d=example.com"},
         "dkim=fail (example.com), no spf"},
        {"spf fails, unsigned", "ann@example.com", "ann@example.com",
         {"mail.example.org; dkim=none; spf=fail smtp.mailfrom=ann@example.com"}, "dkim=none, spf=fail (example.com)"},
        {"a valid signature of another domain", "victim@example.com", "victim@example.com",
         {"mail.example.org; dkim=pass header.d=attacker.example"}, "dkim=pass (attacker.example)"},
        {"spf of another domain", "victim@example.com", "victim@example.com",
         {"mail.example.org; spf=pass smtp.mailfrom=attacker.example"}, "spf=pass (attacker.example)"},
        {"spf pass without the envelope domain", "ann@example.com", "ann@example.com",
         {"mail.example.org; spf=pass smtp.helo=example.com"}, "spf=pass"},
        // The server's own field is on top; the sender's forgery below it.
        {"a forged field below the server's", "victim@example.com", "victim@example.com",
         {"mail.example.org; dkim=none; spf=softfail smtp.mailfrom=victim@example.com",
          "mail.example.org; dkim=pass header.d=example.com"},
         "dkim=none, spf=softfail"},
        {"a neutral dkim result", "ann@example.com", "ann@example.com",
         {"mail.example.org; dkim=neutral header.d=example.com"}, "dkim=neutral"},
        // A replayed signed mail with another envelope sender.
        {"the reply would go elsewhere", "ann@example.com", "victim@other.example", {dkimPass},
         "the reply would go to other.example"},
        {"no usable From", "", "ann@example.com", {dkimPass}, "no usable From address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reason = UnvouchedSenderReason(settings, {c.from, c.replyTo, c.fields}, "+");
        // An empty expected reason means the sender must be answered; otherwise only a fragment is
        // matched, so the reason's wording can grow without breaking the case.
        if (*c.reason == '\0') EXPECT_EQ(reason, "");
        else EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
    // With Any, even an empty From and no fields give no reason.
    settings.Require = SenderRequirement::Any;
    EXPECT_EQ(UnvouchedSenderReason(settings, {"", "victim@example.com", {}}, "+"), "");
}

TEST(SenderCheck, TheAllowListNamesMailboxesAndDomains)
{
    SenderSettings settings;
    settings.Require = SenderRequirement::AllowList;
    // Entries are lowercased when read and lose the part after "+" in the local part, as the next
    // line expects; a leading "@" stands for a whole domain.
    for (const char* line : {"Ann@Example.org", "@Friends.example", "bob+work@example.org"})
        settings.AllowList.push_back(AllowListEntry(line, "+"));
    EXPECT_EQ(settings.AllowList, (std::vector<std::string>{"ann@example.org", "@friends.example", "bob@example.org"}));
    const struct {
        const char* sender;
        bool answered;
    } cases[] = {
        {"ann@example.org", true},   {"ann+news@EXAMPLE.org", true}, {"bob@example.org", true},
        {"cy@friends.example", true}, {"cy@example.org", false},      {"ann@example.org.evil.example", false},
        {"cy@sub.friends.example", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnvouchedSenderReason(settings, {"", c.sender, {}}, "+").empty(), c.answered) << c.sender;
    // Malformed lines, including an address in angle brackets, give an empty string instead of an
    // entry.
    for (const char* bad : {"", "ann", "@", "@bad domain", "ann@", "<ann@example.org>"})
        EXPECT_EQ(AllowListEntry(bad, "+"), "") << bad;
}

TEST(SendersConfig, KeysAreCheckedAndTheListIsRead)
{
    testutil::TempDir dir;
    // The comment line, the blank line and the surrounding spaces are skipped, leaving the two
    // entries checked below.
    testutil::WriteBytes(dir.File("allow.txt"), "# friends\nann@example.org\n\n  @friends.example  \n");
    testutil::WriteBytes(dir.File("bad.txt"), "ann@example.org\nnot an address\n");
    const GatewayConfig listed =
        ParseGatewayConfig("[Senders]\nRequire=allow-list\nAllowList=" + dir.File("allow.txt") + "\n");
    EXPECT_EQ(listed.Senders.Require, SenderRequirement::AllowList);
    EXPECT_EQ(listed.Senders.AllowList, (std::vector<std::string>{"ann@example.org", "@friends.example"}));
    // Formatting and parsing again must give an equal config, so the list's path is kept and the
    // file is read a second time.
    EXPECT_TRUE(ParseGatewayConfig(FormatGatewayConfig(listed)) == listed) << "the list is read again";
    const GatewayConfig vouched = ParseGatewayConfig("[Senders]\nRequire=Authenticated\nAuthServId=mail.example.org\n");
    EXPECT_EQ(vouched.Senders.Require, SenderRequirement::Authenticated);
    EXPECT_TRUE(ParseGatewayConfig(FormatGatewayConfig(vouched)) == vouched);

    // Each message is matched only as a prefix, and "line N" counts lines of the ini, the blank
    // one in the third case included; an allow-list error adds the list file's own line number
    // after its path.
    const struct {
        std::string ini, message;
    } errors[] = {
        {"[Senders]\nRequire=dkim\n", "line 2: bad value for Senders/Require: \"dkim\" (authenticated, allow-list or any)"},
        {"[Senders]\nRequire=authenticated\n", "line 2: Senders/Require=authenticated needs Senders/AuthServId"},
        {"[Senders]\n\nRequire=allow-list\n", "line 3: Senders/Require=allow-list needs Senders/AllowList"},
        {"[Senders]\nAuthServId=mail.example.org; dkim=pass\n", "line 2: bad value for Senders/AuthServId"},
        {"[Senders]\nAllowList=allow.txt\n", "line 2: bad value for Senders/AllowList: \"allow.txt\" (an absolute"},
        {"[Senders]\nAllowList=" + dir.File("missing.txt") + "\n", "line 2: allow list " + dir.File("missing.txt") + ": cannot be read"},
        {"[Senders]\nAllowList=" + dir.File("bad.txt") + "\n",
         "line 2: allow list " + dir.File("bad.txt") + ", line 2: \"not an address\" is neither"},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.ini);
        try {
            ParseGatewayConfig(c.ini);
            // Reached only when parsing did not throw, which fails the case.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            // rfind from position 0 returns 0 only when the message begins with the expected text.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    // The test fixes only how many warnings come back, not their text: none for a lone
    // Require=any, one for this [Gateway]-only config.
    EXPECT_EQ(GatewayConfigWarnings("[Senders]\nRequire=any\n").size(), 0u);
    EXPECT_EQ(GatewayConfigWarnings("[Gateway]\nAddress=a@b.example\n").size(), 1u);
}
