/*
 * Splits the text into lines and trims each one. Every section and key line is kept in order with
 * its line number, and each value is filed under a lower-cased "section\nkey" name. Read, Has and
 * LineOf then find a value without regard to case.
 */
#include "gateway/ini_text.h"

#include "base/string_list.h"
#include "base/text_util.h"
#include "mail/mail_text.h"

namespace {

std::string Name(const std::string& section, const std::string& key)
{
    // A newline joins the two parts because no split line can hold one, so a section and a key can
    // never run together into another pair's name.
    return mstext::Lower(Trim(section)) + "\n" + mstext::Lower(Trim(key));
}

}  // namespace

IniText::IniText(const std::string& text)
{
    std::string section;
    int number = 0;
    for (const auto& raw : SplitLines(text)) {
        ++number;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        // A "[" line without a "]" is stray, and any text after the "]" is dropped: "[smtp] x"
        // opens section "smtp".
        if (line.front() == '[') {
            const auto close = line.find(']');
            if (close == std::string::npos) {
                stray_.push_back(number);
                continue;
            }
            section = line.substr(1, close - 1);
            names_.push_back({Trim(section), {}, number});
            continue;
        }
        // A key line is split at its first "=", so "a=b=c" gives key "a" the value "b=c". A key
        // before any section line falls under the empty section.
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            stray_.push_back(number);
            continue;
        }
        const std::string key = Trim(line.substr(0, equals));
        names_.push_back({Trim(section), key, number});
        // emplace leaves an existing entry alone, so the first occurrence of a key keeps its value
        // and line. A repeat still appears in names_, where a strict reader can find it.
        values_.emplace(Name(section, key), Value{Trim(line.substr(equals + 1)), number});
    }
}

std::string IniText::Read(const std::string& section, const std::string& key, const std::string& def) const
{
    const auto it = values_.find(Name(section, key));
    return it == values_.end() ? def : it->second.Text;
}

bool IniText::Has(const std::string& section, const std::string& key) const
{
    return values_.count(Name(section, key)) > 0;
}

int IniText::LineOf(const std::string& section, const std::string& key) const
{
    const auto it = values_.find(Name(section, key));
    return it == values_.end() ? 0 : it->second.Line;
}
