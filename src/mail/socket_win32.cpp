#include "mail/socket_win32.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <utility>
#include <vector>

#include "base/scope_guard.h"
#include "base/string_table.h"
#include "forms/application_win32.h"
#include "mail/dialup_win32.h"
#include "mail/message_parts.h"
#include "mail/winsock_win32.h"

namespace {

constexpr WORD kWinsockVersion = 257;  // 1.1
constexpr int kLookupBufferSize = 1024;
constexpr long kSocketEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;  // 51
constexpr int kBlockSize = 2047;
constexpr int kBlocksPerSend = 16;
// How long a read that has part of a line waits before it looks again.
constexpr DWORD kReadPollMs = 20;
constexpr std::size_t kRawReadBytes = 256 * 1024;

// The share of the body sent so far, to the nearest whole percent; an empty
// body counts as all sent.
int ProgressPercent(long long position, long long size)
{
    return size > 0 ? static_cast<int>((position * 100 + size / 2) / size) : 100;
}

TagWinsock& Lib() { return WinsockLibrary; }

}  // namespace

// --- life -----------------------------------------------------------------------

TagSocket::TagSocket()
{
    // It receives the Winsock notifications and the timer.
    window_ = CreateHiddenWindow(&TagSocket::WindowProc, this);
}

TagSocket::~TagSocket()
{
    StopTimeOut();
    DestroyWindow(window_);
    try {
        if (Connected()) Lib().closesocket(socket_);
        for (; startups_ > 0; --startups_) Lib().WSACleanup();
    } catch (...) {
        // The library went away first: nothing is left to release.
    }
    SaveLog();
}

bool TagSocket::WinsockLoaded() const { return WinsockLibrary.Loaded(); }

void TagSocket::SetWinsockLoaded(bool loaded)
{
    if (loaded) WinsockLibrary.Load();
    else WinsockLibrary.Unload();
}

// --- the hidden window ------------------------------------------------------------

