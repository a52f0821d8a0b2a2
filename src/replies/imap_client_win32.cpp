/*
 * Runs IMAP dialogues over the component's own socket. SocketImapChannel passes the portable
 * session's reads, sends, log lines, TLS start and waits straight to that socket. InSession
 * connects, builds a session around the channel, runs the given work and closes the socket,
 * whether the work returns or throws. CheckReplies and CheckMailbox each give InSession a
 * different piece of work.
 */
#include "replies/imap_client_win32.h"

#include "mail/tls_win32.h"

#include <algorithm>

namespace {

// The socket as the dialogue sees it.
class SocketImapChannel : public ImapChannel {
public:
    explicit SocketImapChannel(TagSocket& socket) : socket_(socket) {}

    std::size_t Receive(char* buffer, std::size_t size) override { return socket_.Receive(buffer, size); }
    void SendLine(const std::string& line) override { socket_.SendLine(line); }
    void SendSecretLine(const std::string& line, const std::string& logged) override
    {
        socket_.SendSecretLine(line, logged);
    }
    void SendLines(const std::vector<std::string>& lines, const std::vector<std::string>& logged) override
    {
        socket_.SendLines(lines, logged);
    }
    bool SendsBytes() const override { return true; }
    void SendBytes(const std::string& bytes) override { socket_.SendData(bytes); }
    void LogSent(const std::string& line) override { socket_.LogLine(line); }
    void StartTls(const std::string& host) override { socket_.StartTls(host); }
    bool Secure() const override { return socket_.Secure(); }
    void LogReceived(const std::string& line) override { socket_.LogLine(line); }
    void AwaitingGreeting(bool awaiting) override { socket_.AwaitingGreeting(awaiting); }
    bool WaitForBytes(std::chrono::milliseconds time) override
    {
        // A negative time is treated as 0 before the cast, because the cast to DWORD would turn it
        // into a wait of about 49 days.
        return socket_.WaitForBytes(static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(0, time.count())));
    }

private:
    TagSocket& socket_;
};

}  // namespace

void TmsIMAP::Login()
{
    // The certificate checks are set up before the socket connects, so they are in place for any
    // TLS start on this connection.
    PrepareCertificateChecks(TrustedAuthorityFile);
    ConnectSocket();
}

void TmsIMAP::InSession(const std::function<void(ImapSession&)>& work)
{
    try {
        // The log shows how far the session got: a failed connection or
        // TLS start leaves these notes and the error.
        LogLine("(connecting to " + Server + ")");
        Connect();
        LogLine("(connected to " + RemoteAddress() + ":" + std::to_string(Port()) + ")");
        // The channel and session exist only inside the try, so they are gone before Close runs on
        // any path.
        SocketImapChannel channel(*this);
        // A copy, so the Host set here never changes the public Account.
        ImapAccount account = Account;
        // The certificate must name the server as the user wrote it.
        account.Host = SplitServer(Server).host;
        ImapSession session(channel, account, Limits);
        work(session);
    } catch (const std::exception& e) {
        LogLine(std::string("(failed: ") + e.what() + ")");
        Close();
        throw;
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

ImapCheckResult TmsIMAP::CheckReplies(const ImapCheck& check, HandledUids& store, const ImapReplyWait* wait)
{
    ImapCheckResult result;
    // If CheckInbox throws, the exception leaves here and no result is returned.
    InSession([&](ImapSession& session) { result = CheckInbox(session, check, store, wait); });
    return result;
}

void TmsIMAP::CheckMailbox()
{
    InSession([](ImapSession& session) {
        session.Open();
        session.ExamineInbox();
        session.Logout();
    });
}
