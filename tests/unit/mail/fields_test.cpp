// Header fields, addresses and the small parsing routines of the mail model.
#include "mail/message_parts.h"

#include <gtest/gtest.h>

#include "mail/codecs.h"

#include "unit/mail/mail_test_util.h"

TEST(GetFieldValue, FindsFieldsWithoutRegardToCase)
{
    const TmsHeaders headers{
        "Received: from somewhere",
        "subject: Hello",
        "  there",
        "\tagain",
        "X-Note: a",
        "plain continuation",
        "From: a@b",
    };
    // Worked example: "subject: Hello" followed by "  there" and "\tagain" gives "Hello there
    // again", so the leading blanks or tab of each continuation line become a single blank. A name
    // is found whatever its case, and a trailing ":" on the name is ignored.
    const struct { const char* name; std::string value; } cases[] = {
        {"Subject", "Hello there again"},  // continuations join with one blank
        {"SUBJECT:", "Hello there again"},
        {"x-note", "a plain continuation"},  // a line without ":" continues too
        {"From", "a@b"},
        {"Sender", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetFieldValue(headers, c.name), c.value) << c.name;
    // An empty header list is not an error: the lookup returns "", as it does for the absent
    // "Sender".
    EXPECT_EQ(GetFieldValue(TmsHeaders{}, "Subject"), "");
}

TEST(GetFieldValue, DecodesWordsButKeepsContentTypeWhole)
{
    // The type is 27 characters of prefix, 300 boundary characters and a closing quote: 328 in
    // all. It is split at offset 100 so that the continuation line carries the rest.
    const std::string longType = "multipart/mixed; boundary=\"" + std::string(300, 'b') + "\"";
    const TmsHeaders headers{
        "Subject: =?iso-8859-1?Q?caf=E9_au_lait?=",
        "Content-Type: " + longType.substr(0, 100),
        " " + longType.substr(100),
        "X-Long: " + std::string(300, 'z'),
    };
    EXPECT_EQ(GetFieldValue(headers, "Subject"), "caf\xE9 au lait");
    // The blank that begins the continuation becomes the one joining blank. Content-Type is
    // therefore returned whole, longer than 255 characters, with a blank at offset 100.
    EXPECT_EQ(GetFieldValue(headers, "Content-Type"), longType.substr(0, 100) + " " + longType.substr(100));
    // An ordinary field of 300 plain characters keeps only its first 255.
    EXPECT_EQ(GetFieldValue(headers, "X-Long"), std::string(255, 'z'));
}

namespace {

// A field of `lines` lines: the first "name: " + word, each further one
// " " + word, all in one header list.
TmsHeaders FoldedField(const std::string& name, const std::string& word, std::size_t lines)
{
    // The fields before and after let a test check that the folded field ends at "X-After" and
    // that the lines around it stay in place.
    TmsHeaders headers{"X-Before: b", name + ": " + word};
    for (std::size_t i = 1; i < lines; ++i) headers.Add(" " + word);
    headers.Add("X-After: a");
    return headers;
}

// Collects the notes of the mail library while it lives.
class MailLogRecorder {
public:
    // SetMailLog receives a callback on construction and an empty one on destruction. Each case's
    // notes therefore come only from calls made while its recorder is in scope.
    MailLogRecorder() { SetMailLog([this](const std::string& note) { notes.push_back(note); }); }
    ~MailLogRecorder() { SetMailLog({}); }
    std::vector<std::string> notes;
};

}  // namespace

TEST(GetFieldValue, CutsAJoinedValueAt64KiBAndLogsTheCut)
{
    constexpr std::size_t kLimit = 64 * 1024;
    // A megabyte of encoded words (blanks between them disappear), decoded
    // from its first 64 KiB and cut at 255.
    const std::string word = "=?utf-8?Q?caf=C3=A9?=";
    std::string cafes;
    while (cafes.size() < 255) cafes += "caf\xC3\xA9";
    const std::string piece(999, 't');
    std::string joined = piece;
    while (joined.size() < kLimit) joined += " " + piece;
    const std::string half(kLimit / 2, 'h');
    // 32,768 + 1 blank + 32,767 = 65,536 bytes, exactly the limit, so this value is neither cut
    // nor logged.
    const std::string lessHalf(kLimit / 2 - 1, 'h');
    const struct { TmsHeaders headers; const char* name; std::string value; bool cut; } cases[] = {
        {FoldedField("Subject", word, 50000), "subject", cafes.substr(0, 255), true},
        {FoldedField("Content-Type", piece, 100), "Content-Type", joined.substr(0, kLimit), true},
        {TmsHeaders{"Content-Type: " + half, " " + lessHalf}, "Content-Type", half + " " + lessHalf, false},  // 64 KiB
    };
    for (const auto& c : cases) {
        MailLogRecorder log;
        EXPECT_EQ(GetFieldValue(c.headers, c.name), c.value) << c.name;
        // ASSERT_EQ ends the test on a mismatch, so notes[0] below is only read when exactly one
        // note was recorded.
        ASSERT_EQ(log.notes.size(), c.cut ? 1u : 0u) << c.name;
        if (c.cut) {
            // The note must contain the name as it was asked for, so the first case looks for
            // "subject" in lower case.
            EXPECT_NE(log.notes[0].find(c.name), std::string::npos) << log.notes[0];
        }
    }
}

TEST(GetFieldList, SplitsAddressListsAndKeepsQuotedCommas)
{
    const TmsHeaders headers{
        "To: \"Doe, John\" <jd@example.org>, ann@example.org,",
        "   bob@example.org, =?us-ascii?Q?Zo=EB?= <z@example.org>",
        "Subject: x",
        "TO: last@example.org",
    };
    // "stale" must be gone after the call, so GetFieldList replaces the list's contents instead of
    // appending to them.
    StringList items{"stale"};
    GetFieldList(headers, "TO", items);
    EXPECT_EQ(items.ToVector(), (std::vector<std::string>{
                                    "\"Doe, John\" <jd@example.org>", "ann@example.org", "bob@example.org",
                                    "Zo\xEB<z@example.org>", "last@example.org"}));
    // An absent field leaves the list empty, not unchanged.
    GetFieldList(headers, "CC", items);
    EXPECT_EQ(items.Count(), 0);
}

TEST(DeleteField, RemovesTheFirstFieldWithItsContinuations)
{
    TmsHeaders headers{"X-A: 1", "Subject: one", " more", "\tand more", "Subject: two", "X-B: 2"};
    // The name matches in any case. The first Subject goes together with its blank-led and tab-led
    // continuation lines, and the second Subject stays.
    DeleteField(headers, "subject");
    EXPECT_EQ(headers.ToVector(), (std::vector<std::string>{"X-A: 1", "Subject: two", "X-B: 2"}));
    // Deleting an absent field changes nothing.
    DeleteField(headers, "Missing");
    EXPECT_EQ(headers.Count(), 3);

    // A field folded over many lines, with many after it, goes in one sweep
    // (line by line, each deletion would move every later line: minutes).
    auto folded = FoldedField("Content-Type", "x", 300000);
    // The list now holds "X-Before", 300,000 field lines, "X-After" and 300,000 later fields.
    // Removing the field leaves 2 + 300,000 = 300,002 lines, with "X-After" at index 1 and the
    // last later field at index 300,001.
    for (int i = 0; i < 300000; ++i) folded.Add("X-Later: " + std::to_string(i));
    DeleteField(folded, "content-type");
    ASSERT_EQ(folded.Count(), 300002);
    EXPECT_EQ(folded.Get(0), "X-Before: b");
    EXPECT_EQ(folded.Get(1), "X-After: a");
    EXPECT_EQ(folded.Get(300001), "X-Later: 299999");
}

TEST(DecodeHeaderWords, DecodesBAndQWords)
{
    // Worked example: in "=?iso-8859-1?q?=E9t=E9?= d_ete" a lower-case q is accepted, the blank
    // after the word goes, and "_" becomes a blank even outside the word, giving "\xE9t\xE9" "d
    // ete". Text with no decoded word, such as "plain_text", keeps its underscores.
    const struct { std::string text, decoded; } cases[] = {
        {"plain_text", "plain_text"},
        {"=?utf-8?B?SGVsbG8=?=", "Hello"},
        {"=?iso-8859-1?q?=E9t=E9?= d_ete", "\xE9t\xE9" "d ete"},
        {"Re: =?x?Q?a?= =?x?Q?b?=", "Re: ab"},  // blanks between words disappear
        {"=?x?Q?=3F=3D?=", "?="},                // "?=" right after the letter is no end
        {"=?x?Q?open", "=?x?Q?open"},
        {"=?x?Z?data?= rest", "=?x?Z?data?= rest"},  // unknown letters stay undecoded
        {"a_b =?x?Q?c?= d_e  ", "a b cd e"},      // once a word is decoded: no "_", no trailing blanks
        {"=?x?Q?a_?=", "a "},
        {"=?x?Q?a?= b =?x?Z?c?= ", "ab =?x?Z?c?="},
        {"=?x?Q?=3D=3Fx=3FQ=3Fb=3F=3D?=", "=?x?Q?b?="},  // decoded text is not decoded again
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeHeaderWords(c.text), c.decoded) << c.text;
    // The result is cut to 255 characters even when nothing is decoded.
    EXPECT_EQ(DecodeHeaderWords(std::string(300, 'a')).size(), 255u);
    // A B word whose data is not Base64 throws EInOutError instead of staying as text.
    EXPECT_THROW(DecodeHeaderWords("ok =?x?B?not base64!?="), EInOutError);
}

TEST(DecodeHeaderWords, ReadsAMegabyteOfWordsInOnePass)
{
    // One pass: going over the whole text again for each word takes minutes.
    std::string text = "Re:";
    // Word i encodes the single digit i % 10, so the decoded words repeat 0 to 9.
    for (int i = 0; i < 50000; ++i) text += " =?utf-8?B?" + Base64EncodeChunk(std::to_string(i % 10)) + "?=";
    // The blank between "Re:" and the first word is kept, because only blanks between words
    // disappear. The expected text is "Re: " followed by 251 digits.
    std::string digits = "Re: ";
    while (digits.size() < 255) digits += "0123456789";
    EXPECT_EQ(DecodeHeaderWords(text), digits.substr(0, 255));
}

TEST(ParseAddress, ReadsTheThreeForms)
{
    const struct { std::string text, name, address; } cases[] = {
        {"\"John Doe\" <jd@example.org>", "John Doe", "jd@example.org"},
        {"Ann <\"ann@example.org\">", "Ann", "ann@example.org"},
        {"bob@example.org (Bob Smith)", "Bob Smith", "bob@example.org"},
        {"carl@example.org", "", "carl@example.org"},
    };
    for (const auto& c : cases) {
        // The address starts with other values, so each case shows that ParseAddress overwrites
        // both parts. The bare form resets the name to "".
        TmsMailAddress address("old@example.org", "Old");
        ParseAddress(c.text, address);
        EXPECT_EQ(address.Name(), c.name) << c.text;
        EXPECT_EQ(address.Address(), c.address) << c.text;
    }
    TmsMailAddress address;
    try {
        // An unclosed angle bracket throws std::runtime_error with exactly this message.
        ParseAddress("Broken <jd@example.org", address);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to parse email address");
    }
}

TEST(MailParsingRoutines, QuotesTokensParametersAndFolders)
{
    // Outer blanks are trimmed before the quotes are removed. The quote and blank that sit inside
    // the closing quote stay in the result.
    EXPECT_EQ(StripQuotes("  \"\"quoted\" \"  "), "quoted\" ");
    EXPECT_EQ(StripQuotes("\"\""), "");
    // The parameter name matches in any case, and surrounding quotes are removed from the value. A
    // value ends at ";", and a missing parameter gives "".
    EXPECT_EQ(GetParamValue("boundary=", "multipart/mixed; BOUNDARY=\"12 34\"; x=y"), "12 34");
    EXPECT_EQ(GetParamValue("name=", "text/plain; name=a.txt; charset=x"), "a.txt");
    EXPECT_EQ(GetParamValue("name=", "text/plain"), "");
    // FirstToken returns the text before the first ";", or the whole text when there is none.
    EXPECT_EQ(FirstToken("text/html; charset=x"), "text/html");
    EXPECT_EQ(FirstToken("text/plain"), "text/plain");
    // An empty path stays empty. Otherwise a backslash is appended only when the path does not
    // already end in one.
    EXPECT_EQ(AddBackslash(""), "");
    EXPECT_EQ(AddBackslash("C:\\dl"), "C:\\dl\\");
    EXPECT_EQ(AddBackslash("C:\\dl\\"), "C:\\dl\\");
}

TEST(ContentTypeOfFile, AsksTheLookupForTheExtension)
{
    std::string asked;
    const ContentTypeLookup lookup = [&](const std::string& ext) {
        asked = ext;
        return ext == ".txt" ? std::string("text/plain") : std::string();
    };
    // The extension comes from the file name, not the folder, and includes its dot. "README" has
    // no extension, and an empty answer from the lookup falls back to application/octet-stream.
    EXPECT_EQ(ContentTypeOfFile("C:\\dir.x\\notes.txt", lookup), "text/plain");
    EXPECT_EQ(asked, ".txt");
    EXPECT_EQ(ContentTypeOfFile("photo.jpg", lookup), "application/octet-stream");
    EXPECT_EQ(ContentTypeOfFile("C:\\dir.x\\README", lookup), "application/octet-stream");
    // Without a lookup, even ".txt" gets the fallback type.
    EXPECT_EQ(ContentTypeOfFile("notes.txt"), "application/octet-stream");
}

TEST(TmsAttItem, FileNameChoosesTypeAndEncoding)
{
    const ContentTypeLookup lookup = [](const std::string& ext) -> std::string {
        if (ext == ".txt") return "text/plain";
        if (ext == ".HTM") return "Text/HTML";
        if (ext == ".eml") return "message/rfc822";
        return {};
    };
    // The extension reaches the lookup in its own case (".HTM"), and the returned type is kept as
    // given. Text types in any case get quoted-printable, message/rfc822 gets 7-bit, and every
    // other type gets Base64.
    const struct { const char* name; const char* type; TAttEncoding encoding; } cases[] = {
        {"a.txt", "text/plain", TAttEncoding::QuotedPrintable},
        {"page.HTM", "Text/HTML", TAttEncoding::QuotedPrintable},
        {"mail.eml", "message/rfc822", TAttEncoding::SevenBit},
        {"photo.jpg", "application/octet-stream", TAttEncoding::Base64},
    };
    for (const auto& c : cases) {
        TmsAttItem item;
        item.SetFileName(c.name, lookup);
        EXPECT_EQ(item.ContentType(), c.type) << c.name;
        EXPECT_EQ(item.Encoding(), c.encoding) << c.name;
    }
    TmsAttItem item;
    item.SetContentType("image/png");
    item.SetFileName("");
    EXPECT_EQ(item.ContentType(), "image/png");  // an empty name changes nothing else
}

TEST(MailShortFields, AreCutAt255)
{
    const std::string text(300, 'n');
    TmsAddressList list;
    // Both name and address keep only their first 255 characters, while an empty name stays empty.
    const auto& address = list.Add(text, text);
    EXPECT_EQ(address.Name().size(), 255u);
    EXPECT_EQ(address.Address().size(), 255u);
    EXPECT_EQ(list.Add("x@example.org", "").Name(), "");
    TmsAttItem item;
    item.SetFileName(text);
    EXPECT_EQ(item.FileName().size(), 255u);
}

TEST(SaveStringsToFile, ReplacesTheFile)
{
    const auto path = mailtest::TempPath("log.txt");
    mailtest::WriteFile(path, "old content that is longer");
    // The longer old content must be gone, so the file is truncated. Each string is written
    // followed by CRLF.
    SaveStringsToFile(StringList{"one", "two"}, path);
    EXPECT_EQ(mailtest::ReadFile(path), "one\r\ntwo\r\n");
    // A path in a missing folder throws std::runtime_error; the folders are not created.
    EXPECT_THROW(SaveStringsToFile(StringList{"x"}, mailtest::TempPath("no-such-dir/x/y.txt")),
                 std::runtime_error);
}
