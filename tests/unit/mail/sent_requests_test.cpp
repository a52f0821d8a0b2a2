// The record of requests sent from here and the reading of a reply's
// references and sender, which decide whether a mail is a reply at all.
#include "mail/sent_requests.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "testutil.h"

namespace {
// A constant time in seconds, so the record's age limit gives the same result on every run.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 24 * 60 * 60;
}  // namespace

TEST(SentRequests, MessageIdsAreRandomAndCarryTheSendersDomain)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = NewMessageId("User@Mail.Example.ORG");
        // The domain comes back in lower case after 32 hex digits; the set check below makes all
        // 200 ids distinct.
        EXPECT_TRUE(std::regex_match(id, std::regex("<[0-9a-f]{32}@mail\\.example\\.org>"))) << id;
        EXPECT_TRUE(seen.insert(id).second);
    }
    // An address with no usable domain, including one with CR LF in it, gets the fallback domain
    // instead.
    for (const char* address : {"", "user", "user@", "user@bad domain", "user@a\r\nX-Evil: 1"})
        EXPECT_TRUE(NewMessageId(address).ends_with("@quillo.invalid>")) << address;
}

TEST(SentRequests, ReferencesNameWellFormedIdsOnly)
{
    const struct {
        std::string value;
        std::vector<std::string> ids;
    } cases[] = {
        {"<a1@x.org>", {"<a1@x.org>"}},
        {" <a@x> (comment) <b@y>\t<c@z> ", {"<a@x>", "<b@y>", "<c@z>"}},
        {"<no at sign> <a b@x> <a@b@c> <@x> <a@>", {}},
        {"<a@x", {}},
        {"<<a@x>>", {}},
        {"<" + std::string(300, 'a') + "@x>", {}},
    };
    // Only <local@domain> with one '@', no blank and both sides filled counts; parenthesized
    // comments are skipped, and an unclosed or nested bracket or a 300-character id yields
    // nothing.
    for (const auto& c : cases) EXPECT_EQ(ReferencedIds(c.value), c.ids) << c.value;
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "<" + std::to_string(i) + "@x> ";
    // 1000 well-formed ids are cut to kMostReferences.
    EXPECT_EQ(ReferencedIds(many).size(), kMostReferences);
}

TEST(SentRequests, TheSenderIsOneUnmistakableMailbox)
{
    const struct {
        std::string from, mailbox;
    } cases[] = {
        {"pages@gw.example", "pages@gw.example"},
        {"Pages Gateway <Pages@GW.Example>", "pages@gw.example"},
        {"pages@gw.example (Pages)", "pages@gw.example"},
        {"\"pages@gw.example\" <evil@attacker.test>", "evil@attacker.test"},
        {"\"Pages, the gateway\" <pages@gw.example>", "pages@gw.example"},
        {"pages@gw.example <evil@attacker.test>", ""},  // an unquoted "@" in the name misleads
        {"evil@attacker.test (<pages@gw.example>)", "evil@attacker.test"},
        {"pages@gw.example, evil@attacker.test", ""},
        {"<pages@gw.example>, <evil@attacker.test>", ""},
        {"Group: pages@gw.example;", ""},
        {"<pages@gw.example> <evil@attacker.test>", ""},
        {"<pages@gw.example", ""},
        {"", ""},
        {"pages", ""},
        {"pages@gw.example\"", ""},
    };
    // One mailbox, lower-cased, comes back; quoted or parenthesized text never counts, and a
    // second address, a group, an unquoted '@' before the angle address, an unbalanced quote or
    // bracket, or no '@' at all gives an empty string.
    for (const auto& c : cases) EXPECT_EQ(SoleMailbox(c.from), c.mailbox) << c.from;
}

TEST(SentRequests, TheRecordKeepsSixtyDaysAndTheNewestOnly)
{
    // The record is a title line, then one line per request: id, send time, gateway and URL, split
    // by tabs, each line ended by CR LF.
    std::string text = std::string(SentRequests::kTitle) + "\r\n";
    text += "<old@x>\t" + std::to_string(kNow - 61 * kDay) + "\tgw@x\thttp://old/\r\n";
    text += "<new@x>\t" + std::to_string(kNow - kDay) + "\tgw@x\thttp://new/ a b\r\n";
    text += "<future@x>\t" + std::to_string(kNow + 30 * kDay) + "\tgw@x\thttp://f/\r\n";
    // Too old (61 days), from the future (30 days ahead), a line with no tabs and a cut last line
    // all go, leaving one record and Dropped() set.
    text += "not a record\r\n<cut@x>\t12";
    const SentRequests read = SentRequests::Parse(text, kNow);
    EXPECT_EQ(read.Count(), 1u);
    EXPECT_TRUE(read.Dropped());
    ASSERT_NE(read.Find("<new@x>"), nullptr);
    EXPECT_EQ(read.Find("<new@x>")->url, "http://new/ a b");
    EXPECT_EQ(read.Find("<new@x>")->gateway, "gw@x");
    EXPECT_EQ(read.Find("<old@x>"), nullptr);
    // Formatting what was read and reading it again changes nothing and drops nothing.
    EXPECT_EQ(SentRequests::Parse(read.Format(), kNow).Format(), read.Format());
    EXPECT_FALSE(SentRequests::Parse(read.Format(), kNow).Dropped());

    std::string many = std::string(SentRequests::kTitle) + "\r\n";
    // kMostKept + 5 records, all at kNow: the first five in the file, 0 to 4, are the ones
    // dropped.
    for (std::size_t i = 0; i < SentRequests::kMostKept + 5; ++i)
        many += SentRequestLine({"<" + std::to_string(i) + "@x>", kNow, "gw@x", "http://x/"});
    const SentRequests newest = SentRequests::Parse(many, kNow);
    EXPECT_EQ(newest.Count(), SentRequests::kMostKept);
    EXPECT_EQ(newest.Find("<4@x>"), nullptr);
    EXPECT_NE(newest.Find("<5@x>"), nullptr);
}

TEST(SentRequests, RecordsAreAppendedAndTheFileIsTidiedOncePerRun)
{
    testutil::TempDir dir;
    const std::string path = dir.File("RequestIds.Dat");
    // One record at time 1, far older than sixty days.
    testutil::WriteBytes(path, std::string(SentRequests::kTitle) + "\r\n<old@x>\t1\tgw@x\thttp://old/\r\n");
    RecordSentRequest(path, {"<a@x>", kNow, "gw@x", "http://a/"});
    RecordSentRequest(path, {"<b@x>", kNow, "gw@x", "http://b/"});
    const SentRequests read = SentRequests::Load(path, kNow);
    // After the two appends a fresh Load drops nothing, so the stale record is already gone from
    // the file; the file's bytes are shown on failure.
    EXPECT_FALSE(read.Dropped()) << testutil::ReadBytes(path);
    EXPECT_EQ(read.Count(), 2u);
    EXPECT_NE(read.Find("<b@x>"), nullptr);
    // CR LF in the URL and an id without angle brackets are refused with std::invalid_argument.
    EXPECT_THROW(RecordSentRequest(path, {"<a@x>", kNow, "gw@x", "http://a/\r\nX"}), std::invalid_argument);
    EXPECT_THROW(RecordSentRequest(path, {"a@x", kNow, "gw@x", "http://a/"}), std::invalid_argument);
    EXPECT_EQ(SentRequests::Load(dir.File("missing"), kNow).Count(), 0u);
}
