// The SMTP client dialogue and the socket layer's portable rules: its
// exceptions and error texts, the "host:port" form of a server, the reply
// line buffer and the dialogue itself, which talks over an abstract line
// channel so that it runs on a real socket and on a scripted one alike.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/string_table.h"

class TmsMessage;

// --- events -----------------------------------------------------------------

using TNotifyEvent = std::function<void()>;
// The handler may change the message text; the exception that follows carries it.
using TmsErrorEvent = std::function<void(std::string& msg)>;
using TmsProgressEvent = std::function<void(int perc)>;
using TLineEvent = std::function<void(const std::string& line)>;

// --- exceptions ---------------------------------------------------------------

// A Winsock failure or a server reply that ends the dialogue.
class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No answer within TimeOut seconds in one wait (sOperationTimedOut).
class ETimedOutError : public std::runtime_error {
public:
    ETimedOutError();
};

// Cancel was called while waiting (sOperationCanceled).
class ECanceledError : public std::runtime_error {
public:
    ECanceledError();
};

// The string-table text of a socket-layer or Winsock error number, or
// "Error #" + number when the table has none.
std::string SocketErrorText(int code);

// Fires `onError` with the text of the Winsock error `code` and throws
// ESocketError with the text as the handler left it. Code 0 raises nothing.
void RaiseSocketError(int code, const TmsErrorEvent& onError);

// The same for one of the program's own texts; always throws.
[[noreturn]] void RaiseSocketStringError(StringId id, const TmsErrorEvent& onError);

// Fires `onError` with `text`, then throws ESocketError with the handler's text.
[[noreturn]] void RaiseSocketErrorText(std::string text, const TmsErrorEvent& onError);

// --- server address -------------------------------------------------------------

// "host" or "host:port". The port counts only when it is a decimal number
// that fits 16 bits; otherwise the service lookup decides.
struct ServerAddress {
    std::string host;
    std::optional<std::uint16_t> port;
};
ServerAddress SplitServer(const std::string& server);

// The four bytes of an IPv4 address (in network order, as they lie in
// memory) in decimal, joined by ".".
std::string DottedAddress(const unsigned char bytes[4]);

// --- reply lines ------------------------------------------------------------------

// Collects one received line byte by byte. It keeps at most 255 characters:
// the rest of a longer line is read on and dropped, so a long line neither
// overflows the buffer nor leaves its tail to pose as the next line.
class ReplyLineBuffer {
public:
    static constexpr std::size_t kMaxLine = 255;

    // Takes one byte; true when it was the LF that ends the line.
    bool Add(char c);
    // The line without its trailing CR and LF characters; empties the buffer.
    std::string Take();
    void Clear();

private:
    std::string text_;
};

// --- the dialogue -------------------------------------------------------------------

// How the connection to the server is protected.
enum class SmtpSecurity { None, StartTls, Tls };

// The optional parts of the dialogue. Left at their defaults, the dialogue
// is the plain one: HELO, no encryption, no login.
struct SmtpOptions {
    SmtpSecurity Security = SmtpSecurity::None;
    std::string UserName;  // empty: no login
    std::string Password;
    // Several mails go through this session: EHLO is said to learn whether
    // the server takes pipelined commands.
    bool ManyMails = false;
    // The session only tries the settings and sends no mail: the login
    // goes at once, not with a first mail's envelope.
    bool CheckOnly = false;
    // EHLO is said when any of the options asks for it.
    bool Extended() const { return Security != SmtpSecurity::None || !UserName.empty() || ManyMails; }
};

// What a server's EHLO reply offers.
struct EhloExtensions {
    bool StartTls = false;
    bool AuthPlain = false;
    bool AuthLogin = false;
    bool Pipelining = false;
    std::optional<std::uint64_t> Size;  // the largest mail it takes
};

// Reads the extension lines of an EHLO reply ("250-STARTTLS", "250 AUTH
// PLAIN LOGIN", ...); the first line greets and names no extension.
EhloExtensions ParseEhloReply(const std::vector<std::string>& lines);

// A reply that refuses for now ("421", "452 ..."): trying again may work.
bool IsPassingRefusal(const std::string& reply);

// The one-line answer of AUTH PLAIN: base64 of NUL, user, NUL, password.
std::string AuthPlainResponse(const std::string& user, const std::string& password);

// What the dialogue needs from a connection. A real one is the socket
// component; tests script one. ReadLine hands every line to the owner's reply
// check before it returns it, as the socket component does.
class LineChannel {
public:
    virtual ~LineChannel() = default;
    virtual void SendLine(const std::string& line) = 0;
    virtual std::string ReadLine() = 0;
    // Sends the lines in one write: pipelined commands.
    virtual void SendLines(const std::vector<std::string>& lines)
    {
        for (const auto& line : lines) SendLine(line);
    }
    // Sends the stream from its start, the body of a mail, and then the
    // lines `after` in the same write as the body's end.
    virtual void SendStream(std::istream& body, const std::vector<std::string>& after) = 0;
    // The server has closed the connection.
    virtual bool PeerClosed() const = 0;
    // A socket is open on this side.
    virtual bool Connected() const = 0;
    // This machine's name, sent with HELO.
    virtual std::string LocalHostName() const = 0;
    // Lets pending window messages run.
    virtual void ProcessMessages() {}
    // Sends a line that holds a secret; the session log shows `logged`.
    virtual void SendSecretLine(const std::string& line, const std::string& logged)
    {
        (void)logged;
        SendLine(line);
    }
    // Turns the connection into a TLS connection to `host` (the name its
    // certificate must carry). A channel without TLS refuses.
    virtual void StartTls(const std::string& host);
    // Everything sent and received now goes through TLS.
    virtual bool Secure() const { return false; }
    // The greeting is awaited (true) or has come (false): a server that
    // wants TLS first stays silent, so the wait is kGreetingSeconds.
    virtual void AwaitingGreeting(bool awaiting) { (void)awaiting; }
};

