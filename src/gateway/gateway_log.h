// Where the gateway says what it did: one line per mail (whom, what for,
// how it ended, the bytes sent, the time taken) and a line for each
// problem of a run. By default to syslog (facility mail, as mail filters
// log), or appended to a file, or to standard error for a run by hand.
// Standard output stays empty: a mail server's pipe may take it for a
// reply.
#pragma once

#include "gateway/gateway.h"

#include <cstddef>
#include <mutex>
#include <string>

struct MailLogEntry {
    std::string Mail;     // the Maildir file name; empty for standard input
    std::string Outcome;  // answered, ignored, refused, deferred
    HandledMail Handled;  // sender, request, bytes sent, note
    double Seconds = 0;   // the time taken
};

// "from=<a@b> request="PAGE http://x/" outcome=answered bytes=1234
// time=0.42s note="..."": each value on one line of printable text, cut
// when it is long, so a mail cannot forge or flood a log line.
std::string MailLogLine(const MailLogEntry& entry);
const char* OutcomeWord(MailOutcome outcome);

class GatewayLog {
public:
    static constexpr const char* kSyslog = "";
    static constexpr const char* kStandardError = "-";

    // kSyslog, kStandardError or the name of a file to append to (made
    // when missing, readable by its owner's group). Throws ConfigError
    // when the file cannot be opened.
    explicit GatewayLog(const std::string& where);
    ~GatewayLog();
    GatewayLog(const GatewayLog&) = delete;
    GatewayLog& operator=(const GatewayLog&) = delete;

    // One line; safe from several threads.
    void Info(const std::string& line);
    // A problem that ends the run: logged, and on standard error too, where
    // the mail server or the operator at the terminal sees it.
    void Error(const std::string& line);

private:
    void Write(int priority, const std::string& line);

    enum class Sink { Syslog, StandardError, File } sink_;
    int fd_ = -1;
    std::mutex mutex_;
};
