// One record of the gateway's state store: what it remembers between runs
// about a request (the parts the relay took) or a sender (what was sent
// today). Stored as text: a first line that names the format, then
// "name=value" lines. A record that cannot be read counts as empty.
#pragma once

#include <map>
#include <string>
#include <string_view>

struct StateRecord {
    std::map<std::string, std::string> Values;

    std::string Get(const std::string& name) const;
    // 0 when the value is missing or not a whole number of at most 18 digits.
    long long Number(const std::string& name) const;
    // A value is printable ASCII; other bytes become "?".
    void Set(const std::string& name, const std::string& value);
    void SetNumber(const std::string& name, long long value) { Set(name, std::to_string(value)); }
};

// The longest record text that is read; a longer one is not a record.
inline constexpr std::size_t kMaxStateRecordBytes = 64 * 1024;

std::string FormatStateRecord(const StateRecord& record);
// Names of lower-case letters, digits and "-", values of printable ASCII;
// other lines are skipped. Linear in the text.
StateRecord ParseStateRecord(std::string_view text);
