/*
 * Implements the message parts: address and attachment items with owning lists that copy item by
 * item, and the header routines built on raw lines. A field is read by finding its label with
 * FindField, joining its continuation lines up to kMaxFieldValue with JoinFieldLines, then
 * decoding encoded words with DecodeHeaderWords. Address lists are split on commas after quoted
 * commas are hidden, then restored. Cuts are reported through MailNote to the log that SetMailLog
 * installs. File output goes through WriteBytesToFile.
 */
#include "mail/message_parts.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "mail/codecs.h"
#include "mail/mail_text.h"

using mstext::Short;
using mstext::StartsWithNoCase;
using mstext::Trim;
using mstext::TrimView;

namespace {

constexpr auto npos = std::string_view::npos;
constexpr char kQuotedComma = '\xFF';  // stands for a comma inside quotes while a list is split

// The value part of a header line: after the first ":" and the character
// that follows it (normally the blank).
std::string_view ValueAfterColon(std::string_view line)
{
    const auto colon = line.find(':');
    // The one character after the colon is skipped whatever it is: "Subject: x" gives "x", but
    // "To:a" gives an empty value, as does "Subject:".
    if (colon == npos || colon + 2 > line.size()) return {};
    return line.substr(colon + 2);
}

bool BeginsWithBlank(std::string_view line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

bool IsContinuation(std::string_view line)
{
    // A line with a colon continues the field only when it begins with a blank or a tab.
    return line.find(':') == npos || BeginsWithBlank(line);
}

std::string FieldLabel(std::string_view name)
{
    std::string label(name);
    // "Subject" and "Subject:" both become "Subject:", so the prefix match in FindField does not
    // also hit "Subject-Extra:".
    if (label.empty() || label.back() != ':') label += ':';
    return label;
}

MailLog& InstalledLog()
{
    // A function-local static exists before its first use, whatever order static objects are built
    // in.
    static MailLog log;
    return log;
}

}  // namespace

// A note that cannot be written must not stop the reading it is about.
void MailNote(const std::string& text)
{
    const auto& log = InstalledLog();
    // An empty std::function means no log is installed. Only exceptions derived from
    // std::exception are swallowed below; others pass through.
    if (!log) return;
    try {
        log(text);
    } catch (const std::exception&) {
    }
}

namespace {

void Note(const std::string& text) { MailNote(text); }

// Appends as much of `text` as the value has room for; false when some of
// it did not fit.
bool AppendWithin(std::string& value, std::string_view text)
{
    // Value grows only through this function, so its size never exceeds kMaxFieldValue and the
    // unsigned subtraction cannot wrap. Example: with 65530 characters held and a 10-character
    // text, room is 6, six are appended and the result is false.
    const std::size_t room = kMaxFieldValue - value.size();
    value.append(text.substr(0, room));
    return text.size() <= room;
}

// The value of the field at line `i` and of its continuation lines, joined
// by one blank, at most kMaxFieldValue characters; `cut` tells whether
// there was more.
std::string JoinFieldLines(const Strings& headers, int i, bool& cut)
{
    const std::string first = headers.Get(i);
    std::string value;
    bool whole = AppendWithin(value, TrimView(ValueAfterColon(first)));
    // The loop stops at the first line that is not a continuation, or as soon as anything was cut.
    for (++i; whole && i < headers.Count(); ++i) {
        const std::string line = headers.Get(i);
        if (!IsContinuation(line)) break;
        // The joining blank goes in only after a non-empty piece, and it may itself fail to fit.
        // Example: "Subject: a" then " b" joins to "a b".
        if (!value.empty()) whole = AppendWithin(value, " ");
        // The "whole &&" keeps anything from being appended once an earlier append fell short.
        whole = whole && AppendWithin(value, TrimView(line));
    }
    cut = !whole;
    return value;
}

int FindField(const Strings& headers, std::string_view label)
{
    const int count = headers.Count();
    // The first matching line wins, and the match is on the prefix only, so the label must carry
    // its colon.
    for (int i = 0; i < count; ++i)
        if (StartsWithNoCase(headers.Get(i), label)) return i;
    return -1;
}

bool IsUndecodedField(std::string_view label)
{
    // The label's trailing colon is dropped before the case-insensitive comparison.
    const auto upper = mstext::Upper(label.substr(0, label.size() - 1));
    return upper == "CONTENT-TYPE" || upper == "X-UIDL";
}

// Commas between double quotes are hidden so that splitting keeps them.
std::string HideQuotedCommas(std::string text)
{
    bool quoted = false;
    for (char& c : text) {
        // Each double quote toggles the state, so an unbalanced quote hides every later comma.
        // Example: "Doe, John" <j@x>, a@y keeps its first comma and splits into two items.
        if (c == '"') quoted = !quoted;
        else if (c == ',' && quoted) c = kQuotedComma;
    }
    return text;
}

void AddListItems(std::string_view text, Strings& list)
{
    std::size_t start = 0;
    // Empty pieces between commas are added as empty items; only an empty last piece is skipped.
    // Example: "a, b," gives "a" and "b".
    for (auto comma = text.find(','); comma != npos; comma = text.find(',', start)) {
        list.Add(DecodeHeaderWords(Trim(text.substr(start, comma - start))));
        start = comma + 1;
    }
    const auto rest = Trim(text.substr(start));
    if (!rest.empty()) list.Add(DecodeHeaderWords(rest));
}

void RestoreQuotedCommas(Strings& list)
{
    for (int i = 0; i < list.Count(); ++i) {
        auto item = list.Get(i);
        if (item.find(kQuotedComma) == std::string::npos) continue;
        std::replace(item.begin(), item.end(), kQuotedComma, ',');
        list.Put(i, item);
    }
}

// What goes after an encoded word: blanks and control characters, and from
// the second word on "_" too (by then every "_" already stands for a blank).
bool IsGapAfterWord(char c, int wordsDecoded)
{
    // Comparing as unsigned keeps bytes above 127 from counting as gaps.
    return static_cast<unsigned char>(c) <= 32 || (wordsDecoded > 1 && c == '_');
}

// Reads the encoded word "=?charset?X?data?=" that begins at `start`: the
// letter X, the data and the position after its "?=". The end is looked for
// only after the letter's "?", so data may begin with "=" (a Q escape).
bool ReadEncodedWord(std::string_view text, std::size_t start, char& letter, std::string_view& data,
                     std::size_t& next)
{
    // Searching from start + 2 skips the "=?"; the letter must be followed by "?", so it is
    // exactly one character.
    const auto mark = text.find('?', start + 2);
    if (mark == npos || mark + 2 >= text.size() || text[mark + 2] != '?') return false;
    // Example: in "=?us?Q?a=3Db?=" the mark is at 4, the end "?=" at 12, so letter is 'Q', data
    // "a=3Db" and next 14.
    const auto end = text.find("?=", mark + 3);
    if (end == npos) return false;
    letter = text[mark + 1];
    data = text.substr(mark + 3, end - mark - 3);
    next = end + 2;
    return true;
}

// Decodes the data of a B or Q word; false for any other letter.
bool DecodeWordData(char letter, std::string_view data, std::string& decoded)
{
    switch (letter) {
    // The letters are case-insensitive. Whatever the decoders throw is not caught here.
    case 'B': case 'b': decoded = Base64DecodeChunk(data); return true;
    case 'Q': case 'q': decoded = QPDecodeText(data); return true;
    default: return false;
    }
}

TAttEncoding EncodingForType(std::string_view contentType)
{
    // The comparison ignores case; any other type, an empty one included, gets Base64.
    const auto type = mstext::Upper(contentType);
    if (type == "TEXT/PLAIN" || type == "TEXT/RTF" || type == "TEXT/HTML")
        return TAttEncoding::QuotedPrintable;
    if (type == "MESSAGE/RFC822") return TAttEncoding::SevenBit;
    return TAttEncoding::Base64;
}

}  // namespace

// --- addresses ----------------------------------------------------------------

TmsMailAddress::TmsMailAddress(std::string_view address, std::string_view name)
    : name_(Short(name)), address_(Short(address))
{
}

// Short applies the 255-character limit the header declares.
void TmsMailAddress::SetName(std::string_view name) { name_ = Short(name); }
void TmsMailAddress::SetAddress(std::string_view address) { address_ = Short(address); }

void TmsMailAddress::Assign(const TmsMailAddress& source)
{
    name_ = source.name_;
    address_ = source.address_;
}

void TmsMailAddress::Clear()
{
    name_.clear();
    address_.clear();
}

TmsMailAddress& TmsAddressList::AddItem(std::unique_ptr<TmsMailAddress> item)
{
    // Items are held by unique_ptr, so the returned reference stays valid when the vector grows.
    items_.push_back(std::move(item));
    return *items_.back();
}

TmsMailAddress& TmsAddressList::Add(std::string_view address, std::string_view name)
{
    return AddItem(std::make_unique<TmsMailAddress>(address, name));
}

void TmsAddressList::Assign(const TmsAddressList& source)
{
    // Without this guard, clearing would destroy the items before they were copied.
    if (&source == this) return;
    items_.clear();
    for (const auto& item : source.items_) AddItem(std::make_unique<TmsMailAddress>(*item));
}

// --- attachments --------------------------------------------------------------

std::string AttEncodingText(TAttEncoding encoding)
{
    switch (encoding) {
    case TAttEncoding::Base64: return "Base64";
    case TAttEncoding::QuotedPrintable: return "Quoted-Printable";
    // Every value other than Base64 and QuotedPrintable, SevenBit included, is written as "7 bit".
    default: return "7 bit";
    }
}

void TmsAttItem::SetFileName(std::string_view name, const ContentTypeLookup& lookup)
{
    fileName_ = Short(name);
    // An empty name leaves the content type and encoding as they were.
    if (fileName_.empty()) return;
    SetContentType(ContentTypeOfFile(fileName_, lookup));
    // Example: "a.txt" with a lookup answering "text/plain" gets QuotedPrintable; without a lookup
    // the type is application/octet-stream and the encoding Base64.
    encoding_ = EncodingForType(contentType_);
}

void TmsAttItem::SetContentType(std::string_view type) { contentType_ = Short(type); }

void TmsAttItem::Assign(const TmsAttItem& source)
{
    fileName_ = source.fileName_;
    contentType_ = source.contentType_;
    encoding_ = source.encoding_;
    // The bytes are copied as well, so a copy holds a second full copy of the data.
    data_ = source.data_;
}

std::string AttNamePart(const TmsAttItem& item) { return mstext::FileNamePart(item.FileName()); }

bool IsAlternativePart(const TmsAttItem& item)
{
    return mstext::StartsWithNoCase(AttNamePart(item), "_alt.");
}

TBodyFormat BodyFormatOf(const TmsAttItem& item)
{
    // Lower-casing lets "_HTMBody.HTM" count as the HTML body.
    const auto name = mstext::Lower(AttNamePart(item));
    if (name == "_htmbody.htm") return TBodyFormat::Html;
    if (name == "_rtfbody.rtf") return TBodyFormat::Rtf;
    return TBodyFormat::None;
}

TmsAttItem& TmsAttList::AddItem(std::unique_ptr<TmsAttItem> item)
{
    items_.push_back(std::move(item));
    return *items_.back();
}

void TmsAttList::Assign(const TmsAttList& source)
{
    // Guarded like TmsAddressList::Assign, for the same reason.
    if (&source == this) return;
    items_.clear();
    for (const auto& item : source.items_) AddItem(std::make_unique<TmsAttItem>(*item));
}

// --- header lines -------------------------------------------------------------

void SetMailLog(MailLog log) { InstalledLog() = std::move(log); }

std::string GetFieldValue(const Strings& headers, std::string_view name)
{
    const auto label = FieldLabel(name);
    const int i = FindField(headers, label);
    if (i < 0) return {};
    bool cut = false;
    const auto value = JoinFieldLines(headers, i, cut);
    // The note is written only when the joined value was cut, naming the field as the caller
    // passed it.
    if (cut) Note("Header field " + std::string(name) + " cut at " + std::to_string(kMaxFieldValue) + " characters");
    return IsUndecodedField(label) ? value : DecodeHeaderWords(value);
}

void GetFieldList(const Strings& headers, std::string_view name, Strings& list)
{
    // The list is emptied even when no field matches.
    list.Clear();
    const int count = headers.Count();
    for (int i = 0; i < count; ++i) {
        const std::string line = headers.Get(i);
        // The name is matched without a colon, so every line beginning with it counts, and a
        // matching line without a colon ends the whole scan.
        if (!StartsWithNoCase(line, name)) continue;
        if (line.find(':') == npos) break;
        AddListItems(HideQuotedCommas(std::string(ValueAfterColon(line))), list);
        // Here a continuation is any following line without a colon, even an indented one;
        // JoinFieldLines also takes indented lines that hold a colon.
        while (i + 1 < count && headers.Get(i + 1).find(':') == npos)
            AddListItems(headers.Get(++i), list);
    }
    RestoreQuotedCommas(list);
}

// The lines around the field are copied rather than the field's lines
// deleted one by one: each deletion moves every later line.
void DeleteField(Strings& headers, std::string_view name)
{
    const int first = FindField(headers, std::string(name) + ':');
    if (first < 0) return;
    int end = first + 1;
    while (end < headers.Count() && BeginsWithBlank(headers.Get(end))) ++end;
    StringList kept;
    for (int i = 0; i < headers.Count(); ++i)
        if (i < first || i >= end) kept.Add(headers.Get(i));
    headers.Assign(kept);
}

// --- parsing routines ---------------------------------------------------------

void ParseAddress(std::string_view text, TmsMailAddress& address)
{
    const auto open = text.find('<');
    if (open != npos) {
        const auto close = text.find('>', open);
        if (close == npos) throw std::runtime_error("Unable to parse email address");
        address.SetAddress(StripQuotes(text.substr(open + 1, close - open - 1)));
        // The name is what lies before "<" plus what follows ">". Example: "Doe" <d@x> gives
        // address "d@x" and name "Doe".
        address.SetName(StripQuotes(std::string(text.substr(0, open)).append(text.substr(close + 1))));
        return;
    }
    const auto paren = text.find('(');
    if (paren != npos) {
        auto name = text.substr(paren + 1);
        // Example: "d@x (Doe)" leaves "Doe)", cut to "Doe", and address "d@x".
        if (!name.empty()) name.remove_suffix(1);  // the ")"
        address.SetAddress(StripQuotes(text.substr(0, paren)));
        address.SetName(StripQuotes(name));
        return;
    }
    // The bare form is stored untrimmed, cut at 255 by SetAddress.
    address.SetAddress(text);
    address.SetName("");
}

std::string StripQuotes(std::string_view text)
{
    const std::string s = Trim(text);
    // A text of only quotes gives an empty result; inner quotes stay: "a"b" gives a"b.
    const auto first = s.find_first_not_of('"');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of('"') - first + 1);
}

