// The parts of a mail message: addresses, attachments, raw header lines, and
// the routines that read header fields and addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_list.h"

// --- addresses ----------------------------------------------------------------

class TmsMailAddress {
public:
    TmsMailAddress() = default;
    TmsMailAddress(std::string_view address, std::string_view name);

    const std::string& Name() const { return name_; }
    const std::string& Address() const { return address_; }
    void SetName(std::string_view name);        // cut at 255
    void SetAddress(std::string_view address);  // cut at 255

    void Assign(const TmsMailAddress& source);
    void Clear();
    // Lets the user change both texts in the address dialog; true on OK.
    // Windows build only: the dialog (address_dialog_win32.cpp) defines it.
    bool Edit();

private:
    std::string name_;
    std::string address_;
};

// An owning list of addresses.
class TmsAddressList {
public:
    TmsAddressList() = default;
    TmsAddressList(const TmsAddressList&) = delete;
    TmsAddressList& operator=(const TmsAddressList&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    TmsMailAddress& Items(int index) { return *items_.at(index); }
    const TmsMailAddress& Items(int index) const { return *items_.at(index); }
    // Appends the item; the list owns it from then on.
    TmsMailAddress& AddItem(std::unique_ptr<TmsMailAddress> item);
    // Appends a new address with these texts (each cut at 255).
    TmsMailAddress& Add(std::string_view address, std::string_view name);
    void Clear() { items_.clear(); }
    // Replaces the items with copies of the source's.
    void Assign(const TmsAddressList& source);

private:
    std::vector<std::unique_ptr<TmsMailAddress>> items_;
};

// --- attachments --------------------------------------------------------------

// Transfer encoding of an attachment; the values are what stored lists hold.
enum class TAttEncoding : std::uint8_t { SevenBit = 0, Base64 = 1, QuotedPrintable = 2 };

// The text written after "Content-Transfer-Encoding: " for an attachment.
std::string AttEncodingText(TAttEncoding encoding);

// Answers the "Content Type" registered for a file extension (with its dot),
// or empty. The Windows shell passes the registry's; the default knows none.
using ContentTypeLookup = std::function<std::string(const std::string& extension)>;

class TmsAttItem {
public:
    // The file name (may hold a path; mail shows only its name part).
    const std::string& FileName() const { return fileName_; }
    // Stores the name; a non-empty name also sets the content type from the
    // file type and the encoding that suits it.
    void SetFileName(std::string_view name, const ContentTypeLookup& lookup = {});
    const std::string& ContentType() const { return contentType_; }
    void SetContentType(std::string_view type);  // cut at 255
    TAttEncoding Encoding() const { return encoding_; }
    void SetEncoding(TAttEncoding encoding) { encoding_ = encoding; }
    // The attachment's bytes; the decoder appends to it as it reads.
    std::string& Data() { return data_; }
    const std::string& Data() const { return data_; }

    void Assign(const TmsAttItem& source);

private:
    std::string fileName_;
    std::string contentType_;
    TAttEncoding encoding_ = TAttEncoding::SevenBit;
    std::string data_;
};

// The name part of the item's file name, as it is written into mail.
std::string AttNamePart(const TmsAttItem& item);
// Parts of an alternative text carry names that begin with "_alt.".
bool IsAlternativePart(const TmsAttItem& item);
// An attachment named "_htmbody.htm" or "_rtfbody.rtf" carries the message's
// own text in that format.
enum class TBodyFormat { None, Html, Rtf };
TBodyFormat BodyFormatOf(const TmsAttItem& item);

// An owning list of attachments.
class TmsAttList {
public:
    TmsAttList() = default;
    TmsAttList(TmsAttList&&) = default;
    TmsAttList& operator=(TmsAttList&&) = default;

    int Count() const { return static_cast<int>(items_.size()); }
    TmsAttItem& Items(int index) { return *items_.at(index); }
    const TmsAttItem& Items(int index) const { return *items_.at(index); }
    // Appends the item; the list owns it from then on.
    TmsAttItem& AddItem(std::unique_ptr<TmsAttItem> item);
    void Clear() { items_.clear(); }
    // Replaces the items with copies of the source's, data included.
    void Assign(const TmsAttList& source);

private:
    std::vector<std::unique_ptr<TmsAttItem>> items_;
};

// --- header lines -------------------------------------------------------------

// Receives the notes of the mail library about received text it had to
// change, such as a header value cut to its limit; meant for the debug log.
// None by default: the notes are dropped.
using MailLog = std::function<void(const std::string& note)>;
void SetMailLog(MailLog log);
// Gives the installed log one note; a log that fails is ignored.
void MailNote(const std::string& text);

// The raw header lines of a message; a folded field keeps its continuation
// lines as lines of their own.
class TmsHeaders : public StringList {
public:
    using StringList::StringList;
};

// A joined header value holds at most this many characters; the rest of a
// longer one is cut (and the cut logged).
inline constexpr std::size_t kMaxFieldValue = 64 * 1024;

// The value of the first field `name` (case-insensitive), continuation lines
// joined by one blank and cut at kMaxFieldValue. Encoded words are decoded
// (and the value cut at 255) except in Content-Type and X-UIDL, which come
// back undecoded. A word that cannot be decoded raises EInOutError.
std::string GetFieldValue(const Strings& headers, std::string_view name);
// The comma-separated items of every field that begins with `name`
// (case-insensitive), continuation lines included; quoted commas are kept.
void GetFieldList(const Strings& headers, std::string_view name, Strings& list);
// Deletes the first field `name` and its continuation lines.
void DeleteField(Strings& headers, std::string_view name);

// --- parsing routines ---------------------------------------------------------

// Splits "Name <mailbox>", "mailbox (Name)" or a bare mailbox into `address`.
// Throws std::runtime_error "Unable to parse email address" for "<" without ">".
void ParseAddress(std::string_view text, TmsMailAddress& address);
// Trims, then removes all leading and all trailing double quotes.
std::string StripQuotes(std::string_view text);
// The value after `name` (for example "boundary=") in a header value: up to
// the closing double quote when quoted, else up to the next blank.
std::string GetParamValue(std::string_view name, std::string_view text);
// The characters before the first blank or ";", trimmed.
std::string FirstToken(std::string_view text);
// The folder with a trailing "\" (an empty folder stays empty).
std::string AddBackslash(std::string_view folder);
// The registered content type of the file's extension, else
// "application/octet-stream".
std::string ContentTypeOfFile(std::string_view fileName, const ContentTypeLookup& lookup = {});
// Decodes the encoded words (=?charset?B?...?= and =?charset?Q?...?=) of a
// header value in one pass; the result holds at most 255 characters. Blanks
// after a word go; once a word is decoded, every "_" becomes a blank and
// trailing blanks go. A word with another letter, or without its "?=",
// ends decoding: the rest stays as it is. Bad B data raises EInOutError.
std::string DecodeHeaderWords(std::string_view text);
// Writes the list's text to the file, replacing it. Throws on failure.
void SaveStringsToFile(const Strings& list, const std::string& fileName);
// Writes the bytes to the file, replacing it. Throws on failure.
void WriteBytesToFile(const std::string& fileName, std::string_view bytes);
