/*
 * Finds the topmost Authentication-Results field among the raw header lines, joins its
 * continuation lines, parses it, and turns the first dkim=fail result into a one-line note. The
 * text overload splits the header into lines, drops a CR before each LF, and passes the lines to
 * the Strings overload.
 */
#include "replies/provider_verdict.h"

#include "mail/authentication_results.h"
#include "mail/mail_text.h"
#include "mail/message_parts.h"

namespace {

constexpr std::string_view kField = "authentication-results:";
constexpr std::size_t kMaxNoteValue = 200;

bool IsContinuation(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// The topmost field's value, continuation lines joined; nullopt when none.
std::optional<std::string> TopmostField(const Strings& headers)
{
    for (int i = 0; i < headers.Count(); ++i) {
        const std::string line = headers.Get(i);
        if (!mstext::StartsWithNoCase(line, kField)) continue;
        std::string value = line.substr(kField.size());
        // Joining stops once the value reaches kMaxFieldValue bytes, though the last line added
        // can carry it past that bound.
        while (i + 1 < headers.Count() && IsContinuation(headers.Get(i + 1)) && value.size() < kMaxFieldValue)
            value += " " + headers.Get(++i);
        return value;
    }
    return std::nullopt;
}

// A value of a stranger's mail as the log may show it: printable, short.
std::string Printable(const std::string& text)
{
    std::string shown;
    for (const char c : text.substr(0, kMaxNoteValue))
        shown += c >= ' ' && c < 0x7F ? c : '?';
    return shown;
}

}  // namespace

std::string ProviderDkimFailureNote(const Strings& headers)
{
    const std::optional<std::string> value = TopmostField(headers);
    if (!value) return {};
    const std::optional<AuthResultsField> field = ParseAuthenticationResults(*value);
    if (!field) return {};
    // Only the first failing dkim result is reported; other methods and signatures that pass are
    // skipped.
    for (const AuthResult& result : field->Results) {
        if (result.Method != "dkim" || result.Result != "fail") continue;
        const std::string domain = result.Value("header.d");
        return "the provider (" + Printable(field->AuthServId) + ") says the reply's DKIM signature failed" +
               (domain.empty() ? "" : " for " + Printable(domain)) +
               (result.Reason.empty() ? "" : ": " + Printable(result.Reason));
    }
    return {};
}

std::string ProviderDkimFailureNote(std::string_view headerText)
{
    StringList lines;
    std::size_t start = 0;
    while (start < headerText.size()) {
        std::size_t end = headerText.find('\n', start);
        if (end == std::string_view::npos) end = headerText.size();
        std::string_view line = headerText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.Add(std::string(line));
        // A final LF leaves start equal to the size, so no empty last line is added; text without
        // a final LF still keeps its last line.
        start = end + 1;
    }
    return ProviderDkimFailureNote(lines);
}
