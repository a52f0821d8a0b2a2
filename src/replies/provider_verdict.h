// What the mail provider said of a reply's DKIM signature, for the debug
// log. Quillo ignores no reply on these grounds (the provider's filtering
// is its business); a failed signature is only noted, for a user who
// wonders why a gateway's replies land in junk.
#pragma once

#include "base/string_list.h"

#include <string>
#include <string_view>

// The debug-log note for a reply whose provider's verdict says dkim=fail:
// the topmost Authentication-Results field of `headers` (the raw header
// lines), which the provider that took the mail wrote on top of the rest.
// Empty when that field reports no failed signature, or there is none.
// One pass over the lines; the note is printable ASCII and short.
std::string ProviderDkimFailureNote(const Strings& headers);
// The same from the header's text as received (lines ending in CR LF or LF).
std::string ProviderDkimFailureNote(std::string_view headerText);
