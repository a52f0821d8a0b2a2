// Reading IMAP responses: real-looking server transcripts, literals split
// across reads, the caps and malformed input.
#include "replies/imap_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_imap_channel.h"

namespace {

std::string Describe(const ImapValue& value)
{
    switch (value.kind) {
    case ImapValue::Kind::Atom: return value.text;
    case ImapValue::Kind::Nil: return "NIL";
    case ImapValue::Kind::String: return "\"" + value.text + "\"";
    // A list leaves the switch and is built below from its items; the other kinds return directly.
    case ImapValue::Kind::List: break;
    }
    std::string text = "(";
    // The separator depends on what was written so far: while text is only "(", the first item
    // gets no leading space. Items a and b give "(", then "(a", then "(a b" before the closing
    // parenthesis.
    for (const ImapValue& item : value.items) text += (text.size() > 1 ? " " : "") + Describe(item);
    return text + ")";
}

// One line per response: "+ text", "tag NAME [CODE args] text" or
// "* number NAME values", strings in double quotes as they were read.
std::string Describe(const ImapResponse& r)
{
    // A continuation always gets "+ " even when its text is empty, which is why a bare "+" line is
    // expected as "+ ".
    if (r.kind == ImapResponse::Kind::Continuation) return "+ " + r.text;
    // A tagged response starts with its own tag, any other kind with "*".
    std::string text = r.kind == ImapResponse::Kind::Tagged ? r.tag : "*";
    // Only responses like "* 3 EXISTS" carry a number, printed between the star and the name.
    if (r.number) text += " " + std::to_string(*r.number);
    text += " " + r.name;
    // The response code goes back into brackets, with its arguments after one space if there are
    // any: "[UIDNEXT 4]" has code text, "[READ-ONLY]" has none.
    if (!r.code.empty()) text += " [" + r.code + (r.codeText.empty() ? "" : " " + r.codeText) + "]";
    if (!r.text.empty()) text += " " + r.text;
    for (const ImapValue& value : r.values) text += " " + Describe(value);
    return text;
}

// Reads responses until a tagged one (included), from the chunks given.
std::vector<std::string> ReadAll(std::vector<std::string> chunks, ImapLimits limits = {})
{
    // The scripted channel hands out the chunks one read at a time, so the reader sees the same
    // splits a network could give.
    ScriptedImapBytes channel(std::move(chunks));
    ImapResponseReader reader(channel, limits);
    std::vector<std::string> read;
    // Only a tagged response ends the loop; if the script runs out first, Read throws and ErrorOf
    // reports it.
    for (;;) {
        const ImapResponse response = reader.Read();
        read.push_back(Describe(response));
        if (response.kind == ImapResponse::Kind::Tagged) return read;
    }
}

// Runs ReadAll and names its outcome by the kind of exception caught. Response errors are tried
// first, so the caps and malformed input get the "response: " prefix, while other dialogue errors
// such as a closed connection get "imap: ".
std::string ErrorOf(std::vector<std::string> chunks, ImapLimits limits = {})
{
    try {
        ReadAll(std::move(chunks), limits);
    } catch (const EImapResponseError& e) {
        return std::string("response: ") + e.what();
    } catch (const EImapError& e) {
        return std::string("imap: ") + e.what();
    } catch (const ETimedOutError&) {
        // Reached when the script is exhausted on a channel that does not close, as with a silent
        // server.
        return "timed out";
    }
    // Reached only when ReadAll came to a tagged response without any exception.
    return "(no error)";
}

}  // namespace

