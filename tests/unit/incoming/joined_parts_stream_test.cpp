// The joined text of scanned parts, made part by part as it is read: the
// same bytes and removed lines as the join of kept texts, on every seek the
// message decoder makes, and no file written when a part cannot be read again.
#include "incoming/joined_parts_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "base/platform.h"
#include "incoming/decoder_wizard.h"
#include "testutil.h"
#include "unit/incoming/part_test_util.h"

using decodetest::Binary;
using parttest::BlockLines;
using parttest::Mails;
using parttest::Text;
using parttest::WithLineEnds;

namespace {

using Lines = std::vector<std::string>;

// This reads to the end, leaving eofbit set; a later seek needs clear() first.
std::string Rest(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The join of the texts kept, and the removed lines it hands out.
std::pair<std::string, Lines> KeptJoin(const Lines& parts)
{
    // This is the reference join: every text is held in the joiner and joined at once, and its
    // callback collects the removed lines.
    PartJoiner joiner;
    EXPECT_TRUE(joiner.AddFirstPart(parts[0]));
    for (std::size_t i = 1; i < parts.size(); ++i) joiner.AddPart(parts[i]);
    Lines removed;
    std::string text = joiner.JoinedText([&removed](std::string_view line) { removed.emplace_back(line); });
    return {std::move(text), removed};
}

PartJoiner Scanned(const Lines& parts)
{
    // Only a scan is made here, so the stream must fetch each text again through its read
    // callback.
    PartJoiner joiner;
    EXPECT_TRUE(joiner.ScanFirstPart(parts[0]));
    for (std::size_t i = 1; i < parts.size(); ++i) joiner.ScanPart(parts[i]);
    return joiner;
}

const std::string kData = Binary(200, 11);
const Lines kBlock = BlockLines("file.bin", kData);

}  // namespace

TEST(JoinedPartsStream, GivesTheJoinOfKeptTextsOnEverySeek)
{
    Lines stripped = kBlock;
    stripped[1].pop_back();  // a full line that lost its trailing blank, or its last character
    // Index 7 is the end line, given the eight-line block of 200 bytes.
    stripped[7] = "end  ";
    const std::string longLine(100000, 'x');  // a line far longer than a chunk
    const struct {
        const char* why;
        Lines parts;
    } cases[] = {
        {"one part: its mail text stays", {parttest::Mail("file.bin", Text(kBlock) + "thanks\r\n")}},
        {"signatures after the data", Mails(kBlock, {2, 4})},
        {"the backquote parted from its end line", Mails(kBlock, {7})},
        {"the short last line parted from its backquote", Mails(kBlock, {6})},
        {"stripped blanks and trailing blanks", Mails(stripped, {3})},
        {"LF only", {WithLineEnds(Mails(kBlock, {4})[0], "\n"), WithLineEnds(Mails(kBlock, {4})[1], "\n")}},
        {"CR only, and a mode of four digits",
         {WithLineEnds("begin 0600 file.bin\r\n" + Text(kBlock, 1, 4), "\r"), WithLineEnds(Text(kBlock, 4), "\r")}},
        {"an empty part and a last line without a break", {Text(kBlock, 0, 3), "", Text(kBlock, 3) + "sig"}},
        {"a line longer than a chunk", {Text(kBlock, 0, 3) + longLine + "\r\n", Text(kBlock, 3)}},
    };
    for (const auto& c : cases) {
        const auto [text, removed] = KeptJoin(c.parts);
        const PartJoiner joiner = Scanned(c.parts);
        int reads = 0;
        Lines streamed;
        // The read callback counts fetches of part texts, and the last callback collects the lines
        // the stream reports as removed.
        JoinedPartsStream in(
            joiner,
            [&](std::size_t part) {
                ++reads;
                return c.parts.at(part);
            },
            [&streamed](std::string_view line) { streamed.emplace_back(line); });
        // Seeking to the end must give the reference size before any part is read.
        EXPECT_EQ(in.seekg(0, std::ios::end).tellg(), static_cast<std::streamoff>(text.size())) << c.why;
        EXPECT_EQ(reads, 0) << c.why << ": the size is known without reading";
        in.seekg(0);
        EXPECT_EQ(Rest(in), text) << c.why;
        // One full read fetches each part exactly once.
        EXPECT_EQ(reads, static_cast<int>(c.parts.size())) << c.why;
        // These seeks go to the middle, back to the start, and to the last byte.
        for (const std::size_t at : {text.size() / 2, std::size_t{0}, text.size() - 1}) {
            // This clears the eofbit left by the previous read, so the seek can succeed.
            in.clear();
            ASSERT_TRUE(in.seekg(static_cast<std::streamoff>(at))) << c.why;
            EXPECT_EQ(Rest(in), text.substr(at)) << c.why << " from " << at;
        }
        // Reading the text several times still reports each removed line once.
        EXPECT_EQ(streamed, removed) << c.why << ": each removed line once, however often the text is read";
        EXPECT_TRUE(in.Failure().empty()) << c.why;
    }
}

// The base class installs the decoder; dir_ gives each test its own folder.
class JoinedPartsDecode : public decodetest::DecoderTest {
protected:
    testutil::TempDir dir_;
};

TEST_F(JoinedPartsDecode, APartThatCannotBeHadAgainWritesNothing)
{
    const Lines parts = Mails(kBlock, {3, 5});
    const PartJoiner joiner = Scanned(parts);
    const std::string folder = dir_.File("downloads");
    {
        // This read returns the parts unchanged. The same decode with a failing read is expected
        // to throw runtime_error and leave the failure text in Failure().
        JoinedPartsStream whole(joiner, [&](std::size_t part) { return parts.at(part); });
        const auto written = DecodeIntoFolder(whole, folder, [&whole] { whole.ThrowIfFailed(); });
        ASSERT_TRUE(written && written->size() == 1u);
        EXPECT_EQ(testutil::ReadBytes(written->front()), kData);
        // The file is removed so each case below can check that it wrote no file.
        platform::RemoveFile(written->front());
    }
    const struct {
        const char* why;
        std::function<std::string(std::size_t)> read;
        const char* failure;
    } cases[] = {
        {"the file is gone",
         [&](std::size_t part) -> std::string {
             if (part == 1) throw std::runtime_error("cannot open box.mbox");
             return parts.at(part);
         },
         "cannot open box.mbox"},
        {"the part came back shorter",
         [&](std::size_t part) { return part == 2 ? parts[2].substr(0, 40) : parts.at(part); },
         "The joined text is not the size counted"},
        {"the part came back with a longer begin line",
         [&](std::size_t part) {
             std::string text = parts.at(part);
             // This replaces the 8 characters "file.bin" in the begin line, changing its length.
             if (part == 0) text.replace(text.find("file.bin\r\nM"), 8, "a-longer-name.bin");
             return text;
         },
         "The joined text is not the size counted"},
    };
    for (const auto& c : cases) {
        JoinedPartsStream broken(joiner, c.read);
        EXPECT_THROW(DecodeIntoFolder(broken, folder, [&broken] { broken.ThrowIfFailed(); }), std::runtime_error)
            << c.why;
        EXPECT_EQ(broken.Failure(), c.failure) << c.why;
        // After every failure, no file.bin may be left in the folder.
        EXPECT_FALSE(platform::FileExists(platform::FolderPrefix(folder) + "file.bin")) << c.why;
    }
}

// A file of some megabytes is decoded a piece at a time through a work file
// in the folder, which becomes the file; a join that fails at its end leaves
// neither the file nor the work file.
TEST_F(JoinedPartsDecode, ALargeFileGoesThroughAWorkFileThatNeverStays)
{
    const std::string data = Binary(3 << 20, 5);
    const Lines block = BlockLines("big.bin", data);
    // The block is split at a third and two thirds of its lines, giving three mails.
    const Lines parts = Mails(block, {block.size() / 3, block.size() / 3 * 2});
    const PartJoiner joiner = Scanned(parts);
    const std::string folder = dir_.File("downloads");
    // Left by a run that ended in the middle of a decoding, and the user's own.
    platform::CreateFolder(folder);
    // Two leftover work files carry digits. "~decoding-.tmp" has none, and notes.tmp belongs to
    // the user.
    for (const char* name : {"~decoding-0.tmp", "~decoding-12.tmp", "~decoding-.tmp", "notes.tmp"})
        testutil::WriteBytes(folder + "/" + name, "x");

    JoinedPartsStream broken(joiner, [&](std::size_t part) {
        // Only part 2 comes back at half its size, so the join fails near its end.
        return part == 2 ? parts[2].substr(0, parts[2].size() / 2) : parts.at(part);
    });
    EXPECT_THROW(DecodeIntoFolder(broken, folder, [&broken] { broken.ThrowIfFailed(); }), std::runtime_error);
    const auto listed = [&folder] {
        auto names = platform::FilesInFolder(folder);
        std::sort(names.begin(), names.end());
        return names;
    };
    // The failed decode removed the work files with digits and left no big.bin or work file of its
    // own.
    EXPECT_EQ(listed(), (std::vector<std::string>{"notes.tmp", "~decoding-.tmp"}));

    JoinedPartsStream whole(joiner, [&](std::size_t part) { return parts.at(part); });
    const auto written = DecodeIntoFolder(whole, folder, [&whole] { whole.ThrowIfFailed(); });
    ASSERT_TRUE(written && written->size() == 1u);
    EXPECT_TRUE(testutil::ReadBytes(written->front()) == data);
    // The successful decode leaves big.bin, and the two other files remain untouched.
    EXPECT_EQ(listed(), (std::vector<std::string>{"big.bin", "notes.tmp", "~decoding-.tmp"}));
}
