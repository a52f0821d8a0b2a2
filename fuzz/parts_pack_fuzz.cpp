// A pack of kept parts read from any bytes: the sound records it finds,
// written again, are exactly the bytes before the point where it stopped.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "replies/parts_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    std::istringstream in(file);
    const PartsPackContents pack = ReadPartsPack(in);
    if (pack.size != file.size() || pack.soundEnd > pack.size) std::abort();
    if (!pack.ours) {
        if (pack.soundEnd != 0 || !pack.parts.empty()) std::abort();
        return 0;
    }
    std::string again = pack.soundEnd == 0 ? "" : std::string(kPartsPackTitle);
    for (const PackedPart& part : pack.parts) {
        if (part.offset + part.length > file.size()) std::abort();
        const std::string text = file.substr(part.offset, part.length);
        const std::string header = PartsPackHeader(part.hash, text.size(), false);
        if (again.size() + header.size() != part.offset) std::abort();
        again += header + text + std::string(kPartsPackTail);
    }
    if (again != file.substr(0, pack.soundEnd)) std::abort();
    return 0;
}
