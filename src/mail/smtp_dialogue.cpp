#include "mail/smtp_dialogue.h"

#include <charconv>
#include <istream>
#include <sstream>
#include <utility>

#include "base/scope_guard.h"
#include "base/string_table.h"
#include "mail/codecs.h"
#include "mail/encoder.h"
#include "mail/mail_text.h"
#include "mail/message.h"

// --- exceptions ---------------------------------------------------------------

ETimedOutError::ETimedOutError() : std::runtime_error(LoadStr(sOperationTimedOut)) {}

ECanceledError::ECanceledError() : std::runtime_error(LoadStr(sOperationCanceled)) {}

std::string SocketErrorText(int code)
{
    // Winsock numbers 10000.. and 11000.. are listed under their own number,
    // except "no error", which the table keeps at 10000.
    std::string text = LoadStr(code == 0 ? 10000 : code);
    return text.empty() ? "Error #" + std::to_string(code) : text;
}

void RaiseSocketError(int code, const TmsErrorEvent& onError)
{
    if (code == 0) return;
    RaiseSocketErrorText(SocketErrorText(code), onError);
}

void RaiseSocketStringError(StringId id, const TmsErrorEvent& onError)
{
    RaiseSocketErrorText(LoadStr(id), onError);
}

void RaiseSocketErrorText(std::string text, const TmsErrorEvent& onError)
{
    if (onError) onError(text);
    throw ESocketError(text);
}

// --- server address -------------------------------------------------------------

ServerAddress SplitServer(const std::string& server)
{
    const auto colon = server.find(':');
    ServerAddress result{server.substr(0, colon), std::nullopt};
    if (colon == std::string::npos) return result;
    const std::string text = server.substr(colon + 1);
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) result.port = port;
    return result;
}

std::string DottedAddress(const unsigned char bytes[4])
{
    return std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' +
           std::to_string(bytes[2]) + '.' + std::to_string(bytes[3]);
}

// --- reply lines ------------------------------------------------------------------

bool ReplyLineBuffer::Add(char c)
{
    if (c == '\n') return true;
    if (text_.size() < kMaxLine) text_ += c;
    return false;
}

std::string ReplyLineBuffer::Take()
{
    std::string line;
    line.swap(text_);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

void ReplyLineBuffer::Clear() { text_.clear(); }

namespace {

// Sets a flag for as long as it lives, whatever ends its scope.
struct FlagScope {
    explicit FlagScope(bool& f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
    bool& flag;
};

}  // namespace

// --- extensions and logins ------------------------------------------------------------

EhloExtensions ParseEhloReply(const std::vector<std::string>& lines)
{
    EhloExtensions ext;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].size() < 4) continue;
        std::string text = mstext::Upper(lines[i].substr(4));
        if (text.starts_with("AUTH=")) text[4] = ' ';  // old servers write "AUTH=LOGIN"
        std::istringstream words(text);
        std::string keyword;
        words >> keyword;
        if (keyword == "STARTTLS") ext.StartTls = true;
        if (keyword == "PIPELINING") ext.Pipelining = true;
        for (std::string mechanism; keyword == "AUTH" && words >> mechanism;) {
            ext.AuthPlain |= mechanism == "PLAIN";
            ext.AuthLogin |= mechanism == "LOGIN";
        }
        std::uint64_t size = 0;
        if (keyword == "SIZE" && words >> size) ext.Size = size;
    }
    return ext;
}

std::string AuthPlainResponse(const std::string& user, const std::string& password)
{
    return Base64EncodeChunk(std::string(1, '\0') + user + '\0' + password);
}

void LineChannel::StartTls(const std::string&)
{
    throw ESocketError("This connection cannot use TLS");
}

// --- the dialogue -------------------------------------------------------------------

bool SmtpDialog::Accepted(const std::string& line)
{
    return line.size() >= 4 && (line[0] == '2' || line.compare(0, 3, "354") == 0);
}