// The expected lines show how the reader normalises. Names and NIL come out in upper case whatever
// case the server used, and lines ended by LF alone are accepted like CRLF. Literals of every
// kind, including non-synchronising {n+} and binary ~{n}, are turned into quoted strings.
TEST(ImapResponse, ServerTranscripts)
{
    const struct {
        const char* why;
        std::string bytes;
        std::vector<std::string> read;
    } cases[] = {
        {"a Dovecot-like greeting with its capabilities, then a LOGIN answer with new ones",
         "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN] "
         "Dovecot (Debian) ready.\r\n"
         "a1 OK [CAPABILITY IMAP4rev1 IMAP4rev2 SASL-IR ID ENABLE IDLE SORT UIDPLUS] Logged in\r\n",
         {"* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN] "
          "Dovecot (Debian) ready.",
          "a1 OK [CAPABILITY IMAP4rev1 IMAP4rev2 SASL-IR ID ENABLE IDLE SORT UIDPLUS] Logged in"}},
        {"EXAMINE's untagged data in any order, flags with backslashes",
         "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
         "* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n* 3 EXISTS\r\n* 0 RECENT\r\n"
         "* OK [UIDVALIDITY 1734000000] UIDs valid\r\n* OK [UIDNEXT 4] Predicted next UID\r\n"
         "a3 OK [READ-ONLY] Examine completed (0.001 + 0.000 secs).\r\n",
         {"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)", "* OK [PERMANENTFLAGS ()] Read-only mailbox.",
          "* 3 EXISTS", "* 0 RECENT", "* OK [UIDVALIDITY 1734000000] UIDs valid",
          "* OK [UIDNEXT 4] Predicted next UID", "a3 OK [READ-ONLY] Examine completed (0.001 + 0.000 secs)."}},
        {"a Gmail-like capability list and a FETCH with its X-GM items, in lower case",
         "* CAPABILITY IMAP4rev1 UNSELECT IDLE NAMESPACE QUOTA ID XLIST CHILDREN X-GM-EXT-1 UIDPLUS "
         "COMPRESS=DEFLATE ENABLE MOVE CONDSTORE ESEARCH UTF8=ACCEPT LIST-EXTENDED LITERAL- SPECIAL-USE\r\n"
         "* 1 fetch (X-GM-THRID 1278455344230334865 X-GM-LABELS (\\Inbox \\Important \"Muy Importante\") "
         "UID 7 RFC822.SIZE 2345)\r\n"
         "a4 ok Success\r\n",
         {"* CAPABILITY IMAP4rev1 UNSELECT IDLE NAMESPACE QUOTA ID XLIST CHILDREN X-GM-EXT-1 UIDPLUS "
          "COMPRESS=DEFLATE ENABLE MOVE CONDSTORE ESEARCH UTF8=ACCEPT LIST-EXTENDED LITERAL- SPECIAL-USE",
          "* 1 FETCH (X-GM-THRID 1278455344230334865 X-GM-LABELS (\\Inbox \\Important \"Muy Importante\") "
          "UID 7 RFC822.SIZE 2345)",
          "a4 OK Success"}},
        {"EXISTS, EXPUNGE and a flags FETCH between a command and its answer; a body literal",
         "* 4 EXISTS\r\n* 2 EXPUNGE\r\n* 1 FETCH (FLAGS (\\Seen))\r\n"
         "* 3 FETCH (UID 9 BODY[] {12}\r\nHello\r\nWorld)\r\n* 5 EXISTS\r\na5 OK Fetch completed.\r\n",
         {"* 4 EXISTS", "* 2 EXPUNGE", "* 1 FETCH (FLAGS (\\Seen))", "* 3 FETCH (UID 9 BODY[] \"Hello\r\nWorld\")",
          "* 5 EXISTS", "a5 OK Fetch completed."}},
        {"quoted strings with escapes, NIL, nested lists and a section with a list inside",
         "* LIST (\\HasNoChildren) \"/\" \"a \\\"quoted\\\" \\\\ name\"\r\n"
         "* 1 FETCH (ENVELOPE (NIL \"subj\" ((nil NIL \"a\" \"example.org\")) NIL) "
         "BODY[HEADER.FIELDS (FROM SUBJECT)] {4}\r\nab\r\n)\r\n"
         "a6 OK done\r\n",
         {"* LIST (\\HasNoChildren) \"/\" \"a \"quoted\" \\ name\"",
          "* 1 FETCH (ENVELOPE (NIL \"subj\" ((NIL NIL \"a\" \"example.org\")) NIL) "
          "BODY[HEADER.FIELDS (FROM SUBJECT)] \"ab\r\n\")",
          "a6 OK done"}},
        {"non-synchronising and binary literals, an empty one, lines ending in LF alone",
         "* 1 FETCH (BODY[] {3+}\nabc BINARY[] ~{2}\r\n\x01\x02 BODY[1] {0}\r\n)\n+ go on\n+\r\na7 NO [TRYCREATE] no\r\n",
         {"* 1 FETCH (BODY[] \"abc\" BINARY[] \"\x01\x02\" BODY[1] \"\")", "+ go on", "+ ", "a7 NO [TRYCREATE] no"}},
        {"BYE, a SEARCH, a bare tagged BAD",
         "* SEARCH 3 5 17\r\n* SEARCH\r\n* BYE Autologout; idle for too long\r\na8 BAD\r\n",
         {"* SEARCH 3 5 17", "* SEARCH", "* BYE Autologout; idle for too long", "a8 BAD"}},
    };
    // Each transcript is one chunk and ends with a tagged response, since ReadAll reads until one
    // arrives.
    for (const auto& c : cases) EXPECT_EQ(ReadAll({c.bytes}), c.read) << c.why;
}

