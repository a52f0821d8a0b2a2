// Sorting saved mails into the files a gateway split over several of them.
// Parts are grouped by their subject without the part number (the name on
// a begin line names the file), ordered by that number, and taken once
// each; a file is complete when every part from 1 to its count is there.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "replies/mailbox_reader.h"

// Where a mail's text is: a mail in a saved file, or a text in memory (one
// copied from the clipboard).
struct MailSource {
    std::string path;  // empty: the text is in `text`
    SavedMail mail;
    std::string text;
    // The file is never changed where the mail is (it only grows): the
    // mail's text read again is the one read before.
    bool unchanging = false;
};

// Counts of parts above this are refused.
inline constexpr int kPartsLimit = 5000;

struct SplitFile {
    std::string stem;  // the subjects' text beside the part number
    std::string name;  // from the first part's begin line, or the stem
    int total = 0;
    std::map<int, MailSource> parts;  // by part number
    // Mails that came again under a number already taken, in their order.
    std::vector<std::pair<int, MailSource>> repeats;

    bool Complete() const { return static_cast<int>(parts.size()) == total; }
    // The part numbers not found, in order.
    std::vector<int> Missing() const;
};

class SplitFileSorter {
public:
    // How parts are grouped into files. By the subject's stem, a part that
    // names another count than the file's others is refused. Parts kept over
    // days group by stem and count: a file asked for again after it changed
    // comes in another count of parts, and its parts must not be refused
    // because of old ones that still wait.
    enum class Grouping { ByStem, ByStemAndCount };

    explicit SplitFileSorter(Grouping grouping = Grouping::ByStem) : grouping_(grouping) {}

    // Takes one mail. A part is a mail whose subject names a part number and
    // that holds a begin line or uuencoded data. A mail whose subject names
    // no part but that holds a begin line or MIME parts is a file of its
    // own; any other is left alone.
    void Add(MailSource source);

    const std::vector<SplitFile>& Files() const { return files_; }
    const std::vector<MailSource>& Singles() const { return singles_; }
    // Why mails were refused, one line each.
    const std::vector<std::string>& Refusals() const { return refusals_; }
    void ClearSingles() { singles_.clear(); }
    void ClearRefusals() { refusals_.clear(); }
    // Drops the complete files, after they were decoded.
    void RemoveComplete();
    bool Empty() const { return files_.empty() && singles_.empty(); }

private:
    std::string Key(const std::string& stem, int total) const;

    Grouping grouping_;
    std::vector<SplitFile> files_;
    std::map<std::string, std::size_t> byStem_;
    std::vector<MailSource> singles_;
    std::vector<std::string> refusals_;
};

// "big.bin: part 7 of 48 is missing", "... parts 7 and 12 of 48 are
// missing"; long lists name the first ones and count the rest.
std::string MissingPartsText(const SplitFile& file);
// What a fetch tells of a file whose parts wait for the rest: "notes.bin:
// 1 of 2 parts here, waiting for part 2".
std::string WaitingPartsText(const SplitFile& file);
