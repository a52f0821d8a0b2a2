// The quoted-printable decoder on any lines: it ends with the decoded bytes
// or with its one reported error for an over-long paragraph.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/string_list.h"
#include "mail/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    StringList lines;
    lines.SetText(input);
    std::string bytes;
    try {
        TQuotedPrintable(bytes, lines).Decode();
    } catch (const std::runtime_error&) {
        // "Paragraph is too large"
    }
    (void)QPDecodeText(input);
    return 0;
}