// Seconds a server has to greet: one that wants TLS first stays silent.
inline constexpr int kGreetingSeconds = 15;

// A stream for the encoded message during one transmission (a temporary file
// in the program, a memory stream in tests).
using TempStreamFactory = std::function<std::unique_ptr<std::iostream>()>;

// The SMTP client's rules: which replies end the dialogue, how a reply is
// read, the greeting and HELO, the commands that carry one message, QUIT.
class SmtpDialog {
public:
    explicit SmtpDialog(LineChannel& channel) : channel_(channel) {}

    // Security and login; `host` is the server's name, for its certificate.
    SmtpOptions Options;
    std::string Host;

    TmsErrorEvent OnError;
    TNotifyEvent OnPrepare;
    TNotifyEvent OnSending;
    TNotifyEvent OnMailSent;
    // A mail whose end was held back (pipelined) was refused when its answer
    // came with the next mail's: the refusal in the server's words. Without
    // a handler such a refusal ends the dialogue.
    TLineEvent OnMailRefused;

    // Accepts continuation lines ("250-...") and lines of 4 characters or
    // more that begin with "2" or "354". Anything else fires OnError (not
    // while HELO is being tried) and throws ESocketError with the line.
    void CheckReply(const std::string& line);
    // Reads lines until one ends the reply (or the server closed); returns
    // it. Every line but one with "-" after its code ends a reply.
    // A reply of more than kMaxReplyLines lines fails the send.
    std::string ReadReply();
    static constexpr int kMaxReplyLines = 1000;
    // Reads the greeting and says HELO, falling back to a bare "HELO" when
    // the server refuses the one with the host name. With options: TLS from
    // the first byte, EHLO, STARTTLS, and the login.
    void Login();
    // The extensions the server offered in its last EHLO reply.
    const EhloExtensions& Extensions() const { return extensions_; }
    // Says QUIT and reads the answer, once, unless the server has closed or
    // said it closes (421), a reply, a TLS handshake or a mail's text was
    // cut off half-way, or its last reply never ended. A mail whose end is
    // still pending is ended first and its answer read.
    void Logout();
    // Sends one message over the greeted connection. Where the server takes
    // pipelined commands, the envelope and DATA go in one write and the
    // mail's final "." waits to go with the next mail's envelope or QUIT:
    // OnMailSent then fires when that answer is read.
    void Transmit(TmsMessage* message, const TempStreamFactory& makeTemp);
    // A mail's final "." waits to be sent with the next command.
    bool MailPending() const { return dotPending_; }
    // A mail's final "." went and its answer never came: the server may
    // have taken the mail.
    bool MailEndUnanswered() const { return endUnanswered_; }

    const std::string& LastReply() const { return lastReply_; }
    bool HeloAttempt() const { return heloAttempt_; }
    // The last Login timed out waiting for the greeting: most likely a
    // server that wants TLS first.
    bool GreetingMissed() const { return greetingMissed_; }

private:
    void Command(const std::string& line);
    void ReadGreeting();
    // The server has closed, said it closes (421), or never ended a reply.
    bool ServerGone() const { return serverGone_ || channel_.PeerClosed(); }
    void Hello();
    // EHLO, falling back to HELO as Hello does; reads the extensions.
    void ExtendedHello();
    void StartTls();
    void StartChannelTls();
    void Authenticate();
    // A command whose answer may be "334" (a login's next question): only
    // where `questionFollows`, otherwise a "334" is a refused login.
    void LoginStep(const std::string& line, const std::string& logged, bool questionFollows);
    static bool IsLoginQuestion(const std::string& reply);
    static std::string LoginNotTaken(const std::string& reply);
    [[noreturn]] void Refuse(const std::string& why);
    void SendEnvelope(const TmsMessage& message, std::uint64_t size);
    std::vector<std::string> EnvelopeLines(const TmsMessage& message, std::uint64_t size) const;
    void TransmitPipelined(const TmsMessage& message, std::istream& body, std::uint64_t size);
    // Reads the answer to a pending "."; fires OnMailSent when it accepts.
    // Returns the refusal, empty when the mail was taken.
    std::string ReadEndOfPendingMail();
    void RaiseEndRefusal(const std::string& refusal);
    // Reads one answer per pipelined command, then raises the first refusal.
    void ReadPipelinedReplies(const std::vector<std::string>& commands, std::string refusal);
    void EndRefusedData(bool recipientTaken);
    static bool ContinuesReply(const std::string& line);
    static bool Accepted(const std::string& line);

    LineChannel& channel_;
    bool heloAttempt_ = false;
    bool greetingMissed_ = false;
    bool serverGone_ = false;
    bool loginStep_ = false;
    // The login waits to go with the first mail's envelope.
    bool loginPending_ = false;
    // Replies of pipelined commands are collected, not raised one by one.
    bool collecting_ = false;
    bool dotPending_ = false;
    // A refused recipient left the server waiting for data: only closing
    // the connection ends that transaction without delivering it.
    bool abandoned_ = false;
    // A command, a TLS handshake or a mail's text went and its answer has
    // not been read whole: the session is out of step.
    bool awaiting_ = false;
    bool quitSaid_ = false;
    bool endUnanswered_ = false;
    std::string lastReply_;
    std::vector<std::string> replyLines_;
    EhloExtensions extensions_;
};
