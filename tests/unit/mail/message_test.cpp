// The message model: content type, clearing, validation, copying, reading
// header fields and saving attachments.
#include "mail/message.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "unit/mail/mail_test_util.h"

namespace {


// Validate must throw EMessageError with both this id and this text. A return without an exception
// is recorded as a failure, and any other exception type leaves the test.
void ExpectMessageError(const TmsCustomMessage& message, int id, const char* text)
{
    try {
        message.Validate();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const EMessageError& e) {
        EXPECT_EQ(e.Id(), id);
        EXPECT_STREQ(e.what(), text);
    }
}

}  // namespace

using mailtest::Attach;

TEST(MessageContentType, FollowsBodyAndAttachments)
{
    // Each case sets no content type, so ContentType is derived from the table. With no attachment
    // it is text/plain. A lone "_htmbody"/"_rtfbody" attachment without a body, in any case or
    // folder, gives the body type. One other attachment alone gives its own type. "_alt."
    // attachments with a body give multipart/alternative. Every other mix gives multipart/mixed.
    const struct {
        bool body;
        std::vector<std::string> names;
        std::string expected;
    } cases[] = {
        {true, {}, "text/plain"},
        {false, {}, "text/plain"},
        {false, {"C:\\Temp\\_HTMBody.HTM"}, "text/html"},
        {false, {"_rtfbody.rtf"}, "text/rtf"},
        {true, {"_htmbody.htm"}, "multipart/mixed"},
        {false, {"photo.png"}, "image/png"},
        {false, {"a.png", "b.png"}, "multipart/mixed"},
        {true, {"a.png"}, "multipart/mixed"},
        {true, {"_alt.0", "_ALT.1"}, "multipart/alternative"},
        {true, {"_alt.0", "b.png"}, "multipart/mixed"},
    };
    for (const auto& c : cases) {
        TmsMessage message;
        if (c.body) message.Body().Add("text");
        // Every attachment is stored as image/png, so the html, rtf and alternative results come
        // from the names alone.
        for (const auto& name : c.names) Attach(message, name, "image/png");
        EXPECT_EQ(message.ContentType(), c.expected) << (c.names.empty() ? "none" : c.names[0]);
    }
}

TEST(MessageContentType, KeepsASetTypeForABodyAlone)
{
    TmsMessage message;
    message.Body().Add("<p>hi</p>");
    message.SetContentType("Text/HTML");
    // A type set for a body-only message is read back in lower case.
    EXPECT_EQ(message.ContentType(), "text/html");
    message.Clear();
    message.Body().Add("again");
    // Clear drops the set type, so the body alone reads as text/plain again.
    EXPECT_EQ(message.ContentType(), "text/plain");
    message.SetEncoding(TMsgEncoding::meUU);
    // With UU encoding there is no content type at all.
    EXPECT_EQ(message.ContentType(), "");
}

TEST(MessageContentType, AttachmentsSetterTakesTheItemsOver)
{
    TmsMessage message;
    message.Body().Add("text");
    TmsAttList items;
    auto& item = items.AddItem(std::make_unique<TmsAttItem>());
    item.Data() = "bytes";
    message.SetAttachments(std::move(items));
    ASSERT_EQ(message.Attachments().Count(), 1);
    // Comparing addresses shows that SetAttachments moves the item into the message rather than
    // copying it.
    EXPECT_EQ(&message.Attachments().Items(0), &item);
    message.SetAttachments(TmsAttList{});
    message.SetContentType("");  // a stored empty type reads as plain text
    EXPECT_EQ(message.ContentType(), "text/plain");
}

TEST(MessageClear, EmptiesEverythingTheProgramFills)
{
    TmsMessage message;
    message.Sender().SetAddress("me@example.org");
    message.Recipients().Add("a@example.org", "");
    message.CC().Add("b@example.org", "");
    message.BCC().Add("c@example.org", "");
    message.SetSubject("s");
    message.Body().Add("b");
    message.Headers().Add("X-A: 1");
    message.SetCharSet(TCharSet::csISO8859);
    message.SetEncoding(TMsgEncoding::meUU);
    Attach(message, "a.png");
    // Clear empties the sender, all three recipient lists, the subject, the body, the headers and
    // the attachments. It returns the charset to csUSASCII and the encoding to meMIME.
    message.Clear();
    EXPECT_EQ(message.Sender().Address(), "");
    EXPECT_EQ(message.Recipients().Count() + message.CC().Count() + message.BCC().Count(), 0);
    EXPECT_EQ(message.Subject(), "");
    EXPECT_EQ(message.Body().Count() + message.Headers().Count() + message.Attachments().Count(), 0);
    EXPECT_EQ(message.CharSet(), TCharSet::csUSASCII);
    EXPECT_EQ(message.Encoding(), TMsgEncoding::meMIME);

    TmsArticle article;
    article.NewsGroups = "alt.test";
    // On an article, Clear also empties NewsGroups.
    article.Clear();
    EXPECT_EQ(article.NewsGroups, "");
}

