#include "incoming/part_joiner.h"

#include <algorithm>

#include "base/byte_search.h"
#include "base/text_util.h"
#include "mail/uucode.h"

namespace {

constexpr std::string_view kPseudoHeader = "PseudoHeader: x\r\n\r\n";

// The next line of `text` from `pos` on; lines end at CR LF, a lone LF or a
// lone CR, and a last line without a line end counts too.
bool NextLine(std::string_view text, std::size_t& pos, std::string_view& line)
{
    if (pos >= text.size()) return false;
    const char* start = text.data() + pos;
    const char* end = text.data() + text.size();
    const char* brk = FindLineBreak(start, end);
    if (!brk) {
        line = std::string_view(start, static_cast<std::size_t>(end - start));
        pos = text.size();
        return true;
    }
    line = std::string_view(start, static_cast<std::size_t>(brk - start));
    pos += line.size() + (*brk == '\r' && brk + 1 < end && brk[1] == '\n' ? 2 : 1);
    return true;
}

// The blank to the backquote: every character a data line can hold. No
// early exit, so the compiler can test many characters at once.
bool HoldsOnlyDataCharacters(std::string_view line)
{
    unsigned char outside = 0;
    for (const char c : line) outside |= static_cast<unsigned char>(static_cast<unsigned char>(c) - 0x20) > 0x40;
    return !outside;
}

bool IsLineEnd(std::string_view text, std::size_t at)
{
    return at >= text.size() || text[at] == '\r' || text[at] == '\n';
}

// Takes the line of `length` characters at `pos` and its line end.
std::string_view TakeLine(std::string_view text, std::size_t& pos, std::size_t length)
{
    const std::string_view line = text.substr(pos, length);
    pos += length;
    if (pos < text.size()) pos += text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    return line;
}

// The common line: "M" and 60 data characters. With CR LF it is 63 bytes.
constexpr std::size_t kStandardLine = 61, kStandardSize = kStandardLine + 2;

// The size of the common line at `pos` with its line end, or 0 when none
// starts there. No search is needed: data characters are no line ends.
std::size_t StandardLineSize(std::string_view text, std::size_t pos)
{
    if (text.size() - pos <= kStandardLine) return 0;
    const char* const line = text.data() + pos;
    if (line[0] != 'M' || !AllBytesWithin(line + 1, line + kStandardLine, ' ', '`')) return 0;
    const char end = line[kStandardLine];
    if (end == '\n') return kStandardLine + 1;
    if (end != '\r') return 0;
    return text.size() - pos > kStandardLine + 1 && line[kStandardLine + 1] == '\n' ? kStandardSize : kStandardLine + 1;
}

// A line known to be a full data line: 60 to 62 characters, none a line end.
std::string_view NextKnownDataLine(std::string_view text, std::size_t& pos)
{
    std::size_t length = 60;
    while (length < 62 && !IsLineEnd(text, pos + length)) ++length;
    return TakeLine(text, pos, length);
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return Lower(a) == Lower(b); });
}

std::string_view WithoutTrailingBlanks(std::string_view line)
{
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    return line;
}

// A count of 1 to 45 bytes and as many characters as the count needs: at
// least the bits of its bytes (a trailing blank may have been stripped), at
// most whole groups of four and a check character. The length keeps mail
// text such as the signature line "-- " out.
bool IsShortDataLine(std::string_view line)
{
    if (line.size() < 2 || !HoldsOnlyDataCharacters(line)) return false;
    const auto count = static_cast<std::size_t>(line[0] - ' ');
    return count >= 1 && count <= 45 && line.size() >= (4 * count + 2) / 3 &&
           line.size() <= 2 + 4 * ((count + 2) / 3);
}

enum class ZeroLine { None, Backquote, Blank };

