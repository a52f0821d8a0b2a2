#include "incoming/line_stream.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string_view>

#include "base/byte_search.h"

const std::string TLineStream::EndMarker(4, '\xFF');

namespace {

bool IsBreak(char c) { return c == '\n' || c == '\r'; }

// Where a chunk is cut: just after its last line feed, or, in a text of
// lone CRs, after its last CR (a CR that closes a full chunk has had its LF
// read with it). A full chunk with no break at all is one piece of an
// over-long line and is taken whole, so reading always moves on. The last
// chunk is cut after its last break of any kind: what follows it is a final
// line without a break.
std::size_t CutPoint(std::string_view chunk, bool last)
{
    constexpr auto none = std::string_view::npos;
    if (last) {
        const auto brk = chunk.find_last_of("\r\n");
        return brk == none ? 0 : brk + 1;
    }
    if (const auto lf = chunk.rfind('\n'); lf != none) return lf + 1;
    if (const auto cr = chunk.rfind('\r'); cr != none) return cr + 1;
    return chunk.size();
}

}  // namespace

TLineStream::TLineStream(std::string text)
    : owned_(std::make_unique<std::istringstream>(std::move(text))), source_(owned_.get()), first_(0)
{
    MeasureSize();
}

TLineStream::TLineStream(std::istream& source) : source_(&source), first_(source.tellg())
{
    if (first_ == std::streampos(-1)) {
        // Not seekable: keep a copy, so that Rewind and AppendText work.
        source.clear();
        std::ostringstream copy;
        copy << source.rdbuf();
        owned_ = std::make_unique<std::istringstream>(std::move(copy).str());
        source_ = owned_.get();
        first_ = 0;
    }
    MeasureSize();
}

// The size tells the last chunk apart from a full one that ends the text,
// and lets the decoder make room for data. A source that cannot say leaves
// it unknown.
void TLineStream::MeasureSize()
{
    source_->seekg(0, std::ios::end);
    const auto end = source_->tellg();
    if (end != std::streampos(-1) && end >= first_) textSize_ = static_cast<std::uint64_t>(end - first_);
    SeekToStart();
}

std::size_t TLineStream::Read(char* buffer, std::size_t count)
{
    source_->read(buffer, static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(source_->gcount());
}

void TLineStream::SeekToStart()
{
    source_->clear();
    source_->seekg(first_);
}

// Reads the next chunk (the uncut rest of the previous one, then new bytes)
// and splits the part up to the cut point into lines. A NUL byte ends the
// chunk's text; the line before it still counts.
void TLineStream::FillChunk()
{
    char* const text = chunk_.get();
    // The previous chunk was cut inside a line: this one goes on with it.
    const bool midLine = kept_ > 0 && !IsBreak(text[kept_ - 1]);
    chunkStart_ += kept_;
    size_ -= kept_;
    std::memmove(text, text + kept_, size_);
    size_ += Read(text + size_, kChunkSize - size_);
    // A CR LF pair is never split between two chunks (the buffer has room
    // for the one more byte).
    if (size_ == kChunkSize && text[size_ - 1] == '\r' && source_->peek() == '\n')
        text[size_++] = static_cast<char>(source_->get());
    lastChunk_ = size_ < kChunkSize || (textSize_ && chunkStart_ + size_ >= *textSize_);

    kept_ = CutPoint(std::string_view(text, size_), lastChunk_);
    const char* const nul = FindByte(text, text + kept_, '\0');
    const std::size_t end = nul ? static_cast<std::size_t>(nul - text) : kept_;
    // A NUL or a cut inside an over-long line leaves a last line without a break.
    const bool keepTail = end < kept_ || (kept_ > 0 && !IsBreak(text[kept_ - 1]));

    lines_.clear();
    std::size_t start = 0;
    while (start < end) {
        const char* const brk = FindLineBreak(text + start, text + end);
        if (brk == nullptr) break;  // the rest has no break
        const std::size_t length = static_cast<std::size_t>(brk - (text + start));
        lines_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length)});
        start += length + (*brk == '\r' && brk + 1 < text + end && brk[1] == '\n' ? 2 : 1);
    }
    if (keepTail && start < end)
        lines_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
    MarkFurtherPiece(midLine);
}

// The first line of a chunk that goes on with a cut line is a further piece
// of it; when it is empty, the break only ended that line and is no line.
void TLineStream::MarkFurtherPiece(bool midLine)
{
    firstContinues_ = midLine && !lines_.empty() && lines_.front().start == 0;
    if (firstContinues_ && lines_.front().length == 0) {
        lines_.erase(lines_.begin());
        firstContinues_ = false;
    }
}

void TLineStream::ReadLine(std::string_view& line)
{
    ++index_;
    while (static_cast<std::size_t>(index_) >= lines_.size()) {
        if (lastChunk_) {
            endOfLines_ = true;
            line = EndMarker;
            return;
        }
        FillChunk();
        index_ = 0;
    }
    const Span span = lines_[static_cast<std::size_t>(index_)];
    line = std::string_view(chunk_.get() + span.start, span.length);
}

void TLineStream::ReadLine(std::string& line)
{
    std::string_view view;
    ReadLine(view);
    line.assign(view);
}

void TLineStream::Rewind()
{
    lines_.clear();
    chunkStart_ = 0;
    size_ = 0;
    kept_ = 0;
    index_ = -1;
    firstContinues_ = false;
    lastChunk_ = false;
    endOfLines_ = false;
    SeekToStart();
}

void TLineStream::AppendText(std::string& out)
{
    // Reading from the start moves the source: put it back where the
    // chunks left it.
    source_->clear();
    const std::streampos resume = source_->tellg();
    SeekToStart();
    char block[kChunkSize];
    for (std::size_t n; (n = Read(block, sizeof block)) > 0;) out.append(block, n);
    source_->clear();
    source_->seekg(resume);
}
