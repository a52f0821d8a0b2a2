#include "gateway/gateway_log.h"

#include "gateway/gateway_config.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

namespace {

constexpr const char* kIdent = "quillo-gateway";
constexpr std::size_t kMaxValue = 300;

// Printable ASCII on one line: control bytes become "?", and every byte of
// 0x80 and above "\xHH", so no line or paragraph separator of any
// character set (U+2028, U+0085, a raw 0x9B) can start a forged line in a
// reader; a long value is cut. In a quoted value '"' and '\' are escaped.
std::string Printable(const std::string& text, bool quoted = false)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text.substr(0, kMaxValue)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) out += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
        else if (byte < 0x20 || byte == 0x7f) out += '?';
        else if (quoted && (c == '"' || c == '\\')) out += std::string("\\") + c;
        else out += c;
    }
    return text.size() > kMaxValue ? out + "..." : out;
}

std::string Quoted(const std::string& text) { return "\"" + Printable(text, true) + "\""; }

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2fs", seconds);
    return text;
}

// "2024-05-01T12:00:00Z quillo-gateway[123]: ": what syslog would add.
std::string FilePrefix()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(stamp) + " " + kIdent + "[" + std::to_string(getpid()) + "]: ";
}

}  // namespace

const char* OutcomeWord(MailOutcome outcome)
{
    switch (outcome) {
    case MailOutcome::Answered: return "answered";
    case MailOutcome::Refused: return "refused";
    case MailOutcome::Ignored: break;
    }
    return "ignored";
}

std::string MailLogLine(const MailLogEntry& e)
{
    const HandledMail& h = e.Handled;
    std::string line;
    if (!e.Mail.empty()) line += "mail=" + Quoted(e.Mail) + " ";
    line += "from=<" + Printable(h.Sender) + "> request=" + Quoted(h.Request) + " outcome=" + e.Outcome +
            " bytes=" + std::to_string(h.BytesSent) + " time=" + Seconds(e.Seconds);
    if (!h.Note.empty()) line += " note=" + Quoted(h.Note);
    return line;
}

GatewayLog::GatewayLog(const std::string& where)
    : sink_(where == kSyslog ? Sink::Syslog : where == kStandardError ? Sink::StandardError : Sink::File)
{
    if (sink_ == Sink::Syslog) openlog(kIdent, LOG_PID, LOG_MAIL);
    if (sink_ != Sink::File) return;
    fd_ = open(where.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd_ < 0) throw ConfigError("cannot open the log file " + where + ": " + std::strerror(errno));
}

GatewayLog::~GatewayLog()
{
    if (fd_ >= 0) close(fd_);
    if (sink_ == Sink::Syslog) closelog();
}

void GatewayLog::Info(const std::string& line) { Write(LOG_INFO, line); }

void GatewayLog::Error(const std::string& line)
{
    Write(LOG_ERR, line);
    if (sink_ != Sink::StandardError) std::cerr << kIdent << ": " << line << std::endl;
}

void GatewayLog::Write(int priority, const std::string& line)
{
    const std::lock_guard lock(mutex_);
    switch (sink_) {
    case Sink::Syslog: syslog(LOG_MAIL | priority, "%s", line.c_str()); break;
    case Sink::StandardError: std::cerr << kIdent << ": " << line << std::endl; break;
    case Sink::File: {
        // One write of the whole line: runs that share the file never mix their lines.
        const std::string text = FilePrefix() + line + "\n";
        if (write(fd_, text.data(), text.size()) < 0) std::cerr << kIdent << ": " << line << std::endl;
        break;
    }
    }
}
