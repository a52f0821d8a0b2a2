#include "mail/smtp_dialogue.h"

#include <cctype>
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

// The bytes of the encoded mail: what SIZE= declares.
std::uint64_t StreamSize(std::iostream& stream)
{
    stream.seekg(0, std::ios::end);
    const auto end = stream.tellg();
    stream.seekg(0);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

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

bool IsPassingRefusal(const std::string& reply)
{
    return reply.size() >= 3 && reply[0] == '4' && std::isdigit(static_cast<unsigned char>(reply[1])) &&
           std::isdigit(static_cast<unsigned char>(reply[2])) && (reply.size() == 3 || reply[3] == ' ' || reply[3] == '-');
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

// Only a "-" after the code continues a reply: a code and a blank alone
// ("334 ") is a whole reply with empty text.
bool SmtpDialog::ContinuesReply(const std::string& line)
{
    return line.size() >= 4 && line[3] == '-';
}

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
    // The refusal ends its reply: the session is in step again.
    awaiting_ = endUnanswered_ = false;
    if (heloAttempt_ && !ServerGone()) throw ESocketError(line);
    RaiseSocketErrorText(line, OnError);
}

std::string SmtpDialog::ReadReply()
{
    std::string line;
    int lines = 0;
    replyLines_.clear();
    awaiting_ = true;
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
    } while (!channel_.PeerClosed() && ContinuesReply(line));
    awaiting_ = endUnanswered_ = false;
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
    serverGone_ = dotPending_ = abandoned_ = loginPending_ = awaiting_ = quitSaid_ = endUnanswered_ = false;
    extensions_ = {};
    if (Options.Security == SmtpSecurity::Tls) StartChannelTls();
    ReadGreeting();
    if (!Options.Extended()) {
        Hello();
        return;
    }
    ExtendedHello();
    if (Options.Security == SmtpSecurity::StartTls) StartTls();
    if (!Options.UserName.empty()) Authenticate();
}

// A server that wants TLS first says nothing: the wait for the greeting is
// short, and a time-out in it is remembered as a missed greeting.
void SmtpDialog::ReadGreeting()
{
    greetingMissed_ = false;
    channel_.AwaitingGreeting(true);
    const ScopeExit greeted([this] { channel_.AwaitingGreeting(false); });
    try {
        ReadReply();
    } catch (const ETimedOutError&) {
        greetingMissed_ = true;
        throw;
    }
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
    StartChannelTls();
    // What the server said before TLS cannot be trusted: ask again.
    ExtendedHello();
}

// A handshake that failed half-way leaves nothing that could take QUIT.
void SmtpDialog::StartChannelTls()
{
    awaiting_ = true;
    channel_.StartTls(Host);
    awaiting_ = false;
}

void SmtpDialog::Authenticate()
{
    if (!channel_.Secure()) Refuse("A login is sent only over TLS");
    const std::string& user = Options.UserName;
    // PLAIN takes one answer and sets up no security layer, so it may lead
    // the first mail's pipelined envelope: a round trip fewer on a slow link.
    if (extensions_.AuthPlain && extensions_.Pipelining && !Options.CheckOnly) {
        loginPending_ = true;
        return;
    }
    if (extensions_.AuthPlain) {
        LoginStep("AUTH PLAIN " + AuthPlainResponse(user, Options.Password), "AUTH PLAIN (hidden)", false);
    } else if (extensions_.AuthLogin) {
        LoginStep("AUTH LOGIN", "AUTH LOGIN", true);
        LoginStep(Base64EncodeChunk(user), "(user name hidden)", true);
        LoginStep(Base64EncodeChunk(Options.Password), "(password hidden)", false);
    } else {
        Refuse("The server offers no login that Quillo knows (PLAIN or LOGIN)");
    }
}

// After the whole login a "334" asks for more than there is: the login was
// not taken. "*" cancels the exchange, so that the session is idle again.
void SmtpDialog::LoginStep(const std::string& line, const std::string& logged, bool questionFollows)
{
    {
        FlagScope step(loginStep_);
        channel_.SendSecretLine(line, logged);
        ReadReply();
    }
    if (questionFollows || !IsLoginQuestion(lastReply_)) return;
    const std::string question = lastReply_;
    {
        FlagScope collect(collecting_);
        Command("*");
    }
    Refuse(LoginNotTaken(question));
}

bool SmtpDialog::IsLoginQuestion(const std::string& reply) { return reply.starts_with("334"); }

std::string SmtpDialog::LoginNotTaken(const std::string& reply)
{
    return reply + " (the server asked for more after the whole login: the login was not accepted)";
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
        if (ServerGone() || awaiting_) {
            dotPending_ = false;
            Refuse("The connection ended before the server accepted the mail");
        }
        quitSaid_ = endUnanswered_ = true;
        channel_.SendLines({".", "QUIT"});
        RaiseEndRefusal(ReadEndOfPendingMail());
    }
    // Nobody is left to answer QUIT: its failure would replace the server's
    // own words with a connection error. A server still inside a reply, a
    // TLS handshake or the mail's text would take QUIT for something else,
    // and a transaction left waiting for data ends only by closing.
    else if (ServerGone() || awaiting_ || abandoned_ || quitSaid_) {
        return;
    }
    quitSaid_ = true;
    try {
        if (!quitSent) channel_.SendLine("QUIT");
        ReadReply();
    } catch (const ESocketError&) {
        if (!channel_.PeerClosed()) throw;  // it hung up while we said goodbye
    }
}

