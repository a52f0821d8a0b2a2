// The reading of Authentication-Results fields, the gateway's verdict on a
// sender and Quillo's note of a provider's failed signature, on any text:
// one header line per line of the input, topmost first. Whatever the
// text, every result read names a method in lower case, a sender is
// answered only when a field of the configured id says pass, and the
// note is printable.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/authentication_results.h"
#include "gateway/sender_check.h"
#include "replies/provider_verdict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& field : fields) {
        const auto parsed = ParseAuthenticationResults(field);
        if (!parsed) continue;
        if (parsed->AuthServId.empty()) std::abort();
        for (const AuthResult& result : parsed->Results)
            for (const char c : result.Method + result.Result)
                if (c >= 'A' && c <= 'Z') std::abort();
    }
    SenderSettings settings;
    settings.Require = SenderRequirement::Authenticated;
    settings.AuthServId = "mail.example.org";
    const std::string reason = UnvouchedSenderReason(settings, {"ann@example.com", "ann@example.com", fields}, "+");
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (reason.empty() && lower.find("pass") == std::string::npos) std::abort();
    StringList headers;
    for (const std::string& line : fields) headers.Add("Authentication-Results: " + line);
    for (const char c : ProviderDkimFailureNote(headers))
        if (c < ' ' || c >= 0x7F) std::abort();
    return 0;
}