TEST(ImapResponse, LiteralsSplitAcrossReadsAtEveryByte)
{
    // The 11-byte literal "ab\r\n\r\n{3}\r\n" holds a line end, an empty line and what looks like
    // another literal. A reader that looked for line ends or braces inside literal data would
    // split the response wrongly.
    const std::string bytes = "* 2 FETCH (UID 5 BODY[] {11}\r\nab\r\n\r\n{3}\r\n)\r\na9 OK done\r\n";
    const std::vector<std::string> expected = {"* 2 FETCH (UID 5 BODY[] \"ab\r\n\r\n{3}\r\n\")", "a9 OK done"};
    // Every split from after the first byte to before the last leaves both chunks non-empty. This
    // covers cuts inside the size, inside the CRLF after it and inside the literal itself.
    for (std::size_t i = 1; i < bytes.size(); ++i)
        EXPECT_EQ(ReadAll({bytes.substr(0, i), bytes.substr(i)}), expected) << "split at " << i;
    std::vector<std::string> single;
    // The hardest case: each read returns a single byte.
    for (const char c : bytes) single.emplace_back(1, c);
    EXPECT_EQ(ReadAll(single), expected) << "a byte per read";
}

TEST(ImapResponse, CapsEndTheReadingAtOnce)
{
    ImapLimits small;
    small.maxLine = 64;
    small.maxLiteral = 100;
    small.maxUntagged = 3;
    small.maxDepth = 4;
    // "* OK " is 5 bytes, so 59 x's make exactly the 64 of maxLine. The line end is not counted,
    // since this line passes and one more x fails.
    const std::string line64 = "* OK " + std::string(59, 'x');
    // Each cap fails as soon as it is passed. Two unended 40-byte chunks fail at 80 bytes without
    // waiting for more. A 16-byte line, a 2-byte literal and a 62-byte rest are each under 64 but
    // make 80 together. Literals of 60 and 41 bytes make 101, over the 100 allowed. A fourth
    // untagged response passes the maxUntagged of 3, and five nested lists pass the maxDepth of 4
    // where four are accepted.
    const struct {
        const char* why;
        std::vector<std::string> chunks;
        std::string error;
    } cases[] = {
        {"a line at the cap", {line64 + "\r\na OK\r\n"}, "(no error)"},
        {"a line over the cap", {line64 + "x\r\n"}, "response: The mail server sent a response longer than 64 bytes"},
        // The rest never comes: a reader that waited for it would time out.
        {"a line without end", {std::string(40, 'x'), std::string(40, 'x')},
         "response: The mail server sent a response longer than 64 bytes"},
        {"lines and literals of a response count together", {"* 1 FETCH (A {2}\r\nab " + std::string(60, 'x') + ")\r\n"},
         "response: The mail server sent a response longer than 64 bytes"},
        {"a literal of 2 GB announced", {"* 1 FETCH (UID 1 BODY[] {2147483648}\r\n"},
         "response: The mail server announced more than 100 bytes in one response"},
        {"a literal size of more digits than any number", {"* 1 FETCH (BODY[] {" + std::string(40, '9') + "}\r\n"},
         "response: The mail server announced more than 100 bytes in one response"},
        {"literals of one response add up", {"* 1 FETCH (A {60}\r\n" + std::string(60, 'a') + " B {41}\r\n"},
         "response: The mail server announced more than 100 bytes in one response"},
        {"an endless untagged stream", {"* 1 EXISTS\r\n* 2 EXISTS\r\n* 3 EXISTS\r\n* 4 EXISTS\r\n"},
         "response: The mail server sent more than 3 responses to one command"},
        {"the count starts again after each answer", {"* 1 EXISTS\r\n* 2 EXISTS\r\na OK\r\n* 3 EXISTS\r\nb OK\r\n"},
         "(no error)"},
        {"lists nested too deeply", {"* X (((((a)))))\r\n"}, "response: The mail server's response is not understood: "
                                                           "lists nested too deeply"},
        {"lists nested to the cap", {"* X ((((a))))\r\na OK\r\n"}, "(no error)"},
    };
    // Both the 2 GB size and the 40-digit size are reported as over the literal cap rather than as
    // malformed. The untagged count starts again after each tagged answer, so two plus one never
    // reach the cap of 3.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.chunks, small), c.error) << c.why;
}

