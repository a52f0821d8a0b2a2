/*
 * Turns the bytes of an ImapByteSource into parsed IMAP responses and reads what some of them say.
 * ImapResponseReader keeps one growing buffer, with `start_` marking the unread bytes and
 * `scanned_` the unread bytes already known to hold no LF; ReadLine and ReadLiteral both take from
 * it. Read builds an ImapResponseParser for each response, which reads the first line at once and
 * walks it by position; a literal pulls its bytes and then the next line, so one response may span
 * several lines. Line and literal budgets belong to one parser and so to one response, while the
 * untagged count runs across Reads until a tagged answer.
 */
#include "replies/imap_response.h"

#include <algorithm>
#include <limits>

#include "mail/mail_text.h"

namespace {

// Bytes asked of the source per Fill, and the smallest step of a literal read.
constexpr std::size_t kChunk = 16384;

[[noreturn]] void Malformed(const std::string& why)
{
    throw EImapResponseError("The mail server's response is not understood: " + why);
}

bool IsStatusName(std::string_view name)
{
    return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

}  // namespace

bool ImapResponse::IsStatus() const { return kind != Kind::Continuation && IsStatusName(name); }

// Leading zeros pass, and an empty or non-digit text gives nullopt.
std::optional<std::uint64_t> ImapNumber(std::string_view text, std::uint64_t max)
{
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests value * 10 + digit > max without overflowing: with max 4294967295 and value
        // 429496729, digit 6 fails since (4294967295 - 6) / 10 is 429496728, while digit 5 passes
        // and gives 4294967295.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// --- the bytes ------------------------------------------------------------------

ImapResponseReader::ImapResponseReader(ImapByteSource& source, ImapLimits limits)
    : source_(source), limits_(limits)
{
}

void ImapResponseReader::CheckDeadline() const
{
    // The deadline defaults to time_point::max(), so this throws only once SetDeadline set an
    // earlier one.
    if (std::chrono::steady_clock::now() >= deadline_)
        throw EImapError("The mail server took longer than a fetch may: it was ended");
}

std::size_t ImapResponseReader::Receive(char* buffer, std::size_t size)
{
    // Every read, including the reads inside a literal, checks the deadline first.
    CheckDeadline();
    return source_.Receive(buffer, size);
}

std::string ImapResponseReader::TakeBuffered()
{
    std::string rest = buffer_.substr(start_);
    buffer_.clear();
    start_ = scanned_ = 0;
    return rest;
}

bool ImapResponseReader::Fill()
{
    // Moving the unread bytes to the front costs no more than the bytes
    // read past, so reading stays linear.
    if (start_ > 0 && start_ >= buffer_.size() - start_) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    const std::size_t got = Receive(buffer_.data() + old, kChunk);
    // min() keeps the buffer within the room offered even if a source reports more than it was
    // asked.
    buffer_.resize(old + std::min(got, kChunk));
    return got > 0;
}

std::string ImapResponseReader::ReadLine(std::size_t& budget)
{
    for (;;) {
        // The search resumes past the bytes already known to hold no LF, so each byte is scanned
        // once per line.
        const std::size_t lf = buffer_.find('\n', start_ + scanned_);
        if (lf != std::string::npos) {
            std::size_t end = lf;
            // A CR is dropped only if it lies inside the line; a bare LF also ends a line.
            if (end > start_ && buffer_[end - 1] == '\r') --end;
            // The budget is shared by every line of one response, so the lines after literals
            // count too; break leads to the throw below.
            if (end - start_ > budget) break;
            std::string line = buffer_.substr(start_, end - start_);
            budget -= line.size();
            start_ = lf + 1;
            scanned_ = 0;
            if (transcript_) transcript_(line);
            return line;
        }
        scanned_ = buffer_.size() - start_;
        // With a budget of 10, 11 bytes without an LF may still be 10 of text plus a CR, but 12
        // cannot.
        if (scanned_ > budget + 1) break;  // + 1: the CR before the LF still to come
        // Fill returns false only when the source returned 0, which is the server closing.
        if (!Fill()) throw EImapError("The mail server closed the connection");
    }
    throw EImapResponseError("The mail server sent a response longer than " + std::to_string(limits_.maxLine) +
                             " bytes");
}

std::string ImapResponseReader::ReadLiteral(std::uint64_t size)
{
    std::string bytes;
    const auto wanted = static_cast<std::size_t>(size);
    // Bytes already in the buffer are taken first; only the rest is read.
    const std::size_t have = std::min(wanted, buffer_.size() - start_);
    bytes.assign(buffer_, start_, have);
    start_ += have;
    scanned_ = 0;
    while (bytes.size() < wanted) {
        const std::size_t old = bytes.size();
        // Steps that grow with what came: few reads, and no room held
        // for bytes a server only announced.
        const std::size_t step = std::min(wanted - old, std::max(kChunk, old));
        bytes.resize(old + step);
        const std::size_t got = Receive(bytes.data() + old, step);
        // A close in mid-literal is a connection failure, not a parse failure.
        if (got == 0) throw EImapError("The mail server closed the connection");
        bytes.resize(old + std::min(got, step));
    }
    if (transcript_) transcript_("(" + std::to_string(size) + " bytes)");
    return bytes;
}

// --- the values -------------------------------------------------------------------

class ImapResponseParser {
public:
    // A fresh parser resets both budgets, and the constructor reads the response's first line at
    // once.
    explicit ImapResponseParser(ImapResponseReader& reader)
        : reader_(reader), budget_(reader.limits_.maxLine), literalBudget_(reader.limits_.maxLiteral)
    {
        line_ = reader_.ReadLine(budget_);
    }

    ImapResponse Parse();

private:
    bool AtEnd() const { return pos_ >= line_.size(); }
    // Callers check AtEnd first; Peek does no bounds check.
    char Peek() const { return line_[pos_]; }
    std::string Word();
    std::string Rest();
    void StatusText(ImapResponse& response);
    std::vector<ImapValue> Values();
    ImapValue Value(int depth);
    ImapValue List(int depth);
    ImapValue Quoted();
    ImapValue Literal();
    ImapValue Atom();

    ImapResponseReader& reader_;
    std::size_t budget_;
    std::uint64_t literalBudget_;
    std::string line_;
    std::size_t pos_ = 0;
};

std::string ImapResponseParser::Word()
{
    // Without a space, find gives npos and the word runs to the line's end; an empty word comes
    // back when pos_ is at a space or the end.
    const std::size_t end = std::min(line_.find(' ', pos_), line_.size());
    std::string word = line_.substr(pos_, end - pos_);
    pos_ = std::min(end + 1, line_.size());
    return word;
}

std::string ImapResponseParser::Rest()
{
    std::string rest = line_.substr(pos_);
    pos_ = line_.size();
    return rest;
}

// "[CODE arguments] text" or the text alone.
void ImapResponseParser::StatusText(ImapResponse& response)
{
    // A code is looked for only when the text starts with '['; an unclosed '[' leaves the whole
    // text as text.
    const std::size_t close = AtEnd() || Peek() != '[' ? std::string::npos : line_.find(']', pos_);
    if (close != std::string::npos) {
        const std::string inner = line_.substr(pos_ + 1, close - pos_ - 1);
        const std::size_t space = inner.find(' ');
        // The code is upper-cased for comparison; codeText keeps the server's case.
        response.code = mstext::Upper(inner.substr(0, space));
        if (space != std::string::npos) response.codeText = inner.substr(space + 1);
        pos_ = close + 1;
        if (!AtEnd() && Peek() == ' ') ++pos_;
    }
    response.text = Rest();
}

std::vector<ImapValue> ImapResponseParser::Values()
{
    std::vector<ImapValue> values;
    for (;;) {
        while (!AtEnd() && Peek() == ' ') ++pos_;
        if (AtEnd()) return values;
        values.push_back(Value(0));
    }
}

ImapValue ImapResponseParser::Value(int depth)
{
    switch (Peek()) {
    case '(': return List(depth + 1);
    // Malformed never returns, so there is no fall-through into the next case.
    case ')': Malformed("a list closes that was not opened");
    case '"': return Quoted();
    case '{': return Literal();
    case '~':
        // A '~' not followed by '{' is an ordinary atom.
        if (pos_ + 1 < line_.size() && line_[pos_ + 1] == '{') {
            ++pos_;
            return Literal();
        }
        return Atom();
    default: return Atom();
    }
}

ImapValue ImapResponseParser::List(int depth)
{
    // Values starts at depth 0, so the outermost list is depth 1; with maxDepth 32 the 33rd nested
    // list is refused before any byte of it is taken.
    if (depth > reader_.limits_.maxDepth) Malformed("lists nested too deeply");
    ++pos_;
    ImapValue list{ImapValue::Kind::List, {}, {}};
    for (;;) {
        while (!AtEnd() && Peek() == ' ') ++pos_;
        if (AtEnd()) Malformed("a list is not closed");
        if (Peek() == ')') {
            ++pos_;
            return list;
        }
        // A literal inside the list replaces line_ and resets pos_, so the list continues on the
        // next line.
        list.items.push_back(Value(depth));
    }
}

ImapValue ImapResponseParser::Quoted()
{
    ImapValue value{ImapValue::Kind::String, {}, {}};
    for (++pos_; !AtEnd(); ++pos_) {
        char c = Peek();
        if (c == '"') {
            ++pos_;
            return value;
        }
        if (c == '\\') {
            // A backslash quotes the next byte as it stands; one at the line's end leaves the
            // string unclosed.
            if (++pos_ == line_.size()) break;
            c = Peek();
        }
        value.text += c;
    }
    Malformed("a quoted string is not closed");
}

// "{n}", "{n+}" or "~{n}" at the end of the line, then n bytes, then the
// rest of the response on the next line.
ImapValue ImapResponseParser::Literal()
{
    std::uint64_t size = 0;
    bool digits = false;
    for (++pos_; !AtEnd() && Peek() >= '0' && Peek() <= '9'; ++pos_) {
        const auto digit = static_cast<std::uint64_t>(Peek() - '0');
        // Refused at once, before a byte of it is read or kept.
        if (size > (literalBudget_ - std::min(digit, literalBudget_)) / 10 || size * 10 + digit > literalBudget_)
            throw EImapResponseError("The mail server announced more than " +
                                     std::to_string(reader_.limits_.maxLiteral) + " bytes in one response");
        size = size * 10 + digit;
        digits = true;
    }
    // The "+" of a non-synchronising literal is accepted and ignored.
    if (!AtEnd() && Peek() == '+') ++pos_;
    // The closing brace must be the line's last byte: the literal's bytes follow the CR LF.
    if (!digits || AtEnd() || Peek() != '}' || pos_ + 1 != line_.size()) Malformed("a bad literal");
    // The literal is charged before it is read, so later literals of the same response get only
    // what remains.
    literalBudget_ -= size;
    ImapValue value{ImapValue::Kind::String, reader_.ReadLiteral(size), {}};
    // The rest of the response counts against the same line budget.
    line_ = reader_.ReadLine(budget_);
    pos_ = 0;
    return value;
}

ImapValue ImapResponseParser::Atom()
{
    const std::size_t start = pos_;
    // Example: BODY[HEADER.FIELDS (FROM)] is one atom; at '[' the position jumps to ']', and the
    // increment below steps past it.
    while (!AtEnd() && Peek() != ' ' && Peek() != '(' && Peek() != ')') {
        // A section ("BODY[HEADER.FIELDS (FROM)]") may hold blanks and lists.
        if (Peek() == '[') {
            const std::size_t close = line_.find(']', pos_);
            if (close == std::string::npos) Malformed("a section is not closed");
            pos_ = close;
        }
        ++pos_;
    }
    if (pos_ == start) Malformed("an empty value");
    std::string text = line_.substr(start, pos_ - start);
    // NIL is matched in any case.
    if (mstext::Upper(text) == "NIL") return {ImapValue::Kind::Nil, {}, {}};
    return {ImapValue::Kind::Atom, std::move(text), {}};
}

ImapResponse ImapResponseParser::Parse()
{
    ImapResponse response;
    const std::string first = Word();
    if (first == "+") {
        response.kind = ImapResponse::Kind::Continuation;
        response.text = Rest();
        return response;
    }
    // An empty first word means the line was empty or began with a space.
    if (first.empty()) Malformed("a response without a tag");
    std::string name = Word();
    if (first != "*") {
        response.kind = ImapResponse::Kind::Tagged;
        response.tag = first;
        response.name = mstext::Upper(name);
        if (response.name != "OK" && response.name != "NO" && response.name != "BAD")
            Malformed("a tagged response that is neither OK, NO nor BAD");
        StatusText(response);
        return response;
    }
    // "* 5 EXISTS" gives number 5 and name EXISTS; numbers above the 32-bit range are refused.
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') {
        response.number = ImapNumber(name, std::numeric_limits<std::uint32_t>::max());
        if (!response.number) Malformed("a bad number");
        name = Word();
    }
    response.name = mstext::Upper(name);
    if (response.name.empty()) Malformed("an untagged response without a name");
    // Only the status names carry "[CODE] text"; every other untagged response is read as values.
    if (IsStatusName(response.name))
        StatusText(response);
    else
        response.values = Values();
    return response;
}

ImapResponse ImapResponseReader::Read()
{
    ImapResponseParser parser(*this);
    ImapResponse response = parser.Parse();
    // Continuations count with the untagged responses; only a tagged answer resets the count.
    if (response.kind == ImapResponse::Kind::Tagged) {
        untagged_ = 0;
    } else if (++untagged_ > limits_.maxUntagged) {
        throw EImapResponseError("The mail server sent more than " + std::to_string(limits_.maxUntagged) +
                                 " responses to one command");
    }
    return response;
}

// --- what responses say -------------------------------------------------------------

ImapFetchData TakeFetchData(ImapResponse& fetch)
{
    ImapFetchData data;
    // FETCH data is one list of name and value pairs; anything else yields empty data.
    if (fetch.values.empty() || fetch.values[0].kind != ImapValue::Kind::List) return data;
    auto& items = fetch.values[0].items;
    // A trailing name without a value is ignored.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        if (!items[i].IsText()) continue;
        const std::string name = mstext::Upper(items[i].text);
        ImapValue& value = items[i + 1];
        if (name == "UID" && value.IsText()) {
            const auto uid = ImapNumber(value.text, std::numeric_limits<std::uint32_t>::max());
            // A UID of 0 is not taken.
            if (uid && *uid > 0) data.uid = static_cast<std::uint32_t>(*uid);
        } else if (name == "RFC822.SIZE" && value.IsText()) {
            data.size = ImapNumber(value.text, std::numeric_limits<std::uint64_t>::max());
        } else if (name == "BODY[]" && value.kind == ImapValue::Kind::String) {
            data.body = std::move(value.text);
        } else if (name.starts_with("BODY[HEADER.FIELDS ") && value.kind == ImapValue::Kind::String) {
            data.header = std::move(value.text);
        }
    }
    return data;
}

std::vector<std::string> ImapCapabilities(const ImapResponse& response)
{
    std::vector<std::string> names;
    // Capabilities come either as the values of an untagged CAPABILITY response or in the text of
    // a CAPABILITY code.
    if (response.name == "CAPABILITY") {
        for (const ImapValue& value : response.values)
            if (value.IsText()) names.push_back(mstext::Upper(value.text));
    } else if (response.code == "CAPABILITY") {
        std::size_t pos = 0;
        const std::string& text = response.codeText;
        while (pos < text.size()) {
            const std::size_t end = std::min(text.find(' ', pos), text.size());
            // Runs of spaces give empty words, which are skipped.
            if (end > pos) names.push_back(mstext::Upper(text.substr(pos, end - pos)));
            pos = end + 1;
        }
    }
    return names;
}
