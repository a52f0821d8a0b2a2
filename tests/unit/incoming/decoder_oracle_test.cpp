// Texts made by tools that no one here wrote, decoded by ours: files
// uuencoded by GNU uuencode, and mails built by Python's email package,
// compared with what Python itself reads from them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "unit/incoming/decoder_test_util.h"
#include "unit/mail/mail_test_util.h"

using decodetest::Binary;
using decodetest::Files;

namespace {

// Wrapped in do/while(0) so the macro acts as one statement even after an if; when HaveTool
// reports the command unusable, the test is skipped and the message names the command.
#define SKIP_WITHOUT(check)                                                   \
    do {                                                                      \
        if (!mailtest::HaveTool(check)) GTEST_SKIP() << "no " << (check);   \
    } while (0)

// Drops each CR that is directly followed by LF, so CRLF becomes LF while a lone CR stays:
// "a\r\nb\r" becomes "a\nb\r".
std::string Lf(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// Turns each pair of hex digits into one byte, so "41ff" gives 'A' and 0xFF; an odd last digit is
// ignored, and a non-hex pair makes std::stoi throw.
std::string Unhex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Splits on every '|' and keeps empty fields: "a||b" gives {"a", "", "b"}, and text with no bar,
// even empty text, gives one field.
std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (auto bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
        fields.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// What make_mime.py found in one mail.
struct Leaf {
    std::string type, fileName, transfer, bytes;
};
struct Facts {
    bool multipart = false;
    std::string subject, fromName, fromAddress;
    std::vector<Leaf> leaves;
};

// Each line is "key: value". A subject is hex; a from is a hex name, a bar and an address; a leaf
// is type, file name, transfer encoding and hex bytes joined by bars. Other keys are skipped, a
// file that cannot be opened gives empty facts, and fields.at throws when a line has too few
// fields.
Facts ReadFacts(const std::string& path)
{
    Facts facts;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(": ");
        const auto key = line.substr(0, colon);
        const auto value = line.substr(colon + 2);
        const auto fields = Fields(value);
        if (key == "multipart") facts.multipart = value == "1";
        if (key == "subject") facts.subject = Unhex(value);
        if (key == "from") facts.fromName = Unhex(fields.at(0)), facts.fromAddress = fields.at(1);
        if (key == "leaf") facts.leaves.push_back({fields.at(0), fields.at(1), fields.at(2), Unhex(fields.at(3))});
    }
    return facts;
}

// Base64 data comes out exactly; text is compared line by line. Inside a
// multipart the line end before a delimiter stays with the text of the part.
void ExpectSameBytes(const std::string& ours, const Leaf& leaf, bool asText, bool multipart, const std::string& where)
{
    // Binary parts compare byte for byte. For text, both sides have CRLF turned into LF, and
    // inside a multipart ours carries one more line end, so our "hi\r\n" matches Python's "hi" as
    // "hi\n".
    if (!asText)
        EXPECT_EQ(ours, leaf.bytes) << where;
    else
        EXPECT_EQ(Lf(ours), Lf(leaf.bytes) + (multipart ? "\n" : "")) << where;
}

}  // namespace

class DecodeOracle : public decodetest::DecoderTest {};

TEST_F(DecodeOracle, FilesFromGnuUuencodeDecodeByteForByte)
{
    SKIP_WITHOUT("uuencode --version");
    // 45 bytes fill one uuencode line, so 44, 45 and 46 sit at the edges of a line and 0 gives no
    // data line at all; 1u << 20 is one mebibyte.
    for (const std::size_t size : {0u, 1u, 44u, 45u, 46u, 57u, 1000u, 1u << 20}) {
        const std::string data = Binary(size, static_cast<unsigned>(size) + 17);
        const auto dataPath = mailtest::TempPath("data.bin");
        const auto tmpPath = mailtest::TempPath("uudecoder.tmp");
        mailtest::WriteFile(dataPath, data);
        std::string encoded;
        ASSERT_TRUE(mailtest::Run("uuencode '" + dataPath + "' file.bin", encoded)) << size;
        mailtest::WriteFile(tmpPath, decodetest::WizardText(encoded));

        TmsMessage message;
        message.LoadFromFile(tmpPath);
        const auto files = Files(message);
        ASSERT_EQ(files.size(), 1u) << size;
        EXPECT_EQ(files[0].first, "file.bin");
        // Compared with == so that a mismatch of up to a mebibyte reports only the sizes instead
        // of printing both strings.
        EXPECT_TRUE(files[0].second == data) << size << " bytes decode to " << files[0].second.size();
        // Decoding the block leaves no text behind in the body.
        EXPECT_EQ(message.Body().Count(), 0) << size;
    }
}

TEST_F(DecodeOracle, MailsFromPythonDecodeToTheSameParts)
{
    SKIP_WITHOUT("/usr/bin/python3 -c 'import email'");
    const auto folder = mailtest::TempPath("");
    std::string names;
    // The script is given the folder and prints one mail name per line. Each name has a .eml and a
    // .facts file there, found by plain concatenation with the folder.
    ASSERT_TRUE(mailtest::Run("/usr/bin/python3 '" QUILLO_SOURCE_DIR "/tests/unit/incoming/make_mime.py' '" +
                                  folder + "'",
                              names));
    std::istringstream list(names);
    int mails = 0;
    for (std::string name; std::getline(list, name); ++mails) {
        const auto facts = ReadFacts(folder + name + ".facts");
        TmsMessage message;
        message.LoadFromFile(folder + name + ".eml");
        EXPECT_EQ(message.Subject(), facts.subject) << name;
        EXPECT_EQ(message.Sender().Name(), facts.fromName) << name;
        EXPECT_EQ(message.Sender().Address(), facts.fromAddress) << name;

        // The first part is the body unless it is base64 (or the whole
        // message is one attachment); the others are attachments in order.
        std::size_t next = 0;
        const auto& first = facts.leaves.at(0);
        // In a multipart, Python's first leaf stands for our body unless it is base64; in a
        // single-part mail it is the body only when it has no file name.
        const bool bodyFirst = facts.multipart ? first.transfer != "base64" : first.fileName.empty();
        if (bodyFirst) {
            ExpectSameBytes(message.Body().Text(), first, true, facts.multipart, name + " body");
            next = 1;
        }
        ASSERT_EQ(message.Attachments().Count(), static_cast<int>(facts.leaves.size() - next)) << name;
        // i walks our attachments while next walks the leaves, one behind when the first leaf was
        // taken as the body.
        for (int i = 0; next < facts.leaves.size(); ++i, ++next) {
            const auto& leaf = facts.leaves[next];
            const auto& item = message.Attachments().Items(i);
            const auto where = name + " part " + std::to_string(next);
            // File names are compared only when Python found one, because ours names unnamed parts
            // itself.
            if (!leaf.fileName.empty()) {
                EXPECT_EQ(item.FileName(), leaf.fileName) << where;
            }
            EXPECT_EQ(item.ContentType(), leaf.type) << where;
            ExpectSameBytes(item.Data(), leaf, leaf.transfer != "base64", facts.multipart, where);
        }
    }
    // The script is expected to write five mails; without this check a shorter list would pass
    // unnoticed.
    EXPECT_EQ(mails, 5);
}
