/*
 * Line lists. The Strings base class builds its whole-list operations from Count, Get, Insert and
 * Clear alone, while StringList keeps all lines in one text_ string with ends_ giving, as 32-bit
 * offsets, where each line ends. Edits change text_ through Splice, which shifts the ends from the
 * edited line on, so text_ and ends_ stay in step. Text ends each line with CR LF, and SetText
 * splits by ForEachLine.
 */
#include "base/string_list.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace {

// Calls `take` with each line of `text`, split at CR LF, lone LF and lone
// CR; a last line without a line end still counts.
template <class Take>
void ForEachLine(std::string_view text, Take&& take)
{
    std::size_t start = 0;
    const auto n = text.size();
    // "a\r\nb\rc\n" gives "a", "b", "c"; "a\n\n" gives "a" and an empty line; empty text gives
    // none.
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        take(text.substr(start, i - start));
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < n) take(text.substr(start));
}

}  // namespace

int Strings::Add(const std::string& s)
{
    const int index = Count();
    Insert(index, s);
    return index;
}

int Strings::IndexOf(const std::string& s) const
{
    const int n = Count();
    for (int i = 0; i < n; ++i)
        if (Get(i) == s) return i;
    return -1;
}

void Strings::Assign(const Strings& other)
{
    // Self-assignment would clear the list before copying it, so it is skipped.
    if (&other == this) return;
    Clear();
    AddStrings(other);
}

void Strings::AddStrings(const Strings& other)
{
    const int n = other.Count();
    for (int i = 0; i < n; ++i) Add(other.Get(i));
}

std::string Strings::Text() const
{
    std::string text;
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        text += Get(i);
        // Every line, the last included, ends in CR LF, so an empty list gives empty text.
        text += "\r\n";
    }
    return text;
}

void Strings::SetText(const std::string& text)
{
    Clear();
    ForEachLine(text, [this](std::string_view line) { Add(std::string(line)); });
}

std::vector<std::string> Strings::ToVector() const
{
    std::vector<std::string> v;
    const int n = Count();
    v.reserve(n);
    for (int i = 0; i < n; ++i) v.push_back(Get(i));
    return v;
}

StringList::StringList(std::initializer_list<std::string> lines)
{
    for (const auto& line : lines) Append(line);
}

std::string_view StringList::View(int index) const
{
    if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
    const std::size_t start = Start(static_cast<std::size_t>(index));
    return std::string_view(text_).substr(start, ends_[static_cast<std::size_t>(index)] - start);
}

void StringList::Append(std::string_view line)
{
    // Offsets are 32-bit, so the whole text must stay within UINT32_MAX bytes.
    if (text_.size() + line.size() > UINT32_MAX) throw std::length_error("The list of lines is too long");
    text_.append(line);
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void StringList::Splice(std::size_t index, std::size_t start, std::size_t length, std::string_view line)
{
    if (text_.size() - length + line.size() > UINT32_MAX) throw std::length_error("The list of lines is too long");
    text_.replace(start, length, line);
    const auto grown = static_cast<std::uint32_t>(line.size() - length);  // wraps when it shrinks, as meant
    // Only ends from index on move: replacing a 5-character line by 2 adds 2 - 5 modulo 2^32,
    // which unsigned addition turns into a shift of -3.
    for (std::size_t i = index; i < ends_.size(); ++i) ends_[i] += grown;
}

void StringList::Put(int index, const std::string& s)
{
    const std::size_t length = View(index).size();  // checks the index first
    const auto at = static_cast<std::size_t>(index);
    Splice(at, Start(at), length, s);
}

void StringList::Insert(int index, const std::string& s)
{
    if (index < 0 || index > Count()) throw std::out_of_range("List index out of bounds");
    const auto at = static_cast<std::size_t>(index);
    if (at == ends_.size()) return Append(s);
    const std::size_t start = Start(at);
    // text_ "abcd", ends_ {2, 4}: Insert(1, "xy") adds an end of 2 at 1, and Splice shifts ends 1
    // on by 2, giving "abxycd" and {2, 4, 6}.
    ends_.insert(ends_.begin() + index, static_cast<std::uint32_t>(start));
    Splice(at, start, 0, s);
}

void StringList::Delete(int index)
{
    const std::size_t length = View(index).size();  // checks the index first
    const auto at = static_cast<std::size_t>(index);
    const std::size_t start = Start(at);
    // The line's end goes first, so the Splice below moves the following ends back by its length.
    ends_.erase(ends_.begin() + index);
    Splice(at, start, length, {});
}

void StringList::Clear()
{
    text_.clear();
    // shrink_to_fit also releases a long list's memory.
    text_.shrink_to_fit();
    ends_.clear();
    ends_.shrink_to_fit();
}

void StringList::SetText(const std::string& text)
{
    Clear();
    text_.reserve(text.size());
    ForEachLine(text, [this](std::string_view line) { Append(line); });
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    ForEachLine(text, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

// Made in one allocation: the text of a long list is not copied as it grows.
std::string StringList::Text() const
{
    std::string text;
    text.reserve(text_.size() + 2 * ends_.size());
    for (int i = 0; i < Count(); ++i) text.append(View(i)).append("\r\n");
    return text;
}

void StringList::DeleteFirst(int count)
{
    // count is clamped to 0..Count(); text up to the nth line's end is cut and each remaining end
    // moves back by that much.
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), ends_.size());
    if (n == 0) return;
    const std::uint32_t cut = ends_[n - 1];
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(n));
    text_.erase(0, cut);
    for (auto& end : ends_) end -= cut;
}
