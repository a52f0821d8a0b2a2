// The chain parameters with the time-out of a revocation list's download.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "mail/tls_win32.h"

#include "base/file_util.h"
#include "base/scope_guard.h"

#include <wincrypt.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                  ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
// The chain policy's flag that lets an unknown authority pass (the one the
// user named is checked apart); the headers keep it with the internet API.
constexpr DWORD kIgnoreUnknownAuthority = 0x00000100;
// TLS 1.2 and 1.3 only; nothing older is offered.
constexpr DWORD kProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

std::string ErrorText(const char* step, SECURITY_STATUS status)
{
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(status));
    return std::string("TLS ") + step + " failed (" + code + ")";
}

std::wstring Wide(const std::string& text)
{
    std::wstring wide(text.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(n > 0 ? n - 1 : 0);
    return wide;
}

// The reason of a chain policy failure, in words a user can act on.
std::string CertificateReason(DWORD error)
{
    switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
        return "it is not issued by a trusted authority";
    case static_cast<DWORD>(CERT_E_EXPIRED):
        return "it has expired or is not valid yet";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        return "it is made out for another name";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
        return "it is not meant for a server";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
    case static_cast<DWORD>(CERT_E_REVOKED):
        return "it has been revoked";
    default: {
        char code[16];
        wsprintfA(code, "0x%08lX", static_cast<unsigned long>(error));
        return std::string("it did not pass the check (") + code + ")";
    }
    }
}

// The chain's own status, read when the policy says nothing: a chain that
// stops short of any root must not pass.
DWORD ChainError(const CERT_CHAIN_CONTEXT* chain)
{
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    if (status == CERT_TRUST_NO_ERROR) return 0;
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) return static_cast<DWORD>(CERT_E_EXPIRED);
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return static_cast<DWORD>(CERT_E_WRONG_USAGE);
    if (status & CERT_TRUST_IS_REVOKED) return static_cast<DWORD>(CRYPT_E_REVOKED);
    return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
}

// A store holding the one authority certificate of a PEM or DER file.
HCERTSTORE AuthorityStore(const std::string& file, PCCERT_CONTEXT& authority)
{
    const std::string text = ReadWholeFile(file);
    if (text.empty()) throw ETlsError("The trusted authority file \"" + file + "\" cannot be read");
    DWORD size = 0;
    std::vector<BYTE> der;
    if (CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                             &size, nullptr, nullptr)) {
        der.resize(size);
        CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                             &size, nullptr, nullptr);
    } else {
        der.assign(text.begin(), text.end());
    }
    const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!store || !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                    static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                                    &authority)) {
        if (store) CertCloseStore(store, 0);
        throw ETlsError("The trusted authority file \"" + file + "\" holds no certificate");
    }
    return store;
}

// Whether the chain ends in the given authority: the very certificate, byte
// for byte. Its issuer and serial number are public, so anyone can put them
// into a certificate of their own key.
bool EndsIn(const CERT_CHAIN_CONTEXT* chain, PCCERT_CONTEXT authority)
{
    if (!authority || chain->cChain == 0) return false;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    if (simple->cElement == 0) return false;
    const PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    return root->cbCertEncoded == authority->cbCertEncoded &&
           std::equal(root->pbCertEncoded, root->pbCertEncoded + root->cbCertEncoded, authority->pbCertEncoded);
}

// Asks the authority's revocation list about the server's own certificate,
// where the certificate names one. A list that cannot be had (none named,
// or the machine is offline, as users often are) lets the certificate
// pass; a list that names it as revoked does not. A chain of its own: the
// policy check would fail every certificate whose list cannot be had.
DWORD RevocationError(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, HCERTSTORE collection,
                      CERT_CHAIN_PARA para)
{
    const CERT_INFO* info = certificate->pCertInfo;
    if (!CertFindExtension(szOID_CRL_DIST_POINTS, info->cExtension, info->rgExtension)) return 0;
    para.dwUrlRetrievalTimeout = 10000;  // ms for the list to arrive
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(engine, certificate, nullptr, collection, &para,
                                 CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT,
                                 nullptr, &chain))
        return 0;
    const bool revoked = chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_REVOKED;
    CertFreeCertificateChain(chain);
    return revoked ? static_cast<DWORD>(CRYPT_E_REVOKED) : 0;
}