// The line with the count 0: a lone backquote, or a lone blank from older
// encoders; mail programs add and strip trailing blanks.
ZeroLine ZeroLineKind(std::string_view line)
{
    const auto bare = WithoutTrailingBlanks(line);
    if (bare == "`") return ZeroLine::Backquote;
    return !line.empty() && bare.empty() ? ZeroLine::Blank : ZeroLine::None;
}

}  // namespace

bool IsBeginLine(std::string_view line)
{
    return StartsWithNoCase(line, "begin ") && IsUUBeginLine(line);
}

// A mail program may have stripped a trailing blank, and some encoders add
// a check character.
bool IsFullDataLine(std::string_view line)
{
    return line.size() >= 60 && line.size() <= 62 && line[0] == 'M' && HoldsOnlyDataCharacters(line);
}

bool IsZeroCountLine(std::string_view line)
{
    return ZeroLineKind(line) != ZeroLine::None;
}

bool IsEndLine(std::string_view line)
{
    const auto bare = WithoutTrailingBlanks(line);
    return bare.size() == 3 && StartsWithNoCase(bare, "end");
}

std::string SubjectOfText(std::string_view text)
{
    constexpr std::string_view kField = "Subject: ";
    std::size_t pos = 0;
    for (std::string_view line; NextLine(text, pos, line);)
        if (StartsWithNoCase(line, kField)) return std::string(line.substr(kField.size(), 1024));
    return {};
}

int NumberBetween(std::string_view text, std::string_view opening, std::string_view closing)
{
    const auto at = text.find(opening);
    if (at == std::string_view::npos) return 0;
    const auto rest = text.substr(at + opening.size());
    const auto end = rest.find(closing);
    return end == std::string_view::npos ? 0 : StrToIntOrZero(std::string(rest.substr(0, end)));
}

int PartNumberOfSubject(std::string_view subject)
{
    static constexpr std::string_view kMarkers[][2] = {{"[", " of "}, {"(part ", " of "}, {"(", "/"}};
    for (const auto& marker : kMarkers)
        if (const int n = NumberBetween(subject, marker[0], marker[1]); n > 0) return n;
    return 0;
}

bool PartJoiner::AddFirstPart(std::string text)
{
    if (!ScanFirstPart(text)) return false;
    texts_.push_back(std::move(text));  // the joiner keeps offsets, never views
    return true;
}

void PartJoiner::AddPart(std::string text)
{
    ScanPart(text);
    texts_.push_back(std::move(text));
}

bool PartJoiner::ScanFirstPart(std::string_view text)
{
    Clear();
    std::size_t pos = 0;
    for (std::string_view line; NextLine(text, pos, line);)
        if (IsBeginLine(line)) {
            firstLine_ = static_cast<std::size_t>(line.data() - text.data());
            partStarts_.push_back(0);
            AddLines(text, firstLine_);
            return true;
        }
    return false;
}

void PartJoiner::ScanPart(std::string_view text)
{
    partStarts_.push_back(uses_.size());
    AddLines(text, 0);
}

void PartJoiner::AddLines(std::string_view text, std::size_t from)
{
    for (std::string_view line;;) {
        if (inFile_) AddDataLines(text, from);
        if (!NextLine(text, from, line)) return;
        uses_.push_back(Use::Drop);
        droppedSize_ += line.size() + 2;
        Scan(uses_.size() - 1, line);
    }
}

// Most of a file is common data lines in a row: they are taken without the
// general line search. Each is written as 61 characters and CR LF.
void PartJoiner::AddDataLines(std::string_view text, std::size_t& from)
{
    const std::size_t start = from;
    std::size_t standard = 0;  // CR LF lines not yet marked
    for (std::size_t size; (size = StandardLineSize(text, from)) != 0; from += size) {
        keptSize_ += kStandardSize;
        if (size == kStandardSize) {
            ++standard;
            continue;
        }
        uses_.insert(uses_.end(), standard, Use::Standard);
        standard = 0;
        uses_.push_back(Use::Data);
    }
    uses_.insert(uses_.end(), standard, Use::Standard);
    if (from != start) shortLine_ = zeroLine_ = -1;
}

