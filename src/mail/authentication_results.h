// The verdicts a mail server writes into an Authentication-Results field:
// "mail.example.org; dkim=pass (2048-bit key) header.d=example.com;
// spf=fail smtp.mailfrom=a@example.net". Comments (nested, with ";" in
// them), quoted values, a version after the authserv-id, "none", a
// method's version and "reason=" are read as mail servers write them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One "method=result" with what it names. Method, result and property
// names are in lower case; values as written, unquoted.
struct AuthResult {
    std::string Method;  // "dkim", "spf", ... (a method's "/version" dropped)
    std::string Result;  // "pass", "fail", "none", ...
    std::string Reason;  // the reason= value; empty when there is none
    struct Property {
        std::string Name;  // "header.d", "smtp.mailfrom", ...
        std::string Value;
    };
    std::vector<Property> Properties;

    // The first value of property `name` (lower case); empty when missing.
    std::string Value(std::string_view name) const;
};

struct AuthResultsField {
    std::string AuthServId;  // as written; compared without regard to case
    std::vector<AuthResult> Results;  // empty for "none"
};

// The field's value (after "Authentication-Results:", continuation lines
// joined). nullopt when it has no authserv-id; a result that cannot be
// read is left out, and the rest of the field still counts. One pass,
// linear in the value's length.
std::optional<AuthResultsField> ParseAuthenticationResults(std::string_view value);
