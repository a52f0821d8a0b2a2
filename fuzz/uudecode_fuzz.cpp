// UUDecodeLine on any line and any capacity: it writes no more than it may,
// and what it decodes from a line it encoded itself comes back whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mail/uucode.h"
#include "mail/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t capacity = data[0] % (kUULineBytes + 1);
    const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Exactly `capacity` bytes, so that AddressSanitizer sees any write past them.
    const auto out = std::make_unique<char[]>(capacity == 0 ? 1 : capacity);
    try {
        if (UUDecodeLine(line, out.get(), capacity) > capacity) std::abort();
    } catch (const EInOutError&) {
    }
    (void)IsUUBeginLine(line);
    (void)UUBeginFileName(line);

    const std::string bytes = line.substr(0, kUULineBytes);
    if (UUDecodeLine(UUEncodeLine(bytes)) != bytes) std::abort();
    return 0;
}