std::string GetParamValue(std::string_view name, std::string_view text)
{
    // The search ignores case and takes the first occurrence anywhere in the text.
    const auto at = mstext::Upper(text).find(mstext::Upper(name));
    if (at == std::string::npos) return {};
    const std::string rest = Trim(text.substr(at + name.size()));
    std::string value;
    // Example: boundary="abc"; x gives abc. Without a closing quote, find returns npos and the
    // rest after the opening quote is taken.
    if (!rest.empty() && rest[0] == '"')
        value = rest.substr(1, rest.find('"', 1) - 1);
    else
        value = rest.substr(0, rest.find(' '));
    // Example: charset=us-ascii; x is cut at the blank to "us-ascii;", then the ";" is dropped.
    if (!value.empty() && value.back() == ';') value.pop_back();
    return Trim(value);
}

std::string FirstToken(std::string_view text)
{
    const std::string s = Trim(text);
    // With no blank or ";", the whole trimmed text is the token: "text/plain; charset=x" gives
    // "text/plain".
    return Trim(s.substr(0, s.find_first_of(" ;")));
}

std::string AddBackslash(std::string_view folder)
{
    std::string s(folder);
    if (!s.empty() && s.back() != '\\') s += '\\';
    return s;
}

std::string ContentTypeOfFile(std::string_view fileName, const ContentTypeLookup& lookup)
{
    const auto name = mstext::FileNamePart(fileName);
    const auto dot = name.rfind('.');
    std::string type;
    // The extension, dot included, comes from the last dot of the name part: "archive.tar.gz" asks
    // for ".gz".
    if (dot != std::string::npos && lookup) type = lookup(name.substr(dot));
    return type.empty() ? "application/octet-stream" : type;
}

