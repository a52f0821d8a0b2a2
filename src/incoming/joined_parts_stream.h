// Reading the joined text of parts that a PartJoiner has only scanned: each
// part's text is read again when the reader comes to it and cleaned then,
// so one part is in memory at a time, not all of them, and no work file is
// written. The message decoder reads it as it reads a file.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <streambuf>
#include <string>

#include "incoming/part_joiner.h"

class JoinedPartsBuffer : public std::streambuf {
public:
    // The text of part `part` (from 0), exactly as it was scanned; raises
    // an exception when it cannot be had.
    using ReadPart = std::function<std::string(std::size_t part)>;

    // The joiner must outlive the buffer. `removed` gets each line the
    // cleaning removes once, in order, however often the text is read.
    JoinedPartsBuffer(const PartJoiner& joiner, ReadPart readPart, PartJoiner::Pieces removed = {});

    // Why the text ended early (a part could not be read again, or did not
    // give the text its scan counted); empty while all is well.
    const std::string& Failure() const { return failure_; }

protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios::seekdir dir, std::ios::openmode which) override;
    pos_type seekpos(pos_type position, std::ios::openmode which) override;

private:
    // The get area holds one step of the text: the header, then one part's
    // cleaned text each.
    bool ShowNextStep();
    std::string StepText(std::size_t step);
    void Restart();
    void ShowEnd();
    off_type Position() const;
    off_type Size() const { return static_cast<off_type>(size_); }

    const PartJoiner& joiner_;
    ReadPart readPart_;
    PartJoiner::Pieces removed_;
    std::uint64_t size_;
    std::string shown_;           // the text of the step shown
    std::uint64_t shownStart_ = 0;  // where it starts in the joined text
    std::size_t nextStep_ = 0;    // 0: the header; n: part n - 1
    std::size_t stepsLogged_ = 0;  // the steps whose removed lines went out
    std::string failure_;
};

class JoinedPartsStream : public std::istream {
public:
    JoinedPartsStream(const PartJoiner& joiner, JoinedPartsBuffer::ReadPart readPart,
                      PartJoiner::Pieces removed = {});
    const std::string& Failure() const { return buffer_.Failure(); }
    // Raises std::runtime_error with the failure, if there was one.
    void ThrowIfFailed() const;

private:
    JoinedPartsBuffer buffer_;
};