void PartJoiner::Clear()
{
    *this = PartJoiner();  // gives the memory of a large join back
}

// Follows the structure line by line: a begin line opens a file, data lines
// fill it, and the zero-count line with the end line after it closes it.
// Other lines are the mail text around the parts; they pass unnoticed, so a
// file stays whole wherever the gateway cut it.
void PartJoiner::Scan(std::size_t index, std::string_view line)
{
    if (!inFile_) {
        if (IsBeginLine(line)) StartFile(index, line);
        return;
    }
    // Most lines are full data lines: they are tested first.
    if (IsFullDataLine(line)) {
        DataLine(index, line.size());
        return;
    }
    const bool end = IsEndLine(line);
    // A lone blank stands for the zero count only right before the end line:
    // anywhere else it is an empty line of mail text.
    if (zeroLine_ >= 0 && blankZero_ && !end) zeroLine_ = -1;
    if (IsBeginLine(line)) {
        StartFile(index, line);  // the file before never ended: the decoder reports it
    } else if (end) {
        if (zeroLine_ >= 0) EndFile(index, line.size());
    } else if (const ZeroLine zero = ZeroLineKind(line); zero != ZeroLine::None) {
        // A backquote waiting for its end line outranks a blank in mail text.
        if (zero == ZeroLine::Backquote || zeroLine_ < 0) {
            zeroLine_ = static_cast<std::ptrdiff_t>(index);
            zeroLength_ = line.size();
            blankZero_ = zero == ZeroLine::Blank;
        }
    } else if (IsShortDataLine(line)) {
        shortLine_ = static_cast<std::ptrdiff_t>(index);
        shortLength_ = line.size();
        zeroLine_ = -1;
    }
}

// Gives a line that was to be dropped its use, and moves its bytes from the
// dropped to the kept ones, as Emit writes them.
void PartJoiner::Mark(std::size_t index, Use use, std::size_t length)
{
    uses_[index] = use;
    droppedSize_ -= length + 2;
    switch (use) {
    case Use::Zero: keptSize_ += 3; break;  // "`"
    case Use::End: keptSize_ += 5; break;   // "end"
    case Use::Data: keptSize_ += length + 2 + (length == 60); break;  // the stripped blank comes back
    default: keptSize_ += length + 2; break;
    }
}

void PartJoiner::DataLine(std::size_t index, std::size_t length)
{
    Mark(index, Use::Data, length);
    shortLine_ = zeroLine_ = -1;
}

void PartJoiner::StartFile(std::size_t index, std::string_view line)
{
    Mark(index, Use::Begin, line.size());
    if (!AsItStands(Use::Begin, line, true)) --keptSize_;  // "begin 0600 " is written "begin 600 "
    begun_ = inFile_ = true;
    shortLine_ = zeroLine_ = -1;
}

void PartJoiner::EndFile(std::size_t index, std::size_t length)
{
    if (shortLine_ >= 0) Mark(static_cast<std::size_t>(shortLine_), Use::Keep, shortLength_);
    Mark(static_cast<std::size_t>(zeroLine_), Use::Zero, zeroLength_);
    Mark(index, Use::End, length);
    inFile_ = false;
    shortLine_ = zeroLine_ = -1;
}

// Whether the line goes into the joined text as it stands.
bool PartJoiner::AsItStands(Use use, std::string_view line, bool clean)
{
    switch (use) {
    case Use::Drop: return !clean;
    case Use::Keep:
    case Use::Standard: return true;
    case Use::Data: return line.size() != 60;
    case Use::Zero: return line == "`";
    case Use::End: return line == "end";
    case Use::Begin: return line.substr(0, 11) != "begin 0600 ";
    }
    return false;
}