// A chain engine whose only root is the authority the user named. The
// system's roots are not loaded for it, which under Wine costs a fifth of a
// second for each program run. Null where the system has no such engines.
HCERTCHAINENGINE AuthorityEngine(HCERTSTORE authorityStore)
{
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = authorityStore;
    HCERTCHAINENGINE engine = nullptr;
    return CertCreateCertificateChainEngine(&config, &engine) ? engine : nullptr;
}

// The server's chain: up to the named authority when it ends there, up to
// the system's roots otherwise. `engine` is the one the chain was built by.
PCCERT_CHAIN_CONTEXT ServerChain(PCCERT_CONTEXT certificate, HCERTSTORE collection, CERT_CHAIN_PARA& para,
                                 PCCERT_CONTEXT authority, HCERTCHAINENGINE& engine)
{
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (engine && CertGetCertificateChain(engine, certificate, nullptr, collection, &para, 0, nullptr, &chain)) {
        if (EndsIn(chain, authority)) return chain;
        CertFreeCertificateChain(chain);
        chain = nullptr;
    }
    engine = nullptr;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, collection, &para, 0, nullptr, &chain))
        throw ETlsError("The server's certificate chain cannot be built");
    return chain;
}

}  // namespace

// --- the certificate ----------------------------------------------------------------------

void PrepareCertificateChecks(const std::string& trustedAuthorityFile)
{
    if (!trustedAuthorityFile.empty()) return;
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            const HCERTSTORE root = CertOpenSystemStoreA(0, "ROOT");
            if (!root) return;
            // A chain for any root certificate fills the chain engine's caches.
            if (const PCCERT_CONTEXT any = CertEnumCertificatesInStore(root, nullptr)) {
                CERT_CHAIN_PARA para{};
                para.cbSize = sizeof para;
                PCCERT_CHAIN_CONTEXT chain = nullptr;
                if (CertGetCertificateChain(nullptr, any, nullptr, nullptr, &para, 0, nullptr, &chain))
                    CertFreeCertificateChain(chain);
                CertFreeCertificateContext(any);
            }
            CertCloseStore(root, 0);
        }).detach();
    });
}

void VerifyServerCertificate(PCCERT_CONTEXT certificate, const std::string& host,
                             const std::string& authorityFile)
{
    PCCERT_CONTEXT authority = nullptr;
    const HCERTSTORE extra = authorityFile.empty() ? nullptr : AuthorityStore(authorityFile, authority);
    const ScopeExit release([&] {
        if (authority) CertFreeCertificateContext(authority);
        if (extra) CertCloseStore(extra, 0);
    });
    // The server's own intermediates come with its certificate's store.
    const HCERTSTORE collection = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    CertAddStoreToCollection(collection, certificate->hCertStore, 0, 0);
    if (extra) CertAddStoreToCollection(collection, extra, 0, 0);
    const ScopeExit closeCollection([&] { CertCloseStore(collection, 0); });

    LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
    const HCERTCHAINENGINE ownEngine = extra ? AuthorityEngine(extra) : nullptr;
    const ScopeExit freeEngine([&] {
        if (ownEngine) CertFreeCertificateChainEngine(ownEngine);
    });
    HCERTCHAINENGINE engine = ownEngine;
    const PCCERT_CHAIN_CONTEXT chain = ServerChain(certificate, collection, para, authority, engine);
    const ScopeExit freeChain([&] { CertFreeCertificateChain(chain); });

    // An authority the user named is trusted for chains that end in it.
    const bool ownAuthority = EndsIn(chain, authority);
    std::wstring name = Wide(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = ownAuthority ? kIgnoreUnknownAuthority : 0;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        throw ETlsError("The server's certificate cannot be checked");
    DWORD error = status.dwError;
    if (!error) {
        error = ChainError(chain);
        if (ownAuthority && error == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) &&
            chain->TrustStatus.dwErrorStatus == CERT_TRUST_IS_UNTRUSTED_ROOT)
            error = 0;
    }
    if (!error) error = RevocationError(engine, certificate, collection, para);
    if (error) throw ETlsError("The server's certificate is refused: " + CertificateReason(error));
}

