#include "mail/smtp_dialogue.h"

#include <charconv>
#include <istream>

#include "base/scope_guard.h"
#include "base/string_table.h"
#include "mail/encoder.h"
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

// --- the dialogue -------------------------------------------------------------------

void SmtpDialog::CheckReply(const std::string& line)
{
    const bool long4 = line.size() >= 4;
    if (long4 && line[3] == '-') return;
    if (long4 && (line[0] == '2' || line.compare(0, 3, "354") == 0)) return;
    // 421: the server is closing the connection, whatever was asked.
    if (line.starts_with("421")) serverGone_ = true;
    // While HELO with the host name is tried, its refusal is no error yet,
    // unless the server is gone and cannot be asked again.
    if (heloAttempt_ && !ServerGone()) throw ESocketError(line);
    RaiseSocketErrorText(line, OnError);
}

std::string SmtpDialog::ReadReply()
{
    std::string line;
    int lines = 0;
    do {
        // A reply that never ends would hold the send for ever.
        if (++lines > kMaxReplyLines) {
            serverGone_ = true;
            RaiseSocketErrorText("The server's reply has more than " + std::to_string(kMaxReplyLines) +
                                     " lines",
                                 OnError);
        }
        line = channel_.ReadLine();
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
    serverGone_ = false;
    ReadReply();
    Hello();
}

void SmtpDialog::Hello()
{
    struct FlagGuard {
        bool& flag;
        ~FlagGuard() { flag = false; }
    } guard{heloAttempt_};
    heloAttempt_ = true;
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
    // Nobody is left to answer QUIT: its failure would replace the server's
    // own words with a connection error.
    if (ServerGone()) return;
    try {
        Command("QUIT");
    } catch (const ESocketError&) {
        if (!channel_.PeerClosed()) throw;  // it hung up while we said goodbye
    }
}

void SmtpDialog::SendEnvelope(const TmsMessage& message)
{
    const std::string& from = message.Sender().Address();
    if (!from.empty()) Command("MAIL FROM:<" + from + ">");
    for (const TmsAddressList* list : {&message.Recipients(), &message.CC(), &message.BCC()})
        for (int i = 0; i < list->Count(); ++i) Command("RCPT TO:<" + list->Items(i).Address() + ">");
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
    SendEnvelope(*message);
    Command("DATA");
    channel_.SendStream(*temp);
    channel_.SendLine("");
    Command(".");
    FireEvent(OnMailSent);
}
