// The replies a check of the mailbox fetched, handled without the user: the
// parts of split files wait in a folder of their own until every part is
// there (over as many checks as it takes), files of their own and pages go
// into downloads, and the replies that say why a request was not served
// are collected for the user. Mails are known by their content, so a mail
// fetched again (the server numbered its mails afresh) is not handled twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mail/message_parts.h"
#include "mail/sent_requests.h"
#include "replies/mailbox_reader.h"
#include "replies/reply_files.h"
#include "replies/split_files.h"

// What a fetch brought for one request.
struct RequestReplies {
    // Its whole reply is here: a page, a file, an error reply, a reply
    // that could not be taken, or every part of a split file.
    bool complete = false;
    // Of a split file still waiting: the parts here, of how many.
    int partsHere = 0;
    int partsTotal = 0;
};

struct FetchedRepliesReport {
    std::vector<std::pair<std::string, std::uint64_t>> written;  // files put into downloads: path and size
    std::vector<std::string> errors;    // the gateways' error replies, one text each, for the user
    std::vector<std::string> problems;  // what could not be decoded or saved, one line each
    std::vector<std::string> notes;     // what was left alone, one line each, for the user
    std::vector<std::string> pages;      // the paths of written that are pages saved as text
    std::vector<std::string> originals;  // the paths of written that are a page's original, told with their page
    std::vector<std::string> waiting;   // split files whose parts came and wait for the rest, one line each
    std::vector<std::string> logLines;  // one line per mail handled, for the debug log
    // By the Message-ID of the request answered, when replies are tied to
    // requests (RequireRequests): the split files waiting are told at each
    // Finish, whether a part came or not.
    std::map<std::string, RequestReplies> requests;
};

class FetchedReplies {
public:
    // The mails remembered as handled, by their content's hash and their
    // Message-ID: for this many days, and at most this many entries.
    static constexpr std::int64_t kHandledDays = 60;
    static constexpr std::size_t kHandledKept = 200000;
    // The parts of split files kept by earlier versions, a file each: the
    // content's hash and this. They are still joined.
    static constexpr std::string_view kPartExtension = ".part";
    static constexpr std::string_view kHandledFile = "handled.txt";
    // Packs of parts wait this long after their last part, and all of them
    // together hold at most so many files and bytes.
    static constexpr std::int64_t kPackKeptDays = 30;
    static constexpr std::size_t kMostWaitingPacks = 1000;
    static constexpr std::uint64_t kMostWaitingBytes = 1ULL << 30;

    // `partsFolder` (made when first needed) keeps the parts of split files
    // and the record of handled mails; files go into `downloadsFolder`,
    // never replacing one there; `log` gets the removed lines of each join.
    FetchedReplies(std::string partsFolder, std::string downloadsFolder, ReplyFiles::LogLines log);

    // From now on a mail is taken only when it answers one of `requests`
    // from that request's gateway (see reply_screen.h); kept parts are
    // grouped by the request they answer. Not called: every mail is taken.
    void RequireRequests(const SentRequests& requests) { requests_ = &requests; }

    // One fetched mail. Never raises: what fails is a problem of the
    // report. False when what the mail brought could not be stored: the
    // mail is to be fetched again.
    bool AddMail(std::string text);
    // The Message-IDs of the replies handled before: such a mail need not
    // be fetched again, even where the server numbered its mails afresh.
    std::unordered_set<std::string> HandledIds() const;

    // After the last mail of a check: decodes every split file whose parts
    // are all in the parts folder, kept there by this check or earlier ones,
    // and removes its parts. What happened since the last Finish.
    FetchedRepliesReport Finish();
    // The split files that got a part since this object was made and still
    // wait for the rest, one line each: the waiting lines of a session of
    // several Finishes.
    std::vector<std::string> StillWaiting() const;

private:
    // A part in the parts folder: in a pack of its file's parts, or, kept
    // by an earlier version, in a file of its own named by its content.
    struct KeptPart {
        std::string file;  // the name in the parts folder
        std::string hash;
        std::uint64_t offset = 0, length = 0;  // of the text in a pack
        std::optional<SavedMail> facts;        // read when first needed
        std::string request;                   // the Message-ID of the request it answers, when known
        bool damaged = false;                  // its bytes no longer match its hash
    };

