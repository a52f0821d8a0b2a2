/*
 * Claims a mail by renaming it, in its own folder, to ".claimed-<seconds>-<name>". It puts the
 * mail back by renaming it to its own name, and sweeps a folder for claims whose seconds lie far
 * enough before now. ClaimMail's rename is the one step that takes a mail. ReleaseClaim and
 * ReleaseStaleClaims undo it and drop any rename error.
 */
#include "gateway/mail_claim.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".claimed-";

// ".claimed-<seconds>-<name>": the time and the name, or nothing.
std::optional<std::pair<std::time_t, std::string>> ReadClaimName(const std::string& file)
{
    if (file.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    const std::size_t dash = file.find('-', kPrefix.size());
    // The digits must number 1 to 18, which keeps seconds*10 within long long, and a name must
    // follow the dash. The first dash after the prefix ends the time, so ".claimed-1700000000-a-b"
    // gives 1700000000 and "a-b".
    if (dash == std::string::npos || dash == kPrefix.size() || dash - kPrefix.size() > 18 || dash + 1 == file.size())
        return std::nullopt;
    long long seconds = 0;
    for (std::size_t i = kPrefix.size(); i < dash; ++i) {
        if (file[i] < '0' || file[i] > '9') return std::nullopt;
        seconds = seconds * 10 + (file[i] - '0');
    }
    return std::pair{static_cast<std::time_t>(seconds), file.substr(dash + 1)};
}

}  // namespace

std::optional<ClaimedMail> ClaimMail(const fs::path& mail, std::time_t now)
{
    ClaimedMail claim{mail.parent_path() / (std::string(kPrefix) + std::to_string(now) + "-" + mail.filename().string()),
                      mail.filename().string()};
    // Of two workers only the first rename finds the mail under its name.
    std::error_code ec;
    fs::rename(mail, claim.Path, ec);
    if (ec) return std::nullopt;
    return claim;
}

void ReleaseClaim(const ClaimedMail& claim)
{
    std::error_code ec;
    fs::rename(claim.Path, claim.Path.parent_path() / claim.Name, ec);
}

int ReleaseStaleClaims(const fs::path& newFolder, std::time_t now, std::time_t stale)
{
    int released = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(newFolder, ec)) {
        const auto claim = ReadClaimName(entry.path().filename().string());
        // With stale 600, a claim made at 1000 stays claimed until now reaches 1600.
        if (!claim || now - claim->first < stale) continue;
        std::error_code moveError;
        // Only one of two runs that find the same claim can rename it.
        fs::rename(entry.path(), newFolder / claim->second, moveError);
        if (!moveError) ++released;
    }
    return released;
}
