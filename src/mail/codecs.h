// Base64 and quoted-printable, the two transfer encodings of the mail library.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/string_list.h"

// Raised for a character that an encoding does not know ("Invalid Character").
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called between units of long work so the shell can process window messages.
using MessagePump = std::function<void()>;
// Receives one encoded line, without its line end.
using LineWriter = std::function<void(std::string_view line)>;

// --- base64 -----------------------------------------------------------------

// Bytes in one base64 line of a mail: 57 bytes give 76 characters.
inline constexpr std::size_t kBase64LineBytes = 57;

// The base64 text of `bytes`, padded with "=" to a multiple of 4.
std::string Base64EncodeChunk(std::string_view bytes);
// Writes the base64 text of `bytes` to `out`, which has room for
// (bytes.size() + 2) / 3 * 4 characters; returns the count written.
std::size_t Base64EncodeTo(std::string_view bytes, char* out);
// The bytes of base64 text; one byte is dropped for each trailing "=".
std::string Base64DecodeChunk(std::string_view text);
// 0..63 for a base64 character, 0 for "="; EInOutError for anything else.
int Base64CharValue(char c);

// --- quoted-printable -------------------------------------------------------

// Source characters in one encoded line, before escapes are expanded.
inline constexpr std::size_t kQPLineWidth = 65;
// Longest paragraph (text between line breaks) either direction accepts.
inline constexpr std::size_t kQPMaxParagraph = 24575;

// Encodes `data` paragraph by paragraph into lines of at most kQPLineWidth
// source characters. Throws std::runtime_error "Paragraph is too large".
void QPEncode(std::string_view data, const LineWriter& line, const MessagePump& pump = {});
// Decodes lines (soft breaks joined, escapes resolved) and appends the
// bytes to `out`, each paragraph ended by CR LF.
void QPDecode(const Strings& lines, std::string& out, const MessagePump& pump = {});

// The codec over a byte stream and a list of lines, both owned by the caller:
// Encode turns the stream into lines, Decode appends the lines' bytes to the stream.
class TQuotedPrintable {
public:
    TQuotedPrintable(std::string& stream, Strings& lines, MessagePump pump = {});

    void Encode();
    void Decode();

private:
    std::string& stream_;
    Strings& lines_;
    MessagePump pump_;
};

// The decoded form of one short quoted-printable text (its first line).
std::string QPDecodeText(std::string_view text);