    // Saves the attachments into downloads: the paths written.
    std::vector<std::string> SaveFiles(const TmsAttList& files, const std::string& shown);
    void KeepPart(const std::string& hash, const std::string& text, SavedMail facts, const std::string& request);
    void ListKeptParts();
    void TakePack(const std::string& name);
    void ScanKeptParts();
    void RemoveHandledFiles();
    void RemoveFiles(const std::set<std::string>& files);
    void MakePartsDurable();
    void MakeWrittenDurable();
    void DecodeCompleteFiles();
    void ExpireWaitingPacks();
    void DecodeGroup(const std::string& pack, const std::vector<KeptPart>& parts);
    void TellRequest(const std::vector<KeptPart>& parts, const SplitFile& file);
    void Handled(const std::string& entry);
    void TrimHandled();
    void SaveHandled();

    std::string partsFolder_;
    DownloadsTarget target_;
    const SentRequests* requests_ = nullptr;
    FetchedRepliesReport report_;
    // The record of handled mails, oldest first.
    std::deque<std::pair<std::string, std::int64_t>> handledOrder_;  // entry and day
    std::unordered_set<std::string> handled_;
    // The part files appended to in this check whose wait for the disk is still to come.
    std::set<std::string> unflushed_;
    // The files of report_.written that are on the disk, counted from its start.
    std::size_t durableWritten_ = 0;
    bool handledChanged_ = false;
    bool handledUnreadable_ = false;
    // The parts folder, listed once and then kept in step: under Wine a
    // look for a file that is not there passes over the whole folder.
    bool listed_ = false;
    std::vector<KeptPart> kept_;
    std::unordered_set<std::string> keptHashes_;
    // The size of each pack, which is where its next record goes.
    std::map<std::string, std::uint64_t> packSizes_;
    // Files under packs' names that take no part: no packs, packs that
    // could not be read, or whose broken end could not be cut off.
    std::set<std::string> closedPacks_;
    // The packs that got a part since the last Finish, and since this object was made.
    std::set<std::string> grown_;
    std::set<std::string> everGrown_;
    // Of those, the files still waiting, by pack and file name: their lines.
    std::map<std::pair<std::string, std::string>, std::string> stillWaiting_;
};

// The content's name: a hash of the subject and the body, not of the
// headers that differ from one delivery of a mail to the next.
std::string ReplyContentHash(const std::string& subject, std::string_view text);

// What a fetch tells in its message: the gateways' error replies (at most
// kErrorsShown, then a line that counts the rest), what was not decoded,
// and what was left alone. Empty when there is nothing to tell.
inline constexpr std::size_t kErrorsShown = 20;
std::string ReportText(const FetchedRepliesReport& report);

// The balloon's text: "Downloaded big.bin (2.0 MB)", "Downloaded 3 files
// (4.1 MB): a.zip, b.pdf, c.txt", "Downloaded 1 page and 1 file (...)" (a
// page's original counts with its page; the names that fit in kBalloonNames
// characters, then how many more), and a line that names the files that
// run or lead elsewhere when opened; empty when nothing was written.
inline constexpr std::size_t kBalloonNames = 180;
std::string DownloadedText(const FetchedRepliesReport& report);
// The balloon after a fetch: DownloadedText, then the files that got a part
// and wait for the rest ("notes.bin: 1 of 2 parts here, waiting for part
// 2"), at most kWaitingShown of them; empty when neither.
inline constexpr std::size_t kWaitingShown = 3;
std::string ArrivedText(const FetchedRepliesReport& report);
// "512 B", "1.5 KB", "2.0 MB", "1.2 GB" (units of 1024).
std::string SizeText(std::uint64_t bytes);
