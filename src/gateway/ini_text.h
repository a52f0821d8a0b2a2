// A small reader of INI text: "[section]" lines, then "key=value" lines.
// Section and key names match without regard to case, values are trimmed,
// lines that begin with ";" or "#" are comments, and the first occurrence
// of a key wins. Where each name stands is kept, so that a strict reader
// can name the line of a mistake.
#pragma once

#include <map>
#include <string>
#include <vector>

// A "[section]" line (Key empty) or a "key=value" line, as written.
struct IniName {
    std::string Section, Key;
    int Line = 0;  // from 1
};

class IniText {
public:
    explicit IniText(const std::string& text);

    // The value, or `def` when the section or key is missing.
    std::string Read(const std::string& section, const std::string& key, const std::string& def = {}) const;
    bool Has(const std::string& section, const std::string& key) const;
    // The line of the key's first occurrence; 0 when it is missing.
    int LineOf(const std::string& section, const std::string& key) const;

    // Every section line and key line, in the order of the text.
    const std::vector<IniName>& Names() const { return names_; }
    // Lines that are no comment, section or key: what a strict reader refuses.
    const std::vector<int>& StrayLines() const { return stray_; }

private:
    struct Value {
        std::string Text;
        int Line = 0;
    };
    std::map<std::string, Value> values_;  // lower-case "section\nkey" -> value
    std::vector<IniName> names_;
    std::vector<int> stray_;
};
