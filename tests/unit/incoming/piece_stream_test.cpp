// Pieces of text read as one text, with the seeks the message decoder makes.
#include "incoming/piece_stream.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "incoming/line_stream.h"

namespace {

using Pieces = std::vector<std::string_view>;

// Reads every character left from the current position to the end, so each call consumes the
// stream; the loop below must seek again before the next read.
std::string Rest(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Concatenates the pieces into the one text that a PieceStream built on them must read back. Empty
// pieces add nothing, so {"", ""} gives "".
std::string Joined(const Pieces& pieces)
{
    std::string text;
    for (const auto piece : pieces) text += piece;
    return text;
}

}  // namespace

TEST(PieceStream, ReadsAndSeeksAsOneText)
{
    // The cases are no pieces at all, only empty pieces, a single piece, and empty pieces mixed
    // with others where a CR ends one piece and its LF starts the next.
    const Pieces cases[] = {{}, {"", ""}, {"abc"}, {"ab", "", "c", "def\r", "\ngh"}};
    for (const auto& pieces : cases) {
        const std::string text = Joined(pieces);
        PieceStream in(pieces);
        EXPECT_EQ(in.tellg(), 0) << text;
        EXPECT_EQ(Rest(in), text);
        // Every offset is tried, including text.size() itself, where the rest read is "".
        for (std::size_t at = 0; at <= text.size(); ++at) {
            in.clear();
            ASSERT_TRUE(in.seekg(static_cast<std::streamoff>(at))) << text << " at " << at;
            EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(at));
            EXPECT_EQ(Rest(in), text.substr(at)) << text << " from " << at;
        }
        in.clear();
        EXPECT_EQ(in.seekg(0, std::ios::end).tellg(), static_cast<std::streamoff>(text.size())) << text;
        // One past the end must fail, and so must a negative absolute offset below; the stream is
        // cleared between them so the second seek is judged on its own.
        EXPECT_FALSE(in.seekg(static_cast<std::streamoff>(text.size() + 1))) << "beyond the end: " << text;
        in.clear();
        EXPECT_FALSE(in.seekg(-1, std::ios::beg)) << text;
    }
    // Offset 3 is 'd' in the second piece. Seeking -2 from there lands on offset 1, 'b' in the
    // first piece, so relative seeks must cross piece borders backwards; -1 from the end gives
    // 'f'.
    PieceStream in(Pieces{"ab", "cd", "ef"});
    in.seekg(3);
    EXPECT_EQ(in.seekg(-2, std::ios::cur).get(), 'b');
    EXPECT_EQ(in.seekg(-1, std::ios::end).get(), 'f');
}

TEST(PieceStream, ACrLfAcrossPiecesAndChunksIsOneLineEnd)
{
    // The line reader peeks past a chunk that ends in CR: here into the next piece.
    const std::string first(TLineStream::kChunkSize - 1, 'a');
    // This piece is exactly kChunkSize bytes and ends in CR, so the reader's first chunk ends in
    // CR. Its LF is the first byte of the next piece. Reading "b" next, with no empty line
    // between, shows that the CR and LF were taken as one line end.
    const std::string piece = first + "\r";
    PieceStream in(Pieces{piece, "\nb\r\n"});
    TLineStream lines(in);
    std::string line;
    lines.ReadLine(line);
    EXPECT_EQ(line, first);
    lines.ReadLine(line);
    EXPECT_EQ(line, "b");
    lines.ReadLine(line);
    EXPECT_TRUE(lines.EndOfLines());
}
