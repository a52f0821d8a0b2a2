/*
 * Formats and parses the small name=value records of the state store. The text form is a fixed
 * first line followed by one "name=value" line per field. FormatStateRecord drops fields with
 * invalid names; ParseStateRecord gives an empty record for text that is too long or lacks the
 * first line, and skips lines with an invalid name or value. Set replaces control and non-ASCII
 * bytes with '?' and cuts values to 1024 bytes, so a value it stores passes IsValue when read
 * back.
 */
#include "gateway/state_record.h"

namespace {

constexpr std::string_view kFirstLine = "quillo-gateway state 1\n";
constexpr std::size_t kMaxName = 32, kMaxValue = 1024;

// Names are 1 to 32 characters of lower-case letters, digits and '-', which keeps '=' and line
// breaks out of a formatted line.
bool IsName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxName) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Printable ASCII only, up to 1024 bytes; the empty value is allowed.
bool IsValue(std::string_view value)
{
    if (value.size() > kMaxValue) return false;
    for (const unsigned char c : value)
        if (c < ' ' || c >= 0x7F) return false;
    return true;
}

}  // namespace

std::string StateRecord::Get(const std::string& name) const
{
    const auto it = Values.find(name);
    return it == Values.end() ? std::string() : it->second;
}

long long StateRecord::Number(const std::string& name) const
{
    const std::string text = Get(name);
    // Only plain decimal digits count, and at most 18 of them, which always fit in long long;
    // "-5", "12a" and empty text all read as 0.
    if (text.empty() || text.size() > 18) return 0;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

void StateRecord::Set(const std::string& name, const std::string& value)
{
    std::string clean = value.substr(0, kMaxValue);
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    Values[name] = clean;
}

std::string FormatStateRecord(const StateRecord& record)
{
    std::string text(kFirstLine);
    for (const auto& [name, value] : record.Values)
        if (IsName(name)) text += name + "=" + value + "\n";
    return text;
}

StateRecord ParseStateRecord(std::string_view text)
{
    StateRecord record;
    if (text.size() > kMaxStateRecordBytes || text.substr(0, kFirstLine.size()) != kFirstLine) return record;
    text.remove_prefix(kFirstLine.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack its newline.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, equals), value = line.substr(equals + 1);
        // A name seen twice keeps its first value, because emplace does not replace an existing
        // one.
        if (IsName(name) && IsValue(value)) record.Values.emplace(name, value);
    }
    return record;
}
