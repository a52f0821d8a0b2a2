#include "replies/subject_part.h"

#include "mail/mail_text.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsWordChar(char c)
{
    return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::size_t SkipBlanks(std::string_view s, std::size_t pos)
{
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    return pos;
}

std::size_t SkipBlanksBack(std::string_view s, std::size_t pos)
{
    while (pos > 0 && IsBlank(s[pos - 1])) --pos;
    return pos;
}

// The digits from `pos` on; `pos` moves past them.
int ReadNumber(std::string_view s, std::size_t& pos)
{
    long long value = 0;
    for (; pos < s.size() && IsDigit(s[pos]); ++pos)
        if (value < kPartNumberLimit) value = value * 10 + (s[pos] - '0');
    return value < kPartNumberLimit ? static_cast<int>(value) : kPartNumberLimit;
}

bool WordAt(std::string_view s, std::size_t pos, std::string_view word)
{
    return mstext::StartsWithNoCase(s.substr(pos), word);
}

struct Match {
    std::size_t begin, end;
    int index, total;
};

// "i of n" or "i/n" starting with the digits at `start`: where the second
// number ends, or npos.
std::size_t NumberPair(std::string_view s, std::size_t start, int& index, int& total, bool& slash)
{
    std::size_t pos = start;
    index = ReadNumber(s, pos);
    pos = SkipBlanks(s, pos);
    slash = pos < s.size() && s[pos] == '/';
    if (slash) ++pos;
    else if (WordAt(s, pos, "of") && pos + 2 < s.size() && IsBlank(s[pos + 2])) pos += 2;
    else return std::string_view::npos;
    pos = SkipBlanks(s, pos);
    if (pos >= s.size() || !IsDigit(s[pos])) return std::string_view::npos;
    total = ReadNumber(s, pos);
    return pos;
}

// The pair at `start` with what frames it: brackets, "part " before it, or
// for "i/n" nothing but a word's edges. False when the frame does not fit.
bool Framed(std::string_view s, std::size_t start, std::size_t end, bool slash, Match& m)
{
    const std::size_t before = SkipBlanksBack(s, start);
    const std::size_t after = SkipBlanks(s, end);
    const char open = before > 0 ? s[before - 1] : '\0';
    const char close = after < s.size() ? s[after] : '\0';
    if ((open == '[' && close == ']') || (open == '(' && close == ')')) {
        m.begin = before - 1;
        m.end = after + 1;
        return true;
    }
    if (before >= 4 && WordAt(s, before - 4, "part") && (before == 4 || !IsWordChar(s[before - 5])) &&
        before < start) {
        m.begin = before - 4;
        // "(part 3 of 5)" loses its brackets with the number.
        if (m.begin > 0 && s[m.begin - 1] == '(' && close == ')') {
            --m.begin;
            m.end = after + 1;
        } else {
            m.end = end;
        }
        return true;
    }
    const bool edgeBefore = start == 0 || (!IsWordChar(s[start - 1]) && s[start - 1] != '/' && s[start - 1] != '.');
    const bool edgeAfter = end == s.size() || (!IsWordChar(s[end]) && s[end] != '/' && s[end] != '.');
    if (!slash || !edgeBefore || !edgeAfter) return false;
    m.begin = start;
    m.end = end;
    return true;
}

// The subject without [begin, end), blanks collapsed, in lower case.
std::string StemWithout(std::string_view s, std::size_t begin, std::size_t end)
{
    std::string joined = std::string(s.substr(0, begin)) + ' ' + std::string(s.substr(end));
    std::string stem;
    for (const char c : joined) {
        if (IsBlank(c) && (stem.empty() || stem.back() == ' ')) continue;
        stem += IsBlank(c) ? ' ' : c;
    }
    if (!stem.empty() && stem.back() == ' ') stem.pop_back();
    return mstext::Lower(stem);
}

}  // namespace

SubjectPart PartOfSubject(std::string_view subject)
{
    SubjectPart part;
    std::size_t pos = 0;
    while (pos < subject.size()) {
        if (!IsDigit(subject[pos])) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        int index = 0, total = 0;
        bool slash = false;
        const std::size_t end = NumberPair(subject, start, index, total, slash);
        Match m{};
        if (end != std::string_view::npos && Framed(subject, start, end, slash, m) && index > 0 && total > 0) {
            part.index = index;
            part.total = total;
            part.stem = StemWithout(subject, m.begin, m.end);
            return part;
        }
        // Past this run of digits: each byte is looked at a bounded number
        // of times.
        while (pos < subject.size() && IsDigit(subject[pos])) ++pos;
    }
    part.stem = StemWithout(subject, subject.size(), subject.size());
    return part;
}
