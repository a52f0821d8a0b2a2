/*
 * Checks that ScanMailbox splits text into mails at "From " separator lines and reports each
 * mail's offset, length, unfolded subject, begin-line name and flags. ReadSavedMail must give back
 * a mail's bytes, taking one ">" off quoted ">From " lines when the mail was quoted. ScanOneMail
 * must treat the whole input as one mail. Further tests cover which bodies count as uuencoded
 * data, the bounds kept on hostile input, and a mailbox written by Python's mailbox module.
 */
#include "replies/mailbox_reader.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

// Collects every mail the callback is handed, in the order ScanMailbox reports them.
std::vector<SavedMail> Scan(const std::string& text)
{
    std::istringstream in(text);
    std::vector<SavedMail> mails;
    ScanMailbox(in, [&](SavedMail mail) { mails.push_back(std::move(mail)); });
    return mails;
}

// Reads from a new stream over the same text, so the mail's offset and length index into that
// text.
std::string Read(const std::string& text, const SavedMail& mail)
{
    std::istringstream in(text);
    return ReadSavedMail(in, mail);
}

TEST(ScanMailboxTest, ASingleMailWithAnyLineEnds)
{
    // A lone CR must also end a line. The folded subject line "  big.bin" is joined to the one
    // before it, and the "Subject:" after the blank line is body text.
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        const std::string text = "From: a@example.org" + eol + "Subject: [2 of 3]" + eol + "  big.bin" + eol +
                                 "MIME-Version: 1.0" + eol + eol + "Subject: not a header" + eol +
                                 "begin 644 big.bin" + eol + "M" + eol;
        const auto mails = Scan(text);
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].offset, 0u);
        // With no separator line, the one mail spans the whole text.
        EXPECT_EQ(mails[0].length, text.size());
        EXPECT_EQ(mails[0].subject, "[2 of 3] big.bin");  // unfolded
        EXPECT_EQ(mails[0].beginName, "big.bin");
        EXPECT_TRUE(mails[0].mime);
        EXPECT_FALSE(mails[0].quoted);
        EXPECT_EQ(Read(text, mails[0]), text);
    }
}

TEST(ScanMailboxTest, AMailboxSplitsAtFromLinesAndUnquotesBodyLines)
{
    // Only lines that begin with '>' followed by "From " lose one '>': ">>From deeper" becomes
    // ">From deeper", while ">Fromage" and "> From x" stay as they are.
    const std::string first = "Subject: one\n\n>From the start\n>>From deeper\n>Fromage\n> From x\n\n";
    const std::string second = "Subject: two\r\n\r\nbody\r\n";
    // The separator lines are not part of either mail, and the second one ends in CR LF while the
    // first ends in LF.
    const std::string text = "From a@example.org Sat Dec 12 10:00:00 2026\n" + first +
                             "From b@example.org Sat Dec 12 10:00:01 2026\r\n" + second;
    const auto mails = Scan(text);
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].subject, "one");
    EXPECT_EQ(mails[1].subject, "two");
    EXPECT_TRUE(mails[0].quoted);
    EXPECT_EQ(Read(text, mails[0]), "Subject: one\n\nFrom the start\n>From deeper\n>Fromage\n> From x\n\n");
    EXPECT_EQ(Read(text, mails[1]), second);
}

// A fetched mail is one mail: a first line "From " (a header without a
// colon, or text) splits nothing, and nothing is unquoted.
TEST(ScanMailboxTest, OneMailWhateverItsFirstLine)
{
    const std::string text = "From the gateway\r\nSubject: [1 of 2] a.bin\r\n\r\nbegin 644 a.bin\r\n"
                             "From here on\r\n>From quoted\r\n";
    // Scanned as a mailbox, the body line "From here on" starts a second mail.
    ASSERT_EQ(Scan(text).size(), 2u) << "read as a mailbox it splits";
    std::istringstream in(text);
    const SavedMail mail = ScanOneMail(in);
    EXPECT_EQ(mail.offset, 0u);
    EXPECT_EQ(mail.length, text.size());
    EXPECT_EQ(mail.subject, "[1 of 2] a.bin");
    EXPECT_EQ(mail.beginName, "a.bin");
    EXPECT_FALSE(mail.quoted);
    EXPECT_EQ(Read(text, mail), text);
    // Unlike ScanMailbox, which reports nothing for empty input, ScanOneMail still returns a mail,
    // with length 0.
    std::istringstream empty("");
    EXPECT_EQ(ScanOneMail(empty).length, 0u);
}

