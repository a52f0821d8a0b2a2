#include "base/platform.h"
#include "replies/fetched_replies.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "incoming/internet_files.h"
#include "mail/codecs.h"
#include "mail/mail_text.h"
#include "replies/parts_pack.h"
#include "replies/reply_kind.h"
#include "replies/reply_screen.h"
#include "testutil.h"
#include "unit/incoming/part_test_util.h"
#include "unit/mail/mail_test_util.h"

namespace {

using Lines = std::vector<std::string>;
using decodetest::Binary;

// A file's parts as our gateway sends them: "[3 of 6] big.bin".
Lines GatewayParts(const std::string& name, const std::string& bytes, std::size_t parts)
{
    const auto lines = parttest::BlockLines(name, bytes);
    Lines mails;
    for (std::size_t i = 0; i < parts; ++i)
        mails.push_back(parttest::Mail("[" + std::to_string(i + 1) + " of " + std::to_string(parts) + "] " + name,
                                       parttest::Text(lines, lines.size() * i / parts, lines.size() * (i + 1) / parts)));
    return mails;
}

// Base64 in lines of 76 characters.
std::string Base64Lines(const std::string& bytes)
{
    const std::string text = Base64EncodeChunk(bytes);
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at += 76) lines += text.substr(at, 76) + "\r\n";
    return lines;
}

// A page reply as our gateway sends it: the text, the original attached.
std::string PageMail(const std::string& url, const std::string& text, const std::string& name,
                     const std::string& original)
{
    return "From: gateway@quillo.example\r\nSubject: Page: " + url +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B1\"\r\n\r\n"
           "--B1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
           url + "\r\n\r\n" + text + "\r\n--B1\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n" +
           "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + Base64Lines(original) + "--B1--\r\n";
}

// A file as the one attachment of a MIME mail.
std::string MimeFileMail(const std::string& name, const std::string& bytes)
{
    return "From: gateway@quillo.example\r\nSubject: " + name +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B1\"\r\n\r\n"
           "--B1\r\nContent-Type: text/plain\r\n\r\n" + name + ": " + std::to_string(bytes.size()) +
           " bytes\r\n--B1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + Base64Lines(bytes) + "--B1--\r\n";
}

std::string ErrorMail(const std::string& url, const std::string& reason)
{
    return parttest::Mail("Not served: " + reason, "Your request\r\n  " + url + "\r\nwas not served: " + reason +
                                                       ".\r\n\r\nRequests look like this, one per mail:\r\n"
                                                       "  PAGE http://www.example.org/\r\n");
}

class FetchedRepliesTest : public decodetest::DecoderTest {
protected:
    std::string Parts() const { return dir_.File("parts"); }
    std::string Downloads() const { return dir_.File("downloads"); }
    std::string Downloaded(const std::string& name) const { return testutil::ReadBytes(Downloads() + "/" + name); }

