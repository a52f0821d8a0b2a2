// Reading an IMAP server's responses from the bytes of a connection: tagged
// answers, untagged data in any order, "+" continuations, and the values in
// them (atoms, quoted strings, literals, NIL, parenthesised lists). Literal
// bytes may arrive split across reads. Every pass is linear in the input and
// bounded in memory by the caps of ImapLimits; input past a cap, or that is
// not IMAP, raises EImapResponseError.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/smtp_dialogue.h"

// A failure of the IMAP dialogue: a refusal, the server's BYE, a rule that
// keeps the password safe. A connection failure of the socket layer stays
// the ESocketError (or ETimedOutError) it was.
class EImapError : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// A response that is not IMAP, or that passes one of the caps.
class EImapResponseError : public EImapError {
public:
    using EImapError::EImapError;
};

struct ImapLimits {
    // The text of one response outside its literals.
    std::size_t maxLine = 64 * 1024;
    // The bytes of the literals of one response: a mail fetched whole must fit.
    std::uint64_t maxLiteral = 10 * 1024 * 1024;
    // Untagged responses before the answer to a command.
    std::size_t maxUntagged = 100000;
    // Parenthesised lists within each other.
    int maxDepth = 32;
};

// Where the bytes come from: a socket, or a script in tests.
class ImapByteSource {
public:
    virtual ~ImapByteSource() = default;
    // Waits for bytes with the connection's time-out (throwing when it
    // passes) and puts at most `size` of them into `buffer`. Returns 0 when
    // the server has closed the connection.
    virtual std::size_t Receive(char* buffer, std::size_t size) = 0;
};

struct ImapValue {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Atom;
    std::string text;               // an atom's or a string's bytes
    std::vector<ImapValue> items;   // a list's values

    bool IsText() const { return kind == Kind::Atom || kind == Kind::String; }
};

struct ImapResponse {
    enum class Kind { Tagged, Untagged, Continuation };
    Kind kind = Kind::Untagged;
    std::string tag;                      // of a tagged response
    std::optional<std::uint32_t> number;  // "* 5 EXISTS": 5
    std::string name;                     // upper case: "OK", "BYE", "CAPABILITY", "FETCH", ...
    // A status response's (OK, NO, BAD, BYE, PREAUTH) code and human text:
    // "[UIDVALIDITY 3857529045] UIDs valid" gives "UIDVALIDITY",
    // "3857529045" and "UIDs valid".
    std::string code;
    std::string codeText;
    std::string text;                     // also a continuation's text
    std::vector<ImapValue> values;        // the data after the name

    bool IsStatus() const;
};

// Reads responses one at a time. The caps hold for each response, the
// untagged count for the responses up to the next tagged one.
class ImapResponseReader {
public:
    explicit ImapResponseReader(ImapByteSource& source, ImapLimits limits = {});

    ImapResponse Read();
    ImapLimits& Limits() { return limits_; }
    // Gets each line as it is read, and "(N bytes)" for each literal.
    void SetTranscript(std::function<void(const std::string&)> transcript) { transcript_ = std::move(transcript); }
    // Bytes received and not yet read as a response: none may be waiting
    // when TLS starts, or they would pass as sent under TLS.
    bool Buffered() const { return start_ < buffer_.size(); }
    // Those bytes, taken out: the first of a compressed stream that came
    // with the answer that started it.
    std::string TakeBuffered();
    // Raises EImapError once the deadline has passed.
    void CheckDeadline() const;
    // No byte is waited for after this moment: a server that sends a mail
    // a byte a minute, each within the time-out, still ends by it.
    void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
    std::chrono::steady_clock::time_point Deadline() const { return deadline_; }

private:
    friend class ImapResponseParser;
    std::size_t Receive(char* buffer, std::size_t size);
    // One line without its CR LF; its text counts against `budget`.
    std::string ReadLine(std::size_t& budget);
    std::string ReadLiteral(std::uint64_t size);
    bool Fill();

    ImapByteSource& source_;
    ImapLimits limits_;
    std::string buffer_;
    std::size_t start_ = 0;    // of the bytes not yet read
    std::size_t scanned_ = 0;  // bytes from start_ known to hold no LF
    std::size_t untagged_ = 0;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::function<void(const std::string&)> transcript_;
};

// A number of a response ("* 5 EXISTS", a UID, a size) no larger than `max`.
std::optional<std::uint64_t> ImapNumber(std::string_view text, std::uint64_t max);

// What one FETCH response says of a mail, of the items asked for.
struct ImapFetchData {
    std::optional<std::uint32_t> uid;
    std::optional<std::uint64_t> size;   // RFC822.SIZE
    std::optional<std::string> body;     // BODY[]
    std::optional<std::string> header;   // BODY[HEADER.FIELDS (...)]
};
// Takes the items out of a FETCH response (the body is moved, not copied).
ImapFetchData TakeFetchData(ImapResponse& fetch);

// The capabilities of a CAPABILITY response or code, upper case.
std::vector<std::string> ImapCapabilities(const ImapResponse& response);
