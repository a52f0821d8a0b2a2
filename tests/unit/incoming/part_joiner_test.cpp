// Joining the parts of a uuencoded reply: the subject's part number, when
// the last part has come, and what the cleaning keeps.
#include "incoming/part_joiner.h"

#include <gtest/gtest.h>

#include "unit/incoming/part_test_util.h"

using decodetest::Binary;
using decodetest::Decode;
using decodetest::Files;
using decodetest::WizardText;
using parttest::BlockLines;
using parttest::Mail;
using parttest::Mails;
using parttest::Text;

namespace {

using Lines = std::vector<std::string>;

struct Joined {
    std::vector<bool> complete;  // after each part
    std::string text;
    Lines removed;
};

Joined Join(const Lines& parts)
{
    PartJoiner joiner;
    Joined joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i == 0) EXPECT_TRUE(joiner.AddFirstPart(parts[i])) << parts[i];
        else joiner.AddPart(parts[i]);
        joined.complete.push_back(joiner.Complete());
    }
    joined.text = joiner.JoinedText([&joined](std::string_view line) { joined.removed.emplace_back(line); });
    EXPECT_EQ(joiner.JoinedSize(), joined.text.size()) << "the size counted while scanning";
    return joined;
}

// A 200-byte file: a begin line, four full data lines, a short one, "`", "end".
const std::string kData = Binary(200, 7);
const Lines kBlock = BlockLines("file.bin", kData);
constexpr std::size_t kZero = 6, kEnd = 7;

Lines With(Lines lines, std::size_t index, const std::string& line)
{
    lines.at(index) = line;
    return lines;
}

}  // namespace

class JoinAndDecode : public decodetest::DecoderTest {};

TEST(PartRules, SubjectOfText)
{
    const struct { std::string text, subject; } cases[] = {
        {"From: a@b\r\nSubject: file.zip [2 of 5]\r\n\r\nbody", "file.zip [2 of 5]"},
        {"SUBJECT: any case\nTo: x", "any case"},
        {"Subject: the first\r\nSubject: the second\r\n", "the first"},
        {"X-Subject: not this\r\nSubject: this\r\n", "this"},
        {"text Subject: not at a line start", ""},
        {"Subject:no blank", ""},
        {"Subject: " + std::string(2000, 'x'), std::string(1024, 'x')},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SubjectOfText(c.text), c.subject) << c.text;
}

