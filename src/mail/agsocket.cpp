/*
 * Implements a blocking-style Winsock socket on top of asynchronous calls. A hidden message-only
 * window receives the lookup and socket notifications and a one-second timer, and sets flags on
 * the object. Each operation starts its request, pumps the application's messages until one of
 * those flags is set, and then raises on error, time-out or cancel. Callers go through Open
 * (startup, host, port, socket), then ConnectSocket, then SendLine, ReadLine or SendStream, and
 * end with Close. Connection errors and time-outs close the socket before throwing; a cancel
 * throws without closing. A temporary file stream that deletes its file on destruction comes last.
 */
#include "mail/agsocket.h"

#include <istream>

#include "forms/application.h"
#include "forms/resstr.h"
#include "mail/agRasCmp.h"
#include "mail/agwsock.h"
#include "mail/msmsgcls.h"

namespace {

// Every hidden window shares this class; each window gets its own procedure after it is created.
const char kWindowClass[] = "QuilloHiddenComponent";
// A wait wakes at least this often even when no message comes; the
// one-second timer makes sure one does while a time-out runs.
constexpr DWORD kWaitSliceMs = 1000;
constexpr WORD kWinsockVersion = 257;  // 1.1
constexpr int kLookupBufferSize = 1024;
constexpr long kSocketEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;  // 51
constexpr int kBlockSize = 2047;
constexpr int kWouldBlock = 10035;
// The error of a connection that the server closed in the middle of a line.
constexpr int kConnectionLost = 10054;

// Every Winsock call below goes through this library object, which can be loaded and unloaded at
// run time.
TagWinsock& Lib() { return WinsockLibrary; }

}  // namespace

// --- shared by the components that wait ---------------------------------------------

HWND CreateHiddenWindow(WNDPROC proc, void* owner)
{
    // The class is registered once per process, with the default procedure.
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kWindowClass;
        return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    // HWND_MESSAGE makes a message-only window: it is never shown and only receives posted
    // messages and timers.
    const HWND window = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleA(nullptr), nullptr);
    // The owner is stored before the procedure is swapped in, so the procedure can find its object
    // from its first message.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    return window;
}

// Messages are processed before done() is tested, so a flag set by a handler in this round is seen
// at once; returns false only when the application is terminating.
bool PumpUntil(const std::function<bool()>& done)
{
    for (;;) {
        Application.ProcessMessages();
        if (done()) return true;
        if (Application.Terminated()) return false;
        // Sleep until the next message instead of polling: the flags can only
        // change when one is processed.
        Application.WaitForMessage(kWaitSliceMs);
    }
}

// While the timer runs, a new Start only resets the count. Each step that makes progress calls it
// again, so the time-out measures time without progress. With TimeOut 30, about 30 one-second
// ticks pass without progress before the time-out fires.
void CountdownTimer::Start(int seconds)
{
    countdown_ = seconds;
    if (running_) return;
    SetTimer(window_, id_, 1000, nullptr);
    running_ = true;
}

void CountdownTimer::Stop()
{
    if (!running_) return;
    KillTimer(window_, id_);
    running_ = false;
}

// One step per WM_TIMER, and true only on the step that brings the count to 0 or below; Start(3)
// gives 2, 1, 0, so the third tick returns true and stops the timer.
bool CountdownTimer::Tick()
{
    if (!running_ || --countdown_ > 0) return false;
    Stop();
    return true;
}

// --- life -----------------------------------------------------------------------

TagSocket::TagSocket()
{
    // It receives the Winsock notifications and the timer.
    window_ = CreateHiddenWindow(&TagSocket::WindowProc, this);
}

