// The IMAP commands as they go out: tags, the search for several senders,
// strings quoted or sent as literals, line breaks refused.
#include "replies/imap_commands.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

// Tags come from a counter kept by the ImapCommands object, so three calls give a1, a2 and a3. For
// n senders the search puts n-1 OR keywords in front of the FROM keys: three senders give "OR OR
// FROM a FROM b FROM c". An empty list throws.
TEST(ImapCommands, SearchJoinsTheSendersWithOr)
{
    const ImapDate since{2026, 12, 12};
    const struct {
        std::vector<std::string> addresses;
        std::string line;
    } cases[] = {
        {{"a@gw.example"}, "UID SEARCH SINCE 12-Dec-2026 FROM \"a@gw.example\""},
        {{"a@gw.example", "b@gw.example"}, "UID SEARCH SINCE 12-Dec-2026 OR FROM \"a@gw.example\" FROM \"b@gw.example\""},
        {{"a", "b", "c"}, "UID SEARCH SINCE 12-Dec-2026 OR OR FROM \"a\" FROM \"b\" FROM \"c\""},
    };
    ImapCommands commands;
    int tag = 0;
    for (const auto& c : cases) {
        const ImapCommand command = commands.SearchFrom(c.addresses, since);
        const std::string expectedTag = "a" + std::to_string(++tag);
        EXPECT_EQ(command.tag, expectedTag);
        EXPECT_EQ(command.parts, std::vector<std::string>{expectedTag + " " + c.line});
    }
    EXPECT_THROW(commands.SearchFrom({}, since), std::invalid_argument);
}

TEST(ImapCommands, SearchDates)
{
    // The day has no leading zero, and the month is a three-letter English abbreviation.
    EXPECT_EQ(ImapDateText({2027, 1, 1}), "1-Jan-2027");
    EXPECT_EQ(ImapDateText({2026, 9, 30}), "30-Sep-2026");
    // Month 0 or 13, day 0 or 32, and years 0 and 10000 all throw.
    for (const ImapDate& bad : {ImapDate{2026, 0, 1}, ImapDate{2026, 13, 1}, ImapDate{2026, 1, 0},
                                ImapDate{2026, 1, 32}, ImapDate{0, 1, 1}, ImapDate{10000, 1, 1}})
        EXPECT_THROW(ImapDateText(bad), std::invalid_argument);
}

// A fresh ImapCommands per case keeps every tag at a1. Inside quotes, '"' and '\' get a backslash,
// while blanks, braces and parentheses stay as they are. A string with a byte above 127 is sent as
// a literal {n}, where n counts bytes: the user "J\xC3\xBCrgen" is 7. The string then opens the
// next part, and whatever follows it rides on that same part.
TEST(ImapCommands, LoginStringsAreQuotedOrSentAsLiterals)
{
    const struct {
        const char* why;
        std::string user;
        std::string password;
        std::vector<std::string> parts;
    } cases[] = {
        {"plain words", "me@example.net", "secret", {"a1 LOGIN \"me@example.net\" \"secret\""}},
        {"quotes, backslashes, blanks, braces and parentheses escaped or quoted", "a \"b\"", "c\\d {5} (x)",
         {"a1 LOGIN \"a \\\"b\\\"\" \"c\\\\d {5} (x)\""}},
        {"an empty password", "me", "", {"a1 LOGIN \"me\" \"\""}},
        {"8-bit bytes go as a literal after the server's \"+\"", "me", "pa\xC3\x9F",
         {"a1 LOGIN \"me\" {4}", "pa\xC3\x9F"}},
        {"both as literals", "J\xC3\xBCrgen", "\xC3\x9F", {"a1 LOGIN {7}", "J\xC3\xBCrgen {2}", "\xC3\x9F"}},
    };
    for (const auto& c : cases) {
        ImapCommands commands;
        const ImapCommand command = commands.Login(c.user, c.password);
        EXPECT_EQ(command.parts, c.parts) << c.why;
        // Every login is marked secret, and its log line keeps only the tag and the command word.
        EXPECT_TRUE(command.secret);
        EXPECT_EQ(command.logged, "a1 LOGIN (hidden)");
    }
}

TEST(ImapCommands, LineBreaksAndNulCannotStartAnotherCommand)
{
    // Each bad string holds CR, LF or NUL. Login refuses it as user or password, and SearchFrom
    // refuses it in any address. AuthenticatePlain refuses a NUL in the user, since NUL separates
    // the PLAIN fields.
    ImapCommands commands;
    for (const std::string& bad :
         std::vector<std::string>{"x\r\na2 DELETE INBOX", "x\n", "x\r", std::string("x\0y", 3)}) {
        EXPECT_THROW(commands.Login("me", bad), std::invalid_argument);
        EXPECT_THROW(commands.Login(bad, "secret"), std::invalid_argument);
        EXPECT_THROW(commands.SearchFrom({"a@gw.example", bad}, {2026, 12, 12}), std::invalid_argument);
    }
    EXPECT_THROW(commands.AuthenticatePlain(std::string("me\0you", 6), "secret", true), std::invalid_argument);
}

TEST(ImapCommands, AuthenticatePlainWithOrWithoutAnInitialResponse)
{
    ImapCommands commands;
    // base64 of NUL "me" NUL "secret"
    EXPECT_EQ(commands.AuthenticatePlain("me", "secret", true).parts,
              std::vector<std::string>{"a1 AUTHENTICATE PLAIN AG1lAHNlY3JldA=="});
    // Passing false sends the base64 as a second part instead of on the command line. The tag
    // counter goes on to a2, and the log hides that second part.
    const ImapCommand asked = commands.AuthenticatePlain("me", "secret", false);
    EXPECT_EQ(asked.parts, (std::vector<std::string>{"a2 AUTHENTICATE PLAIN", "AG1lAHNlY3JldA=="}));
    EXPECT_EQ(asked.logged, "a2 AUTHENTICATE PLAIN (hidden)");
}

TEST(ImapCommands, FetchesNameTheUidSet)
{
    ImapCommands commands;
    // The text of the UID set goes into both fetches as it is. The summary fetch peeks at four
    // header fields plus the size, and the body fetch peeks at the whole message. ExamineInbox
    // shares the same counter and gets a3.
    const UidSet uids = UidSet::Parse("3,5:7");
    EXPECT_EQ(commands.FetchSummaries(uids).parts,
              std::vector<std::string>{"a1 UID FETCH 3,5:7 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM MESSAGE-ID "
                                       "IN-REPLY-TO REFERENCES)])"});
    EXPECT_EQ(commands.FetchBodies(uids).parts, std::vector<std::string>{"a2 UID FETCH 3,5:7 (UID BODY.PEEK[])"});
    EXPECT_EQ(commands.ExamineInbox().parts, std::vector<std::string>{"a3 EXAMINE INBOX"});
}