LRESULT CALLBACK TagSocket::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TagSocket*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self && msg == WM_TIMER) {
        self->TimerTick();
        return 0;
    }
    if (self && msg >= WM_HOSTLOOKUPDONE && msg <= WM_SOCKETEVENT) {
        // An event of the last connection's socket, posted before it closed,
        // is not news of this one: a late FD_CLOSE would end a new session.
        if (msg == WM_SOCKETEVENT && static_cast<SOCKET>(wParam) != self->socket_) return 0;
        self->HandleMessage(msg, lParam);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void TagSocket::HandleMessage(UINT msg, LPARAM lParam)
{
    const std::uint16_t code = HIWORD(lParam);
    // Only a real error is kept, so a later good event cannot hide it.
    if (code != 0) {
        error_ = true;
        errorCode_ = code;
    }
    if (msg == WM_HOSTLOOKUPDONE) hostFound_ = true;
    if (msg == WM_SERVLOOKUPDONE) serviceFound_ = true;
    if (msg != WM_SOCKETEVENT || code != 0) return;
    switch (LOWORD(lParam)) {
    case FD_READ: dataReady_ = true; break;
    case FD_WRITE: writable_ = true; break;
    case FD_CONNECT: connected_ = true; break;
    case FD_CLOSE: closed_ = true; break;
    default: break;
    }
}

void TagSocket::TimerTick()
{
    if (!timer_.Tick()) return;
    // Runs inside the window procedure: nothing may escape from here.
    try {
        CancelLookup();
        if (Lib().WSAIsBlocking()) Lib().WSACancelBlockingCall();
    } catch (...) {
    }
    timedOut_ = true;
}

// --- waiting and raising -------------------------------------------------------------

void TagSocket::ProcessMessages()
{
    Application.ProcessMessages();
    if (Application.Terminated()) canceled_ = true;
}

void TagSocket::WaitFor(const std::function<bool()>& done)
{
    if (!PumpUntil(done)) canceled_ = true;
}

void TagSocket::StartTimeOut() { timer_.Start(TimeOut); }

void TagSocket::StopTimeOut() { timer_.Stop(); }

void TagSocket::RaiseWinsockError(int code)
{
    if (code == 0) return;
    StopTimeOut();
    RaiseSocketError(code, OnError);
}

void TagSocket::RaiseStringError(StringId id)
{
    StopTimeOut();
    RaiseSocketStringError(id, OnError);
}

void TagSocket::RaiseLastError() { RaiseWinsockError(Lib().WSAGetLastError()); }

void TagSocket::RaiseConnectionError(int code)
{
    if (code == 0) return;
    StopTimeOut();
    std::string msg = SocketErrorText(code);
    FireEvent(OnError, msg);
    // The connection is of no more use: closed now, it is neither sent QUIT
    // by the final Disconnect nor taken for an open one by the next Connect.
    Close();
    throw ESocketError(msg);
}

void TagSocket::RaiseTimeOut()
{
    StopTimeOut();
    std::string msg = LoadStr(sOperationTimedOut);
    FireEvent(OnError, msg);
    Close();
    throw ETimedOutError();
}

void TagSocket::RaiseCancel()
{
    StopTimeOut();
    std::string msg = LoadStr(sOperationCanceled);
    FireEvent(OnError, msg);
    throw ECanceledError();
}

void TagSocket::RaiseTimeOutOrCancel()
{
    if (timedOut_) RaiseTimeOut();
    if (canceled_) RaiseCancel();
}

void TagSocket::RaiseCancelOrTimeOut()
{
    if (canceled_) RaiseCancel();
    if (timedOut_) RaiseTimeOut();
}

void TagSocket::CancelLookup()
{
    if (!request_) return;
    const HANDLE request = request_;
    request_ = nullptr;
    Lib().WSACancelAsyncRequest(request);
}

// --- operations ------------------------------------------------------------------------

void TagSocket::ResetState()
{
    timedOut_ = canceled_ = error_ = false;
    hostFound_ = serviceFound_ = connected_ = dataReady_ = writable_ = closed_ = false;
    errorCode_ = 0;
    request_ = nullptr;
}

void TagSocket::CheckReply(const std::string&) {}

void TagSocket::Open()
{
    if (RAS) RAS->Dial();
    FireEvent(OnOpen);
    if (Server.empty()) RaiseStringError(sServerRequired);
    StartWinsock();
    const ServerAddress address = SplitServer(Server);
    char name[512] = {};
    localHostName_ = Lib().gethostname(name, sizeof name) == SOCKET_ERROR ? address.host : name;
    ResolveHost(address.host);
    ResolvePort(address);
    CreateSocket();
}

void TagSocket::StartWinsock()
{
    WSADATA data{};
    if (Lib().WSAStartup(kWinsockVersion, &data) != 0) RaiseStringError(sInvalidWinsockVersion);
    ++startups_;
}

void TagSocket::ResolveHost(const std::string& host)
{
    remoteAddress_ = Lib().inet_addr(host.c_str());
    remoteDotted_ = host;
    if (remoteAddress_ != INADDR_NONE) return;  // a dotted address needs no lookup
    request_ = Lib().WSAAsyncGetHostByName(window_, WM_HOSTLOOKUPDONE, host.c_str(), lookupBuffer_,
                                           kLookupBufferSize);
    if (!request_) RaiseLastError();
    StartTimeOut();
    WaitFor([this] { return hostFound_ || timedOut_ || canceled_; });
    StopTimeOut();
    request_ = nullptr;
    if (error_) RaiseWinsockError(errorCode_);
    RaiseTimeOutOrCancel();
    const auto* answer = reinterpret_cast<const hostent*>(lookupBuffer_);
    const char* first = answer->h_addr_list ? answer->h_addr_list[0] : nullptr;
    if (!first) RaiseStringError(sErrorResolvingHost);
    remoteDotted_ = DottedAddress(reinterpret_cast<const unsigned char*>(first));
    remoteAddress_ = Lib().inet_addr(remoteDotted_.c_str());
    if (remoteAddress_ == INADDR_NONE) RaiseStringError(sErrorResolvingHost);
}

void TagSocket::ResolvePort(const ServerAddress& address)
{
    if (address.port || ChosenPort) {
        port_ = address.port ? *address.port : ChosenPort;
        return;
    }
    if (ServiceName.empty()) RaiseStringError(sServiceNameRequired);
    if (canceled_) RaiseCancel();
    port_ = LookUpService();
}

std::uint16_t TagSocket::LookUpService()
{
    request_ = Lib().WSAAsyncGetServByName(window_, WM_SERVLOOKUPDONE, ServiceName.c_str(),
                                           UseUDP ? "udp" : "tcp", lookupBuffer_, kLookupBufferSize);
    if (!request_) return DefaultPort;
    StartTimeOut();
    WaitFor([this] { return serviceFound_ || timedOut_ || canceled_; });
    StopTimeOut();
    request_ = nullptr;
    if (canceled_) RaiseCancel();
    if (error_ || timedOut_) {
        // The default port stands in; the lookup's error is used up by that.
        // A time-out stays set and ends the connection attempt.
        error_ = false;
        errorCode_ = 0;
        return DefaultPort;
    }
    return Lib().htons(reinterpret_cast<const servent*>(lookupBuffer_)->s_port);
}

void TagSocket::CreateSocket()
{
    socket_ = Lib().socket(AF_INET, SOCK_STREAM, 0);
    if (socket_ == INVALID_SOCKET) RaiseLastError();
    // Each command waits for its reply: holding back a short send for the
    // server's acknowledgement only adds its delay (tens of milliseconds)
    // to every command. A library without the call sends as it always did.
    const BOOL noDelay = TRUE;
    try {
        Lib().setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    } catch (const EWinsockDLLError&) {
    }
}

void TagSocket::ConnectSocket()
{
    if (canceled_) RaiseCancel();
    if (!Connected()) RaiseStringError(sNotConnected);
    if (Lib().WSAAsyncSelect(socket_, window_, WM_SOCKETEVENT, kSocketEvents) == SOCKET_ERROR)
        RaiseConnectionError(Lib().WSAGetLastError());
    StartTimeOut();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = Lib().htons(port_);
    to.sin_addr.s_addr = remoteAddress_;
    if (Lib().connect(socket_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR) {
        const int code = Lib().WSAGetLastError();
        if (code != WSAEWOULDBLOCK) RaiseConnectionError(code);
    }
    // A refusal comes with the connect notification: it ends the wait at once.
    WaitFor([this] { return connected_ || canceled_ || timedOut_ || error_; });
    StopTimeOut();
    RaiseCancelOrTimeOut();
    if (error_) RaiseConnectionError(errorCode_);
    FireEvent(OnConnect);
}

void TagSocket::SendAll(const char* data, int length, int flags)
{
    StartTimeOut();
    int sent = 0;
    while (sent < length && !timedOut_ && !canceled_) {
        // Messages are processed once, after each send: under Wine every look
        // at the queue is a round trip to its server.
        const int n = Lib().send(socket_, data + sent, length - sent, flags);
        if (n == SOCKET_ERROR) {
            const int code = Lib().WSAGetLastError();
            if (code != WSAEWOULDBLOCK && !canceled_) RaiseConnectionError(code);
        } else if (n > 0) {
            sent += n;
            StartTimeOut();
        }
        ProcessMessages();
        // A full send buffer: the next notification says when it has room.
        if (n <= 0 && sent < length && !timedOut_ && !canceled_) Application.WaitForMessage(kWaitSliceMs);
    }
    StopTimeOut();
}

void TagSocket::SendLine(const std::string& line)
{
    SendText(line, line);
}

void TagSocket::SendSecretLine(const std::string& line, const std::string& logged)
{
    SendText(line, logged);
}

void TagSocket::SendLines(const std::vector<std::string>& lines)
{
    SendLines(lines, lines);
}

void TagSocket::SendLines(const std::vector<std::string>& lines, const std::vector<std::string>& logged)
{
    SendData(LinesText(lines));
    LinesSent(logged);
}

void TagSocket::SendData(const std::string& data)
{
    if (!Connected()) RaiseStringError(sNotConnected);
    SendBytes(data, SendFlags);
    RaiseTimeOutOrCancel();
}

std::string TagSocket::LinesText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

void TagSocket::LinesSent(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        AddToLog(line);
        FireEvent(OnLineSent, line);
    }
}

void TagSocket::SendText(const std::string& line, const std::string& logged)
{
    if (!Connected()) RaiseStringError(sNotConnected);
    SendBytes(line + "\r\n", SendFlags);
    RaiseTimeOutOrCancel();
    AddToLog(logged);
    FireEvent(OnLineSent, logged);
}

void TagSocket::SendBytes(const std::string& data, int flags)
{
    if (!tls_) {
        SendAll(data.data(), static_cast<int>(data.size()), flags);
        return;
    }
    try {
        tls_->Send(data);
    } catch (const ETlsError& e) {
        TlsFailed(e.what());
    }
}

std::string TagSocket::ReceiveRaw()
{
    StartTimeOut();
    // Large reads: under Wine each call is a round trip to its server.
    if (rawBuffer_.empty()) rawBuffer_.resize(kRawReadBytes);
    for (;;) {
        const int n = Lib().recv(socket_, rawBuffer_.data(), static_cast<int>(rawBuffer_.size()), 0);
        if (n >= 0) {
            StopTimeOut();
            return std::string(rawBuffer_.data(), n);
        }
        const int code = Lib().WSAGetLastError();
        if (code != WSAEWOULDBLOCK && !canceled_) RaiseConnectionError(code);
        ProcessMessages();
        RaiseCancelOrTimeOut();
        // The notification of more data does not always come under Wine:
        // a long wait here would stall every TLS record that follows.
        Application.WaitForMessage(kReadPollMs);
    }
}

void TagSocket::StartTls(const std::string& host)
{
    if (!Connected()) RaiseStringError(sNotConnected);
    // Whatever came before the handshake cannot be trusted to be the
    // server's: an attacker on the way may have put it there.
    char c = 0;
    if (receivedAt_ < received_.size() || Lib().recv(socket_, &c, 1, MSG_PEEK) > 0)
        RaiseSocketErrorText("The server sent data before the TLS handshake: refused", OnError);
    tls_ = std::make_unique<TlsSession>(
        TlsTransport{[this](const std::string& bytes) {
                         SendAll(bytes.data(), static_cast<int>(bytes.size()), 0);
                         RaiseTimeOutOrCancel();
                     },
                     [this] { return ReceiveRaw(); }},
        host, TrustedAuthorityFile);
    try {
        tls_->Handshake();
    } catch (const ETlsError& e) {
        TlsFailed(e.what());
    }
    AddToLog("(TLS: " + tls_->Protocol() + ")");
}

void TagSocket::TlsFailed(const std::string& why)
{
    // The connection is of no more use: closed now, it is not sent QUIT in
    // clear, whose answer could only hide this error.
    tls_.reset();
    plain_.clear();
    plainAt_ = 0;
    Close();
    RaiseSocketErrorText(why, OnError);
}

std::string TagSocket::ReadTlsLine()
{
    line_.Clear();
    for (;;) {
        while (plainAt_ < plain_.size())
            if (line_.Add(plain_[plainAt_++])) return line_.Take();
        TakePlain();
        // The server hung up before the line was complete.
        if (plain_.empty()) RaiseConnectionError(WSAECONNRESET);
    }
}

// The next decrypted bytes, once the ones before are read.
void TagSocket::TakePlain()
{
    plain_.clear();
    plainAt_ = 0;
    try {
        plain_ = tls_->Receive();
    } catch (const ETlsError& e) {
        TlsFailed(e.what());
    }
}

std::string TagSocket::ReadLine()
{
    if (!Connected()) RaiseStringError(sNotConnected);
    std::string result;
    try {
        result = tls_ ? ReadTlsLine() : ReadPlainLine();
        CheckReply(result);
    } catch (...) {
        StopTimeOut();
        AddToLog(result);
        FireEvent(OnLineReceived, result);
        throw;
    }
    AddToLog(result);
    FireEvent(OnLineReceived, result);
    return result;
}

std::size_t TagSocket::Receive(char* buffer, std::size_t size)
{
    if (!Connected()) RaiseStringError(sNotConnected);
    return tls_ ? ReceiveTls(buffer, size) : ReceivePlain(buffer, size);
}

bool TagSocket::WaitForBytes(DWORD ms)
{
    if (!Connected()) RaiseStringError(sNotConnected);
    if (plainAt_ < plain_.size() || receivedAt_ < received_.size()) return true;
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        char c = 0;
        if (Lib().recv(socket_, &c, 1, MSG_PEEK) != SOCKET_ERROR || Lib().WSAGetLastError() != WSAEWOULDBLOCK)
            return true;
        ProcessMessages();
        if (canceled_) RaiseCancel();
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return false;
        // Short waits: the notification of data does not always come under Wine.
        Application.WaitForMessage(static_cast<DWORD>(std::min<ULONGLONG>(kReadPollMs, end - now)));
    }
}