// The timer and window go first so no notification reaches the object while it is torn down; each
// counted WSAStartup is then balanced by one WSACleanup.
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
    // Messages that come before the owner is stored, and all other messages, go to the default
    // procedure.
    auto* self = reinterpret_cast<TagSocket*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self && msg == WM_TIMER) {
        self->TimerTick();
        return 0;
    }
    // Any message numbered from the host-lookup message to the socket-event message is handed
    // over.
    if (self && msg >= WM_HOSTLOOKUPDONE && msg <= WM_SOCKETEVENT) {
        self->HandleMessage(msg, lParam);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void TagSocket::HandleMessage(UINT msg, LPARAM lParam)
{
    // Asynchronous Winsock messages carry the error in lParam's high word and the event in its low
    // word.
    const std::uint16_t code = HIWORD(lParam);
    // Only a real error is kept, so a later good event cannot hide it.
    if (code != 0) {
        error_ = true;
        errorCode_ = code;
    }
    // Lookup flags are set on an error too, so the wait ends and error_ decides the outcome.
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

// Runs once a second while a time-out is counting.
void TagSocket::TimerTick()
{
    if (!timer_.Tick()) return;
    // Runs inside the window procedure: nothing may escape from here.
    try {
        // A pending lookup or blocking call is canceled before the flag is set, so the wait that
        // sees timedOut_ has nothing left running.
        CancelLookup();
        if (Lib().WSAIsBlocking()) Lib().WSACancelBlockingCall();
    } catch (...) {
    }
    timedOut_ = true;
}

// --- waiting and raising -------------------------------------------------------------

void TagSocket::ProcessMessages()
{
    // A terminating application counts as a cancel for every loop that calls this.
    Application.ProcessMessages();
    if (Application.Terminated()) canceled_ = true;
}

void TagSocket::WaitFor(const std::function<bool()>& done)
{
    if (!PumpUntil(done)) canceled_ = true;
}

void TagSocket::StartTimeOut() { timer_.Start(TimeOut); }

void TagSocket::StopTimeOut() { timer_.Stop(); }

// Code 0 raises nothing. Unlike the connection and time-out errors, this one leaves the socket
// open.
void TagSocket::RaiseError(int code)
{
    if (code == 0) return;
    StopTimeOut();
    RaiseSocketError(code, OnError);
}

void TagSocket::RaiseLastError() { RaiseError(Lib().WSAGetLastError()); }

void TagSocket::RaiseConnectionError(int code)
{
    if (code == 0) return;
    StopTimeOut();
    std::string msg = SocketErrorText(code);
    if (OnError) OnError(msg);
    // The connection is of no more use: closed now, it is neither sent QUIT
    // by the final Disconnect nor taken for an open one by the next Connect.
    Close();
    throw ESocketError(msg);
}

void TagSocket::RaiseTimeOut()
{
    StopTimeOut();
    std::string msg = LoadStr(57000);
    if (OnError) OnError(msg);
    Close();
    throw ETimedOutError();
}

void TagSocket::RaiseCancel()
{
    StopTimeOut();
    std::string msg = LoadStr(57001);
    if (OnError) OnError(msg);
    throw ECanceledError();
}

void TagSocket::RaiseTimeOutOrCancel()
{
    // Checked after a send, where a time-out is reported ahead of a cancel.
    if (timedOut_) RaiseTimeOut();
    if (canceled_) RaiseCancel();
}

void TagSocket::RaiseCancelOrTimeOut()
{
    // Checked after a wait, where a cancel is reported ahead of a time-out.
    if (canceled_) RaiseCancel();
    if (timedOut_) RaiseTimeOut();
}

void TagSocket::CancelLookup()
{
    // request_ is set only while a lookup is waiting for its answer.
    if (!request_) return;
    const HANDLE request = request_;
    request_ = nullptr;
    Lib().WSACancelAsyncRequest(request);
}

// --- operations ------------------------------------------------------------------------

void TagSocket::ResetState()
{
    // Clears everything the notifications and the timer set, so the waits of the next operation
    // start from a clean slate.
    timedOut_ = canceled_ = error_ = false;
    hostFound_ = serviceFound_ = connected_ = dataReady_ = writable_ = closed_ = false;
    errorCode_ = 0;
    request_ = nullptr;
}

void TagSocket::CheckReply(const std::string&) {}

void TagSocket::Open()
{
    if (RAS) RAS->Dial();
    if (OnOpen) OnOpen();
    if (Server.empty()) RaiseError(57002);
    StartWinsock();
    const ServerAddress address = SplitServer(Server);
    char name[512] = {};
    // When the local name cannot be read, the server's host name is used in its place.
    localHostName_ = Lib().gethostname(name, sizeof name) == SOCKET_ERROR ? address.host : name;
    ResolveHost(address.host);
    ResolvePort(address);
    CreateSocket();
}

void TagSocket::StartWinsock()
{
    WSADATA data{};
    if (Lib().WSAStartup(kWinsockVersion, &data) != 0) RaiseError(57003);
    ++startups_;
}

void TagSocket::ResolveHost(const std::string& host)
{
    // A dotted address parses directly; anything else gives INADDR_NONE and needs the asynchronous
    // lookup.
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
    // An error from the lookup is raised ahead of a time-out or cancel.
    if (error_) RaiseError(errorCode_);
    RaiseTimeOutOrCancel();
    const auto* answer = reinterpret_cast<const hostent*>(lookupBuffer_);
    // Only the answer's first address is used. It is turned into dotted text and parsed again, so
    // remoteAddress_ has the same network byte order that inet_addr gives a dotted host.
    const char* first = answer->h_addr_list ? answer->h_addr_list[0] : nullptr;
    if (!first) RaiseError(57004);
    remoteDotted_ = DottedAddress(reinterpret_cast<const unsigned char*>(first));
    remoteAddress_ = Lib().inet_addr(remoteDotted_.c_str());
    if (remoteAddress_ == INADDR_NONE) RaiseError(57004);
}

void TagSocket::ResolvePort(const ServerAddress& address)
{
    // A port given in the server text wins over any service lookup.
    if (address.port) {
        port_ = *address.port;
        return;
    }
    if (ServiceName.empty()) RaiseError(57005);
    if (canceled_) RaiseCancel();
    port_ = LookUpService();
}

std::uint16_t TagSocket::LookUpService()
{
    request_ = Lib().WSAAsyncGetServByName(window_, WM_SERVLOOKUPDONE, ServiceName.c_str(),
                                           UseUDP ? "udp" : "tcp", lookupBuffer_, kLookupBufferSize);
    // When the lookup cannot be started, the default port is used without an error.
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
    // s_port is in network order, and the same byte swap turns it back into host order;
    // ConnectSocket swaps it again when it fills in the address.
    return Lib().htons(reinterpret_cast<const servent*>(lookupBuffer_)->s_port);
}

void TagSocket::CreateSocket()
{
    socket_ = Lib().socket(AF_INET, SOCK_STREAM, 0);
    if (socket_ == INVALID_SOCKET) RaiseLastError();
}

void TagSocket::ConnectSocket()
{
    if (canceled_) RaiseCancel();
    if (!Connected()) RaiseError(57008);
    // WSAAsyncSelect makes the socket non-blocking, so connect returns would-block and its outcome
    // comes as the FD_CONNECT notification.
    if (Lib().WSAAsyncSelect(socket_, window_, WM_SOCKETEVENT, kSocketEvents) == SOCKET_ERROR)
        RaiseConnectionError(Lib().WSAGetLastError());
    // The timer starts before connect, so the whole attempt falls under one time-out.
    StartTimeOut();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = Lib().htons(port_);
    to.sin_addr.s_addr = remoteAddress_;
    if (Lib().connect(socket_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR) {
        const int code = Lib().WSAGetLastError();
        if (code != kWouldBlock) RaiseConnectionError(code);
    }
    // A refusal comes with the connect notification: it ends the wait at once.
    WaitFor([this] { return connected_ || canceled_ || timedOut_ || error_; });
    StopTimeOut();
    RaiseCancelOrTimeOut();
    if (error_) RaiseConnectionError(errorCode_);
    if (OnConnect) OnConnect();
}

// Ends quietly on time-out or cancel with the data partly sent; the caller raises. A would-block
// error is retried after the next message arrives.
void TagSocket::SendAll(const char* data, int length, int flags)
{
    StartTimeOut();
    int sent = 0;
    while (sent < length && !timedOut_ && !canceled_) {
        ProcessMessages();
        const int n = Lib().send(socket_, data + sent, length - sent, flags);
        if (n == SOCKET_ERROR) {
            const int code = Lib().WSAGetLastError();
            // After a cancel, errors from the closing socket are ignored, and the cancel flag ends
            // the loop.
            if (code != kWouldBlock && !canceled_) RaiseConnectionError(code);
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
    if (!Connected()) RaiseError(57008);
    // The wire gets CR LF; the log and OnLineSent get the line without it.
    const std::string data = line + "\r\n";
    SendAll(data.data(), static_cast<int>(data.size()), SendFlags);
    RaiseTimeOutOrCancel();
    AddToLog(line);
    if (OnLineSent) OnLineSent(line);
}

std::string TagSocket::ReadLine()
{
    if (!Connected()) RaiseError(57008);
    StartTimeOut();
    // A closed connection ends the wait too: what is left is read below.
    WaitFor([this] { return dataReady_ || canceled_ || timedOut_ || error_ || closed_; });
    StopTimeOut();
    RaiseCancelOrTimeOut();
    if (error_) RaiseConnectionError(errorCode_);

    std::string result;
    try {
        StartTimeOut();
        // Cleared before reading, so an FD_READ that Winsock posts again while data remains is
        // seen by the next call's wait.
        dataReady_ = false;
        ProcessMessages();
        line_.Clear();
        bool gotLine = false;
        for (;;) {
            ProcessMessages();
            char c = 0;
            // One byte per recv: nothing past the end of the line is taken from the socket, so the
            // next line stays for the next call.
            const int n = Lib().recv(socket_, &c, 1, 0);
            if (n == SOCKET_ERROR) {
                const int code = Lib().WSAGetLastError();
                if (code != kWouldBlock && !canceled_) RaiseConnectionError(code);
            } else if (n == 1) {
                gotLine = line_.Add(c);
            }
            ProcessMessages();
            // A closed connection ends the loop only when recv returns 0, that is, once everything
            // left has been read.
            if (gotLine || canceled_ || timedOut_ || (closed_ && n == 0)) break;
            // Nothing to read yet: sleep until the next notification.
            if (n != 1) Application.WaitForMessage(kWaitSliceMs);
        }
        if (gotLine) {
            result = line_.Take();
            CheckReply(result);
        }
        RaiseTimeOutOrCancel();
        // The server hung up before the line was complete.
        if (!gotLine) RaiseConnectionError(kConnectionLost);
    } catch (...) {
        StopTimeOut();
        AddToLog(result);
        if (OnLineReceived) OnLineReceived(result);
        throw;
    }
    StopTimeOut();
    AddToLog(result);
    if (OnLineReceived) OnLineReceived(result);
    return result;
}

void TagSocket::SendStream(std::istream& body)
{
    // Clearing the stream's state lets the seeks work after an earlier read left it at end of
    // file; the body must be seekable.
    body.clear();
    body.seekg(0, std::ios::end);
    const long long size = body.tellg();
    body.seekg(0);
    AddToLog("Suppressing the message body");
    char block[kBlockSize];
    long long position = 0;
    for (;;) {
        body.read(block, kBlockSize);
        const int n = static_cast<int>(body.gcount());
        SendAll(block, n, 0);
        position += n;
        // An empty body counts as all sent.
        const int percent = size > 0 ? static_cast<int>((position * 100 + size / 2) / size) : 100;
        if (OnProgress) OnProgress(percent);
        // A block shorter than kBlockSize means the body is used up.
        if (n != kBlockSize || timedOut_ || canceled_) break;
    }
    RaiseTimeOutOrCancel();
    // 0 is reported after the send finishes, so progress starts again from nothing.
    if (OnProgress) OnProgress(0);
}

// socket_ is invalidated before closesocket, so the callbacks already see a closed connection; the
// RAS line is hung up even when no socket was open.
void TagSocket::Close()
{
    if (Connected()) {
        if (OnClosing) OnClosing();
        const SOCKET s = socket_;
        socket_ = INVALID_SOCKET;
        Lib().closesocket(s);
        if (OnClosed) OnClosed();
    }
    if (RAS) RAS->Disconnect();
}

void TagSocket::Cancel()
{
    canceled_ = true;
    if (OnCancel) OnCancel();
    CancelLookup();
    Close();
}

// --- the session log ---------------------------------------------------------------------

void TagSocket::AddToLog(const std::string& line)
{
    // Lines are kept in memory and written only by SaveLog, which runs in the destructor.
    if (!LogFileName.empty()) log_.Add(line);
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
    // GetTempFileNameA with 0 creates an empty file with a unique name in the temporary folder;
    // the constructor then opens that file and truncates it.
    if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "ms", 0, name))
        throw std::runtime_error("Cannot create a temporary file");
    return name;
}