// Hands the joined text of one part to `sink` piece by piece. The lines are
// split again as they were when they came. Lines that go out as they stand,
// CR LF and all, go in runs: a part's data lines make a few large pieces.
template <class Sink>
void PartJoiner::Emit(std::size_t part, std::string_view text, Sink&& sink, const Pieces& removed) const
{
    if (part >= partStarts_.size()) return;
    const bool clean = partStarts_.size() > 1;
    const std::size_t last = part + 1 < partStarts_.size() ? partStarts_[part + 1] : uses_.size();
    std::size_t runStart = 0, runEnd = 0;
    const auto flushRun = [&] {
        if (runEnd > runStart) sink(text.substr(runStart, runEnd - runStart));
        runStart = runEnd = 0;
    };
    std::size_t pos = part == 0 ? firstLine_ : 0;
    for (std::size_t index = partStarts_[part]; index < last && pos < text.size(); ++index) {
        std::string_view line;
        const Use use = uses_[index];
        if (use == Use::Standard) {
            // Goes out as it stands: joins the run, or starts one.
            if (runEnd != pos) {
                flushRun();
                runStart = pos;
            }
            pos = std::min(pos + kStandardSize, text.size());  // a text that changed stays inside
            runEnd = pos;
            continue;
        }
        if (use == Use::Data) {
            line = NextKnownDataLine(text, pos);
        } else if (!NextLine(text, pos, line)) {
            break;
        }
        const auto at = static_cast<std::size_t>(line.data() - text.data());
        if (use == Use::Drop && clean) {
            if (removed) removed(line);
            continue;
        }
        if (AsItStands(use, line, clean) && pos == at + line.size() + 2 && text[pos - 2] == '\r') {
            if (runEnd != at) {
                flushRun();
                runStart = at;
            }
            runEnd = pos;
            continue;
        }
        flushRun();
        switch (use) {
        case Use::Drop:
        case Use::Keep:
        case Use::Standard: sink(line); break;
        case Use::Data:
            sink(line);
            if (line.size() == 60) sink("`");  // decodes as the stripped blank did
            break;
        case Use::Zero: sink("`"); break;
        case Use::End: sink("end"); break;
        case Use::Begin:
            // The decoder takes the name from after "begin 600 ".
            if (line.substr(0, 11) == "begin 0600 ") {
                sink("begin 600 ");
                sink(line.substr(11));
            } else {
                sink(line);
            }
            break;
        }
        sink("\r\n");
    }
    flushRun();
}

std::string_view PartJoiner::JoinedHeader()
{
    return kPseudoHeader;
}

void PartJoiner::EmitPart(std::size_t part, std::string_view text, const Pieces& sink, const Pieces& removed) const
{
    Emit(part, text, sink, removed);
}

std::uint64_t PartJoiner::JoinedSize() const
{
    return kPseudoHeader.size() + keptSize_ + (partStarts_.size() == 1 ? droppedSize_ : 0);
}

std::string PartJoiner::JoinedText(const Pieces& removed) const
{
    std::string out;
    out.reserve(static_cast<std::size_t>(JoinedSize()));
    const auto append = [&out](std::string_view piece) { out += piece; };
    append(kPseudoHeader);
    for (std::size_t part = 0; part < texts_.size(); ++part) Emit(part, texts_[part], append, removed);
    return out;
}

std::vector<std::string_view> PartJoiner::JoinedPieces(const Pieces& removed) const
{
    std::vector<std::string_view> pieces{kPseudoHeader};
    const auto add = [&pieces](std::string_view piece) {
        // A piece that goes on where the one before ended joins it.
        if (pieces.back().data() + pieces.back().size() == piece.data())
            pieces.back() = std::string_view(pieces.back().data(), pieces.back().size() + piece.size());
        else
            pieces.push_back(piece);
    };
    for (std::size_t part = 0; part < texts_.size(); ++part) Emit(part, texts_[part], add, removed);
    return pieces;
}