// Whether a mail carries uuencoded data decides whether a numbered subject
// makes it a part: a last part may hold only the end of the file.
TEST(ScanMailboxTest, DataLinesAndAFilesEndAreUuencodedData)
{
    // 'M' is the uuencode length character for a full 45-byte line, followed by its 60 encoded
    // characters.
    const std::string full = "M" + std::string(60, 'A');
    const struct {
        const char* why;
        std::string body;
        bool uuData;
    } cases[] = {
        {"a full data line", full + "\r\n-- \r\n", true},
        {"the short last line, the backquote and end", "%86)C\r\n`\r\nend\r\n-- \r\nsig\r\n", true},
        {"a lone blank for the backquote, END with blanks", "\r\n \r\nEND  \r\n", true},
        {"the end line alone, after empty lines", "\r\n\r\nend\r\n-- \r\n", true},
        {"chat that says end", "See you at the\r\nend\r\n", false},
        {"a backquote in chat", "`\r\nthe end\r\n", false},
        {"the end line in the headers", "", false},
    };
    for (const auto& c : cases) {
        // For the last case, "end" is placed among the headers and the body is left empty, so no
        // end line appears after the blank line.
        const std::string headers = c.body.empty() ? "Subject: x (2/2)\r\nend\r\n" : "Subject: x (2/2)\r\n";
        const auto mails = Scan(headers + "\r\n" + c.body);
        ASSERT_EQ(mails.size(), 1u) << c.why;
        EXPECT_EQ(mails[0].uuData, c.uuData) << c.why;
    }
}

TEST(ScanMailboxTest, HostileLinesStayBounded)
{
    // A subject of megabytes, a line without any break, nothing but CRs.
    const std::string huge(3 << 20, 'x');
    // A 3 MiB subject is cut to kSubjectLimit, and the 3 MiB line after the blank line must not
    // break the scan.
    auto mails = Scan("Subject: " + huge + "\r\n\r\n" + huge);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject.size(), kSubjectLimit);
    // Each CR counts as a line end, so there are no headers and the subject stays empty, but the
    // input is still one mail.
    mails = Scan(std::string(1 << 20, '\r'));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0].subject.empty());
    EXPECT_TRUE(Scan("").empty());
}

TEST(ScanMailboxTest, ReadsAMailboxThatPythonWrote)
{
#ifdef _WIN32
    // The test runs /usr/bin/python3, so it is skipped where that path does not apply.
    GTEST_SKIP() << "Python runs beside the native build";
#endif
    testutil::TempDir dir;
    const std::string path = dir.File("box.mbox");
    // Python's mbox writer quotes the body line that starts with "From here on" as ">From", so
    // reading the text back has to unquote it.
    const std::string script =
        "import mailbox, email.message, sys\n"
        "box = mailbox.mbox(sys.argv[1])\n"
        "for i in range(3):\n"
        "    m = email.message.EmailMessage()\n"
        "    m['Subject'] = f'[{i + 1} of 3] data.bin'\n"
        "    m.set_content(f'From here on, part {i + 1}\\n')\n"
        "    box.add(m)\n"
        "box.flush()\n";
    testutil::WriteBytes(dir.File("write.py"), script);
    // A nonzero exit from the script, or a missing interpreter, fails the test here.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + dir.File("write.py") + " " + path).c_str()), 0);
    std::istringstream in(testutil::ReadBytes(path));
    std::vector<SavedMail> mails;
    ScanMailbox(in, [&](SavedMail mail) { mails.push_back(std::move(mail)); });
    ASSERT_EQ(mails.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(mails[i].subject, std::string("[").append(n).append(" of 3] data.bin"));
        // Reads every mail from the same stream by its offset, in the order the scan found them.
        const std::string text = ReadSavedMail(in, mails[i]);
        EXPECT_NE(text.find(std::string("\nFrom here on, part ").append(n).append("\n")), std::string::npos) << text;
    }
}

}  // namespace
