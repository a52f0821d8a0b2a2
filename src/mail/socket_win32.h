// The TCP client component over the run-time Winsock library: resolves a
// host and a port, connects, and sends and receives text lines with a
// time-out, a cancel flag and events. Every wait pumps the application's
// window messages, blocking in between, and the flags change only while
// messages are processed (the hidden window and the one-second timer).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/string_list.h"
#include "base/string_table.h"
#include "forms/message_pump_win32.h"
#include "mail/smtp_dialogue.h"
#include "mail/tls_win32.h"

class TagRas;

// Window messages of the component's hidden window.
inline constexpr UINT WM_HOSTLOOKUPDONE = 1172;
inline constexpr UINT WM_SERVLOOKUPDONE = 1173;
inline constexpr UINT WM_SOCKETEVENT = 1174;

class TagSocket : public LineChannel {
public:
    TagSocket();
    ~TagSocket() override;
    TagSocket(const TagSocket&) = delete;
    TagSocket& operator=(const TagSocket&) = delete;

    // Whether the Winsock library is loaded; setting loads or unloads it.
    bool WinsockLoaded() const;
    void SetWinsockLoaded(bool loaded);
    // Dialled by Open and hung up by Close when set; not owned. Whoever
    // frees that component clears this first.
    TagRas* RAS = nullptr;

    // Empty means no session log.
    std::string LogFileName;
    // The lines the session log keeps at most; past it the older half goes.
    int LogLimit = 10000;
    // The service whose port is looked up when Server names none.
    std::string ServiceName;
    // The service lookup asks for "udp" instead of "tcp".
    bool UseUDP = false;
    // Flags of each send call of SendLine.
    std::uint16_t SendFlags = 0;

    // The server properties and events that the mail components publish.
    std::string Server;  // a host name or dotted address, optionally ":" and a port
    std::uint16_t DefaultPort = 0;
    // A port the user chose: used when Server names none, instead of
    // looking up the service. 0 looks it up.
    std::uint16_t ChosenPort = 0;
    int TimeOut = 60;  // seconds, for each single wait; kGreetingSeconds for a greeting
    TNotifyEvent OnOpen;
    TNotifyEvent OnConnect;
    TNotifyEvent OnClosing;
    TNotifyEvent OnClosed;
    TNotifyEvent OnCancel;
    TmsErrorEvent OnError;
    TmsProgressEvent OnProgress;
    TLineEvent OnLineSent;
    TLineEvent OnLineReceived;

    // A socket is open.
    bool Connected() const override { return socket_ != INVALID_SOCKET; }

    virtual void ResetState();
    // Called for every received line; raises for a line that ends the dialogue.
    virtual void CheckReply(const std::string& line);
    // Dials, starts Winsock, resolves the host and port and creates the socket.
    virtual void Open();
    virtual void Close();
    virtual void Cancel();

    void SendLine(const std::string& line) override;
    void SendSecretLine(const std::string& line, const std::string& logged) override;
    // The lines in one send: pipelined commands leave together.
    void SendLines(const std::vector<std::string>& lines) override;
    // The same, the session log showing `logged` (one line for each).
    void SendLines(const std::vector<std::string>& lines, const std::vector<std::string>& logged);
    // Sends bytes as they are (a compressed stream, through TLS when it is
    // on); the session log shows nothing of them.
    void SendData(const std::string& data);
    std::string ReadLine() override;
    // Up to `size` bytes of what the server sent, as they come (through TLS
    // when it is on), waiting as every read does; 0 when the server closed.
    // For protocols whose data are not lines, such as IMAP's literals.
    std::size_t Receive(char* buffer, std::size_t size);
    // Waits at most `ms` for something to read: true when bytes (or the
    // server's close, or an error, which the next read raises) came. A
    // cancel raises. What a TLS record still lacks bytes for does not count.
    bool WaitForBytes(DWORD ms);
    // TLS over the open connection (Schannel); the certificate is checked for
    // `host`. Bytes the server sent before the handshake are refused.
    void StartTls(const std::string& host) override;
    bool Secure() const override { return tls_ != nullptr; }
    // An extra trusted certificate authority (PEM or DER); empty for none.
    std::string TrustedAuthorityFile;
    void SendStream(std::istream& body, const std::vector<std::string>& after) override;
    bool PeerClosed() const override { return closed_; }
    std::string LocalHostName() const override { return localHostName_; }
    void ProcessMessages() override;

