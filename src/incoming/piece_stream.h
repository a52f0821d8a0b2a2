// Reading pieces of text that stay where they are as one text: the wizard
// hands the joined parts to the message decoder this way, without copying
// them together or through a file.
#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string_view>
#include <vector>

// A read-only stream buffer over the pieces, in order. It can seek, so the
// message decoder reads it in place, as it reads a file. The pieces must
// outlive it.
class PieceBuffer : public std::streambuf {
public:
    explicit PieceBuffer(std::vector<std::string_view> pieces);

protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios::seekdir dir, std::ios::openmode which) override;
    pos_type seekpos(pos_type position, std::ios::openmode which) override;

private:
    void Show(std::size_t piece, std::size_t offset);
    off_type Position() const;
    off_type Size() const { return static_cast<off_type>(starts_.back()); }

    std::vector<std::string_view> pieces_;  // none empty
    std::vector<std::uint64_t> starts_;     // where each piece starts, then the size
    std::size_t current_ = 0;               // the piece shown; pieces_.size() at the end
};

class PieceStream : public std::istream {
public:
    explicit PieceStream(std::vector<std::string_view> pieces);

private:
    PieceBuffer buffer_;
};
