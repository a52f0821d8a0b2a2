/*
 * Sorts saved mails into split files and single files. Add reads each mail's part number from its
 * subject. A mail without one goes to singles_ or is dropped. A part is grouped under Key in
 * byStem_, which maps to its file's index in files_, and a part number that came before goes to
 * repeats. RemoveComplete rebuilds that index after dropping complete files, and Missing and the
 * text helpers describe what a file still lacks.
 */
#include "replies/split_files.h"

#include <algorithm>
#include <utility>

#include "mail/mail_text.h"
#include "replies/subject_part.h"

namespace {

// Longer lists of part numbers name this many and count the rest.
constexpr std::size_t kMissingListed = 10;

std::string Shown(const std::string& text)
{
    return mstext::OneLine(text.empty() ? "(no subject)" : text);
}

}  // namespace

std::vector<int> SplitFile::Missing() const
{
    std::vector<int> missing;
    int expected = 1;
    // parts is ordered by number, so the gaps can be found in one pass: parts {1, 3, 4} of 5 give
    // 2, then the tail loop adds 5.
    for (const auto& [index, part] : parts) {
        for (; expected < index; ++expected) missing.push_back(expected);
        expected = index + 1;
    }
    for (; expected <= total; ++expected) missing.push_back(expected);
    return missing;
}

void SplitFileSorter::Add(MailSource source)
{
    const SavedMail& mail = source.mail;
    const SubjectPart part = PartOfSubject(mail.subject);
    // Index 0 means the subject names no part number.
    if (part.index == 0) {
        if (!mail.beginName.empty() || mail.mime) singles_.push_back(std::move(source));
        return;
    }
    // "Minutes 3/5" among the mails is no part of a split file.
    if (mail.beginName.empty() && !mail.uuData) return;
    const std::string shown = Shown(mail.beginName.empty() ? mail.subject : mail.beginName);
    // Index 7 of total 5 is refused along with an overlarge total, so Missing never meets a number
    // above total.
    if (part.total > kPartsLimit || part.index > part.total) {
        refusals_.push_back(shown + ": part " + std::to_string(part.index) + " of " + std::to_string(part.total) +
                            " is refused (at most " + std::to_string(kPartsLimit) + " parts)");
        return;
    }
    // byStem_ holds the file's index in files_; a new key gets the index the file is about to
    // take.
    const auto [at, added] = byStem_.try_emplace(Key(part.stem, part.total), files_.size());
    if (added) files_.push_back(SplitFile{part.stem, part.stem, part.total, {}, {}});
    SplitFile& file = files_[at->second];
    // Only ByStem grouping can reach this, because with ByStemAndCount the count is part of the
    // key.
    if (file.total != part.total) {
        refusals_.push_back(Shown(file.name) + ": a part says " + std::to_string(part.total) + " parts, others " +
                            std::to_string(file.total));
        return;
    }
    // Only part 1's begin line names the file; the other parts leave the name as it is.
    if (!mail.beginName.empty() && part.index == 1) file.name = mail.beginName;
    // The same part twice is taken once; the join looks at what came again.
    if (file.parts.contains(part.index))
        file.repeats.emplace_back(part.index, std::move(source));
    else
        file.parts.emplace(part.index, std::move(source));
}

void SplitFileSorter::RemoveComplete()
{
    std::vector<SplitFile> left;
    // Removing files shifts the indices in files_, so the map is rebuilt from the files that are
    // kept.
    byStem_.clear();
    for (auto& file : files_) {
        if (file.Complete()) continue;
        byStem_.emplace(Key(file.stem, file.total), left.size());
        left.push_back(std::move(file));
    }
    files_ = std::move(left);
}

std::string SplitFileSorter::Key(const std::string& stem, int total) const
{
    // The count follows the last line break: two stems and counts never make one key.
    return grouping_ == Grouping::ByStem ? stem : stem + '\n' + std::to_string(total);
}

namespace {

// "7", "7 and 12", "7, 9 and 12", the first ones and then how many more.
std::string PartNumbersText(const std::vector<int>& numbers)
{
    std::string list;
    const std::size_t listed = std::min(numbers.size(), kMissingListed);
    for (std::size_t i = 0; i < listed; ++i) {
        // " and " goes before the last number only when every number is listed: for 12 numbers the
        // tenth gets ", " and the text ends " and 2 more".
        if (i > 0) list += i + 1 == numbers.size() ? " and " : ", ";
        list += std::to_string(numbers[i]);
    }
    if (numbers.size() > listed) list += " and " + std::to_string(numbers.size() - listed) + " more";
    return (numbers.size() == 1 ? "part " : "parts ") + list;
}

}  // namespace

std::string MissingPartsText(const SplitFile& file)
{
    const std::vector<int> missing = file.Missing();
    return Shown(file.name) + ": " + PartNumbersText(missing) + " of " + std::to_string(file.total) +
           (missing.size() == 1 ? " is missing" : " are missing");
}

std::string WaitingPartsText(const SplitFile& file)
{
    return Shown(file.name) + ": " + std::to_string(file.parts.size()) + " of " + std::to_string(file.total) +
           " parts here, waiting for " + PartNumbersText(file.Missing());
}
