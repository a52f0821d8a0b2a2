// Reading a text line by line through 16384-byte chunks.
#include "incoming/line_stream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

constexpr std::size_t kChunk = TLineStream::kChunkSize;

std::vector<std::string> AllLines(TLineStream& stream)
{
    std::vector<std::string> lines;
    std::string line;
    for (stream.ReadLine(line); !stream.EndOfLines(); stream.ReadLine(line)) lines.push_back(line);
    EXPECT_EQ(line, TLineStream::EndMarker);
    return lines;
}

std::vector<std::string> LinesOf(const std::string& text)
{
    TLineStream stream(text);
    return AllLines(stream);
}

std::vector<std::string> Repeat(const std::string& line, std::size_t n) { return std::vector<std::string>(n, line); }

// A stream that can only be read forward, as from a pipe.
class ForwardOnly : public std::streambuf {
public:
    explicit ForwardOnly(std::string text) : text_(std::move(text)) { setg(text_.data(), text_.data(), text_.data() + text_.size()); }

private:
    std::string text_;
};

}  // namespace

TEST(LineStream, SplitsAtEveryKindOfLineBreak)
{
    using Lines = std::vector<std::string>;
    const struct { std::string text; Lines lines; } cases[] = {
        {"a\r\nb\nc\rd\r\n", {"a", "b", "c", "d"}},
        {"a\r\r\nb\r\n", {"a", "", "b"}},  // CR CR LF gives an extra empty line
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\nlast", {"a"}},                // a final line without a break is not read
        {"a\r", {"a"}},
        {"", {}},
        {"no break at all", {}},
        {std::string("a\nb\0c\nd\n", 8), {"a", "b"}},  // a NUL ends the chunk's text
        {std::string("\0a\n", 3), {}},
        {"\xFF\xFF\n", {"\xFF\xFF"}},
    };
    for (const auto& c : cases) EXPECT_EQ(LinesOf(c.text), c.lines) << c.text;
}

TEST(LineStream, JoinsLinesAcrossChunks)
{
    using Lines = std::vector<std::string>;
    const std::string x(kChunk - 1, 'x');
    Lines pieces = {std::string(kChunk, 'y'), std::string(kChunk, 'y'), std::string(7000, 'y'), "z"};
    // A NUL drops the rest of its chunk only: here the chunk ends just after a LF.
    const std::string nul = "one\n" + std::string(1, '\0') + std::string(kChunk - 6, 'j') + "\nafter\n";
    const struct { std::string text; Lines lines; } cases[] = {
        {x + "\r\nnext\n", {x, "next"}},       // CR LF split over two chunks
        {x + "\nnext\n", {x, "next"}},
        {x + "\rnext\n", {x, "next"}},
        {std::string(2 * kChunk + 7000, 'y') + "\nz\n", pieces},  // an over-long line comes in pieces
        // A break just after a whole piece ends the line and makes no empty line.
        {std::string(kChunk, 'y') + "\nz\n", {pieces[0], "z"}},
        {std::string(kChunk, 'y') + "\r\nz\n", {pieces[0], "z"}},
        {std::string(2 * kChunk, 'y') + "\n\nz\n", {pieces[0], pieces[1], "", "z"}},
        {nul, {"one", "after"}},
    };
    for (const auto& c : cases) EXPECT_EQ(LinesOf(c.text), c.lines) << c.text.size();

    std::string crOnly;
    for (int i = 0; i < 5000; ++i) crOnly += "line\r";
    EXPECT_EQ(LinesOf(crOnly), Repeat("line", 5000));
    std::string many;
    for (int i = 0; i < 3000; ++i) many += std::to_string(i) + "\r\n";
    const auto lines = LinesOf(many);
    ASSERT_EQ(lines.size(), 3000u);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(lines[i], std::to_string(i));
}

TEST(LineStream, TellsTheFurtherPiecesOfAnOverLongLine)
{
    const std::string p(kChunk, 'p');
    const std::string q(kChunk, 'q');
    TLineStream stream("short\n" + p + p + "0123456789\nnext\n" + q + "\nlast\n");
    std::vector<std::pair<std::string, bool>> lines;
    std::string line;
    for (stream.ReadLine(line); !stream.EndOfLines(); stream.ReadLine(line))
        lines.emplace_back(line, stream.LineContinues());
    EXPECT_FALSE(stream.LineContinues());
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, bool>>{
                         {"short", false}, {p, false}, {p, true}, {"0123456789", true}, {"next", false}, {q, false},
                         {"last", false}}));
}

TEST(LineStream, StaysAtTheEndAndRewinds)
{
    TLineStream stream(std::string("one\ntwo\n"));
    std::string line;
    stream.ReadLine(line);
    EXPECT_EQ(line, "one");
    stream.ReadLine(line);
    stream.ReadLine(line);
    EXPECT_TRUE(stream.EndOfLines());
    stream.ReadLine(line);
    EXPECT_TRUE(stream.EndOfLines());
    EXPECT_EQ(line, TLineStream::EndMarker);
    stream.Rewind();
    EXPECT_FALSE(stream.EndOfLines());
    EXPECT_EQ(AllLines(stream), (std::vector<std::string>{"one", "two"}));
}

TEST(LineStream, ReadsAStreamFromItsPositionWithoutLosingIt)
{
    std::istringstream seekable("skip\none\ntwo\n");
    std::string ignored;
    std::getline(seekable, ignored);
    ForwardOnly buffer("one\ntwo\n");
    std::istream forward(&buffer);
    for (std::istream* in : {static_cast<std::istream*>(&seekable), &forward}) {
        TLineStream stream(*in);
        std::string line;
        stream.ReadLine(line);
        std::string text;
        stream.AppendText(text);  // the whole text, and reading goes on after it
        EXPECT_EQ(text, "one\ntwo\n");
        stream.ReadLine(line);
        EXPECT_EQ(line, "two");
        stream.Rewind();
        EXPECT_EQ(AllLines(stream), (std::vector<std::string>{"one", "two"}));
    }
}
