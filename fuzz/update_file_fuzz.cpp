// Update texts of any shape: decoding one must end in files the program may
// replace, each under a plain name, or in a refusal of the whole update.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "incoming/decoder.h"
#include "mail/safe_name.h"
#include "servers/update_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool installed = (InstallMessageDecoder(), true);
    (void)installed;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Update update;
    try {
        update = DecodeUpdate(text);
    } catch (const std::runtime_error&) {
        return 0;  // the decoder's own error report
    }
    if (!update.Refusal.empty() && !update.Files.empty()) std::abort();
    for (const auto& file : update.Files)
        if (!IsUpdatableFile(file.Name) || SafeFileName(file.Name, "") != file.Name) std::abort();
    return 0;
}
