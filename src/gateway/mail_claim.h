// Claiming a mail of a Maildir's new/ for one worker, so that runs that
// overlap never work on the same mail: the mail is renamed to a hidden name
// in the same folder, and only one rename of a name can succeed. The name
// carries the time of the claim, so the claim of a run that died can be
// told from one still being worked on.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

struct ClaimedMail {
    std::filesystem::path Path;  // the hidden name in new/
    std::string Name;            // the mail's own name
};

// Nothing when another worker claimed the mail first (or it is gone).
std::optional<ClaimedMail> ClaimMail(const std::filesystem::path& mail, std::time_t now);

// Puts a claimed mail back under its own name, for a later run.
void ReleaseClaim(const ClaimedMail& claim);

// Puts back the mails of new/ claimed at least `stale` seconds before
// `now`: their run ended without finishing them. Returns how many.
int ReleaseStaleClaims(const std::filesystem::path& newFolder, std::time_t now, std::time_t stale);
