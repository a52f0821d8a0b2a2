// Line-wise reading of a mail text in chunks of 16384 bytes, so that only one
// chunk's lines are held at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TLineStream {
public:
    static constexpr std::size_t kChunkSize = 16384;
    // What ReadLine yields when there are no more lines: four bytes 0xFF.
    static const std::string EndMarker;

    // Keeps the text itself.
    explicit TLineStream(std::string text);
    // Reads `source` from its current position, which becomes the first
    // byte. A seekable source is read in place and must outlive the line
    // stream; any other is copied first.
    explicit TLineStream(std::istream& source);
    TLineStream(const TLineStream&) = delete;
    TLineStream& operator=(const TLineStream&) = delete;

    // The next line without its line break, or EndMarker with EndOfLines set.
    // Lines end at CR LF, at a lone LF and at a lone CR; a final line without
    // a break is never returned.
    void ReadLine(std::string& line);
    // The same without a copy: the view is valid until the next call.
    void ReadLine(std::string_view& line);
    bool EndOfLines() const { return endOfLines_; }
    // True when the line just read is a further piece of a line longer than
    // a chunk, whose earlier piece the previous read returned. A line break
    // just after a whole piece ends the line and yields no empty line.
    bool LineContinues() const { return index_ == 0 && firstContinues_; }
    // Back to the first byte, with no lines read.
    void Rewind();
    // Appends the whole text, from the first byte, to `out`.
    void AppendText(std::string& out);
    // About how many bytes are still to be read (from the current chunk on),
    // or 0 when the source cannot tell its size.
    std::uint64_t BytesLeft() const
    {
        return textSize_ && *textSize_ > chunkStart_ ? *textSize_ - chunkStart_ : 0;
    }

private:
    struct Span {
        std::uint32_t start;
        std::uint32_t length;
    };

    void FillChunk();
    void MarkFurtherPiece(bool midLine);
    std::size_t Read(char* buffer, std::size_t count);
    void SeekToStart();
    void MeasureSize();

    std::unique_ptr<std::istream> owned_;
    std::istream* source_;
    std::streampos first_;
    std::optional<std::uint64_t> textSize_;  // bytes from the first byte to the end
    std::uint64_t chunkStart_ = 0;  // where the current chunk begins
    std::unique_ptr<char[]> chunk_ = std::make_unique<char[]>(kChunkSize + 1);
    std::size_t size_ = 0;      // bytes read for the current chunk
    std::size_t kept_ = 0;      // bytes of them that the lines cover
    std::vector<Span> lines_;   // the current chunk's lines
    std::ptrdiff_t index_ = -1;
    bool firstContinues_ = false;  // the chunk's first line is a further piece
    bool lastChunk_ = false;
    bool endOfLines_ = false;
};
