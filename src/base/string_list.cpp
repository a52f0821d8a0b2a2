#include "base/string_list.h"

#include <algorithm>
#include <stdexcept>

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
        text += "\r\n";
    }
    return text;
}

void Strings::SetText(const std::string& text)
{
    Clear();
    for (const auto& line : SplitLines(text)) Add(line);
}

std::vector<std::string> Strings::ToVector() const
{
    std::vector<std::string> v;
    const int n = Count();
    v.reserve(n);
    for (int i = 0; i < n; ++i) v.push_back(Get(i));
    return v;
}

void StringList::Insert(int index, const std::string& s)
{
    if (index < 0 || index > Count()) throw std::out_of_range("List index out of bounds");
    lines_.insert(lines_.begin() + index, s);
}

void StringList::Delete(int index)
{
    if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
    lines_.erase(lines_.begin() + index);
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    const auto n = text.size();
    for (std::string::size_type i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        lines.emplace_back(text, start, i - start);
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.emplace_back(text, start, n - start);
    return lines;
}

void StringList::DeleteFirst(int count)
{
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), lines_.size());
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(n));
}