TEST(PartRules, PartNumberOfSubject)
{
    const struct { const char* subject; int part; } cases[] = {
        {"file.zip [2 of 5]", 2},
        {"file.zip (part 3 of 5)", 3},
        {"file.zip (4/5)", 4},
        {"file.zip [ 7 of 9]", 7},
        {"[x of 5] (part 3 of 5)", 3},  // the first pair gives no number: the next is tried
        {"[0 of 5] (2/5)", 2},           // only a number above 0 counts
        {"[-1 of 5]", 0},
        {"[2 of 5] then [3 of 5]", 2},
        {"(Part 2 of 3)", 0},  // markers are exact, and "(" ... "/" finds no "/"
        {"[2 and no closing", 0},
        {"no marker", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PartNumberOfSubject(c.subject), c.part) << c.subject;
}

TEST(PartJoiner, TheLastPartIsKnownByWholeEndLines)
{
    const std::string fullLine = kBlock[1];
    const struct {
        const char* why;
        Lines parts;
        std::vector<bool> complete;
    } cases[] = {
        {"one part, whole", {Text(kBlock)}, {true}},
        {"the end line with trailing blanks", {Text(With(kBlock, kEnd, "end   "))}, {true}},
        {"END in capitals", {Text(With(kBlock, kEnd, "END"))}, {true}},
        {"a lone blank for the backquote", {Text(With(kBlock, kZero, " "))}, {true}},
        {"a truncated part whose last data line ends in a backquote",
         {Text(kBlock, 0, 2) + fullLine.substr(0, 60) + "`\r\nEND --- cut here\r\n"}, {false}},
        {"no zero-count line", {Text(kBlock, 0, kZero) + "end\r\n"}, {false}},
        {"a lone blank, then mail text, then end",
         {Text(kBlock, 0, kZero) + " \r\nthe end is near\r\nend\r\n"}, {false}},
        {"the backquote ends one part, the end line opens the next",
         {Mail("[1 of 2]", Text(kBlock, 0, kEnd)), Mail("[2 of 2]", "end\r\n")}, {false, true}},
        {"a second file begins after the first and is cut",
         {Text(kBlock) + Text(kBlock, 0, 3), Text(kBlock, 3)}, {false, true}},
        {"end lines quoted before the begin line",
         {"> `\r\n> end\r\n`\r\nend\r\n" + Text(kBlock, 0, 3), Text(kBlock, 3)}, {false, true}},
        {"three parts", Mails(kBlock, {2, 4}), {false, false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(Join(c.parts).complete, c.complete) << c.why;
}

TEST_F(JoinAndDecode, CleaningKeepsExactlyTheDataLines)
{
    // The last data line lost its trailing blank to a mail program: a
    // blank and a backquote stand for the same bits.
    std::string blankData = kData;
    blankData[89] = '\0';  // the second full line ends in a zero value
    Lines blankBlock = BlockLines("file.bin", blankData);
    ASSERT_EQ(blankBlock[2].back(), '`');
    blankBlock[2].pop_back();

    const std::string header61 = "Mailing-list: contact help@gateway.example.org; run by ezmlm.";
    ASSERT_EQ(header61.size(), 61u);
    const Lines gap = {"From: files@gateway.example.org", header61, " ", "Subject: [2 of 2]", ""};
    const struct {
        const char* why;
        std::string data;
        Lines parts;
    } cases[] = {
        {"headers between full lines", kData, {Text(kBlock, 0, 3) + Text(gap), Text(kBlock, 3)}},
        {"a stripped trailing blank", blankData, {Text(blankBlock, 0, 3) + Text(gap), Text(blankBlock, 3)}},
        {"a check character after the data", kData,
         {Text(kBlock, 0, 1) + kBlock[1] + "Q\r\n" + Text(gap), Text(kBlock, 2)}},
        {"the short last line cut from its backquote", kData, {Text(kBlock, 0, kZero) + Text(gap), Text(kBlock, kZero)}},
        {"the backquote cut from its end line", kData, {Text(kBlock, 0, kEnd) + Text(gap), Text(kBlock, kEnd)}},
    };
    for (const auto& c : cases) {
        const Joined joined = Join(c.parts);
        EXPECT_EQ(joined.removed, gap) << c.why;
        TmsMessage message;
        Decode(message, joined.text);
        EXPECT_EQ(Files(message), (std::vector<std::pair<std::string, std::string>>{{"file.bin", c.data}}))
            << c.why << "\n" << joined.text;
    }
    EXPECT_EQ(Join({Text(blankBlock, 0, 3), Text(blankBlock, 3)}).text, WizardText(Text(BlockLines("file.bin", blankData))))
        << "the repaired line is written whole";
}

TEST(PartJoiner, MailTextInsideTheDataIsRemovedAndTheFileIsWritten)
{
    const Lines mails = Mails(kBlock, {2, 4, 6});
    const Joined joined = Join(mails);
    EXPECT_EQ(joined.text, WizardText(Text(kBlock)));
    Lines expected = parttest::kSignature;  // the first part's signature; its headers come before the begin line
    for (int part = 2; part <= 4; ++part) {
        const Lines headers = parttest::Headers("file.bin [" + std::to_string(part) + " of 4]");
        expected.insert(expected.end(), headers.begin(), headers.end());
        expected.push_back("");
        if (part < 4) expected.insert(expected.end(), parttest::kSignature.begin(), parttest::kSignature.end());
    }
    // The last part's signature follows its end line.
    expected.insert(expected.end(), parttest::kSignature.begin(), parttest::kSignature.end());
    EXPECT_EQ(joined.removed, expected);
}

TEST(PartJoiner, ASinglePartKeepsItsLines)
{
    const std::string mail = Mail("file.bin", Text(With(kBlock, kEnd, "end  ")) + "Decode with any tool\r\n");
    const Joined joined = Join({mail});
    EXPECT_EQ(joined.text, WizardText(Text(kBlock) + "Decode with any tool\r\n" + Text(parttest::kSignature)))
        << "from the begin line on; only the end line is written plainly";
    EXPECT_TRUE(joined.removed.empty());
}

TEST_F(JoinAndDecode, AFourDigitModeIsRewrittenWherePositionsCannotDrift)
{
    // The rewrite is of the begin line itself, so the same words earlier in
    // the mail cannot shift where the joined text starts.
    const std::string mail = "Subject: see begin 0600 notes\r\n\r\n" + Text(With(kBlock, 0, "begin 0600 file.bin"));
    for (const Lines& parts : {Lines{mail}, Lines{mail.substr(0, mail.find(kBlock[3])), Text(kBlock, 3)}}) {
        const Joined joined = Join(parts);
        TmsMessage message;
        Decode(message, joined.text);
        EXPECT_EQ(Files(message), (std::vector<std::pair<std::string, std::string>>{{"file.bin", kData}}));
    }
}

TEST(PartJoiner, AFirstPartWithoutABeginLineKeepsNothing)
{
    PartJoiner joiner;
    for (const char* text : {"", "Subject: x\r\n\r\nno file here\r\n", "Begin here, please\r\n", "xbegin 600 a\r\n"})
        EXPECT_FALSE(joiner.AddFirstPart(text)) << text;
    EXPECT_EQ(joiner.Parts(), 0);
    EXPECT_FALSE(joiner.Complete());
    EXPECT_TRUE(joiner.AddFirstPart("begin 644 a\r\n"));
    EXPECT_EQ(joiner.Parts(), 1);
}

// Texts whose lines end in CR alone: no LF anywhere. Each line must be found
// without a search to the end of the text, or megabytes of short lines take
// minutes (a fault these sizes would show by not finishing).
TEST_F(JoinAndDecode, ShortLinesEndedByALoneCrAreSplitInOnePass)
{
    const auto crOnly = [](std::string text) {
        std::string out;
        for (const char c : text)
            if (c != '\n') out += c;
        return out;
    };
    EXPECT_EQ(SubjectOfText(std::string(2 << 20, '\r') + "Subject: late\r" + std::string(2 << 20, '\r')), "late");
    EXPECT_EQ(SubjectOfText(std::string(2 << 20, '\r')), "");

    const std::string noise(1 << 20, '\r');
    const Lines mails = Mails(kBlock, {4});
    const Joined joined = Join({crOnly(mails[0]) + noise, noise + crOnly(mails[1])});
    EXPECT_EQ(joined.complete, (std::vector<bool>{false, true}));
    EXPECT_EQ(joined.text, WizardText(Text(kBlock)));
    EXPECT_EQ(joined.removed.size(), 2 * noise.size() + 9);  // the empty lines, headers and signatures

    PartJoiner single;
    ASSERT_TRUE(single.AddFirstPart(noise + "begin 600 a.txt\r" + noise + "!80``\r`\rend\r"));
    EXPECT_TRUE(single.Complete());
}