TEST(MessageValidate, NeedsASenderAndSomeoneToSendTo)
{
    TmsMessage message;
    message.Recipients().Add("a@example.org", "");
    // The sender is checked first, so a message with a recipient but no sender fails with 57100.
    ExpectMessageError(message, 57100, "The address of sender is required");
    message.Sender().SetAddress("me@example.org");
    EXPECT_NO_THROW(message.Validate());

    // A recipient counts only when its address is non-empty.
    message.Recipients().Items(0).SetAddress("");  // a named recipient without address is nobody
    ExpectMessageError(message, 57101, "At least one Recipient, CC or BCC must be entered");
    // A BCC address alone is enough to pass.
    message.BCC().Add("hidden@example.org", "");
    EXPECT_NO_THROW(message.Validate());
}

TEST(MessageValidate, NeedsNewsgroupsAndSubjectForAnArticle)
{
    TmsArticle article;
    article.Sender().SetAddress("me@example.org");
    // An article needs no recipients. Newsgroups are checked (57115) before the subject (57116).
    ExpectMessageError(article, 57115, "Newsgroup header is required");
    article.NewsGroups = "alt.test";
    ExpectMessageError(article, 57116, "Subject header is required");
    article.SetSubject("s");
    EXPECT_NO_THROW(article.Validate());
}

TEST(MessageAssign, CopiesDeeply)
{
    TmsMessage source;
    source.Sender() = TmsMailAddress("me@example.org", "Me");
    source.Recipients().Add("a@example.org", "A");
    source.BCC().Add("b@example.org", "");
    source.Priority = TPriority::ptHigh;
    source.ReturnReceipt = true;
    source.SetSubject("s");
    source.Body().Add("body");
    source.Headers().Add("X-A: 1");
    source.Tag = 7;
    Attach(source, "a.png").Data() = "bytes";

    TmsMessage copy;
    copy.Assign(source);
    // The source changes only after Assign, so the checks below show that the copy owns its own
    // recipients and attachment data.
    source.Attachments().Items(0).Data() = "changed";
    source.Recipients().Items(0).SetAddress("changed");
    EXPECT_EQ(copy.Sender().Name(), "Me");
    EXPECT_EQ(copy.Recipients().Items(0).Address(), "a@example.org");
    EXPECT_EQ(copy.BCC().Count(), 1);
    EXPECT_EQ(copy.Priority, TPriority::ptHigh);
    EXPECT_TRUE(copy.ReturnReceipt);
    EXPECT_EQ(copy.Subject(), "s");
    EXPECT_EQ(copy.Body().ToVector(), std::vector<std::string>{"body"});
    EXPECT_EQ(copy.Headers().ToVector(), std::vector<std::string>{"X-A: 1"});
    EXPECT_EQ(copy.Tag, 7);
    EXPECT_EQ(copy.Attachments().Items(0).Data(), "bytes");
    // A body plus one attachment gives multipart/mixed in the copy, as it would in the source.
    EXPECT_EQ(copy.ContentType(), "multipart/mixed");

    TmsArticle article;
    article.NewsGroups = "alt.test";
    // Assigning from a plain message keeps the article's own NewsGroups, while assigning from
    // another article copies them.
    article.Assign(source);
    EXPECT_EQ(article.NewsGroups, "alt.test");
    EXPECT_EQ(article.Subject(), "s");
    TmsArticle other;
    other.Assign(article);
    EXPECT_EQ(other.NewsGroups, "alt.test");
}

TEST(MessageReadHeaderFields, FillsTheMessageFromAHeaderBlock)
{
    const TmsHeaders headers{
        "From: \"Ann Smith\" <ann@example.org>",
        "To: bob@example.org (Bob), \"Doe, J\" <jd@example.org>",
        "Cc: carl@example.org",
        "Bcc: hidden@example.org",
        "Subject: =?us-ascii?Q?Hi_there?=",
        "X-Priority: 5",
        "Return-Receipt-To: ann@example.org",
    };
    TmsMessage message;
    // From, To, Cc, Subject, X-Priority and Return-Receipt-To fill the message. All seven lines
    // are kept in Headers, and the Bcc field does not fill the BCC list.
    message.ReadHeaderFields(headers);
    EXPECT_EQ(message.Sender().Name(), "Ann Smith");
    EXPECT_EQ(message.Sender().Address(), "ann@example.org");
    ASSERT_EQ(message.Recipients().Count(), 2);
    // The parenthesised form gives the name "Bob", and the quoted comma in "Doe, J" does not split
    // the item.
    EXPECT_EQ(message.Recipients().Items(0).Name(), "Bob");
    EXPECT_EQ(message.Recipients().Items(1).Name(), "Doe, J");
    EXPECT_EQ(message.Recipients().Items(1).Address(), "jd@example.org");
    EXPECT_EQ(message.CC().Count(), 1);
    EXPECT_EQ(message.BCC().Count(), 0);
    EXPECT_EQ(message.Subject(), "Hi there");
    EXPECT_EQ(message.Priority, TPriority::ptLow);
    EXPECT_TRUE(message.ReturnReceipt);
    EXPECT_EQ(message.Headers().Count(), 7);
}

