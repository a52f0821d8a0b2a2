#include "incoming/piece_stream.h"

#include <algorithm>
#include <utility>

PieceBuffer::PieceBuffer(std::vector<std::string_view> pieces)
{
    pieces_.reserve(pieces.size());
    starts_.reserve(pieces.size() + 1);
    std::uint64_t at = 0;
    for (const auto piece : pieces) {
        if (piece.empty()) continue;  // a piece always has a byte to show
        pieces_.push_back(piece);
        starts_.push_back(at);
        at += piece.size();
    }
    starts_.push_back(at);
    Show(0, 0);
}

// The get area is one piece; the buffer is never written through it (there
// is no pbackfail that could store a byte).
void PieceBuffer::Show(std::size_t piece, std::size_t offset)
{
    current_ = std::min(piece, pieces_.size());
    if (current_ == pieces_.size()) {
        setg(nullptr, nullptr, nullptr);
        return;
    }
    char* const begin = const_cast<char*>(pieces_[current_].data());
    setg(begin, begin + offset, begin + pieces_[current_].size());
}

PieceBuffer::off_type PieceBuffer::Position() const
{
    if (current_ == pieces_.size()) return Size();
    return static_cast<off_type>(starts_[current_]) + (gptr() - eback());
}

PieceBuffer::int_type PieceBuffer::underflow()
{
    if (gptr() == egptr() && current_ < pieces_.size()) Show(current_ + 1, 0);
    return gptr() == egptr() ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

PieceBuffer::pos_type PieceBuffer::seekoff(off_type offset, std::ios::seekdir dir, std::ios::openmode which)
{
    const off_type base = dir == std::ios::beg ? 0 : dir == std::ios::cur ? Position() : Size();
    return seekpos(pos_type(base + offset), which);
}

PieceBuffer::pos_type PieceBuffer::seekpos(pos_type position, std::ios::openmode which)
{
    const off_type at = position;
    if (!(which & std::ios::in) || at < 0 || at > Size()) return pos_type(off_type(-1));
    // The last piece that starts at or before `at`; the size's entry stands
    // for the end.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), static_cast<std::uint64_t>(at));
    const auto piece = static_cast<std::size_t>(after - starts_.begin()) - 1;
    Show(piece, static_cast<std::size_t>(at - static_cast<off_type>(starts_[piece])));
    return position;
}

PieceStream::PieceStream(std::vector<std::string_view> pieces) : std::istream(nullptr), buffer_(std::move(pieces))
{
    rdbuf(&buffer_);
}
