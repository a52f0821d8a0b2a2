// Replies taken from saved mail files and mailboxes in one step: the mails
// of all the files given are sorted into split files, every file that is
// complete is joined and decoded into downloads, and the parts of the others
// are kept until their missing parts come (from another file or copied from
// a mail). Nothing is written for a file until all its parts are there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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
    const std::string& DownloadsFolder() const { return downloads_; }

private:
    ReplyFilesReport DecodeReady();
    void DecodeSplitFile(const SplitFile& file, ReplyFilesReport& report);
    void DecodeSingle(const MailSource& source, ReplyFilesReport& report);
    void Written(const std::vector<std::string>& paths, ReplyFilesReport& report);

    std::string downloads_;
    LogLines log_;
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
