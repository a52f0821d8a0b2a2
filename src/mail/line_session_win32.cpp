#include "mail/line_session_win32.h"

#include "base/text_util.h"
#include "mail/dialup_win32.h"

LineSession::LineSession(TagRas& ras, const std::string& entry, Log log)
    : ras_(ras), entry_(entry), log_(std::move(log))
{
    if (entry_.empty() || ras_.IsConnected()) return;
    // An entry the phone book no longer has is refused (with the
    // component's own message): the work goes on without a dial.
    ras_.SetService(entry_);
    if (ras_.Service() != entry_) return;
    log_("Dialling " + entry_);
    try {
        ras_.Dial();
    } catch (...) {
        ras_.SetService("");
        throw;
    }
    dialled_ = true;
    up_ = std::chrono::steady_clock::now();
}

LineSession::~LineSession()
{
    if (!dialled_) return;
    try {
        ras_.HangUp();
        ras_.SetService("");
        log_("Hung up " + entry_ + ": the line was up for " + DurationText(std::chrono::steady_clock::now() - up_));
    } catch (...) {
        // A destructor raises nothing; the connection ends with the program at worst.
    }
}