std::size_t TagSocket::ReceiveTls(char* buffer, std::size_t size)
{
    if (plainAt_ == plain_.size()) TakePlain();
    const std::size_t n = std::min(size, plain_.size() - plainAt_);
    std::memcpy(buffer, plain_.data() + plainAt_, n);
    plainAt_ += n;
    return n;
}

std::size_t TagSocket::ReceivePlain(char* buffer, std::size_t size)
{
    if (receivedAt_ == received_.size()) {
        received_ = ReceiveRaw();
        receivedAt_ = 0;
    }
    const std::size_t n = std::min(size, received_.size() - receivedAt_);
    std::memcpy(buffer, received_.data() + receivedAt_, n);
    receivedAt_ += n;
    return n;
}

// The next line of what was received; false when it is not complete yet.
bool TagSocket::TakeReceivedLine()
{
    while (receivedAt_ < received_.size())
        if (line_.Add(received_[receivedAt_++])) return true;
    received_.clear();
    receivedAt_ = 0;
    return false;
}

std::string TagSocket::ReadPlainLine()
{
    line_.Clear();
    if (TakeReceivedLine()) return line_.Take();
    StartTimeOut();
    // A closed connection ends the wait too: what is left is read below.
    WaitFor([this] { return dataReady_ || canceled_ || timedOut_ || error_ || closed_; });
    StopTimeOut();
    RaiseCancelOrTimeOut();
    if (error_) RaiseConnectionError(errorCode_);

    StartTimeOut();
    dataReady_ = false;
    bool gotLine = false;
    for (;;) {
        ProcessMessages();
        // A block at a time: under Wine every call and every look at the
        // message queue is a round trip to its server.
        char block[4096];
        const int n = Lib().recv(socket_, block, sizeof block, 0);
        if (n == SOCKET_ERROR) {
            const int code = Lib().WSAGetLastError();
            if (code != WSAEWOULDBLOCK && !canceled_) RaiseConnectionError(code);
        } else if (n > 0) {
            received_.append(block, n);
            gotLine = TakeReceivedLine();
        }
        if (gotLine || canceled_ || timedOut_ || n == 0) break;
        // Nothing more yet. The notification of more data does not always
        // come under Wine, so the wait is short.
        Application.WaitForMessage(kReadPollMs);
    }
    StopTimeOut();
    RaiseTimeOutOrCancel();
    // The server hung up before the line was complete.
    if (!gotLine) RaiseConnectionError(WSAECONNRESET);
    return line_.Take();
}