std::string DecodeHeaderWords(std::string_view text)
{
    std::string decoded;
    std::size_t pos = 0;  // the first character not yet taken over
    int words = 0;
    for (auto start = text.find("=?"); start != npos; start = text.find("=?", pos)) {
        char letter = 0;
        std::string_view data;
        std::size_t next = 0;
        std::string word;
        if (!ReadEncodedWord(text, start, letter, data, next) || !DecodeWordData(letter, data, word))
            break;  // not a word we can read: the rest stays as it is
        // Plain text between words is copied unchanged, but gaps after a word were skipped, so
        // "=?x?Q?a?= b" becomes "ab".
        decoded.append(text.substr(pos, start - pos)).append(word);
        ++words;
        pos = next;
        while (pos < text.size() && IsGapAfterWord(text[pos], words)) ++pos;
    }
    // Without any decoded word the text comes back only cut, its "_" kept.
    if (words == 0) return Short(text);
    auto rest = text.substr(pos);
    while (!rest.empty() && IsGapAfterWord(rest.back(), words)) rest.remove_suffix(1);
    decoded.append(rest);
    // The replacement covers the whole result, including plain text before the first word and the
    // undecoded rest.
    std::replace(decoded.begin(), decoded.end(), '_', ' ');
    return Short(decoded);
}

void SaveStringsToFile(const Strings& list, const std::string& fileName)
{
    WriteBytesToFile(fileName, list.Text());
}

void WriteBytesToFile(const std::string& fileName, std::string_view bytes)
{
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The check comes after close, so a failure in the final flush is caught along with failed
    // opens or writes, the stream's error state being sticky.
    file.close();
    if (!file) throw std::runtime_error("Cannot create file \"" + fileName + "\"");
}