// Each malformed case has its own reason after one shared prefix. "4294967296" is one more than
// the largest 32-bit unsigned value, so it fails as a number. A backslash just before the line end
// still leaves the quoted string unclosed. {5x}, {} and {5} followed by more text are all bad
// literals.
TEST(ImapResponse, MalformedResponsesRaiseTheirOwnError)
{
    const struct {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"a1 MAYBE later\r\n", "a tagged response that is neither OK, NO nor BAD"},
        {"\r\n", "a response without a tag"},
        {"* \r\n", "an untagged response without a name"},
        {"* 4294967296 EXISTS\r\n", "a bad number"},
        {"* 1 FETCH (UID 5\r\n", "a list is not closed"},
        {"* 1 FETCH (UID 5))\r\n", "a list closes that was not opened"},
        {"* LIST () \"/\" \"INBOX\r\n", "a quoted string is not closed"},
        {"* LIST () \"/\" \"INBOX\\\r\n", "a quoted string is not closed"},
        {"* 1 FETCH (BODY[] {5x}\r\n", "a bad literal"},
        {"* 1 FETCH (BODY[] {}\r\n", "a bad literal"},
        {"* 1 FETCH (BODY[] {5} more\r\n", "a bad literal"},
        {"* 1 FETCH (BODY[HEADER \r\n", "a section is not closed"},
    };
    // The whole message must match, so both the prefix and the case's own reason are checked.
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf({c.bytes}), "response: The mail server's response is not understood: " + c.error) << c.bytes;
}

TEST(ImapResponse, AConnectionClosedInAResponseIsNoMalformedOne)
{
    // One script is cut after three bytes of an announced 10-byte literal, the other in the middle
    // of a line.
    for (const char* bytes : {"* 1 FETCH (UID 5 BODY[] {10}\r\nabc", "* 3 EXI"}) {
        ScriptedImapBytes channel({bytes});
        // With closesAtEnd the end of the script acts as the server closing the connection. The
        // reader must report this as EImapError, but not as a malformed response.
        channel.closesAtEnd = true;
        ImapResponseReader reader(channel);
        // A server that stays silent instead times out.
        EXPECT_EQ(ErrorOf({bytes}), "timed out") << bytes;
        try {
            reader.Read();
            // Read must not return at all on these cut responses.
            ADD_FAILURE() << bytes;
        } catch (const EImapResponseError&) {
            ADD_FAILURE() << bytes;
        } catch (const EImapError& e) {
            EXPECT_STREQ(e.what(), "The mail server closed the connection");
        }
    }
}

TEST(ImapResponse, FetchDataTakesTheItemsAskedFor)
{
    // Four FETCH responses test which items TakeFetchData keeps. The first has its items in mixed
    // case among items not asked for, and the second has values that must be refused. The third
    // sits at the numeric limits and has a partial body, and the fourth has no list.
    ScriptedImapBytes channel({"* 1 FETCH (X-GM-MSGID 99 uid 7 RFC822.SIZE 12 FLAGS (\\Seen) BODY[] {5}\r\nhello)\r\n"
                                 "* 2 FETCH (UID 0 RFC822.SIZE x BODY[] NIL)\r\n"
                                 "* 3 FETCH (UID 4294967295 RFC822.SIZE 18446744073709551615 BODY[]<0> {1}\r\nx)\r\n"
                                 "* 4 FETCH UID\r\n"});
    ImapResponseReader reader(channel);
    // Reads the next response into a named object before handing it to TakeFetchData.
    const auto take = [&reader] {
        ImapResponse response = reader.Read();
        return TakeFetchData(response);
    };
    const ImapFetchData first = take();
    // "uid 7" in lower case still counts, and X-GM-MSGID and FLAGS are passed over.
    EXPECT_EQ(first.uid, 7u);
    EXPECT_EQ(first.size, 12u);
    EXPECT_EQ(first.body, "hello");
    const ImapFetchData second = take();  // no UID 0, no size that is no number, no NIL body
    EXPECT_FALSE(second.uid || second.size || second.body);
    const ImapFetchData third = take();  // a part of a body is not the body
    // The largest 32-bit UID and the largest 64-bit size both fit.
    EXPECT_EQ(third.uid, 4294967295u);
    EXPECT_EQ(third.size, 18446744073709551615u);
    EXPECT_FALSE(third.body);
    const ImapFetchData fourth = take();
    // A FETCH whose data is an atom rather than a list yields none of the three items.
    EXPECT_FALSE(fourth.uid || fourth.size || fourth.body);
}