void TagSocket::SendStream(std::istream& body, const std::vector<std::string>& after)
{
    body.clear();
    body.seekg(0, std::ios::end);
    const long long size = body.tellg();
    body.seekg(0);
    AddToLog("Suppressing the message body");
    std::string tail = LinesText(after);
    // The body goes in blocks of kBlockSize, each reported by OnProgress,
    // but the socket gets kBlocksPerSend of them at a time: under Wine every
    // send is a round trip to its server, and small sends tripled the time
    // of a large mail. The lines after the body go with its last send.
    std::vector<char> buffer(kBlockSize * kBlocksPerSend);
    long long position = 0;
    for (bool more = true; more;) {
        body.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const int n = static_cast<int>(body.gcount());
        std::string chunk(buffer.data(), n);
        const bool last = n < static_cast<int>(buffer.size()) || body.peek() == std::istream::traits_type::eof();
        if (last) chunk += std::exchange(tail, std::string());
        if (!chunk.empty()) SendBytes(chunk, 0);
        // The blocks this send carried, the last one possibly short or empty.
        for (int done = 0; more && (done < n || n == 0);) {
            const int block = std::min(kBlockSize, n - done);
            done += block;
            position += block;
            FireEvent(OnProgress, ProgressPercent(position, size));
            more = block == kBlockSize && !timedOut_ && !canceled_;
        }
    }
    RaiseTimeOutOrCancel();
    FireEvent(OnProgress, 0);
    // A send cut short by a time-out or a cancel raised above: the lines
    // count as sent only when they went.
    LinesSent(after);
}

