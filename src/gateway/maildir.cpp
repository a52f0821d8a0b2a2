#include "gateway/maildir.h"

#include "base/file_util.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Regular files only: a link in new/ is not followed anywhere. In the order
// they arrived: by the time they were written, then by name. The names
// alone do not sort by time: delivery agents write the microseconds
// without leading zeros ("1700000000.M74214P9" came before
// "1700000000.M236672P9").
std::vector<fs::path> NewMails(const fs::path& folder)
{
    std::vector<std::pair<fs::file_time_type, fs::path>> mails;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || !entry.is_regular_file() || entry.is_symlink()) continue;
        std::error_code ec;
        mails.emplace_back(entry.last_write_time(ec), entry.path());
    }
    std::sort(mails.begin(), mails.end());
    std::vector<fs::path> paths;
    for (auto& mail : mails) paths.push_back(std::move(mail.second));
    return paths;
}

// The name a handled mail gets in cur/: marked as seen.
std::string SeenName(const std::string& name)
{
    return name.find(":2,") == std::string::npos ? name + ":2,S" : name;
}

}  // namespace

MaildirReport ProcessMaildir(const std::string& dir, RequestHandler& handler, const LogFunction& log)
{
    const fs::path root(dir);
    fs::create_directories(root / "cur");
    MaildirReport report;
    for (const fs::path& path : NewMails(root / "new")) {
        const std::string name = path.filename().string();
        try {
            std::error_code ec;
            const auto size = fs::file_size(path, ec);
            // A mail far beyond any request is not read whole.
            const std::string text = !ec && size > handler.Config().Limits.MaxRequestBytes
                                         ? std::string(handler.Config().Limits.MaxRequestBytes + 1, ' ')
                                         : ReadExistingFile(path.string());
            const HandledMail handled = handler.Handle(text);
            fs::rename(path, root / "cur" / SeenName(name));
            (handled.Outcome == MailOutcome::Answered ? report.Answered : report.Ignored)++;
            log((handled.Outcome == MailOutcome::Answered ? "answered " : "ignored ") + name + ": " + handled.Note);
        } catch (const std::exception& e) {
            ++report.Failed;
            log("kept " + name + " in new/: " + e.what());
        }
    }
    return report;
}
