/*
 * Holds the message model shared by mail and news. It derives the content type from the
 * attachments and Body, checks required fields, clears and copies messages, and reads header
 * fields from received text. EncodeToStream hands encoding to TmsMessageEncoder or
 * TmsArticleEncoder. Decoding goes to the decoder installed with SetMessageDecoder. TmsMessage and
 * TmsArticle extend Clear, Validate and Assign with their own fields, calling the base versions
 * too.
 */
#include "mail/message.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "base/platform.h"
#include "base/string_table.h"
#include "mail/safe_name.h"
#include "mail/encoder.h"
#include "mail/mail_text.h"

namespace {

bool AllAlternative(const TmsAttList& items)
{
    // An empty list never counts as all-alternative, so a plain message is not typed
    // multipart/alternative.
    if (items.Count() == 0) return false;
    for (int i = 0; i < items.Count(); ++i)
        if (!IsAlternativePart(items.Items(i))) return false;
    return true;
}

std::string DeriveContentType(const TmsAttList& items, bool hasBody, const std::string& stored)
{
    const int count = items.Count();
    if (AllAlternative(items)) return "multipart/alternative";
    // Example: one HTML attachment and no Body give text/html, while the same attachment with a
    // Body gives multipart/mixed.
    if (count == 1 && !hasBody) {
        switch (BodyFormatOf(items.Items(0))) {
        case TBodyFormat::Rtf: return "text/rtf";
        case TBodyFormat::Html: return "text/html";
        case TBodyFormat::None: break;
        }
    }
    // Without a Body, one attachment lends its own type, none gives text/plain, and several give
    // multipart/mixed.
    if (!hasBody) {
        if (count == 1) return items.Items(0).ContentType();
        return count == 0 ? "text/plain" : "multipart/mixed";
    }
    if (count > 0) return "multipart/mixed";
    // Only a Body with no attachments keeps the stored type set by SetContentType; an empty stored
    // value falls back to text/plain.
    return stored.empty() ? "text/plain" : stored;
}

bool HasAddress(const TmsAddressList& list)
{
    for (int i = 0; i < list.Count(); ++i)
        if (!list.Items(i).Address().empty()) return true;
    return false;
}

void AddParsedAddresses(const Strings& headers, std::string_view field, TmsAddressList& list)
{
    StringList items;
    GetFieldList(headers, field, items);
    for (const auto& text : items.Lines()) {
        auto address = std::make_unique<TmsMailAddress>();
        ParseAddress(text, *address);
        list.AddItem(std::move(address));
    }
}

TPriority PriorityOf(const std::string& value)
{
    // Only the exact strings 1 and 5 map; any other value, such as 3 or an empty field, gives
    // normal priority.
    if (value == "1") return TPriority::ptHigh;
    if (value == "5") return TPriority::ptLow;
    return TPriority::ptNormal;
}

MessageDecoder& InstalledDecoder()
{
    // Stays empty until SetMessageDecoder installs a decoder; DecodeFromStream throws logic_error
    // before then.
    static MessageDecoder decoder;
    return decoder;
}

}  // namespace

EMessageError::EMessageError(int id) : std::runtime_error(LoadStr(id)), id_(id) {}

void SetMessageDecoder(MessageDecoder decoder) { InstalledDecoder() = std::move(decoder); }

// --- TmsCustomMessage ---------------------------------------------------------

TmsCustomMessage::~TmsCustomMessage()
{
    // Each path in TempFiles is removed when the message is destroyed, and the result of the
    // removal is not checked.
    for (const auto file : TempFiles.Lines()) std::remove(std::string(file).c_str());
}

void TmsCustomMessage::SetAttachments(TmsAttList&& items)
{
    attachments_ = std::move(items);
    // The stored type is reset to the default for the new list; ContentType derives it again on
    // its next call.
    contentType_ = attachments_.Count() == 0 ? "text/plain" : "multipart/mixed";
}

std::string TmsCustomMessage::ContentType() const
{
    // Every call recomputes and stores the type, and a UU message gets an empty type because it
    // carries no MIME fields.
    if (encoding_ == TMsgEncoding::meUU)
        contentType_.clear();
    else
        contentType_ = DeriveContentType(attachments_, body_.Count() > 0, contentType_);
    return contentType_;
}

void TmsCustomMessage::SetContentType(std::string_view type)
{
    // The type is stored lower-case and cut to kShortLength, so the encoder's comparisons with
    // multipart/mixed and multipart/alternative are exact.
    contentType_ = mstext::Short(mstext::Lower(type));
}

void TmsCustomMessage::SetSubject(std::string_view subject) { subject_ = mstext::Short(subject); }

void TmsCustomMessage::Validate() const
{
    if (sender_.Address().empty()) throw EMessageError(sSenderRequired);
}

void TmsCustomMessage::DecodeFromStream(std::istream& in)
{
    const auto& decoder = InstalledDecoder();
    if (!decoder) throw std::logic_error("No message decoder is installed");
    decoder(*this, in);
}