// Events the closed socket posted before it closed are still queued: taken
// later, they would pass for news of the next connection, whose socket may
// even carry the same handle (a late FD_CLOSE ended the next session).
void TagSocket::DropSocketEvents()
{
    if (!window_) return;
    MSG msg;
    while (PeekMessageA(&msg, window_, WM_SOCKETEVENT, WM_SOCKETEVENT, PM_REMOVE)) {
    }
}

void TagSocket::Close()
{
    if (tls_) {
        tls_->Close();
        tls_.reset();
        plain_.clear();
        plainAt_ = 0;
    }
    received_.clear();
    receivedAt_ = 0;
    if (Connected()) {
        FireEvent(OnClosing);
        const SOCKET s = socket_;
        socket_ = INVALID_SOCKET;
        Lib().closesocket(s);
        DropSocketEvents();
        FireEvent(OnClosed);
    }
    if (RAS) RAS->Disconnect();
}

void TagSocket::Cancel()
{
    canceled_ = true;
    FireEvent(OnCancel);
    CancelLookup();
    Close();
}

// --- the session log ---------------------------------------------------------------------

void TagSocket::AddToLog(const std::string& line)
{
    if (LogFileName.empty()) return;
    // A long session keeps its newest lines: a server that talks without
    // end must not fill the memory.
    if (log_.Count() >= LogLimit) {
        log_.DeleteFirst(LogLimit / 2);
        log_.Insert(0, "(earlier lines dropped)");
    }
    log_.Add(line);
}

void TagSocket::SaveLog()
{
    if (LogFileName.empty()) return;
    try {
        SaveStringsToFile(log_, LogFileName);
    } catch (...) {
        // A log that cannot be written must not stop the program's shutdown.
    }
}

// --- TTempFileStream ------------------------------------------------------------------------

TTempFileStream::TTempFileStream() : fileName_(NewTempFile())
{
    open(fileName_, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!is_open()) throw std::runtime_error("Cannot open the temporary file " + fileName_);
}

TTempFileStream::~TTempFileStream()
{
    close();
    DeleteFileA(fileName_.c_str());
}

std::string TTempFileStream::NewTempFile()
{
    char folder[MAX_PATH + 1] = {};
    char name[MAX_PATH + 1] = {};
    if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "ms", 0, name))
        throw std::runtime_error("Cannot create a temporary file");
    return name;
}

void TagSocket::AwaitingGreeting(bool awaiting)
{
    if (awaiting) {
        fullWait_ = TimeOut;
        TimeOut = std::min(fullWait_, kGreetingSeconds);
    } else {
        TimeOut = fullWait_;
    }
}