void SmtpDialog::CheckReply(const std::string& line)
{
    const bool long4 = line.size() >= 4;
    if (long4 && line[3] == '-') return;
    if (Accepted(line)) return;
    // A login's next question.
    if (long4 && loginStep_ && line.compare(0, 3, "334") == 0) return;
    // 421: the server is closing the connection, whatever was asked.
    if (line.starts_with("421")) serverGone_ = true;
    // The answers to pipelined commands are all read before one is raised.
    if (collecting_) return;
    // While HELO with the host name is tried, its refusal is no error yet,
    // unless the server is gone and cannot be asked again.
    if (heloAttempt_ && !ServerGone()) throw ESocketError(line);
    RaiseSocketErrorText(line, OnError);
}

std::string SmtpDialog::ReadReply()
{
    std::string line;
    int lines = 0;
    replyLines_.clear();
    do {
        // A reply that never ends would hold the send for ever.
        if (++lines > kMaxReplyLines) {
            serverGone_ = true;
            RaiseSocketErrorText("The server's reply has more than " + std::to_string(kMaxReplyLines) +
                                     " lines",
                                 OnError);
        }
        line = channel_.ReadLine();
        replyLines_.push_back(line);
    } while (!channel_.PeerClosed() && !(line.size() > 4 && line[3] != '-'));
    lastReply_ = line;
    return line;
}

void SmtpDialog::Command(const std::string& line)
{
    channel_.SendLine(line);
    ReadReply();
}

void SmtpDialog::Login()
{
    serverGone_ = dotPending_ = abandoned_ = loginPending_ = false;
    extensions_ = {};
    if (Options.Security == SmtpSecurity::Tls) channel_.StartTls(Host);
    ReadReply();
    if (!Options.Extended()) {
        Hello();
        return;
    }
    ExtendedHello();
    if (Options.Security == SmtpSecurity::StartTls) StartTls();
    if (!Options.UserName.empty()) Authenticate();
}

void SmtpDialog::ExtendedHello()
{
    try {
        FlagScope attempt(heloAttempt_);
        Command("EHLO " + channel_.LocalHostName());
    } catch (const ESocketError&) {
        if (!channel_.Connected() || ServerGone()) throw;
        // A server of the old kind: the plain greeting, and no extensions.
        Hello();
        return;
    }
    extensions_ = ParseEhloReply(replyLines_);
}

void SmtpDialog::StartTls()
{
    if (!extensions_.StartTls) Refuse("The server does not offer STARTTLS: nothing is sent unencrypted");
    Command("STARTTLS");
    channel_.StartTls(Host);
    // What the server said before TLS cannot be trusted: ask again.
    ExtendedHello();
}

void SmtpDialog::Authenticate()
{
    if (!channel_.Secure()) Refuse("A login is sent only over TLS");
    const std::string& user = Options.UserName;
    // PLAIN takes one answer and sets up no security layer, so it may lead
    // the first mail's pipelined envelope: a round trip fewer on a slow link.
    if (extensions_.AuthPlain && extensions_.Pipelining) {
        loginPending_ = true;
        return;
    }
    if (extensions_.AuthPlain) {
        LoginStep("AUTH PLAIN " + AuthPlainResponse(user, Options.Password), "AUTH PLAIN (hidden)");
    } else if (extensions_.AuthLogin) {
        LoginStep("AUTH LOGIN", "AUTH LOGIN");
        LoginStep(Base64EncodeChunk(user), "(user name hidden)");
        LoginStep(Base64EncodeChunk(Options.Password), "(password hidden)");
    } else {
        Refuse("The server offers no login that Quillo knows (PLAIN or LOGIN)");
    }
}

void SmtpDialog::LoginStep(const std::string& line, const std::string& logged)
{
    FlagScope step(loginStep_);
    channel_.SendSecretLine(line, logged);
    ReadReply();
}

void SmtpDialog::Refuse(const std::string& why)
{
    RaiseSocketErrorText(why, OnError);
}

void SmtpDialog::Hello()
{
    FlagScope attempt(heloAttempt_);
    try {
        Command("HELO " + channel_.LocalHostName());
    } catch (const ESocketError&) {
        // A refusal on the first try. A lost connection, a time-out or a
        // cancel passes: there is nobody left to greet.
        if (!channel_.Connected() || ServerGone()) throw;
        heloAttempt_ = false;
        Command("HELO");
    }
}

