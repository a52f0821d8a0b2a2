// Joining a uuencoded file that a gateway split over several mails. The
// user copies each mail whole, headers and all; the joiner keeps the lines,
// follows the uuencoded structure as the parts arrive (so it knows when the
// last one has come) and, at the end, cleans the mail text out in one pass.
// Parts that can be read again (from saved mail files) are only scanned: the
// joiner then keeps one byte for each line, and the cleaned text is written
// part by part as each part's text comes again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What follows "Subject: " on the first line that starts with it (in any
// case), at most 1024 characters; empty when no line does.
std::string SubjectOfText(std::string_view text);

// The integer between the first `opening` and the next `closing` after it,
// trimmed; 0 when either is missing or the text between is no number.
int NumberBetween(std::string_view text, std::string_view opening, std::string_view closing);

// The part number a subject names as "[2 of 5]", "(part 2 of 5)" or "(2/5)",
// tried in that order; 0 when none of them names one above 0.
int PartNumberOfSubject(std::string_view subject);

// The joiner's tests of a uuencoded file's lines among mail text; readers
// that must tell them apart the same way use these.
// "begin " in any case and a begin line's mode and name.
bool IsBeginLine(std::string_view line);
// "M" and 60 characters for 45 bytes.
bool IsFullDataLine(std::string_view line);
// The line of count 0: a lone backquote, or a lone blank from older
// encoders, trailing blanks allowed.
bool IsZeroCountLine(std::string_view line);
// "end" in any case, trailing blanks allowed.
bool IsEndLine(std::string_view line);

class PartJoiner {
public:
    using Pieces = std::function<void(std::string_view)>;

    // Keeps the first part from its first begin line on; false, keeping
    // nothing, when it has no begin line.
    bool AddFirstPart(std::string text);
    // Appends a later part whole.
    void AddPart(std::string text);
    // The same without keeping the text: the joined text is then had only
    // through EmitPart, from the same texts read again.
    bool ScanFirstPart(std::string_view text);
    void ScanPart(std::string_view text);
    // Whether every file begun so far has had its end lines, each a whole
    // line: the zero-count line, then "end" (any case, trailing blanks
    // allowed). The zero-count line is a lone backquote, which mail text
    // between two parts may part from its end line, or a lone blank right
    // before it.
    bool Complete() const { return begun_ && !inFile_; }
    int Parts() const { return static_cast<int>(partStarts_.size()); }
    void Clear();

    // The text for the decoder: "PseudoHeader: x", an empty line, then the
    // lines from the first begin line on, each ended by CR LF. A join of
    // several parts is cleaned: only begin lines, data lines, the zero-count
    // and end lines stay, and every other line goes to `removed`, in order.
    // A single part keeps its lines. Either way a begin line with the mode
    // "0600" gets "600", a full data line whose trailing blank was stripped
    // gets it back (as a backquote), and the zero-count and end lines are
    // written as "`" and "end".
    // JoinedText and JoinedPieces need the texts kept (AddFirstPart, AddPart).
    std::string JoinedText(const Pieces& removed = {}) const;
    // The same text as pieces, in order, without copying it together: most
    // are runs of the parts' own lines, the rest the lines' replacements.
    // They stay valid until the joiner changes.
    std::vector<std::string_view> JoinedPieces(const Pieces& removed = {}) const;

    // The joined text in steps: JoinedHeader, then EmitPart for each part
    // in order, given the part's text exactly as it was scanned.
    static std::string_view JoinedHeader();
    void EmitPart(std::size_t part, std::string_view text, const Pieces& sink, const Pieces& removed = {}) const;
    // The size of the joined text, known as soon as the parts are scanned.
    std::uint64_t JoinedSize() const;

private:
    // How a line goes into the joined text.
    // Standard is a full data line of 61 characters ended by CR LF.
    enum class Use : std::uint8_t { Drop, Keep, Data, Standard, Zero, End, Begin };

    // Adds the lines of a new part's text from byte `from` on.
    void AddLines(std::string_view text, std::size_t from);
    void AddDataLines(std::string_view text, std::size_t& from);
    void Scan(std::size_t index, std::string_view line);
    void Mark(std::size_t index, Use use, std::size_t length);
    void DataLine(std::size_t index, std::size_t length);
    void StartFile(std::size_t index, std::string_view line);
    void EndFile(std::size_t index, std::size_t length);
    static bool AsItStands(Use use, std::string_view line, bool clean);
    template <class Sink>
    void Emit(std::size_t part, std::string_view text, Sink&& sink, const Pieces& removed) const;

    std::vector<std::string> texts_;        // empty when the parts were only scanned
    std::vector<std::size_t> partStarts_;   // the index of each part's first line
    std::size_t firstLine_ = 0;  // where the begin line starts in the first text
    std::vector<Use> uses_;      // one for each line, in order
    // The joined text's bytes of the lines it keeps, and of those a join of
    // several parts removes (a single part keeps them too).
    std::uint64_t keptSize_ = 0;
    std::uint64_t droppedSize_ = 0;
    bool begun_ = false;
    bool inFile_ = false;
    // The short last data line and the zero-count line, held back until the
    // end line shows that they were what they look like.
    std::ptrdiff_t shortLine_ = -1;
    std::ptrdiff_t zeroLine_ = -1;
    std::size_t shortLength_ = 0;
    std::size_t zeroLength_ = 0;
    bool blankZero_ = false;
};
