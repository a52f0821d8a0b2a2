// A small reader of INI text: "[section]" lines, then "key=value" lines.
// Section and key names match without regard to case, values are trimmed,
// lines that begin with ";" or "#" are comments, and the first occurrence
// of a key wins.
#pragma once

#include <map>
#include <string>

class IniText {
public:
    explicit IniText(const std::string& text);

    // The value, or `def` when the section or key is missing.
    std::string Read(const std::string& section, const std::string& key, const std::string& def = {}) const;
    bool Has(const std::string& section, const std::string& key) const;

private:
    std::map<std::string, std::string> values_;  // lower-case "section\nkey" -> value
};