void SmtpDialog::Logout()
{
    channel_.ProcessMessages();
    const bool quitSent = dotPending_;
    if (dotPending_) {
        // The mail's end was never sent: it is not delivered.
        if (ServerGone()) {
            dotPending_ = false;
            Refuse("The connection ended before the server accepted the mail");
        }
        channel_.SendLines({".", "QUIT"});
        FinishPendingMail();
    }
    // Nobody is left to answer QUIT: its failure would replace the server's
    // own words with a connection error. A transaction left waiting for
    // data ends only by closing.
    else if (ServerGone() || abandoned_) {
        return;
    }
    try {
        if (!quitSent) channel_.SendLine("QUIT");
        ReadReply();
    } catch (const ESocketError&) {
        if (!channel_.PeerClosed()) throw;  // it hung up while we said goodbye
    }
}

std::vector<std::string> SmtpDialog::EnvelopeLines(const TmsMessage& message) const
{
    std::vector<std::string> lines;
    const std::string& from = message.Sender().Address();
    if (!from.empty()) lines.push_back("MAIL FROM:<" + from + ">");
    for (const TmsAddressList* list : {&message.Recipients(), &message.CC(), &message.BCC()})
        for (int i = 0; i < list->Count(); ++i) lines.push_back("RCPT TO:<" + list->Items(i).Address() + ">");
    return lines;
}

void SmtpDialog::SendEnvelope(const TmsMessage& message)
{
    for (const std::string& line : EnvelopeLines(message)) Command(line);
}

// The previous mail's "." (when one waits), the envelope and DATA in one
// write; their answers in order. The body's own "." waits for the next
// write, so a flush waits one round trip per mail, not one per command.
void SmtpDialog::TransmitPipelined(const TmsMessage& message, std::istream& body)
{
    std::vector<std::string> batch;
    const bool ending = dotPending_;
    const bool login = std::exchange(loginPending_, false);
    if (ending) batch.push_back(".");
    for (std::string& line : EnvelopeLines(message)) batch.push_back(std::move(line));
    batch.push_back("DATA");
    // The login is written on its own, for the session log to hide it, but
    // its answer is not waited for before the envelope goes.
    if (login)
        channel_.SendSecretLine("AUTH PLAIN " + AuthPlainResponse(Options.UserName, Options.Password),
                                "AUTH PLAIN (hidden)");
    channel_.SendLines(batch);
    if (ending) FinishPendingMail();
    ReadPipelinedReplies(batch.size() - (ending ? 1 : 0) + (login ? 1 : 0));
    channel_.SendStream(body, {""});
    dotPending_ = true;
}

void SmtpDialog::FinishPendingMail()
{
    dotPending_ = false;
    ReadReply();
    FireEvent(OnMailSent);
}

void SmtpDialog::ReadPipelinedReplies(std::size_t count)
{
    std::string refusal;
    bool waitsForData = false;
    {
        FlagScope collect(collecting_);
        for (std::size_t i = 0; i < count && !ServerGone(); ++i) {
            const std::string reply = ReadReply();
            if (!Accepted(reply) && refusal.empty()) refusal = reply;
            waitsForData = i + 1 == count && reply.starts_with("354");
        }
    }
    if (refusal.empty()) return;
    abandoned_ = waitsForData;
    Refuse(refusal);
}

void SmtpDialog::Transmit(TmsMessage* message, const TempStreamFactory& makeTemp)
{
    if (!message) RaiseSocketStringError(sMailMessageRequired, OnError);
    message->Validate();
    // The temporary stream goes away with this scope, whatever happens.
    const std::unique_ptr<std::iostream> temp = makeTemp();
    FireEvent(OnPrepare);
    StreamSink sink(*temp);
    message->EncodeToStream(sink);
    temp->flush();
    FireEvent(OnSending);
    if (extensions_.Pipelining) {
        TransmitPipelined(*message, *temp);
        return;
    }
    SendEnvelope(*message);
    Command("DATA");
    // Nothing is answered between the text and its end: one write.
    channel_.SendStream(*temp, {"", "."});
    ReadReply();
    FireEvent(OnMailSent);
}