void TmsCustomMessage::Clear()
{
    body_.Clear();
    attachments_.Clear();
    sender_.Clear();
    headers_.Clear();
    subject_.clear();
    encoding_ = TMsgEncoding::meMIME;
    charSet_ = TCharSet::csUSASCII;
    contentType_.clear();
}

void TmsCustomMessage::Assign(const TmsCustomMessage& source)
{
    if (&source == this) return;
    sender_.Assign(source.sender_);
    subject_ = source.subject_;
    encoding_ = source.encoding_;
    charSet_ = source.charSet_;
    headers_.Assign(source.headers_);
    body_.Assign(source.body_);
    attachments_.Assign(source.attachments_);
    // The content type is copied after the attachments and Body, since the source's derived value
    // depends on them.
    SetContentType(source.ContentType());
    Tag = source.Tag;
}

std::string TmsCustomMessage::EncodeToString()
{
    std::string text;
    StringSink sink(text);
    EncodeToStream(sink);
    return text;
}

void TmsCustomMessage::LoadFromFile(const std::string& fileName)
{
    // Clear runs before opening, so a file that fails to open leaves the message empty.
    Clear();
    std::ifstream file(fileName, std::ios::binary);
    if (!file) throw std::runtime_error("Cannot open file \"" + fileName + "\"");
    DecodeFromStream(file);
}

void TmsCustomMessage::SaveAttachment(int index, const std::string& folder) const
{
    const auto& item = attachments_.Items(index);
    // A name from a received mail cannot lead the file out of the folder
    // or to a device; one with nothing usable left is refused.
    const auto name = SafeFileName(item.FileName(), "");
    if (name.empty())
        throw std::runtime_error("Invalid attachment file name \"" + item.FileName() + "\"");
    WriteBytesToFile(platform::FolderPrefix(folder) + name, item.Data());
}

// --- TmsMessage ---------------------------------------------------------------

void TmsMessage::Validate() const
{
    TmsCustomMessage::Validate();
    // At least one address in To, CC or BCC is required.
    if (!HasAddress(recipients_) && !HasAddress(cc_) && !HasAddress(bcc_)) throw EMessageError(sRecipientRequired);
}

void TmsMessage::EncodeToStream(MailSink& out) { TmsMessageEncoder(*this, out).Encode(); }

void TmsMessage::Clear()
{
    TmsCustomMessage::Clear();
    recipients_.Clear();
    cc_.Clear();
    bcc_.Clear();
}

void TmsMessage::ReadHeaderFields(const Strings& headers)
{
    ParseAddress(GetFieldValue(headers, "FROM"), Sender());
    AddParsedAddresses(headers, "TO", recipients_);
    AddParsedAddresses(headers, "CC", cc_);
    const auto subject = GetFieldValue(headers, "Subject");
    if (!subject.empty()) SetSubject(subject);
    // Priority is set on every read, while ReturnReceipt is set only when the field is present and
    // is otherwise left as it was.
    Priority = PriorityOf(GetFieldValue(headers, "X-Priority"));
    if (!GetFieldValue(headers, "Return-receipt-to").empty()) ReturnReceipt = true;
    // The full header list is kept, and the encoder drops its own fields from it when writing.
    SetHeaders(headers);
}

void TmsMessage::Assign(const TmsCustomMessage& source)
{
    // The mail-only fields are copied only from a TmsMessage source; the base Assign then copies
    // the shared ones.
    if (const auto* message = dynamic_cast<const TmsMessage*>(&source)) {
        recipients_.Assign(message->recipients_);
        cc_.Assign(message->cc_);
        bcc_.Assign(message->bcc_);
        Priority = message->Priority;
        ReturnReceipt = message->ReturnReceipt;
    } else if (dynamic_cast<const TmsArticle*>(&source)) {
        SetHeaders(source.Headers());
    }
    TmsCustomMessage::Assign(source);
}

// --- TmsArticle ---------------------------------------------------------------

void TmsArticle::Validate() const
{
    TmsCustomMessage::Validate();
    if (NewsGroups.empty()) throw EMessageError(sNewsgroupRequired);
    // An article needs a subject, while a mail may go without one.
    if (Subject().empty()) throw EMessageError(sSubjectRequired);
}

void TmsArticle::EncodeToStream(MailSink& out) { TmsArticleEncoder(*this, out).Encode(); }

void TmsArticle::Clear()
{
    TmsCustomMessage::Clear();
    NewsGroups.clear();
}

void TmsArticle::ReadHeaderFields(const Strings& headers)
{
    ParseAddress(GetFieldValue(headers, "FROM"), Sender());
    Path = GetFieldValue(headers, "PATH");
    NewsGroups = GetFieldValue(headers, "NEWSGROUPS");
    MessageID = GetFieldValue(headers, "MESSAGE-ID");
    const auto subject = GetFieldValue(headers, "Subject");
    if (!subject.empty()) SetSubject(subject);
    SetHeaders(headers);
}

void TmsArticle::Assign(const TmsCustomMessage& source)
{
    if (const auto* article = dynamic_cast<const TmsArticle*>(&source)) NewsGroups = article->NewsGroups;
    TmsCustomMessage::Assign(source);
}
