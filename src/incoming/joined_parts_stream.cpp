#include "incoming/joined_parts_stream.h"

#include <stdexcept>
#include <utility>

JoinedPartsBuffer::JoinedPartsBuffer(const PartJoiner& joiner, ReadPart readPart, PartJoiner::Pieces removed)
    : joiner_(joiner), readPart_(std::move(readPart)), removed_(std::move(removed)), size_(joiner.JoinedSize())
{
    Restart();
}

std::string JoinedPartsBuffer::StepText(std::size_t step)
{
    if (step == 0) return std::string(PartJoiner::JoinedHeader());
    const std::size_t part = step - 1;
    const std::string text = readPart_(part);
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    const bool log = step > stepsLogged_;  // a text read again logs nothing twice
    joiner_.EmitPart(part, text, [&out](std::string_view piece) { out += piece; },
                     log ? removed_ : PartJoiner::Pieces{});
    if (log) stepsLogged_ = step;
    return out;
}

// False at the end of the text, or when it could not be made. The steps'
// sizes must add up to the one counted: a reader that trusts it would lose
// or invent bytes otherwise.
bool JoinedPartsBuffer::ShowNextStep()
{
    if (!failure_.empty() || nextStep_ > static_cast<std::size_t>(joiner_.Parts())) return false;
    try {
        std::string text = StepText(nextStep_);
        shownStart_ += shown_.size();
        shown_ = std::move(text);
        ++nextStep_;
    } catch (const std::exception& e) {
        failure_ = e.what();
    }
    const bool last = nextStep_ > static_cast<std::size_t>(joiner_.Parts());
    const std::uint64_t end = shownStart_ + shown_.size();
    if (failure_.empty() && (end > size_ || (last && end != size_))) failure_ = "The joined text is not the size counted";
    if (!failure_.empty()) {
        ShowEnd();
        return false;
    }
    setg(shown_.data(), shown_.data(), shown_.data() + shown_.size());
    return true;
}

void JoinedPartsBuffer::Restart()
{
    shown_.clear();
    shownStart_ = 0;
    nextStep_ = 0;
    setg(nullptr, nullptr, nullptr);
}

// At the end nothing is shown: seeking there to learn the size costs no
// reading.
void JoinedPartsBuffer::ShowEnd()
{
    shown_.clear();
    shownStart_ = size_;
    nextStep_ = static_cast<std::size_t>(joiner_.Parts()) + 1;
    setg(nullptr, nullptr, nullptr);
}

JoinedPartsBuffer::off_type JoinedPartsBuffer::Position() const
{
    return static_cast<off_type>(shownStart_) + (gptr() - eback());
}

JoinedPartsBuffer::int_type JoinedPartsBuffer::underflow()
{
    while (gptr() == egptr())
        if (!ShowNextStep()) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
}

JoinedPartsBuffer::pos_type JoinedPartsBuffer::seekoff(off_type offset, std::ios::seekdir dir,
                                                       std::ios::openmode which)
{
    const off_type base = dir == std::ios::beg ? 0 : dir == std::ios::cur ? Position() : Size();
    return seekpos(pos_type(base + offset), which);
}

// Forwards the steps are made as they come; backwards the text starts again
// from its first step. The decoder seeks back only to read the text whole
// once more, so this stays linear.
JoinedPartsBuffer::pos_type JoinedPartsBuffer::seekpos(pos_type position, std::ios::openmode which)
{
    const off_type at = position;
    const pos_type invalid(off_type(-1));
    if (!(which & std::ios::in) || at < 0 || at > Size() || !failure_.empty()) return invalid;
    if (at == Size()) {
        ShowEnd();
        return position;
    }
    if (static_cast<std::uint64_t>(at) < shownStart_) Restart();
    while (static_cast<std::uint64_t>(at) >= shownStart_ + shown_.size())
        if (!ShowNextStep()) return invalid;
    char* const begin = shown_.data();
    setg(begin, begin + (static_cast<std::uint64_t>(at) - shownStart_), begin + shown_.size());
    return position;
}

JoinedPartsStream::JoinedPartsStream(const PartJoiner& joiner, JoinedPartsBuffer::ReadPart readPart,
                                     PartJoiner::Pieces removed)
    : std::istream(nullptr), buffer_(joiner, std::move(readPart), std::move(removed))
{
    rdbuf(&buffer_);
}

void JoinedPartsStream::ThrowIfFailed() const
{
    if (!Failure().empty()) throw std::runtime_error(Failure());
}
