/*
 * Runs one pass over a Maildir. Stale claims in new/ are put back, and the regular files of new/
 * are listed in arrival order. A few threads then take mails from that list by a shared atomic
 * index. Each mail is claimed, read (cut short near the request limit), handled and moved to cur/
 * marked as seen. A TryLater or any other exception puts the claim back in new/ and counts the
 * mail as failed. Counts and log lines pass through one mutex, so the log function is never called
 * from two threads at once.
 */
#include "gateway/maildir.h"

#include "base/file_util.h"
#include "gateway/gateway_log.h"
#include "gateway/mail_claim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Regular files only: a link in new/ is not followed anywhere. In the order
// they arrived: by the time they were written, then by name. The names
// alone do not sort by time: delivery agents write the microseconds
// without leading zeros ("1700000000.M74214P9" came before
// "1700000000.M236672P9"). Hidden names (claims among them) are skipped.
std::vector<fs::path> NewMails(const fs::path& folder)
{
    std::vector<std::pair<fs::file_time_type, fs::path>> mails;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || !entry.is_regular_file() || entry.is_symlink()) continue;
        std::error_code ec;
        // When the time cannot be read, the non-throwing last_write_time gives
        // file_time_type::min(), so that mail sorts first.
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
    // A name that already carries flags keeps them; "1700000000.M1P9.host" becomes
    // "1700000000.M1P9.host:2,S".
    return name.find(":2,") == std::string::npos ? name + ":2,S" : name;
}

class MaildirPass {
public:
    MaildirPass(const fs::path& root, RequestHandler& handler, const LogFunction& log)
        : root_(root), handler_(handler), log_(log)
    {
    }

    MaildirReport Run()
    {
        fs::create_directories(root_ / "cur");
        const int released = ReleaseStaleClaims(root_ / "new", std::time(nullptr), handler_.Config().State.StaleClaimSeconds);
        if (released > 0) Log(std::to_string(released) + " mail(s) of a run that ended unfinished taken up again");
        mails_ = NewMails(root_ / "new");
        // No more workers than mails: with Workers 4 and 2 mails, one extra thread starts. With no
        // mails, workers is 0 and the Work call below returns at once.
        const std::size_t workers = std::min<std::size_t>(handler_.Config().Workers, mails_.size());
        std::vector<std::thread> threads;
        // The calling thread is the last worker, so only workers-1 threads are started.
        for (std::size_t i = 1; i < workers; ++i) threads.emplace_back([this] { Work(); });
        Work();
        for (auto& thread : threads) thread.join();
        return report_;
    }

private:
    void Work()
    {
        // The fetch-and-increment hands each index to one thread only; an index past the end stops
        // that thread.
        for (std::size_t i = next_++; i < mails_.size(); i = next_++) HandleOne(mails_[i]);
    }

    void HandleOne(const fs::path& path)
    {
        const auto claim = ClaimMail(path, std::time(nullptr));
        if (!claim) return;  // another run has it
        const std::string& name = claim->Name;
        const auto start = std::chrono::steady_clock::now();
        const auto seconds = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        try {
            const HandledMail handled = handler_.Handle(ReadMail(claim->Path));
            // If this move to cur/ throws, the std::exception branch below puts the mail back in
            // new/.
            fs::rename(claim->Path, root_ / "cur" / SeenName(name));
            Count(handled.Outcome);
            Log(MailLogLine({name, OutcomeWord(handled.Outcome), handled, seconds()}));
        } catch (const TryLater& later) {
            KeepForLater(*claim);
            Log(MailLogLine({name, "deferred", later.Mail, seconds()}));
        } catch (const std::exception& e) {
            KeepForLater(*claim);
            Log("kept " + name + " in new/: " + e.what());
        }
    }

    void KeepForLater(const ClaimedMail& claim)
    {
        // The claim is put back before the lock is taken, so the rename does not hold up other
        // threads' counts or logging.
        ReleaseClaim(claim);
        const std::lock_guard lock(mutex_);
        ++report_.Failed;
    }

    // A mail far beyond any request is not read whole.
    std::string ReadMail(const fs::path& path) const
    {
        const std::size_t limit = handler_.Config().Limits.MaxRequestBytes;
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        // With a limit of 1000, a 5 MB file yields 1001 blanks, enough for the handler to see the
        // mail is too long without reading it. A size that cannot be read falls back to reading
        // the file.
        return !ec && size > limit ? std::string(limit + 1, ' ') : ReadExistingFile(path.string());
    }

    void Count(MailOutcome outcome)
    {
        const std::lock_guard lock(mutex_);
        switch (outcome) {
        case MailOutcome::Answered: ++report_.Answered; break;
        case MailOutcome::Ignored: ++report_.Ignored; break;
        case MailOutcome::Refused: ++report_.Refused; break;
        }
    }

    void Log(const std::string& line)
    {
        const std::lock_guard lock(mutex_);
        log_(line);
    }

    const fs::path root_;
    RequestHandler& handler_;
    const LogFunction& log_;
    std::vector<fs::path> mails_;
    // The index of the next mail in mails_ that no worker has taken yet.
    std::atomic<std::size_t> next_{0};
    // Guards report_ and every call of log_.
    std::mutex mutex_;
    MaildirReport report_;
};

}  // namespace

MaildirReport ProcessMaildir(const std::string& dir, RequestHandler& handler, const LogFunction& log)
{
    return MaildirPass(fs::path(dir), handler, log).Run();
}

std::string DefaultStateFolder(const std::string& maildir)
{
    std::string folder = maildir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Trailing slashes are dropped first, though a lone "/" stays, so "mail/" and "mail" both give
    // "mail.quillo-state".
    return folder + ".quillo-state";
}