// --- the session ------------------------------------------------------------------------

TlsSession::TlsSession(TlsTransport transport, std::string host, std::string trustedAuthorityFile)
    : transport_(std::move(transport)), host_(std::move(host)), authorityFile_(std::move(trustedAuthorityFile))
{
}

TlsSession::~TlsSession()
{
    if (haveContext_) DeleteSecurityContext(&context_);
    if (haveCredentials_) FreeCredentialsHandle(&credentials_);
}

void TlsSession::AcquireCredentials()
{
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = kProtocols;
    // The program checks the certificate itself, after the handshake.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    SECURITY_STATUS s = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                                  nullptr, &cred, nullptr, nullptr, &credentials_, &expiry);
    if (s != SEC_E_OK) {
        // A stack without TLS 1.3 refuses the pair: TLS 1.2 alone then.
        cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        s = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
                                      &cred, nullptr, nullptr, &credentials_, &expiry);
    }
    if (s != SEC_E_OK) throw ETlsError(ErrorText("set-up", s));
    haveCredentials_ = true;
}

void TlsSession::SendToken(SecBuffer& token)
{
    if (token.cbBuffer && token.pvBuffer)
        transport_.Send(std::string(static_cast<const char*>(token.pvBuffer), token.cbBuffer));
    if (token.pvBuffer) FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
    token.cbBuffer = 0;
}

void TlsSession::ReceiveMore()
{
    const std::string more = transport_.Receive();
    if (more.empty()) throw ETlsError("The server closed the connection during the TLS handshake");
    Append(more);
}

void TlsSession::Handshake()
{
    AcquireCredentials();
    bool first = true;
    while (!HandshakeStep(first)) first = false;
    QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    CheckCertificate();
}

// After every handshake, the first and any the server starts later: a new
// handshake may bring a new certificate.
void TlsSession::CheckCertificate()
{
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
        !certificate)
        throw ETlsError("The server sent no certificate");
    const ScopeExit release([&] { CertFreeCertificateContext(certificate); });
    VerifyServerCertificate(certificate, host_, authorityFile_);
}

bool TlsSession::HandshakeStep(bool first)
{
    SecBuffer inBuffers[2];
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
    SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
    const auto step = [&] {
        inBuffers[0] = {static_cast<unsigned long>(in_.size()), SECBUFFER_TOKEN, in_.data()};
        inBuffers[1] = {0, SECBUFFER_EMPTY, nullptr};
        unsigned long attributes = 0;
        TimeStamp expiry;
        const SECURITY_STATUS s = InitializeSecurityContextA(
            &credentials_, first ? nullptr : &context_, const_cast<char*>(host_.c_str()), kContextRequest, 0, 0,
            first ? nullptr : &inDesc, 0, &context_, &outDesc, &attributes, &expiry);
        haveContext_ = true;
        return s;
    };
    SECURITY_STATUS s = step();
    if (s == SEC_I_INCOMPLETE_CREDENTIALS) {
        // The server asks for a client certificate, which the program has
        // none of: the same input once more goes on without one.
        SendToken(outBuffer);
        s = step();
    }
    if (s == SEC_E_INCOMPLETE_MESSAGE) {
        ReceiveMore();
        return false;
    }
    if (s != SEC_E_OK && s != SEC_I_CONTINUE_NEEDED) {
        SendToken(outBuffer);  // an alert for the server, when there is one
        throw ETlsError(ErrorText("handshake", s));
    }
    SendToken(outBuffer);
    // Bytes of the next record (or of the first data) stay for later.
    if (!first && inBuffers[1].BufferType == SECBUFFER_EXTRA)
        in_.erase(0, in_.size() - inBuffers[1].cbBuffer);
    else if (!first)
        in_.clear();
    if (s == SEC_E_OK) return true;
    if (in_.empty()) ReceiveMore();
    return false;
}