    // A new start of the program: what it knows comes from its folders.
    FetchedReplies Start()
    {
        return FetchedReplies(Parts(), Downloads(), [this](const Lines& lines) {
            removedLines_.insert(removedLines_.end(), lines.begin(), lines.end());
        });
    }
    // One check of the mailbox. Each delivery of a mail has headers of its
    // own, as a server gives them.
    FetchedRepliesReport Check(FetchedReplies& replies, const Lines& mails)
    {
        for (const auto& mail : mails) {
            const int delivery = ++deliveries_;
            replies.AddMail("Received: from mx.example.net by imap.example.net; delivery " +
                            std::to_string(delivery) + "\r\nDate: Sat, 12 Dec 2026 10:00:" +
                            std::to_string(delivery % 60) + " +0000\r\n" + mail);
        }
        return replies.Finish();
    }
    static Lines Listed(const std::string& folder)
    {
        Lines names;
        if (!std::filesystem::exists(folder)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The parts kept: the records of the packs, and files of a part each.
    std::size_t KeptParts() const
    {
        std::size_t count = 0;
        for (const auto& name : Listed(Parts())) {
            std::ifstream in(Parts() + "/" + name, std::ios::binary);
            if (name.ends_with(".part")) ++count;
            else if (name.ends_with(".parts")) count += ReadPartsPack(in).parts.size();
        }
        return count;
    }
    std::string PackOf(const std::string& stem, int total) const
    {
        return Parts() + "/" + PartsPackName(stem, total);
    }
    static bool Logged(const FetchedRepliesReport& report, const std::string& piece)
    {
        return std::any_of(report.logLines.begin(), report.logLines.end(),
                           [&](const std::string& line) { return line.find(piece) != std::string::npos; });
    }
    static std::string Shown(const FetchedRepliesReport& report)
    {
        std::string text;
        for (const auto* list : {&report.problems, &report.errors, &report.logLines})
            for (const auto& line : *list) text += line + "\n";
        return text;
    }

    testutil::TempDir dir_;
    Lines removedLines_;
    int deliveries_ = 0;
};

TEST_F(FetchedRepliesTest, ASplitFileCompletesOverTwoChecksAndItsPartsGo)
{
    const std::string bytes = Binary(30000, 7);
    auto mails = GatewayParts("big.bin", bytes, 6);
    std::shuffle(mails.begin(), mails.end(), std::mt19937(5));
    std::filesystem::create_directory(Parts());
    testutil::WriteBytes(dir_.File("parts/notes.txt"), "mine");
    testutil::WriteBytes(dir_.File("parts/ABC.part"), "mine too");

    auto replies = Start();
    auto report = Check(replies, {mails[0], mails[1], mails[2]});
    EXPECT_TRUE(report.written.empty()) << Shown(report);
    EXPECT_TRUE(report.problems.empty()) << Shown(report);
    EXPECT_TRUE(Logged(report, "big.bin waits: 3 of 6 parts are here")) << Shown(report);
    EXPECT_EQ(KeptParts(), 4u);  // three kept, and the foreign one
    EXPECT_TRUE(Listed(Downloads()).empty());

    // The program started again; a part of the first check comes once more.
    auto later = Start();
    report = Check(later, {mails[3], mails[1], mails[4], mails[5]});
    ASSERT_EQ(report.written.size(), 1u) << Shown(report);
    EXPECT_TRUE(report.problems.empty()) << Shown(report);
    EXPECT_EQ(report.written[0], std::pair(platform::FolderPrefix(Downloads()) + "big.bin", std::uint64_t{bytes.size()}));
    EXPECT_EQ(Downloaded("big.bin"), bytes);
    EXPECT_TRUE(Logged(report, "big.bin decoded from 6 parts")) << Shown(report);
    EXPECT_EQ(Listed(Parts()), (Lines{"ABC.part", "handled.txt", "notes.txt"}));
    // The gateway's signature after each part's data went to the log.
    EXPECT_NE(std::find(removedLines_.begin(), removedLines_.end(), "NU:-- "), removedLines_.end());
}

// A session of several fetches: the files still waiting at its end are
// those that got a part in any of them, as far as they are now.
TEST_F(FetchedRepliesTest, TheFilesStillWaitingAcrossTheFetchesOfASession)
{
    const std::string bytes = Binary(30000, 7);
    const auto big = GatewayParts("big.bin", bytes, 3);
    const auto notes = GatewayParts("notes.bin", Binary(20000, 3), 2);
    auto replies = Start();
    Check(replies, {big[0], notes[0]});
    EXPECT_EQ(replies.StillWaiting(), (Lines{"big.bin: 1 of 3 parts here, waiting for parts 2 and 3",
                                             "notes.bin: 1 of 2 parts here, waiting for part 2"}));
    Check(replies, {big[1]});
    Check(replies, {});
    EXPECT_EQ(replies.StillWaiting(), (Lines{"big.bin: 2 of 3 parts here, waiting for part 3",
                                             "notes.bin: 1 of 2 parts here, waiting for part 2"}));
    Check(replies, {notes[1]});
    EXPECT_EQ(replies.StillWaiting(), (Lines{"big.bin: 2 of 3 parts here, waiting for part 3"}));
    // Parts kept before the session that got nothing in it are not its news.
    auto next = Start();
    Check(next, {});
    EXPECT_TRUE(next.StillWaiting().empty());
}

TEST_F(FetchedRepliesTest, ThePartDeliveredTwiceIsKeptOnce)
{
    const auto mails = GatewayParts("big.bin", Binary(3000, 1), 3);
    auto replies = Start();
    const auto report = Check(replies, {mails[1], mails[1]});
    EXPECT_EQ(KeptParts(), 1u);
    EXPECT_TRUE(Logged(report, "part 2 of 3 kept: [2 of 3] big.bin")) << Shown(report);
    EXPECT_TRUE(Logged(report, "part 2 of 3 was kept already")) << Shown(report);
    EXPECT_TRUE(Logged(report, "big.bin waits: 1 of 3 parts are here")) << Shown(report);
    // The user is told too, in the balloon; a later check that brings no part does not repeat it.
    EXPECT_EQ(report.waiting, Lines{"big.bin: 1 of 3 parts here, waiting for parts 1 and 3"});
    EXPECT_EQ(ArrivedText(report), "big.bin: 1 of 3 parts here, waiting for parts 1 and 3");
    EXPECT_TRUE(Check(replies, {}).waiting.empty());
    const auto more = Check(replies, {mails[0]});
    EXPECT_EQ(more.waiting, Lines{"big.bin: 2 of 3 parts here, waiting for part 3"});
}

// A crash while a part was appended leaves it cut short at the pack's end:
// the next start cuts it off, and the part, fetched again, joins.
TEST_F(FetchedRepliesTest, APartCutShortByACrashIsCutOffAndTheFileStillJoins)
{
    const std::string bytes = Binary(9000, 3);
    const auto mails = GatewayParts("big.bin", bytes, 3);
    {
        auto replies = Start();
        Check(replies, {mails[0], mails[2]});
    }
    const std::string pack = PackOf("big.bin", 3);
    const std::string sound = testutil::ReadBytes(pack);
    const std::string header = PartsPackHeader(std::string(32, 'a'), mails[1].size(), false);
    testutil::WriteBytes(pack, sound + header + mails[1].substr(0, 900));

    auto replies = Start();
    const auto report = Check(replies, {mails[1]});
    ASSERT_EQ(report.written.size(), 1u) << Shown(report);
    EXPECT_EQ(Downloaded("big.bin"), bytes);
    EXPECT_EQ(Listed(Parts()), (Lines{"handled.txt"}));
}

// A file in the parts folder under a pack's name that is no pack (or that
// cannot be read) is never written to: the part is not kept, and says so.
TEST_F(FetchedRepliesTest, AFileThatIsNoPackIsLeftAlone)
{
    const auto mails = GatewayParts("big.bin", Binary(3000, 5), 3);
    std::filesystem::create_directory(Parts());
    testutil::WriteBytes(PackOf("big.bin", 3), "my notes");
    auto replies = Start();
    const auto report = Check(replies, {mails[0]});
    ASSERT_EQ(report.problems.size(), 1u) << Shown(report);
    EXPECT_TRUE(report.problems[0].starts_with("[1 of 3] big.bin: No part can be added to the file "))
        << report.problems[0];
    EXPECT_EQ(testutil::ReadBytes(PackOf("big.bin", 3)), "my notes");
}

// A pack that could not be removed after its file was decoded (another
// program held it open) goes at the next check; its file is not decoded twice.
TEST_F(FetchedRepliesTest, APackLeftAfterItsFileWasDecodedGoesWithoutASecondFile)
{
    const std::string bytes = Binary(9000, 6);
    const auto mails = GatewayParts("big.bin", bytes, 3);
    std::string pack;
    for (std::size_t i = 0; i < mails.size(); ++i) {
        const std::string subject = "[" + std::to_string(i + 1) + " of 3] big.bin";
        pack += PartsPackHeader(ReplyContentHash(subject, mails[i]), mails[i].size(), i == 0) + mails[i];
        pack += kPartsPackTail;
    }
    auto replies = Start();
    ASSERT_EQ(Check(replies, mails).written.size(), 1u);
    testutil::WriteBytes(PackOf("big.bin", 3), pack);

    auto later = Start();
    const auto report = Check(later, {});
    EXPECT_TRUE(report.written.empty() && report.problems.empty()) << Shown(report);
    EXPECT_EQ(Listed(Downloads()), (Lines{"big.bin"}));
    EXPECT_EQ(Listed(Parts()), (Lines{"handled.txt"}));
}

// Parts kept by an earlier version, a file each, join with the ones kept now.
TEST_F(FetchedRepliesTest, PartsKeptAFileEachJoinWithPartsInAPack)
{
    const std::string bytes = Binary(9000, 4);
    const auto mails = GatewayParts("big.bin", bytes, 3);
    std::filesystem::create_directory(Parts());
    for (const std::size_t i : {0, 2}) {
        const std::string subject = "[" + std::to_string(i + 1) + " of 3] big.bin";
        testutil::WriteBytes(dir_.File("parts/" + ReplyContentHash(subject, mails[i]) + ".part"), mails[i]);
    }
    auto replies = Start();
    auto report = Check(replies, {mails[2]});
    EXPECT_TRUE(Logged(report, "part 3 of 3 was kept already")) << Shown(report);
    report = Check(replies, {mails[1]});
    ASSERT_EQ(report.written.size(), 1u) << Shown(report);
    EXPECT_EQ(Downloaded("big.bin"), bytes);
    EXPECT_EQ(Listed(Parts()), (Lines{"handled.txt"}));
}

// The file asked for twice, changed in between but as long: the parts of
// the two copies share names and numbers, and a join of the first of each
// number would be neither copy.
TEST_F(FetchedRepliesTest, PartsOfTwoCopiesOfAFileAreNotMixed)
{
    const auto older = GatewayParts("big.bin", Binary(9000, 1), 3);
    const auto newer = GatewayParts("big.bin", Binary(9000, 2), 3);
    auto replies = Start();
    auto report = Check(replies, {older[0], newer[1], older[1], newer[0], older[2], newer[2]});
    EXPECT_TRUE(report.written.empty()) << Shown(report);
    EXPECT_TRUE(Listed(Downloads()).empty());
    ASSERT_EQ(report.problems.size(), 1u) << Shown(report);
    const std::string& told = report.problems[0];
    EXPECT_TRUE(told.starts_with("big.bin: part ") &&
                told.ends_with(" of 3 came twice with different contents; the parts of two copies are not joined"))
        << told;
    EXPECT_EQ(KeptParts(), 6u) << "every part stays";
    EXPECT_TRUE(Check(replies, {}).problems.empty()) << "told once, when the parts came";

    // A copy's part that came again in a mail of its own is no second copy.
    const auto file = GatewayParts("other.bin", Binary(9000, 3), 3);
    report = Check(replies, {file[0], file[1], "X-Resent: yes\r\n" + file[1], file[2]});
    ASSERT_EQ(report.written.size(), 1u) << Shown(report);
    EXPECT_EQ(Downloaded("other.bin"), Binary(9000, 3));
}

// A part that came again damaged (cut short on the way, a line broken,
// its end lost): of the two texts of its number, the set that makes the
// whole file the gateway announced is joined, whichever came first, and
// the damaged copy is not recorded as handled.
TEST_F(FetchedRepliesTest, TheCopiesThatMakeTheWholeFileAreJoined)
{
    const std::string bytes = Binary(9000, 4);
    auto parts = GatewayParts("big.bin", bytes, 3);
    const std::string announced = "big.bin: 9000 bytes in 3 mails\r\n";
    parts[0].insert(parts[0].find("\r\n\r\n") + 4, announced);
    // The first line of the body that starts with `start`, removed or cut.
    const auto withoutLine = [](std::string part, const std::string& start) {
        const auto at = part.find("\r\n" + start, part.find("\r\n\r\n")) + 2;
        return part.erase(at, part.find("\r\n", at) + 2 - at);
    };
    const auto cutLine = [](std::string part) {
        const auto at = part.find("\r\nM", part.find("\r\n\r\n")) + 2;
        return part.erase(at + 20, 30);
    };
    struct Case {
        const char* what;
        std::size_t part;
        std::function<std::string(const std::string&)> damage;
    };
    const Case cases[] = {
        {"a data line lost", 1, [&](const std::string& p) { return withoutLine(p, "M"); }},
        {"a data line cut short", 1, cutLine},
        {"the end line lost", 2, [&](const std::string& p) { return withoutLine(p, "end"); }},
        {"the first data line lost", 0, [&](const std::string& p) { return withoutLine(p, "M"); }},
    };
    for (const Case& c : cases) {
        for (const bool damagedFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (damagedFirst ? ", damaged copy first" : ", damaged copy last"));
            std::filesystem::remove_all(Parts());
            std::filesystem::remove_all(Downloads());
            const std::string damaged = c.damage(parts[c.part]);
            ASSERT_NE(damaged, parts[c.part]);
            Lines mails = parts;
            mails.insert(mails.begin() + (damagedFirst ? c.part : c.part + 1), damaged);
            auto replies = Start();
            const auto report = Check(replies, mails);
            ASSERT_EQ(report.written.size(), 1u) << Shown(report);
            EXPECT_EQ(Downloaded("big.bin"), bytes);
            EXPECT_TRUE(Logged(report, "joined from the copies that make the whole file")) << Shown(report);
            EXPECT_EQ(Listed(Parts()), (Lines{"handled.txt"}));
            const std::string handled = testutil::ReadBytes(Parts() + "/handled.txt");
            const std::string subject = "[" + std::to_string(c.part + 1) + " of 3] big.bin";
            EXPECT_NE(handled.find(ReplyContentHash(subject, parts[c.part])), std::string::npos);
            EXPECT_EQ(handled.find(ReplyContentHash(subject, damaged)), std::string::npos);
        }
    }
}

// A server that numbers its mails afresh hands every reply over again.
TEST_F(FetchedRepliesTest, MailsFetchedAgainAreNotHandledTwice)
{
    const std::string bytes = Binary(5000, 2);
    Lines mails = GatewayParts("big.bin", bytes, 3);
    mails.push_back(parttest::Mail("small.bin", decodetest::UuBlock("small.bin", Binary(100, 3))));
    mails.push_back(PageMail("http://www.example.org/", "Welcome", "index.html", "<p>Welcome</p>"));
    mails.push_back(ErrorMail("http://www.example.org/gone", "the server answered 404"));
    auto replies = Start();
    auto report = Check(replies, mails);
    EXPECT_EQ(report.written.size(), 4u) << Shown(report);
    EXPECT_EQ(report.errors.size(), 1u) << Shown(report);
    const Lines downloads = Listed(Downloads());

    auto renumbered = Start();
    report = Check(renumbered, mails);
    EXPECT_TRUE(report.written.empty()) << Shown(report);
    EXPECT_TRUE(report.errors.empty()) << Shown(report);
    EXPECT_TRUE(report.problems.empty()) << Shown(report);
    EXPECT_EQ(std::count_if(report.logLines.begin(), report.logLines.end(),
                            [](const std::string& line) { return line.starts_with("Reply: handled before, skipped"); }),
              6);
    EXPECT_EQ(Listed(Downloads()), downloads);
    EXPECT_EQ(KeptParts(), 0u);
}

TEST_F(FetchedRepliesTest, APageIsSavedAsTextWithItsOriginalBesideIt)
{
    const std::string original = "<html><body><p>Intro</p></body></html>";
    const std::string url = "http://www.example.org/docs/intro.html";
    auto replies = Start();
    auto report = Check(replies, {PageMail(url, "Intro\r\n\r\n  * one\r\n  * two", "intro.html", original)});
    EXPECT_TRUE(report.problems.empty()) << Shown(report);
    EXPECT_EQ(Listed(Downloads()), (Lines{"intro.html", "intro.html.txt"}));
    const std::string text = url + "\r\n\r\nIntro\r\n\r\n  * one\r\n  * two\r\n";
    EXPECT_EQ(Downloaded("intro.html.txt"), text);
    EXPECT_EQ(Downloaded("intro.html"), original);
    ASSERT_EQ(report.written.size(), 2u);
    EXPECT_EQ(report.written[0].second, text.size());
    EXPECT_TRUE(Logged(report, "page saved as intro.html.txt, its original as intro.html")) << Shown(report);

    // The same page asked for again: a second copy, neither file replaced.
    report = Check(replies, {PageMail(url, "Intro, changed", "intro.html", "<p>changed</p>")});
    EXPECT_EQ(Listed(Downloads()), (Lines{"intro (2).html", "intro.html", "intro.html (2).txt", "intro.html.txt"}));
    EXPECT_EQ(Downloaded("intro.html"), original);
    EXPECT_EQ(Downloaded("intro (2).html"), "<p>changed</p>");

    // The balloon counts a page once, its original with it.
    report = Check(replies, {PageMail("http://www.example.org/b.html", "B", "b.html", "<p>b</p>"),
                             parttest::Mail("f.bin", decodetest::UuBlock("f.bin", "x"))});
    const std::string balloon = DownloadedText(report);
    EXPECT_EQ(balloon.substr(0, balloon.find("\r\n")), "Downloaded 1 page and 1 file (45 B): b.html.txt, f.bin");
    report = Check(replies, {PageMail("http://www.example.org/c.html", "C", "c.html", "<p>c</p>")});
    EXPECT_EQ(DownloadedText(report).rfind("Downloaded c.html.txt (", 0), 0u) << DownloadedText(report);
}

TEST_F(FetchedRepliesTest, AnErrorReplyIsReportedAndNothingWritten)
{
    auto replies = Start();
    const auto report = Check(replies, {ErrorMail("http://www.example.org/gone", "the server answered 404")});
    ASSERT_EQ(report.errors.size(), 1u) << Shown(report);
    // The subject's reason is in the body: said once.
    EXPECT_EQ(report.errors[0], "Your request http://www.example.org/gone was not served: the server answered 404.");
    EXPECT_TRUE(report.written.empty());
    EXPECT_TRUE(report.problems.empty()) << Shown(report);
    EXPECT_TRUE(Listed(Downloads()).empty());
    EXPECT_TRUE(DownloadedText(report).empty());
}

// A mail the decoder cannot read is a problem of the report; the check
// goes on with the next mail.
TEST_F(FetchedRepliesTest, AMailThatCannotBeReadIsAProblem)
{
    const std::string broken = "Subject: Page: http://www.example.org/\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\nY*Jj\r\n";
    auto replies = Start();
    const auto report = Check(replies, {broken, parttest::Mail("good.bin", decodetest::UuBlock("good.bin", "x"))});
    ASSERT_EQ(report.problems.size(), 1u) << Shown(report);
    EXPECT_TRUE(report.problems[0].starts_with("Page: http://www.example.org/: ")) << report.problems[0];
    EXPECT_EQ(Listed(Downloads()), (Lines{"good.bin"}));
}

TEST_F(FetchedRepliesTest, FilesOfTheirOwnAreSavedAtOnce)
{
    const std::string one = Binary(1000, 4), whole = Binary(200, 5), mime = Binary(3000, 6);
    auto replies = Start();
    auto report = Check(replies, {
                                     GatewayParts("one.bin", one, 1)[0],  // "[1 of 1] one.bin"
                                     parttest::Mail("whole.bin", decodetest::UuBlock("whole.bin", whole)),
                                     MimeFileMail("report.pdf", mime),
                                 });
    EXPECT_TRUE(report.problems.empty()) << Shown(report);
    EXPECT_EQ(Listed(Downloads()), (Lines{"one.bin", "report.pdf", "whole.bin"}));
    EXPECT_EQ(Downloaded("one.bin"), one);
    EXPECT_EQ(Downloaded("whole.bin"), whole);
    EXPECT_EQ(Downloaded("report.pdf"), mime);
    EXPECT_EQ(DownloadedText(report), "Downloaded 3 files (4.1 KB): whole.bin, report.pdf, one.bin");
    // A name taken in downloads is not replaced: the user's file stays.
    testutil::WriteBytes(Downloads() + "/mine.bin", "the user's own");
    report = Check(replies, {parttest::Mail("mine.bin", decodetest::UuBlock("mine.bin", whole))});
    EXPECT_EQ(Downloaded("mine.bin"), "the user's own");
    EXPECT_EQ(Downloaded("mine (2).bin"), whole);
}

TEST_F(FetchedRepliesTest, PartsOfGnuUuencodeJoinByteForByte)
{
    if (!mailtest::HaveTool("uuencode --version")) GTEST_SKIP() << "GNU uuencode is not available";
    const std::string bytes = Binary(100000, 9);
    const std::string data = dir_.File("data.bin");
    testutil::WriteBytes(data, bytes);
    std::string encoded;
    ASSERT_TRUE(mailtest::Run("uuencode '" + data + "' tool.zip", encoded));
    const Lines lines = SplitLines(encoded);
    Lines mails;
    for (std::size_t i = 0; i < 4; ++i)
        mails.push_back(parttest::Mail("tool.zip (" + std::to_string(i + 1) + "/4)",
                                       parttest::Text(lines, lines.size() * i / 4, lines.size() * (i + 1) / 4)));
    std::reverse(mails.begin(), mails.end());
    auto replies = Start();
    const auto report = Check(replies, mails);
    ASSERT_EQ(report.written.size(), 1u) << Shown(report);
    EXPECT_EQ(Downloaded("tool.zip"), bytes);
}

// What a sender may put in names: nothing lands outside the two folders.
TEST_F(FetchedRepliesTest, HostileNamesStayInTheirFolders)
{
    const std::string bytes = Binary(2000, 8);
    auto parts = GatewayParts("../../evil.bin", bytes, 2);
    for (auto& mail : parts) mail.replace(mail.find("] ../../evil.bin"), 16, "] ../..\\..\\evil.bin");
    auto replies = Start();
    const auto report = Check(replies, {parts[0], parts[1],
                                        PageMail("http://x.example/..\\..\\CON", "t", "..\\..\\evil.html", "<p>"),
                                        parttest::Mail("x", decodetest::UuBlock("C:\\Windows\\evil.exe", "MZ"))});
    EXPECT_TRUE(report.problems.empty()) << Shown(report);
    EXPECT_EQ(Listed(Downloads()), (Lines{"_CON.txt", "evil.bin", "evil.exe", "evil.html"}));
    EXPECT_EQ(Downloaded("evil.bin"), bytes);
    EXPECT_EQ(Listed(dir_.Path()), (Lines{"downloads", "parts"}));
}

// A flood of tiny parts that claim large counts costs what it holds: copies
// of one file with other data are told once and never joined into a file
// that is none of them, and a part whose file never completes just waits.
TEST_F(FetchedRepliesTest, AFloodOfTinyPartsAndAPartThatNeverCompletes)
{
#ifdef _WIN32
    constexpr int kTiny = 5000;  // files are dear under Wine: one copy of each part
#else
    constexpr int kTiny = 100000;  // twenty copies of each part
#endif
    std::filesystem::create_directory(Parts());
    for (int i = 0; i < kTiny; ++i) {
        // Copies of each of 5000 parts (twenty natively), each with other
        // data; part 1 has a begin line.
        const int part = i % 5000 + 1;
        const std::string subject = "[" + std::to_string(part) + " of 5000] tiny.bin";
        std::string body = part == 1 ? "begin 644 tiny.bin\r\n" : "";
        body += UUEncodeLine(std::to_string(i) + std::string(45 - std::to_string(i).size(), '.')) + "\r\n";
        if (part == 5000) body += "`\r\nend\r\n";
        const std::string mail = "Subject: " + subject + "\r\n\r\n" + body;
        testutil::WriteBytes(dir_.File("parts/" + ReplyContentHash(subject, mail) + ".part"), mail);
    }
    auto replies = Start();
    auto report = Check(replies, {parttest::Mail("[1 of 4999] lonely.bin", decodetest::UuBlock("lonely.bin", "x")),
                                  parttest::Mail("[1 of 9999] huge.bin", decodetest::UuBlock("huge.bin", "x"))});
    // One copy of each part is a file; copies with other data are two
    // files mixed, which stay (told in the check that brought them).
    constexpr bool kCopies = kTiny > 5000;
    if (kCopies) {
        EXPECT_TRUE(report.written.empty()) << Shown(report);
    } else {
        ASSERT_EQ(report.written.size(), 1u) << Shown(report);
        EXPECT_EQ(report.written[0].second, 5000u * 45);
    }
    ASSERT_EQ(report.problems.size(), 1u) << Shown(report);
    EXPECT_EQ(report.problems[0], "huge.bin: part 1 of 9999 is refused (at most 5000 parts)");
    EXPECT_TRUE(Logged(report, "lonely.bin waits: 1 of 4999 parts are here")) << Shown(report);
    const std::size_t left = kCopies ? kTiny + 1u : 1u;
    EXPECT_EQ(KeptParts(), left) << "tiny.bin's parts, when they stay, and lonely.bin's part";

    report = Check(replies, {});
    EXPECT_TRUE(report.written.empty() && report.problems.empty()) << Shown(report);
    EXPECT_EQ(KeptParts(), left);
}

// A complete file whose parts hold nothing to decode never will: its parts
// go, and the same mails fetched again are not taken again.
TEST_F(FetchedRepliesTest, PartsThatHoldNoFileAreReportedOnceAndGo)
{
    const std::string line = UUEncodeLine(std::string(45, 'x')) + "\r\n";
    const Lines mails = {parttest::Mail("[1 of 2] junk.bin", line), parttest::Mail("[2 of 2] junk.bin", line + line)};
    auto replies = Start();
    auto report = Check(replies, mails);
    EXPECT_EQ(report.problems, (Lines{"junk.bin: part 1 has no begin line"}));
    EXPECT_EQ(KeptParts(), 0u);
    report = Check(replies, mails);
    EXPECT_TRUE(report.problems.empty()) << Shown(report);
    EXPECT_EQ(KeptParts(), 0u);
}

// The record keeps 60 days, not a count that a flood of mails could push
// a real reply out of; lines of an earlier version count from today.
TEST_F(FetchedRepliesTest, TheRecordReadsWhatIsSoundInItAndKeepsSixtyDays)
{
    const std::string known = ErrorMail("http://www.example.org/a", "no such host");
    const std::string aged = ErrorMail("http://www.example.org/c", "no such host");
    const std::int64_t today = std::time(nullptr) / (24 * 60 * 60);
    std::string record = "Quillo handled replies\r\nnot a hash\r\n" + std::string(32, 'G') + "\r\n";
    record += ReplyContentHash("Not served: no such host", known) + "\r\n";
    record += ReplyContentHash("Not served: no such host", aged) + " " + std::to_string(today - 61) + "\r\n";
    record += "<reply-1@gw.example> " + std::to_string(today - 59) + "\r\n";
    std::filesystem::create_directory(Parts());
    testutil::WriteBytes(dir_.File("parts/handled.txt"), record);

    auto replies = Start();
    EXPECT_EQ(replies.HandledIds(), (std::unordered_set<std::string>{"<reply-1@gw.example>"}));
    const auto report = Check(replies, {known, aged});
    ASSERT_EQ(report.errors.size(), 1u) << "the first was handled before: " << Shown(report);
    EXPECT_NE(report.errors[0].find("http://www.example.org/c"), std::string::npos);
    const Lines kept = SplitLines(testutil::ReadBytes(dir_.File("parts/handled.txt")));
    const std::string day = " " + std::to_string(today);
    EXPECT_EQ(kept, (Lines{"Quillo handled replies", ReplyContentHash("Not served: no such host", known) + day,
                           "<reply-1@gw.example> " + std::to_string(today - 59),
                           ReplyContentHash("Not served: no such host", aged) + day,
                           "<1234@gateway.example.org>" + day}));
}

// What each kind of mail is taken for: our gateway's subjects, and other
// gateways' mails by what they hold.
TEST_F(FetchedRepliesTest, MailsAreTakenForWhatTheyAre)
{
    const std::string data = UUEncodeLine(std::string(45, 'x')) + "\r\n";
    const struct {
        std::string mail;
        ReplyKind kind;
        std::string text;
    } cases[] = {
        {parttest::Mail("[2 of 5] big.bin", data), ReplyKind::Part, ""},
        {parttest::Mail("big.bin part 2/5", data), ReplyKind::Part, ""},
        {parttest::Mail("Minutes 2/5", "We met.\r\n"), ReplyKind::Error, "Minutes 2/5\r\nWe met."},
        {parttest::Mail("[1 of 9999] huge.bin", "begin 644 huge.bin\r\n" + data), ReplyKind::Refused,
         "huge.bin: part 1 of 9999 is refused (at most 5000 parts)"},
        {parttest::Mail("lone.bin", "begin 644 lone.bin\r\n" + data), ReplyKind::Refused,
         "lone.bin: the file's end is missing"},
        {parttest::Mail("small.bin", decodetest::UuBlock("small.bin", "abc")), ReplyKind::File, ""},
        {MimeFileMail("report.pdf", "%PDF"), ReplyKind::File, ""},
        {parttest::Mail("Page: http://www.example.org/docs/", "http://www.example.org/docs/\r\n"), ReplyKind::Page,
         "docs.txt"},
        {parttest::Mail("Listing: ftp://ftp.example.org/pub/", "a.zip\r\n"), ReplyKind::Page, "pub.txt"},
        {parttest::Mail("Page: (no address)", "text\r\n"), ReplyKind::Page, "(no address).txt"},
        {parttest::Mail("Re: your request", "\r\nhttp://www.example.org/news\r\n\r\nToday\r\n"), ReplyKind::Page,
         "news.txt"},
        {parttest::Mail("http://www.example.org/a.html", "Some text\r\n"), ReplyKind::Page, "a.html.txt"},
        {parttest::Mail("Error: http://www.example.org/gone", "http://www.example.org/gone\r\n"), ReplyKind::Error,
         "Error: http://www.example.org/gone\r\nhttp://www.example.org/gone"},
        {parttest::Mail("Re: your request", "Unknown\x01" "command\tFOO\r\nSee HELP\r\n\r\nmore\r\n"), ReplyKind::Error,
         "Re: your request\r\nUnknown command FOO See HELP"},
        {"Subject: \r\n\r\n", ReplyKind::Error, "(no subject)"},
        {parttest::Mail("Not served: " + std::string(300, 'r'), std::string(1000, 'b') + "\r\n"), ReplyKind::Error,
         "Not served: " + std::string(188, 'r') + "...\r\n" + std::string(400, 'b') + "..."},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.mail);
        const ClassifiedReply reply = ClassifyReply(c.mail, ScanOneMail(in));
        EXPECT_EQ(reply.kind, c.kind) << c.mail;
        EXPECT_EQ(reply.text, c.text) << c.mail;
    }
}

