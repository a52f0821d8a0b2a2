// The gateway's reading of its state files, on any text: whatever a file
// holds, the record read from it is written back as text that reads as the
// same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/state_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const StateRecord record = ParseStateRecord(text);
    const std::string written = FormatStateRecord(record);
    if (ParseStateRecord(written).Values != record.Values) std::abort();
    for (const auto& [name, value] : record.Values) {
        if (record.Number(name) < 0) std::abort();
        for (const unsigned char c : value)
            if (c < ' ' || c >= 0x7F) std::abort();
    }
    return 0;
}