// A server that names its largest mail is told this one's size, so that
// it refuses one too large before the text goes.
std::vector<std::string> SmtpDialog::EnvelopeLines(const TmsMessage& message, std::uint64_t size) const
{
    std::vector<std::string> lines;
    const std::string& from = message.Sender().Address();
    const std::string declared = extensions_.Size ? " SIZE=" + std::to_string(size) : "";
    if (!from.empty()) lines.push_back("MAIL FROM:<" + from + ">" + declared);
    for (const TmsAddressList* list : {&message.Recipients(), &message.CC(), &message.BCC()})
        for (int i = 0; i < list->Count(); ++i) lines.push_back("RCPT TO:<" + list->Items(i).Address() + ">");
    return lines;
}

void SmtpDialog::SendEnvelope(const TmsMessage& message, std::uint64_t size)
{
    for (const std::string& line : EnvelopeLines(message, size)) Command(line);
}

// The previous mail's "." (when one waits), the envelope and DATA in one
// write; their answers in order. The body's own "." waits for the next
// write, so a flush waits one round trip per mail, not one per command.
void SmtpDialog::TransmitPipelined(const TmsMessage& message, std::istream& body, std::uint64_t size)
{
    const bool ending = dotPending_;
    const bool login = std::exchange(loginPending_, false);
    // What the answers after the previous mail's answer belong to.
    std::vector<std::string> answered = EnvelopeLines(message, size);
    answered.push_back("DATA");
    std::vector<std::string> batch = answered;
    if (ending) batch.insert(batch.begin(), ".");
    // The login is written on its own, for the session log to hide it, but
    // its answer is not waited for before the envelope goes.
    awaiting_ = true;
    endUnanswered_ = ending;
    if (login) {
        channel_.SendSecretLine("AUTH PLAIN " + AuthPlainResponse(Options.UserName, Options.Password),
                                "AUTH PLAIN (hidden)");
        answered.insert(answered.begin(), "AUTH");
    }
    channel_.SendLines(batch);
    // The previous mail's answer comes first; a refusal of it belongs to
    // that mail, and this one's answers are read before anything is raised.
    std::string endRefusal = ending ? ReadEndOfPendingMail() : std::string();
    if (!endRefusal.empty() && OnMailRefused) {
        OnMailRefused(endRefusal);
        endRefusal.clear();
    }
    ReadPipelinedReplies(answered, endRefusal);
    awaiting_ = true;
    channel_.SendStream(body, {""});
    awaiting_ = false;
    dotPending_ = true;
}

std::string SmtpDialog::ReadEndOfPendingMail()
{
    dotPending_ = false;
    std::string reply;
    {
        FlagScope collect(collecting_);
        reply = ReadReply();
    }
    if (!Accepted(reply)) return reply.empty() ? "The server gave no answer to the end of the mail" : reply;
    FireEvent(OnMailSent);
    return {};
}

// A mail refused at its end goes to OnMailRefused when one is set, so that
// the mails after it can go on; otherwise it ends the dialogue.
void SmtpDialog::RaiseEndRefusal(const std::string& refusal)
{
    if (refusal.empty()) return;
    if (!OnMailRefused) Refuse(refusal);
    OnMailRefused(refusal);
}

// Reads one answer for each of `commands` ("AUTH" for the login), then
// raises `refusal` (an earlier one) or the first refusal among them.
void SmtpDialog::ReadPipelinedReplies(const std::vector<std::string>& commands, std::string refusal)
{
    bool waitsForData = false;
    bool recipientTaken = false;
    {
        FlagScope collect(collecting_);
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (ServerGone()) {
                if (refusal.empty()) refusal = lastReply_;
                break;
            }
            const std::string reply = ReadReply();
            const bool taken = Accepted(reply);
            if (!taken && refusal.empty())
                refusal = commands[i] == "AUTH" && IsLoginQuestion(reply) ? LoginNotTaken(reply) : reply;
            recipientTaken |= taken && commands[i].starts_with("RCPT");
            waitsForData = i + 1 == commands.size() && reply.starts_with("354");
        }
    }
    if (refusal.empty()) return;
    if (waitsForData) EndRefusedData(recipientTaken);
    Refuse(refusal);
}

// The server went ahead to DATA though the mail cannot go. With no
// recipient taken, a lone "." ends the transaction with nothing delivered
// and the session can say goodbye; with one taken (a login refused but the
// envelope taken) the "." would deliver an empty mail: only closing ends it.
void SmtpDialog::EndRefusedData(bool recipientTaken)
{
    if (recipientTaken) {
        abandoned_ = true;
        return;
    }
    FlagScope collect(collecting_);
    Command(".");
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
    const std::uint64_t size = StreamSize(*temp);
    if (extensions_.Pipelining) {
        TransmitPipelined(*message, *temp, size);
        return;
    }
    SendEnvelope(*message, size);
    Command("DATA");
    // Nothing is answered between the text and its end: one write.
    awaiting_ = endUnanswered_ = true;
    channel_.SendStream(*temp, {"", "."});
    ReadReply();
    FireEvent(OnMailSent);
}