TEST(PageFileName, NamedAfterThePathsLastSegmentOrTheHostAndSafe)
{
    const struct {
        std::string url, name;
    } cases[] = {
        {"http://www.example.org/", "www.example.org.txt"},
        {"http://www.example.org", "www.example.org.txt"},
        {"https://user@www.example.org:8080/?q=1", "www.example.org.txt"},
        {"http://www.example.org/docs/intro.html?x=1#top", "intro.html.txt"},
        {"ftp://ftp.example.org/pub/", "pub.txt"},
        {"http://x.example/../../etc/passwd", "passwd.txt"},
        {"http://x.example/a\\..\\..\\evil", "evil.txt"},
        {"http://x.example/CON", "_CON.txt"},
        {"http://x.example/a:b", "b.txt"},
        {"http://x.example/a<b>|c", "a_b__c.txt"},
        {"http://x.example/...", "page.txt"},
        {"", "page.txt"},
        {"http://x.example/" + std::string(300, 'a'), std::string(kPageNameLimit, 'a') + ".txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(PageFileName(c.url), c.name) << c.url;
}

TEST(DownloadedText, OneFileByNameSeveralCountedSizesInUnits)
{
    const auto report = [](std::vector<std::uint64_t> sizes) {
        FetchedRepliesReport r;
        for (std::size_t i = 0; i < sizes.size(); ++i) r.written.emplace_back("d/f" + std::to_string(i) + ".bin", sizes[i]);
        if (!r.written.empty()) r.written[0].first = "C:\\Quillo\\downloads\\big.bin";
        return r;
    };
    const struct {
        std::vector<std::uint64_t> sizes;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{2u << 20}, "Downloaded big.bin (2.0 MB)"},
        {{0}, "Downloaded big.bin (0 B)"},
        {{1023}, "Downloaded big.bin (1023 B)"},
        {{1024}, "Downloaded big.bin (1.0 KB)"},
        {{1536}, "Downloaded big.bin (1.5 KB)"},
        {{1048575}, "Downloaded big.bin (1.0 MB)"},
        {{1023u * 1024}, "Downloaded big.bin (1023.0 KB)"},
        {{3ull << 30}, "Downloaded big.bin (3.0 GB)"},
        {{1u << 20, 2u << 20, 1200u << 10}, "Downloaded 3 files (4.2 MB): big.bin, f1.bin, f2.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(DownloadedText(report(c.sizes)), c.text) << c.text;
    // Names as far as a balloon holds them; the ones that run are named.
    auto many = report(std::vector<std::uint64_t>(40, 1));
    many.written[7].first = "d/setup.exe";
    many.written[30].first = "d/x.lnk";
    const std::string text = DownloadedText(many);
    EXPECT_EQ(text.rfind("Downloaded 40 files (40 B): big.bin, f1.bin, ", 0), 0u) << text;
    EXPECT_NE(text.find(" more\r\nCareful: setup.exe and 1 more run or lead elsewhere when opened"), std::string::npos)
        << text;
    EXPECT_LE(text.find("\r\n"), kBalloonNames);
}

}  // namespace

// Replies known by the requests they answer: a stranger who knows a file's
// subject can neither put a file into downloads, nor splice a part into the
// real file, nor block it; a mail from the wrong sender for a real request
// is no reply either.
TEST_F(FetchedRepliesTest, OnlyRepliesToRequestsFromHereFromTheirGatewayAreTaken)
{
    const std::int64_t now = std::time(nullptr);
    const SentRequests requests = SentRequests::Parse(
        std::string(SentRequests::kTitle) + "\r\n" +
            SentRequestLine({"<r1@example.org>", now, "files@gw.example", "http://x.example/big.bin"}) +
            SentRequestLine({"<r2@example.org>", now, "pages@gw.example", "http://x.example/"}),
        now);
    const auto reply = [](const std::string& from, const std::string& request, std::string mail) {
        const std::string ours = "From: files@gateway.example.org\r\n";
        if (mail.starts_with(ours)) mail.erase(0, ours.size());
        return "From: " + from + "\r\nIn-Reply-To: " + request + "\r\n" + mail;
    };
    const std::string bytes = Binary(9000, 5), forged = Binary(9000, 6);
    const auto real = GatewayParts("big.bin", bytes, 3);
    const auto fake = GatewayParts("big.bin", forged, 3);
    auto replies = Start();
    replies.RequireRequests(requests);
    auto report = Check(replies, {
        reply("files@gw.example", "<other@example.org>", fake[0]),           // no request of ours
        fake[1],                                                              // no In-Reply-To at all
        reply("evil@attacker.test", "<r1@example.org>", fake[2]),            // the wrong sender
        reply("\"files@gw.example\" <evil@attacker.test>", "<r1@example.org>", fake[0]),
        reply("files@gw.example.attacker.test", "<r1@example.org>", fake[1]),
        reply("pages@gw.example", "<r1@example.org>", fake[2]),              // another request's gateway
        reply("files@gw.example", "<r1@example.org>", "From: files@gw.example\r\n" + fake[0]),  // two senders
    });
    EXPECT_TRUE(report.written.empty()) << Shown(report);
    EXPECT_EQ(KeptParts(), 0u);
    report = Check(replies, {"Authentication-Results: mx.example.net; dkim=fail header.d=gw.example\r\n" +
                                 reply("Files <FILES@GW.example>", "<r1@example.org>", real[2]),
                             reply("files@gw.example", "<r0@example.org> <r1@example.org>", real[0]),
                             reply("files@gw.example (the gateway)", "<r1@example.org>", real[1])});
    ASSERT_EQ(report.written.size(), 1u) << Shown(report);
    EXPECT_EQ(Downloaded("big.bin"), bytes);
    EXPECT_EQ(Listed(Downloads()), (Lines{"big.bin"}));
    EXPECT_TRUE(Logged(report, "Reply: the provider (mx.example.net) says the reply's DKIM signature failed for "
                               "gw.example: [3 of 3] big.bin"))
        << "noted, and taken all the same: " << Shown(report);
    // A gateway's error reply is told once, with the gateway's address.
    report = Check(replies, {reply("pages@gw.example", "<r2@example.org>",
                                   ErrorMail("http://x.example/", "could not connect"))});
    EXPECT_EQ(report.errors, Lines{"pages@gw.example: Your request http://x.example/ was not served: could not connect."});
}

// Each fetch tells, by request, what came: a page, an error reply, a split
// file part-way (told again at each fetch) and then whole.
TEST_F(FetchedRepliesTest, TheReportTellsEachRequestHowFarItsReplyIs)
{
    const std::int64_t now = std::time(nullptr);
    const SentRequests requests = SentRequests::Parse(
        std::string(SentRequests::kTitle) + "\r\n" +
            SentRequestLine({"<r1@example.org>", now, "gateway@quillo.example", "http://x.example/big.bin"}) +
            SentRequestLine({"<r2@example.org>", now, "gateway@quillo.example", "http://x.example/"}) +
            SentRequestLine({"<r3@example.org>", now, "gateway@quillo.example", "http://y.example/"}) +
            SentRequestLine({"<r4@example.org>", now, "gateway@quillo.example", "http://z.example/"}),
        now);
    const auto reply = [](const std::string& request, std::string mail) {
        for (const std::string from : {"From: files@gateway.example.org\r\n", "From: gateway@quillo.example\r\n"})
            if (mail.starts_with(from)) mail.erase(0, from.size());
        return "From: gateway@quillo.example\r\nIn-Reply-To: " + request + "\r\n" + mail;
    };
    const auto parts = GatewayParts("big.bin", Binary(9000, 5), 3);
    auto replies = Start();
    replies.RequireRequests(requests);
    using Told = std::map<std::string, std::tuple<bool, int, int>>;
    const auto told = [](const FetchedRepliesReport& report) {
        Told result;
        for (const auto& [id, r] : report.requests) result[id] = {r.complete, r.partsHere, r.partsTotal};
        return result;
    };
    auto report = Check(replies, {reply("<r1@example.org>", parts[2]), reply("<r1@example.org>", parts[0]),
                                  reply("<r2@example.org>", PageMail("http://x.example/", "Hello", "index.html", "<p>"))});
    EXPECT_EQ(told(report), (Told{{"<r1@example.org>", {false, 2, 3}}, {"<r2@example.org>", {true, 0, 0}}}))
        << Shown(report);
    report = Check(replies, {reply("<r3@example.org>", ErrorMail("http://y.example/", "could not connect"))});
    EXPECT_EQ(told(report), (Told{{"<r1@example.org>", {false, 2, 3}}, {"<r3@example.org>", {true, 0, 0}}}));
    report = Check(replies, {reply("<r1@example.org>", parts[1])});
    EXPECT_EQ(told(report), (Told{{"<r1@example.org>", {true, 3, 3}}})) << Shown(report);
    EXPECT_EQ(report.written.size(), 1u);
}

// The fetch judges a mail by its reply fields before fetching its text:
// a reply handled before is not fetched again, and what answers no
// request is counted once for each sender.
TEST(ReplyScreen, RepliesKnownRepliesAndStrangers)
{
    const std::int64_t now = std::time(nullptr);
    const SentRequests requests = SentRequests::Parse(
        std::string(SentRequests::kTitle) + "\r\n" +
            SentRequestLine({"<r1@example.org>", now, "files@gw.example", "http://x.example/"}),
        now);
    ReplyScreen screen(requests, [](const std::string& id) { return id == "<old@gw.example>"; });
    const struct {
        std::string header;
        ReplyScreen::Verdict verdict;
    } cases[] = {
        {"From: files@gw.example\r\nIn-Reply-To: <r1@example.org>\r\n\r\n", ReplyScreen::Verdict::Take},
        {"from: Files <files@GW.example>\r\nreferences:\r\n <x@y> <r1@example.org>\r\n\r\n", ReplyScreen::Verdict::Take},
        {"From: files@gw.example\r\nMessage-ID: <old@gw.example>\r\nIn-Reply-To: <r1@example.org>\r\n\r\n",
         ReplyScreen::Verdict::Known},
        {"From: files@gw.example\r\n\r\nIn-Reply-To: <r1@example.org>\r\n", ReplyScreen::Verdict::Stranger},
        {"From: files@gw.example\r\nIn-Reply-To: <r2@example.org>\r\n\r\n", ReplyScreen::Verdict::Stranger},
        {"From: files@gw.example\r\nFrom: x@y\r\nIn-Reply-To: <r1@example.org>\r\n\r\n", ReplyScreen::Verdict::Stranger},
        {"", ReplyScreen::Verdict::Stranger},
    };
    for (const auto& c : cases) EXPECT_EQ(screen.Judge(c.header), c.verdict) << c.header;
    EXPECT_EQ(screen.StrangerLines(),
              (Lines{"2 mails from an unclear sender answer no request sent from here; they were left alone",
                     "2 mails from files@gw.example answer no request sent from here; they were left alone"}));
}

// One mail cannot flood downloads, however many files it holds; every file
// written carries the mark of files from the Internet, with the URL asked
// for, and the report warns of the types that run when opened.
TEST_F(FetchedRepliesTest, OneMailWritesAtMostAHundredMarkedFiles)
{
    std::map<std::string, std::string> marks;
    SetInternetMarkWriter([&marks](const std::string& path, const std::string& text) {
        marks[mstext::FileNamePart(path)] = text;
        return true;
    });
    const std::int64_t now = std::time(nullptr);
    const SentRequests requests = SentRequests::Parse(
        std::string(SentRequests::kTitle) + "\r\n" +
            SentRequestLine({"<r1@example.org>", now, "files@gateway.example.org", "http://x.example/f"}),
        now);
    std::string emptyParts = "--B\r\n\r\n", emptyBlocks;
    for (int i = 0; i < 20000; ++i) emptyParts += "--B\r\nContent-Type: application/octet-stream\r\n\r\n";
    for (int i = 0; i < 20000; ++i) emptyBlocks += "begin 644 f\r\n`\r\nend\r\n";
    const struct {
        const char* what;
        std::string mail;
    } cases[] = {
        {"empty MIME parts",
         "From: files@gateway.example.org\r\nIn-Reply-To: <r1@example.org>\r\nSubject: many\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n" + emptyParts + "--B--\r\n"},
        {"empty uuencoded blocks",
         "From: files@gateway.example.org\r\nIn-Reply-To: <r1@example.org>\r\nSubject: f\r\n\r\n" + emptyBlocks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Downloads());
        marks.clear();
        auto replies = Start();
        replies.RequireRequests(requests);
        const auto report = Check(replies, {c.mail});
        EXPECT_EQ(report.written.size(), kMostFilesSaved) << Shown(report);
        EXPECT_EQ(Listed(Downloads()).size(), kMostFilesSaved);
        ASSERT_EQ(report.problems.size(), 1u) << Shown(report);
        EXPECT_NE(report.problems[0].find("more files were not saved"), std::string::npos) << report.problems[0];
        EXPECT_EQ(marks.size(), kMostFilesSaved);
        EXPECT_EQ(marks.begin()->second, "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=http://x.example/f\r\n");
    }
    auto replies = Start();
    replies.RequireRequests(requests);
    std::string exe = MimeFileMail("setup.exe", "MZ");
    exe.replace(0, exe.find("\r\n"), "From: files@gateway.example.org\r\nIn-Reply-To: <r1@example.org>");
    const auto report = Check(replies, {exe});
    EXPECT_EQ(report.notes, (Lines{OpensAsProgramWarning("setup.exe")}));
    EXPECT_EQ(marks["setup.exe"], ZoneIdentifierText("http://x.example/f"));
    SetInternetMarkWriter({});
}

// A flood of error replies makes one message of twenty and a count.
TEST(FetchReport, ShowsTwentyErrorRepliesAndCountsTheRest)
{
    FetchedRepliesReport report;
    for (int i = 1; i <= 25; ++i) report.errors.push_back("Not served: " + std::to_string(i));
    report.notes = {"1 mail from x@y answers no request sent from here; it was left alone"};
    const std::string text = ReportText(report);
    EXPECT_EQ(text.rfind("A gateway did not serve a request:\r\nNot served: 1\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("Not served: 20\r\n... and 5 more\r\n\r\n1 mail from x@y"), std::string::npos) << text;
    EXPECT_EQ(text.find("Not served: 21"), std::string::npos);
    EXPECT_EQ(ReportText({}), "");
}

// A kept part whose bytes changed on the disk is left out and taken again
// when it comes, never decoded into a wrong file.
TEST_F(FetchedRepliesTest, AKeptPartChangedOnTheDiskIsTakenAgain)
{
    const std::string bytes = Binary(9000, 8);
    const auto mails = GatewayParts("big.bin", bytes, 3);
    auto first = Start();
    Check(first, {mails[0], mails[1]});
    std::string pack = testutil::ReadBytes(PackOf("big.bin", 3));
    const std::size_t at = pack.find("\r\n\r\n");  // the end of the first part's header
    ASSERT_NE(at, std::string::npos);
    pack[at + 100] ^= 1;
    testutil::WriteBytes(PackOf("big.bin", 3), pack);

    auto later = Start();
    auto report = Check(later, {mails[2]});
    EXPECT_TRUE(report.written.empty()) << Shown(report);
    ASSERT_EQ(report.problems.size(), 1u) << Shown(report);
    EXPECT_EQ(report.problems[0], "A kept part of [1 of 3] big.bin was changed on the disk; it waits for the part again");
    report = Check(later, {mails[0]});
    ASSERT_EQ(report.written.size(), 1u) << Shown(report);
    EXPECT_EQ(Downloaded("big.bin"), bytes);
}

// Parts of a file that never completes wait 30 days after their last part,
// then go, with a line in the report.
TEST_F(FetchedRepliesTest, WaitingPartsExpire)
{
    const auto old = GatewayParts("old.bin", Binary(3000, 1), 2);
    const auto fresh = GatewayParts("fresh.bin", Binary(3000, 2), 2);
    auto replies = Start();
    Check(replies, {old[0], fresh[0]});
    std::filesystem::last_write_time(PackOf("old.bin", 2),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 31));
    auto later = Start();
    const auto report = Check(later, {});
    EXPECT_EQ(report.notes, (Lines{"The parts of 1 file that waited for the rest were removed: they waited more "
                                   "than 30 days"}));
    EXPECT_FALSE(std::filesystem::exists(PackOf("old.bin", 2)));
    EXPECT_TRUE(std::filesystem::exists(PackOf("fresh.bin", 2)));
    EXPECT_EQ(Check(later, {fresh[1]}).written.size(), 1u);
}

// A mail whose reply could not be stored says so, so that the fetch leaves
// it unread for the next check; one stored, or kept as a part, says so too.
TEST_F(FetchedRepliesTest, AMailNotStoredIsToldSo)
{
    testutil::WriteBytes(Downloads(), "a file where the folder should be");
    auto replies = Start();
    EXPECT_FALSE(replies.AddMail(MimeFileMail("report.pdf", "data")));
    EXPECT_TRUE(replies.AddMail(GatewayParts("big.bin", Binary(3000, 3), 2)[0]));
    EXPECT_TRUE(replies.AddMail(ErrorMail("http://www.example.org/", "no such host")));
    const auto report = replies.Finish();
    ASSERT_EQ(report.problems.size(), 1u) << Shown(report);
    std::filesystem::remove(Downloads());
    auto again = Start();
    EXPECT_TRUE(again.AddMail(MimeFileMail("report.pdf", "data")));
    EXPECT_EQ(Listed(Downloads()), (Lines{"report.pdf"}));
}
