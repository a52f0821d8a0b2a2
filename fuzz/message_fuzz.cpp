// The message decoder on any text: it must end in a filled message or in an
// error it reports (a runtime_error), and every name it keeps must come out
// of SafeFileName as a plain name.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "incoming/decoder.h"
#include "incoming/safe_name.h"

namespace {

void CheckSafe(const std::string& name)
{
    const auto safe = SafeFileName(name, "fallback");
    if (safe.empty() || safe == "." || safe == ".." || safe.find_first_of("/\\:") != std::string::npos) std::abort();
    if (safe.back() == '.' || safe.back() == ' ') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool installed = (InstallMessageDecoder(), true);
    (void)installed;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TmsMessage message;
    std::istringstream in(text);
    try {
        message.DecodeFromStream(in);
    } catch (const std::logic_error&) {
        std::abort();  // a fault of the code, not of the text
    } catch (const std::runtime_error&) {
        return 0;  // a text the decoder reports as unreadable
    }
    const auto& items = message.Attachments();
    for (int i = 0; i < items.Count(); ++i) {
        if (items.Items(i).FileName().size() > 255) std::abort();
        CheckSafe(items.Items(i).FileName());
    }
    // After a parse error the raw text is kept whole as the last attachment.
    const auto& body = message.Body();
    if (body.Count() >= 3 && body.Get(body.Count() - 1) == "The original message will be stored as an attachment") {
        if (items.Count() == 0 || items.Items(items.Count() - 1).Data() != text) std::abort();
    }
    return 0;
}
