// Replies taken from saved mail files and mailboxes in one step: the mails
// of all the files given are sorted into split files, every file that is
// complete is joined and decoded into downloads, and the parts of the others
// are kept until their missing parts come (from another file or copied from
// a mail). Nothing is written for a file until all its parts are there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "incoming/decoder_wizard.h"
#include "replies/split_files.h"

struct ReplyFilesReport {
    std::vector<std::pair<std::string, std::uint64_t>> written;  // path and size
    std::vector<std::string> problems;  // missing parts, refusals, files that would not open or decode

    bool Empty() const { return written.empty() && problems.empty(); }
    // One text for one dialog: the files written with their sizes, then the
    // problems. Long lists name the first ones and count the rest.
    std::string Text(const std::string& downloadsFolder) const;
};

// Where decoded files go: the folder, what is done where a name is taken,
// and where the removed lines of each join ("NU:" lines) are logged.
struct DownloadsTarget {
    std::string folder;
    TakenNames taken = TakenNames::Replace;
    std::function<void(const std::vector<std::string>&)> log;
    std::string hostUrl;  // the URL the files were asked for, when known
};

// How the decoding of a complete split file ended.
enum class SplitFileDecoded {
    Written,      // its files are in the folder
    Undecodable,  // its parts hold no file, and never will
    Failed,       // reading the parts or writing the files failed; another try may work
    Mixed,        // a part number came with different texts, and no one set of them joins whole
};

// Joins a complete split file's parts and decodes them into the folder, in
// two passes: the first scans each part's text and lets it go, the second
// reads each again as the decoder comes to it, so only one part's text and
// the decoded file are in memory. The files written go to report.written,
// why nothing was written to report.problems.
// A part number that came with different texts means two copies of the
// file are here (asked for twice, changed in between, as long), or a
// damaged or forged part. Joined at random they would make a file that is
// neither; the one set of copies that joins whole (its end there, every
// data line full but the last, the byte count the gateway announces) is
// joined, and with none or several nothing is. The same text again in a
// mail of its own is harmless. `joinedParts`, when given, gets the
// sources the join took, one per part.
using PartSources = std::vector<const MailSource*>;
SplitFileDecoded DecodeSplitFile(const SplitFile& file, const DownloadsTarget& target, ReplyFilesReport& report,
                                 PartSources* joinedParts = nullptr);
// Whether the text has a begin line and a file begun in it has no end: a
// part of a file whose other parts are missing.
bool LacksFilesEnd(std::string_view text);
// Decodes a mail that holds a file of its own. A begin line without its end
// is part of a file whose other parts are missing: nothing is written.
void DecodeSingleFile(const MailSource& source, const DownloadsTarget& target, ReplyFilesReport& report);

class ReplyFiles {
public:
    using LogLines = std::function<void(const std::vector<std::string>&)>;

    // `downloadsFolder` is where decoded files go; `log` gets the removed
    // lines of each join ("NU:" lines), as the wizard logs them.
    ReplyFiles(std::string downloadsFolder, LogLines log);

    // Reads the files (single mails or mailboxes) and decodes what is complete.
    ReplyFilesReport AddFiles(const std::vector<std::string>& paths);
    // One mail's text, copied from a mail program.
    ReplyFilesReport AddText(std::string text);

    // Whether parts of incomplete files are kept.
    bool Waiting() const { return !sorter_.Files().empty(); }
    // The first missing part of the first incomplete file, as "Part 7 of
    // big.bin"; empty when none waits.
    std::string FirstMissing() const;
    void Clear() { sorter_ = SplitFileSorter{}; }
    const std::string& DownloadsFolder() const { return target_.folder; }

private:
    ReplyFilesReport DecodeReady();

    DownloadsTarget target_;
    SplitFileSorter sorter_;
};

// The wizard's way to the files: each report as the text of one dialog.
class WizardReplyFiles : public ReplyFilesInput {
public:
    WizardReplyFiles(std::string downloadsFolder, ReplyFiles::LogLines log);
    std::string AddFiles(const std::vector<std::string>& paths) override;
    std::string AddText(std::string text) override;
    std::string FirstMissing() const override { return files_.FirstMissing(); }

private:
    ReplyFiles files_;
};

// Lets every decoder wizard take saved mail files.
void InstallWizardReplyFiles();