void TlsSession::Send(const std::string& plain)
{
    std::vector<char> record(sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer);
    for (std::size_t at = 0; at < plain.size();) {
        const auto n = static_cast<unsigned long>(std::min<std::size_t>(plain.size() - at, sizes_.cbMaximumMessage));
        std::copy_n(plain.data() + at, n, record.data() + sizes_.cbHeader);
        SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                                {n, SECBUFFER_DATA, record.data() + sizes_.cbHeader},
                                {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS s = EncryptMessage(&context_, 0, &desc, 0);
        if (s != SEC_E_OK) throw ETlsError(ErrorText("encryption", s));
        // The sizes the call reports, not the most it could have used.
        transport_.Send(std::string(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer));
        at += n;
    }
}

bool TlsSession::DecryptRecords(std::string& plain)
{
    while (inAt_ < in_.size()) {
        SecBuffer buffers[4] = {{static_cast<unsigned long>(in_.size() - inAt_), SECBUFFER_DATA, in_.data() + inAt_},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS s = DecryptMessage(&context_, &desc, 0, nullptr);
        if (s == SEC_E_INCOMPLETE_MESSAGE) return false;
        if (s == SEC_I_CONTEXT_EXPIRED) {
            closed_ = true;
            in_.clear();
            inAt_ = 0;
            return true;
        }
        if (s != SEC_E_OK && s != SEC_I_RENEGOTIATE) throw ETlsError(ErrorText("decryption", s));
        // The records are decrypted where they lie: the next one begins
        // where the extra bytes begin, counted from the end.
        std::size_t next = in_.size();
        for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA) plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
            if (b.BufferType == SECBUFFER_EXTRA) next = in_.size() - b.cbBuffer;
        }
        inAt_ = next;
        // A message after the handshake (such as a new session ticket).
        if (s == SEC_I_RENEGOTIATE) {
            Append({});
            while (!HandshakeStep(false)) {
            }
            CheckCertificate();
        }
    }
    return true;
}

// Received bytes go after the ones not decrypted yet, which move to the
// front first: a record at most, so no byte is moved twice.
void TlsSession::Append(const std::string& bytes)
{
    in_.erase(0, inAt_);
    inAt_ = 0;
    in_ += bytes;
}

std::string TlsSession::Receive()
{
    std::string plain;
    while (plain.empty() && !closed_) {
        if (inAt_ == in_.size() || !DecryptRecords(plain)) {
            if (!plain.empty()) break;
            const std::string more = transport_.Receive();
            if (more.empty()) {
                closed_ = true;
                break;
            }
            Append(more);
        }
    }
    return plain;
}

void TlsSession::Close()
{
    if (!haveContext_ || closed_) return;
    closed_ = true;
    try {
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc desc{SECBUFFER_VERSION, 1, &token};
        if (ApplyControlToken(&context_, &desc) != SEC_E_OK) return;
        SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
        unsigned long attributes = 0;
        TimeStamp expiry;
        InitializeSecurityContextA(&credentials_, &context_, const_cast<char*>(host_.c_str()), kContextRequest, 0, 0,
                                   nullptr, 0, &context_, &outDesc, &attributes, &expiry);
        SendToken(outBuffer);
    } catch (...) {
    }
}

std::string TlsSession::Protocol() const
{
    SecPkgContext_ConnectionInfo info{};
    if (QueryContextAttributesA(const_cast<CtxtHandle*>(&context_), SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK)
        return "unknown";
    if (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) return "TLS 1.3";
    if (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) return "TLS 1.2";
    return "older than TLS 1.2";
}
