/*
 * Log lines get a clock stamp and go to DebugLog.Txt in ProgramDir, either at once or gathered
 * while a DebugLogBatch is alive. Error reports format one text, log it, flush any batch and then
 * hand it to the installed ReportUi callbacks, each of which may be empty.
 */
#include "base/debug_log.h"

#include "base/failure_report.h"
#include "base/file_util.h"
#include "base/platform.h"

std::string ProgramDir;
int Checkpoint = 0;

namespace {

// A function-local static is built on its first call, so it is ready whatever order the program's
// static objects start in.
ReportUi& Ui()
{
    static ReportUi ui;
    return ui;
}

std::function<std::string()>& Clock()
{
    static std::function<std::string()> clock = platform::LocalDateTimeText;
    return clock;
}

std::string LogFileName()
{
    return ProgramDir + "DebugLog.Txt";
}

constexpr std::size_t kLogLimit = 32000;

// The open batches and the lines they hold.
int batchDepth = 0;
std::string batched;

// Inside a batch nothing reaches the file here; the text waits in batched for the outermost
// batch's end or for an error report.
void AppendToLog(const std::string& text)
{
    if (batchDepth > 0) batched += text;
    else platform::AppendToFile(LogFileName(), {text});
}

// The lines held so far go out now; the batch goes on collecting.
void WriteBatched()
{
    if (batched.empty()) return;
    std::string text;
    // Swapping empties batched before the write, so a failed write drops those lines instead of
    // sending them again.
    text.swap(batched);
    try {
        platform::AppendToFile(LogFileName(), {text});
    } catch (...) {
    }
}

// The file helpers of base report their failures here, as the rest of the
// program does.
[[maybe_unused]] const bool fileFailuresReported = (SetFailureReporter(&ReportError), true);

}  // namespace

DebugLogBatch::DebugLogBatch()
{
    ++batchDepth;
}

DebugLogBatch::~DebugLogBatch()
{
    // Only the outermost batch writes; nested ones only count.
    if (--batchDepth == 0) WriteBatched();
}

void SetReportUi(ReportUi ui)
{
    Ui() = std::move(ui);
}

void SetLogClock(std::function<std::string()> clock)
{
    // An empty function brings back the system clock.
    Clock() = clock ? std::move(clock) : platform::LocalDateTimeText;
}

void WriteDebugLog(const std::string& message)
{
    AppendToLog(Clock()() + ": " + message + "\r\n");
}

void WriteDebugLogLines(const std::vector<std::string>& messages)
{
    // One stamp serves every line of the list; an empty list writes nothing.
    const std::string stamp = Clock()() + ": ";
    std::string text;
    for (const auto& message : messages) text += stamp + message + "\r\n";
    if (!text.empty()) AppendToLog(text);
}

void TrimDebugLog()
{
    TrimFileToSizeCosmetic(LogFileName(), kLogLimit);
    WriteDebugLog("Log trimmed");
}

std::string FormatErrorText(const std::string& place, const std::string& detail)
{
    const std::string text =
        "Error in " + place + "." + std::to_string(Checkpoint) + " with " + detail;
    try {
        WriteDebugLog(text);
    } catch (...) {
        // The report still reaches the user.
    }
    return text;
}

void ReportError(const std::string& place, const std::string& detail)
{
    const std::string text = FormatErrorText(place, detail);
    // Lines held by an open batch reach the file here, so the log already holds them while the
    // message is shown.
    WriteBatched();
    if (Ui().showError) Ui().showError(text);
}

void ReportErrorDlg(const std::string& place, const std::string& detail, int helpContext)
{
    const std::string text = FormatErrorText(place, detail);
    WriteBatched();
    if (Ui().showErrorDlg) Ui().showErrorDlg(text, helpContext);
}

void AppException(const std::string& senderClass, const std::exception& failure)
{
    if (dynamic_cast<const EAbort*>(&failure)) return;
    ReportError(senderClass, std::string("UH ") + failure.what());
}
