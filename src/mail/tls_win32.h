// TLS through the system's own stack (Schannel): the handshake, records in
// and out over any byte transport, and the program's own check of the
// server's certificate, which the stack's check cannot be relied on for.
#pragma once

#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
#include <schannel.h>

#include <functional>
#include <stdexcept>
#include <string>

// The bytes of the connection underneath: Send sends all of them, Receive
// returns what arrived (at least one byte; empty when the peer closed).
struct TlsTransport {
    std::function<void(const std::string& bytes)> Send;
    std::function<std::string()> Receive;
};

// The certificate is refused: the reason a user can act on.
class ETlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TlsSession {
public:
    // `trustedAuthorityFile`: an extra authority (PEM or DER) whose chains
    // are accepted besides the system's; empty for none.
    TlsSession(TlsTransport transport, std::string host, std::string trustedAuthorityFile = {});
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // The handshake, then the certificate check. Throws ETlsError.
    void Handshake();
    // Encrypts and sends.
    void Send(const std::string& plain);
    // The next plain bytes: what the buffered records hold, else what the
    // next records give; empty when the peer has closed.
    std::string Receive();
    // Sends close_notify; failures are ignored, the connection ends anyway.
    void Close();
    // The negotiated protocol, such as "TLS 1.2".
    std::string Protocol() const;

private:
    void AcquireCredentials();
    // One round of the handshake over `in_`; true when it is complete.
    bool HandshakeStep(bool first);
    void SendToken(SecBuffer& token);
    void ReceiveMore();
    void CheckCertificate();
    // Decrypts the records in `in_` into `plain`; false when a record is
    // incomplete and more bytes are needed.
    bool DecryptRecords(std::string& plain);
    void Append(const std::string& bytes);

    TlsTransport transport_;
    std::string host_;
    std::string authorityFile_;
    CredHandle credentials_{};
    CtxtHandle context_{};
    bool haveCredentials_ = false;
    bool haveContext_ = false;
    bool closed_ = false;
    SecPkgContext_StreamSizes sizes_{};
    std::string in_;  // received bytes, decrypted up to inAt_
    std::size_t inAt_ = 0;
};

// Loads the system's root certificates on a thread of their own, once per
// run. The first certificate chain a process builds loads them, a few
// hundred milliseconds under Wine; done while the connection waits for the
// server, the handshake's check finds them ready. Not needed, and not done,
// when the user named an authority: its chains are built without them.
void PrepareCertificateChecks(const std::string& trustedAuthorityFile);

// Checks a server certificate for `host`: a chain for server use to a
// trusted root (the system's or `authorityFile`'s), valid now, naming the
// host. Throws ETlsError with the reason.
void VerifyServerCertificate(PCCERT_CONTEXT certificate, const std::string& host,
                             const std::string& authorityFile);