    // The resolved address of the server, and the port in use.
    const std::string& RemoteAddress() const { return remoteDotted_; }
    std::uint16_t Port() const { return port_; }
    // The lines the session log holds so far.
    const StringList& Log() const { return log_; }
    // Adds a line to the session log: what the server sent where the
    // protocol reads bytes rather than lines, or a note such as the step a
    // session failed at.
    void LogLine(const std::string& line) { AddToLog(line); }
    // The wait for a greeting is at most kGreetingSeconds.
    void AwaitingGreeting(bool awaiting) override;

protected:
    // The first step of Login: connects the open socket and fires OnConnect.
    void ConnectSocket();

private:
    static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
    void HandleMessage(UINT msg, LPARAM lParam);
    void DropSocketEvents();
    void TimerTick();

    // PumpUntil; an ending application cancels the wait.
    void WaitFor(const std::function<bool()>& done);
    void StartTimeOut();
    void StopTimeOut();
    void RaiseLastError();
    // Raises the Winsock error `code`; does nothing for 0 (no error).
    void RaiseWinsockError(int code);
    [[noreturn]] void RaiseStringError(StringId id);
    // A failure of the connection itself: OnError, Close, then the exception.
    void RaiseConnectionError(int code);
    [[noreturn]] void RaiseTimeOut();
    [[noreturn]] void RaiseCancel();
    // Time-out, then cancel, raise as the operations list them.
    void RaiseTimeOutOrCancel();
    void RaiseCancelOrTimeOut();
    void CancelLookup();

    void StartWinsock();
    void ResolveHost(const std::string& host);
    void ResolvePort(const ServerAddress& address);
    std::uint16_t LookUpService();
    void CreateSocket();
    // Sends all of `data` unless the time-out or cancel ends it first.
    void SendAll(const char* data, int length, int flags);
    // Through TLS when it is on, else as it is.
    void SendBytes(const std::string& data, int flags);
    void SendText(const std::string& line, const std::string& logged);
    // The lines, each ended by CR LF, as one text.
    static std::string LinesText(const std::vector<std::string>& lines);
    // The session log and OnLineSent get the lines that went.
    void LinesSent(const std::vector<std::string>& lines);
    // The next bytes from the connection (empty when the server closed),
    // waiting as every read does.
    std::string ReceiveRaw();
    void TakePlain();
    std::string ReadTlsLine();
    std::string ReadPlainLine();
    bool TakeReceivedLine();
    std::size_t ReceiveTls(char* buffer, std::size_t size);
    std::size_t ReceivePlain(char* buffer, std::size_t size);
    [[noreturn]] void TlsFailed(const std::string& why);
    void AddToLog(const std::string& line);
    void SaveLog();

    HWND window_ = nullptr;
    SOCKET socket_ = INVALID_SOCKET;
    HANDLE request_ = nullptr;  // a pending asynchronous lookup
    unsigned long remoteAddress_ = 0;
    std::string remoteDotted_;
    std::string localHostName_;
    std::uint16_t port_ = 0;
    CountdownTimer timer_{window_, 1};
    int startups_ = 0;
    StringList log_;
    char lookupBuffer_[1024] = {};
    ReplyLineBuffer line_;
    std::unique_ptr<TlsSession> tls_;
    std::string plain_;  // decrypted bytes, read up to plainAt_
    std::size_t plainAt_ = 0;
    std::vector<char> rawBuffer_;  // one read's room
    std::string received_;  // bytes received in clear, not yet read as lines
    std::size_t receivedAt_ = 0;

    bool timedOut_ = false;
    bool canceled_ = false;
    int fullWait_ = 60;  // TimeOut while a greeting is awaited
    bool hostFound_ = false;
    bool serviceFound_ = false;
    bool connected_ = false;
    bool dataReady_ = false;
    bool writable_ = false;
    bool closed_ = false;
    bool error_ = false;
    std::uint16_t errorCode_ = 0;
};

// A unique temporary file ("ms" prefix, in the temporary folder), created
// with the stream and deleted with it.
class TTempFileStream : public std::fstream {
public:
    TTempFileStream();
    ~TTempFileStream() override;
    const std::string& FileName() const { return fileName_; }

private:
    static std::string NewTempFile();
    std::string fileName_;
};
