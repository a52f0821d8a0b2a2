// The gateway's page-to-text conversion, on any page. The first byte
// chooses HTML or plain text, a small budget and a small number of links.
// Whatever the page, every line is Latin-1 text without control characters
// and at most kPageTextWidth long, the text neither starts nor ends with a
// blank line, and it stays within its budget. (How many links are listed
// is for the unit tests: a page's own text may look like a list of links.)
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/page_text.h"

namespace {

bool IsBlank(const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool html = (data[0] & 1) != 0;
    const PageTextLimits limits{(data[0] & 2) != 0 ? 2048 : SIZE_MAX, (data[0] & 4) != 0 ? 3 : kMaxPageLinks};
    const std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto lines = html ? HtmlPageText(page, "http://h.example/dir/page.html?q=1", limits)
                            : PlainPageText(page, limits);
    std::size_t bytes = 0;
    for (const auto& line : lines) {
        if (line.size() > kPageTextWidth) std::abort();
        for (const char c : line)
            if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') std::abort();
        bytes += MailLineBytes(line);
    }
    if (!lines.empty() && (IsBlank(lines.front()) || IsBlank(lines.back()))) std::abort();
    if (bytes > limits.MaxBytes) std::abort();
    return 0;
}
