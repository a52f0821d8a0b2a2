// The decoder wizard's rules: each press of Next takes the part the user
// has copied to the clipboard; the last part joins, cleans and decodes them
// all into the downloads folder. The window (decoder_wizard_win32) supplies
// the clipboard, the dialogs and the rest through DecoderWizardWindow.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "incoming/part_joiner.h"
#include "incoming/spilled_files.h"
#include "mail/message_parts.h"

// What the wizard needs from its window and the user.
class DecoderWizardWindow {
public:
    virtual ~DecoderWizardWindow() = default;
    virtual std::string ClipboardText() = 0;
    virtual void EmptyClipboard() = 0;
    // The line under the introduction: the part asked for, or the progress.
    virtual void ShowStatus(const std::string& text) = 0;
    // The warning with Retry, Ignore and Help: true unless Retry was chosen.
    virtual bool AcceptUnexpectedPart(const std::string& question) = 0;
    // An error dialog with a Cancel button, or with an OK button.
    virtual void ShowError(const std::string& text, bool cancelButton) = 0;
    virtual void ShowInformation(const std::string& text) = 0;
    virtual void Beep() = 0;
    virtual void Pause(int milliseconds) = 0;
    virtual void CloseWizard() = 0;
    // Debug-log messages, written together.
    virtual void Log(const std::vector<std::string>& messages) = 0;
};

// A second way in, installed from above: saved mail files and mailboxes.
// The parts of files still incomplete wait in it; the wizard then asks for
// the first missing part and hands it the mail the user copies.
class ReplyFilesInput {
public:
    virtual ~ReplyFilesInput() = default;
    // Reads the files and decodes what is complete: the text of one report.
    virtual std::string AddFiles(const std::vector<std::string>& paths) = 0;
    // A copied mail for the waiting parts: the text of one report.
    virtual std::string AddText(std::string text) = 0;
    // "Part 7 of big.bin" while parts wait; empty otherwise.
    virtual std::string FirstMissing() const = 0;
};

// How the wizard gets its ReplyFilesInput: installed by the floor that
// reads the files; without one the wizard takes no files.
using ReplyFilesFactory = std::function<std::unique_ptr<ReplyFilesInput>(
    const std::string& downloadsFolder, std::function<void(const std::vector<std::string>&)> log)>;
void SetReplyFilesFactory(ReplyFilesFactory factory);
std::unique_ptr<ReplyFilesInput> NewReplyFilesInput(const std::string& downloadsFolder,
                                                    std::function<void(const std::vector<std::string>&)> log);

// What saving does where the folder holds a file of the same name: the
// wizard replaces it (decoding a file again writes it again); replies
// saved while no one watches number the new file instead.
enum class TakenNames { Replace, Number };

// The file name each attachment is saved under, in order: the name made
// safe, and numbered ("name (2).ext") when an earlier attachment of the
// same message took that name already (names that differ only in case
// name the same file on Windows), and with TakenNames::Number also when a
// file of `folder` has it. Linear in the number of attachments and the
// numbered names found in the folder.
std::vector<std::string> DownloadNames(const TmsAttList& items, const std::string& folder = {},
                                       TakenNames taken = TakenNames::Replace, std::size_t most = SIZE_MAX);
// `name` (a safe name), numbered in the same way when the folder holds it.
std::string FreeNameInFolder(const std::string& folder, const std::string& name);

// The lines a join removes as the log gets them: "NU:" and the line, at
// most DecoderWizard::kRemovedLinesLogged of them, then one that counts the
// rest (parts of millions of short lines must not fill memory and the log).
class RemovedLinesLog {
public:
    void Add(std::string_view line);
    // The log's lines; empty when nothing was removed.
    std::vector<std::string> Lines() const;

private:
    std::vector<std::string> lines_;
    std::size_t unlogged_ = 0;
};

// The joined text of the parts as pieces for a PieceStream, cleaned; the
// removed lines go to `removed` as RemovedLinesLog writes them.
std::vector<std::string_view> CleanedPieces(const PartJoiner& parts, std::vector<std::string>& removed);

// Where files being saved came from, and what saving them left out.
struct SaveContext {
    std::string hostUrl;      // the URL asked for, for the files' mark; empty when not known
    std::size_t refused = 0;  // files over kMostFilesSaved, not saved
};

// Writes the first kMostFilesSaved attachments into `folder` (made when
// missing) under their DownloadNames, each marked as from the Internet:
// the paths written. An item with a work file in `spilled` is saved from
// it. `context`, when given, says where they came from and gets how many
// were refused.
std::vector<std::string> SaveDownloads(const TmsAttList& items, const std::string& folder,
                                       TakenNames taken = TakenNames::Replace, SpilledFiles* spilled = nullptr,
                                       SaveContext* context = nullptr);

// "4900 more files were not saved: one mail or one joined file brings at most 100".
std::string RefusedFilesText(std::size_t refused);

// Decodes a mail text and saves its attachments into `folder`: the paths
// written, or nothing when the text holds no attachment. `beforeSaving`
// runs between the two and may raise an exception, so that a text found
// broken only at its end writes nothing.
std::optional<std::vector<std::string>> DecodeIntoFolder(std::istream& text, const std::string& folder,
                                                         const std::function<void()>& beforeSaving = {},
                                                         TakenNames taken = TakenNames::Replace,
                                                         SaveContext* context = nullptr);

class DecoderWizard {
public:
    // Up to this many decoded files get a dialog each; more get one that
    // counts them and names the first ones.
    static constexpr std::size_t kFilesReportedOneByOne = 10;
    // The lines the cleaning removes go to the log up to this many; a last
    // line counts the rest.
    static constexpr std::size_t kRemovedLinesLogged = 1000;

    // `programDir` ends with the folder separator, as ProgramDir does.
    DecoderWizard(DecoderWizardWindow& window, std::string programDir);

    // The window opens: a stale work file goes and part 1 is asked for.
    void Open();
    // One press of Next: takes the part in the clipboard. After a failed
    // save every part is still there, and the next press tries again.
    void Next();

    // Where files chosen or dropped go; null: the wizard takes no files.
    void SetFilesInput(ReplyFilesInput* input) { files_ = input; }
    // Files chosen or dropped: one report, then the prompt names the part
    // asked for next.
    void AddFiles(const std::vector<std::string>& paths);

    // The number of the part expected next.
    int PartNumber() const { return partNumber_; }
    const PartJoiner& PartList() const { return partList_; }
    // The joined text's work file of earlier versions. The wizard decodes
    // from memory now and only removes one that was left behind.
    std::string TempFile() const { return programDir_ + "uudecoder.tmp"; }
    std::string DownloadsFolder() const { return programDir_ + "downloads"; }

private:
    bool CheckPartNumber(const std::string& subject);
    // Whether the clipboard's mail goes to the files' waiting parts: they
    // wait and no clipboard join has begun.
    bool FeedsWaitingParts() const;
    std::string PromptText() const;
    void ShowPartPrompt();
    void TakePart(std::string clip);
    void JoinAndDecode();
    void DecodeJoinedText(std::istream& joined);
    void ReportDownloads(const std::vector<std::string>& paths);
    void EndStep();

    DecoderWizardWindow& window_;
    std::string programDir_;
    int partNumber_ = 1;
    PartJoiner partList_;
    ReplyFilesInput* files_ = nullptr;
};
