// The debug log, the step number in progress and the one form of every
// error report: "Error in " + place + "." + Checkpoint + " with " + detail.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The folder of the executable, with a trailing backslash.
extern std::string ProgramDir;

// The number of the step in progress; quoted in every error report.
extern int Checkpoint;

// A failure that is abandoned silently: AppException does not report it.
class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operation aborted") {}
};

// Appends "date time: message" and CR LF to ProgramDir + "DebugLog.Txt".
// A log that cannot be written raises the file error to the caller.
void WriteDebugLog(const std::string& message);
// The same for several messages, in one write: a long list stays quick.
void WriteDebugLogLines(const std::vector<std::string>& messages);

// While one is alive, log lines collect in memory and go to the file in one
// write when the outermost ends: a send's status lines cost one file write,
// not one each. A failure of that write is not raised (a destructor cannot).
class DebugLogBatch {
public:
    DebugLogBatch();
    ~DebugLogBatch();
    DebugLogBatch(const DebugLogBatch&) = delete;
    DebugLogBatch& operator=(const DebugLogBatch&) = delete;
};

// Cuts the log back to about 32000 bytes and notes it with "Log trimmed".
void TrimDebugLog();

// The report text; written to the log, whose own failures are swallowed so
// that a broken log never turns one report into a chain of them.
std::string FormatErrorText(const std::string& place, const std::string& detail);

// FormatErrorText, then a message box with the OK button.
void ReportError(const std::string& place, const std::string& detail);

// FormatErrorText, then a warning dialog with OK and Help.
void ReportErrorDlg(const std::string& place, const std::string& detail, int helpContext);

// The handler of failures no code caught: reports "UH " + the message with
// the sender's class name as place; EAbort passes silently.
void AppException(const std::string& senderClass, const std::exception& failure);

// How reports reach the user; the shell installs message boxes, tests fakes.
struct ReportUi {
    std::function<void(const std::string& text)> showError;
    std::function<void(const std::string& text, int helpContext)> showErrorDlg;
};
void SetReportUi(ReportUi ui);

// The "date time" text of each log line; the system's formats by default.
void SetLogClock(std::function<std::string()> clock);
