#include "mail/safe_name.h"

#include <algorithm>
#include <array>

#include "mail/mail_text.h"

namespace {

bool IsRefused(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b < 32 || b == 127 || std::string_view("<>\"|?*").find(c) != std::string_view::npos;
}

// Windows opens a device for these base names, whatever the extension and
// trailing blanks; COM and LPT also take a superscript digit (code page 1252).
bool IsDeviceName(std::string_view name)
{
    auto base = name.substr(0, name.find('.'));
    base = base.substr(0, base.find_last_not_of(' ') + 1);
    const auto upper = mstext::Upper(base);
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
    if (upper.size() != 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
    const char digit = upper[3];
    return (digit >= '0' && digit <= '9') || digit == '\xB9' || digit == '\xB2' || digit == '\xB3';
}

}  // namespace

std::string SafeFileName(std::string_view name, std::string_view fallback)
{
    std::string safe = mstext::FileNamePart(name);
    std::replace_if(safe.begin(), safe.end(), IsRefused, '_');
    safe.erase(safe.find_last_not_of(". ") + 1);  // npos + 1 == 0 empties it
    if (safe.empty()) return std::string(fallback);
    if (IsDeviceName(safe)) safe.insert(0, 1, '_');
    return safe;
}
