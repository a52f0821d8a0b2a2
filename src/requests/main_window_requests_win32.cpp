// Preparing a request in the main window's shared message.
#include "base/file_util.h"
#include "base/scope_guard.h"
#include "base/text_util.h"
#include "requests/compose.h"
#include "base/debug_log.h"
#include "requests/request_state.h"
#include "shell/main_window_win32.h"

namespace {

// Three seconds, in days.
constexpr double kFastDuplicateDays = 3.472222e-5;

}  // namespace

// Copies the gateway boxes and the form's fields into one settings value; reads of files and keys
// call back into this form, so they are cached while a flush session runs.
RequestSettings TfrmProps::CurrentRequestSettings() const
{
    RequestSettings s;
    s.PagesGateway = cboHTTPServersPages.Text();
    s.BinaryGateway = cboHTTPServersBinary.Text();
    s.FtpGateway = cboFTPservers.Text();
    s.Derived = Derived;
    s.prefBinaryFormat = prefBinaryFormat;
    s.Chunks = Chunks;
    s.ChunkSize = ChunkSize;
    s.ProgramDir = ProgramDir;
    s.ReadKey = [this](const std::string& server, const std::string& key) { return ReadGatewayKey(server, key); };
    s.ReadFile = [this](const std::string& name) { return ReadDataFile(name); };
    s.Log = WriteDebugLog;
    return s;
}

// During a flush session each file is read once and its first text is kept in flushReads_, so a
// later change to the file is not seen until the session ends; outside a session every call reads
// the file again.
std::string TfrmProps::ReadDataFile(const std::string& name) const
{
    if (!flushSession_) return ReadWholeFile(name);
    auto it = flushReads_.find(name);
    if (it == flushReads_.end()) it = flushReads_.emplace(name, ReadWholeFile(name)).first;
    return it->second;
}

std::string TfrmProps::ReadGatewayKey(const std::string& server, const std::string& key) const
{
    if (!flushSession_) return ReadServerKey(server, key);
    // A name of the file and a section cannot hold a line break.
    const std::string id = server + "\n" + key;
    auto it = flushReads_.find(id);
    if (it == flushReads_.end()) it = flushReads_.emplace(id, ReadServerKey(server, key)).first;
    return it->second;
}

// True only when the newest history entry's text before its first blank equals the URL and
// LastHistoryTime is under three seconds ago; two seconds is about 2.3e-5 days, below the limit.
bool TfrmProps::IsFastDuplicate(const std::string& url) const
{
    const Strings& history = lstHistory.Items();
    return history.Count() > 0 && TextBeforeBlank(history.Get(0)) == url &&
           NowDays() - LastHistoryTime < kFastDuplicateDays;
}

bool TfrmProps::PrepareRequest(const std::string& url)
{
    // A URL holding a line break is refused before the duplicate check, and nothing is logged.
    if (url.find('\n') != std::string::npos) return false;
    if (IsFastDuplicate(url)) {
        WriteDebugLog("Fast Duplicate Discarded");
        return false;
    }
    // Runs after ComposeRequest, whether it returns true or false or throws, so the sender and
    // SMTP server are set again in each case.
    const ScopeExit senderAndServer([this] { SetSenderAndServer(); });
    return ComposeRequest(url, CurrentRequestSettings(), msMessage1);
}

bool TfrmProps::DialUpActive()
{
    // Any exception from the dial-up check counts as not connected.
    try {
        return agRas1.IsConnected();
    } catch (...) {
        return false;
    }
}

void TfrmProps::SetSenderAndServer()
{
    msMessage1.Sender().SetAddress(txtEmail.Text());
    msSMTP1.Server = txtSMTP.Text();
    ApplySmtpSettings();
}
