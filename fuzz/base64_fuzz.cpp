// Base64DecodeChunk on any text, and on the text of any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    try {
        if (Base64DecodeChunk(input).size() > input.size() * 3 / 4) std::abort();
    } catch (const EInOutError&) {
    }
    if (Base64DecodeChunk(Base64EncodeChunk(input)) != input) std::abort();
    return 0;
}
