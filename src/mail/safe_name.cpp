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

// Invisible characters that change how a name reads: the right-to-left
// override that shows "exe.txt" for "txt.exe", joiners, the byte order mark
// (Unicode's format characters, and the line and paragraph separators).
bool IsInvisible(char32_t c)
{
    return c == 0xAD || c == 0x85 || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
           c == 0x8E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD ||
           c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
           (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE007F);
}

// The name without its invisible characters, read as UTF-8 where it is
// valid UTF-8 (a system whose code page is UTF-8 shows it so), else as
// code page 1252, whose one such character is the soft hyphen.
std::string WithoutInvisible(const std::string& name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        if (length == 0 || i + length > name.size()) {
            out.clear();
            break;
        }
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            valid = valid && (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms and surrogates are no UTF-8.
        valid = valid && !(length == 3 && c < 0x800) && !(length == 4 && (c < 0x10000 || c > 0x10FFFF)) &&
                !(c >= 0xD800 && c <= 0xDFFF);
        if (!valid) {
            out.clear();
            break;
        }
        if (!IsInvisible(c)) out.append(name, i, length);
        i += length;
        if (i == name.size()) return out;
    }
    std::string cp1252 = name;
    std::erase(cp1252, '\xAD');
    return cp1252;
}

}  // namespace

std::string SafeFileName(std::string_view name, std::string_view fallback)
{
    std::string safe = WithoutInvisible(mstext::FileNamePart(name));
    std::replace_if(safe.begin(), safe.end(), IsRefused, '_');
    safe.erase(safe.find_last_not_of(". ") + 1);  // npos + 1 == 0 empties it
    if (safe.empty()) return std::string(fallback);
    if (IsDeviceName(safe)) safe.insert(0, 1, '_');
    return safe;
}