TEST(MessageReadHeaderFields, ReadsPriorities)
{
    // 1 gives ptHigh, 5 gives ptLow, and 3 or no X-Priority gives ptNormal. Without
    // Return-Receipt-To the receipt flag stays false.
    const struct { const char* line; TPriority priority; } cases[] = {
        {"X-Priority: 1", TPriority::ptHigh},
        {"X-Priority: 5", TPriority::ptLow},
        {"X-Priority: 3", TPriority::ptNormal},
        {"X-Other: 1", TPriority::ptNormal},
    };
    for (const auto& c : cases) {
        TmsMessage message;
        message.ReadHeaderFields(TmsHeaders{"From: a@example.org", c.line});
        EXPECT_EQ(message.Priority, c.priority) << c.line;
        EXPECT_FALSE(message.ReturnReceipt);
    }
}

TEST(MessageReadHeaderFields, FillsAnArticle)
{
    TmsArticle article;
    // An article also takes Path, Newsgroups and Message-ID from the block exactly as written.
    article.ReadHeaderFields(TmsHeaders{"From: a@example.org", "Path: news!a", "Newsgroups: alt.test,alt.x",
                                        "Message-ID: <1@example.org>", "Subject: s"});
    EXPECT_EQ(article.Path, "news!a");
    EXPECT_EQ(article.NewsGroups, "alt.test,alt.x");
    EXPECT_EQ(article.MessageID, "<1@example.org>");
    EXPECT_EQ(article.Subject(), "s");
}

TEST(MessageSaveAttachment, WritesTheNamePartIntoTheFolder)
{
    const auto folder = std::filesystem::path(mailtest::TempPath("downloads"));
    std::filesystem::create_directories(folder);
    TmsMessage message;
    Attach(message, "file.bin").Data() = std::string("a\0b", 3);
    Attach(message, "..\\..\\escape.bin").Data() = "x";
    Attach(message, "../up/..").Data() = "x";

    // The older, longer file must be replaced entirely, with the embedded zero byte kept.
    mailtest::WriteFile((folder / "file.bin").string(), "older and longer");
    message.SaveAttachment(0, folder.string());
    EXPECT_EQ(mailtest::ReadFile((folder / "file.bin").string()), std::string("a\0b", 3));
    // A name from a received mail cannot lead out of the folder.
    message.SaveAttachment(1, folder.string());
    // Only the last part of "..\\..\\escape.bin" is used, so the file lands directly in the
    // folder.
    EXPECT_TRUE(std::filesystem::exists(folder / "escape.bin"));
    // A name whose last part is ".." has no file to write and throws std::runtime_error.
    EXPECT_THROW(message.SaveAttachment(2, folder.string()), std::runtime_error);
    // The message holds three attachments, so index 3 throws std::out_of_range.
    EXPECT_THROW(message.SaveAttachment(3, folder.string()), std::out_of_range);
    // A missing target folder throws instead of being created.
    EXPECT_THROW(message.SaveAttachment(0, (folder / "missing").string()), std::runtime_error);
}

TEST(MessageDecoding, RunsTheInstalledDecoderOnAFile)
{
    TmsMessage message;
    std::istringstream text("x");
    // With no decoder installed, DecodeFromStream throws std::logic_error.
    EXPECT_THROW(message.DecodeFromStream(text), std::logic_error);

    SetMessageDecoder([](TmsCustomMessage& target, std::istream& in) {
        std::string line;
        while (std::getline(in, line)) target.Body().Add(line);
    });
    const auto path = mailtest::TempPath("mail.txt");
    mailtest::WriteFile(path, "one\ntwo\n");
    message.Body().Add("cleared first");
    // LoadFromFile clears the message before the installed decoder reads the file, so "cleared
    // first" is gone.
    message.LoadFromFile(path);
    EXPECT_EQ(message.Body().ToVector(), (std::vector<std::string>{"one", "two"}));
    EXPECT_THROW(message.LoadFromFile(path + ".missing"), std::runtime_error);
    // The decoder is removed so that later tests start without one.
    SetMessageDecoder({});
}

TEST(MessageTempFiles, AreDeletedWithTheMessage)
{
    const auto path = mailtest::TempPath("temp.txt");
    mailtest::WriteFile(path, "x");
    {
        TmsMessage message;
        message.TempFiles.Add(path);
        // The second path never exists. Destroying the message must still delete the first file
        // without ending the test.
        message.TempFiles.Add(path + ".never-there");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}
