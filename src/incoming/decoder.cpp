#include "incoming/decoder.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "base/string_table.h"
#include "base/text_util.h"
#include "mail/safe_name.h"
#include "mail/uucode.h"
#include "mail/codecs.h"
#include "mail/mail_text.h"

using mstext::Lower;
using mstext::Short;

namespace {

// The line with trailing blanks and tabs removed: some senders leave them
// after a boundary delimiter.
std::string_view RightTrimmed(std::string_view line)
{
    const auto last = line.find_last_not_of(" \t");
    return line.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// Reading header values: an encoded word in them that cannot be decoded
// makes the text one that cannot be decoded, not a failed load.
template <class Read>
auto ReadingHeaders(Read read)
{
    try {
        return read();
    } catch (const EInOutError&) {
        throw EMessageParserError(sHeadersMissing);
    }
}

std::string FieldValue(const Strings& headers, std::string_view name)
{
    return ReadingHeaders([&] { return GetFieldValue(headers, name); });
}

// A name from the mail that leaves something to save under; one that
// cleans to nothing (".", "..", blanks, a bare folder) counts as missing.
bool IsUsableName(const std::string& name) { return !SafeFileName(name, "").empty(); }

// Decodes a data line (cut to 255 characters) and appends its bytes.
void AppendUULine(std::string_view line, std::string& data)
{
    char bytes[kUULineBytes];
    data.append(bytes, UUDecodeLine(line.substr(0, mstext::kShortLength), bytes, sizeof bytes));
}

// A block's bytes go to the message's spill in pieces of this size.
constexpr std::size_t kSpillBytes = 1 << 20;

// Room for the data of a uuencoded block that runs to the end of the text
// (45 bytes for every 62 characters and more), so that it grows without
// copying. Only a hint: pages that are not written are not used.
void ReserveForBlock(std::string& data, std::uint64_t textLeft)
{
    constexpr std::uint64_t kMostReserved = 256u << 20;
    try {
        data.reserve(static_cast<std::size_t>(std::min(textLeft / 4 * 3, kMostReserved)));
    } catch (const std::bad_alloc&) {
    }
}

// A block that took much less than its room gives the rest back.
void FitBlock(std::string& data)
{
    if (data.capacity() - data.size() > data.size() / 8 + 4096) data.shrink_to_fit();
}

}  // namespace

EMessageParserError::EMessageParserError(int id) : std::runtime_error(LoadStr(id)), id_(id) {}

// --- data lines of a part ------------------------------------------------------

// Turns the data lines of one part into its bytes by the part's transfer
// encoding. Quoted-printable lines are decoded together at the end.
class TmsCustomDecoder::PartData {
public:
    PartData(Transfer transfer, std::string& out) : transfer_(transfer), out_(out) {}

    void Add(std::string_view line)
    {
        switch (transfer_) {
        case Transfer::Base64:
            if (!line.empty()) out_ += Base64DecodeChunk(line.substr(0, mstext::kShortLength));
            break;
        case Transfer::UU:
            if (!line.empty() && !IsUUBeginLine(line) && !IsUUZeroCountLine(line) && !IsUUEndLine(line))
                AppendUULine(line, out_);
            break;
        case Transfer::QuotedPrintable:
            qpLines_.Add(std::string(line));
            break;
        case Transfer::None:
            out_.append(line).append("\r\n");
            break;
        }
    }

    void Finish(const MessagePump& pump)
    {
        if (transfer_ == Transfer::QuotedPrintable) TQuotedPrintable(out_, qpLines_, pump).Decode();
    }

private:
    Transfer transfer_;
    std::string& out_;
    StringList qpLines_;
};

// --- the decoder ---------------------------------------------------------------

TmsCustomDecoder::TmsCustomDecoder(std::istream& source) : lines_(source) {}

void TmsCustomDecoder::DecodeMessage()
{
    if (!target_) throw std::logic_error("The message decoder has no target message");
    ReadHeaders(messageHeaders_);
    try {
        ReadingHeaders([this] { ApplyHeaders(); });
        if (FieldValue(messageHeaders_, "MIME-VERSION") == "1.0")
            DecodeMime();
        else
            DecodePlainBody();
    } catch (const EMessageParserError& error) {
        StoreParseError(error.what());
    }
}

// The header block ends at the first empty line or at the end of the text.
// The pieces of an over-long line are joined again, so that none of them
// can pose as a field of its own; one that goes on with a line before the
// block belongs to none of its fields.
void TmsCustomDecoder::ReadHeaders(TmsHeaders& list)
{
    list.Clear();
    std::string field;
    bool reading = false;
    for (;;) {
        ReadLine();
        if (lines_.LineContinues()) {
            if (reading) field.append(line_);
            continue;
        }
        if (reading) list.Add(field);
        if (line_.empty() || AtEnd() || line_ == TLineStream::EndMarker) return;
        field.assign(line_);
        reading = true;
    }
}

template <class Match>
void TmsCustomDecoder::SkipUntil(Match match, int error)
{
    for (;;) {
        ReadLine();
        if (AtEnd()) throw EMessageParserError(error);
        if (match()) return;
    }
}

bool TmsCustomDecoder::IsDelimiter(std::string_view line) const { return RightTrimmed(line) == boundary_; }

bool TmsCustomDecoder::IsClosingDelimiter(std::string_view line) const
{
    const auto trimmed = RightTrimmed(line);
    return trimmed.size() == boundary_.size() + 2 && trimmed.starts_with(boundary_) && trimmed.ends_with("--");
}

TmsAttItem& TmsCustomDecoder::NewItem(std::unique_ptr<TmsAttItem>& item, const std::string& name)
{
    item = std::make_unique<TmsAttItem>();
    item->SetFileName(IsUsableName(name) ? name : CountedName("att."), lookup_);
    return *item;
}

void TmsCustomDecoder::AppendItem(std::unique_ptr<TmsAttItem> item) { Target().Attachments().AddItem(std::move(item)); }

std::string TmsCustomDecoder::CountedName(const char* prefix) const
{
    return prefix + std::to_string(target_->Attachments().Count());
}

// --- the plain road ------------------------------------------------------------

// Body lines up to the first begin line; from there every uuencoded block
// becomes an attachment and the rest of the text is not body.
void TmsCustomDecoder::DecodePlainBody()
{
    auto& body = Target().Body();
    do {
        ReadLine();
        if (!AtEnd() && IsUUBeginLine(line_)) {
            DecodeUUAttachments();
            Target().SetEncoding(TMsgEncoding::meUU);
        }
        if (!AtEnd()) body.Add(std::string(line_));
    } while (!AtEnd());
}

// From the current begin line to the end of the text: one attachment per
// block. A block that fails is dropped; the ones before it stay.
void TmsCustomDecoder::DecodeUUAttachments()
{
    TmsDataSpill* const spill = Target().DataSpill;
    do {
        std::unique_ptr<TmsAttItem> item;
        try {
            auto& data = NewItem(item, Short(UUBeginFileName(line_))).Data();
            if (spill) data.reserve(kSpillBytes + 64);  // a piece and one line's bytes
            else ReserveForBlock(data, lines_.BytesLeft());
            for (;;) {
                ReadLine();
                if (AtEnd() || IsUUZeroCountLine(line_) || IsUUEndLine(line_)) break;
                if (!line_.empty()) AppendUULine(line_, data);
                if (spill && data.size() >= kSpillBytes) spill->Spill(*item, data);
            }
            FitBlock(data);
        } catch (const std::exception&) {
            if (spill && item) spill->Drop(*item);
            throw EMessageParserError(sAttachmentDecodeError);
        }
        AppendItem(std::move(item));
        do ReadLine();
        while (!AtEnd() && !IsUUBeginLine(line_));
    } while (!AtEnd());
}

// The error lines go to the body and the raw text is kept as an attachment,
// so nothing of the message is lost.
void TmsCustomDecoder::StoreParseError(const std::string& text)
{
    auto& body = Target().Body();
    body.Add("The following error has been occured while processing the message:");
    body.Add(text);
    body.Add("The original message will be stored as an attachment");
    auto item = std::make_unique<TmsAttItem>();
    item->SetFileName("original.eml", lookup_);
    item->SetContentType("message/rfc822");
    item->SetEncoding(TAttEncoding::SevenBit);
    lines_.AppendText(item->Data());
    AppendItem(std::move(item));
}

// --- the MIME road -------------------------------------------------------------

TmsCustomDecoder::Transfer TmsCustomDecoder::TransferOf(const Strings& headers)
{
    const auto value = Lower(FieldValue(headers, "Content-Transfer-Encoding"));
    if (value == "base64") return Transfer::Base64;
    if (value.starts_with("x-uue")) return Transfer::UU;
    if (value == "quoted-printable") return Transfer::QuotedPrintable;
    return Transfer::None;
}

TAttEncoding TmsCustomDecoder::EncodingOf(Transfer transfer)
{
    switch (transfer) {
    case Transfer::Base64:
    case Transfer::UU: return TAttEncoding::Base64;
    case Transfer::QuotedPrintable: return TAttEncoding::QuotedPrintable;
    case Transfer::None: break;
    }
    return TAttEncoding::SevenBit;
}

// Media types are compared without regard to case.
void TmsCustomDecoder::DecodeMime()
{
    const auto contentType = FieldValue(messageHeaders_, "Content-type");
    const auto lower = Lower(contentType);
    if (Contains(lower, "multipart/alternative"))
        DecodeAlternative(contentType);
    else if (Contains(lower, "multipart"))
        DecodeMultipart(contentType);
    else if (!contentType.empty() && !Contains(lower, "text/"))
        DecodeSingleAttachment(contentType);
    else if (!GetParamValue("name=", contentType).empty())
        DecodeSingleAttachment(contentType);
    else
        DecodeTextBody(contentType);
}

// Decodes the body lines as they stand and loads the lines of the result.
void TmsCustomDecoder::DecodeBodyInPlace(Transfer transfer)
{
    auto& body = Target().Body();
    std::string bytes;
    PartData data(transfer, bytes);
    for (const auto& line : body.Lines()) data.Add(line);
    data.Finish(Target().ProcessMessages);
    body.SetText(bytes);
}

// A single-part text: the body. A uuencoded block in it sends the whole
// text down the plain road instead.
void TmsCustomDecoder::DecodeTextBody(const std::string& contentType)
{
    const auto type = Lower(FirstToken(contentType));
    if (type == "text/html" || type == "text/rtf") Target().SetContentType(type);
    auto& body = Target().Body();
    body.Clear();
    const auto transfer = TransferOf(messageHeaders_);
    if (transfer == Transfer::QuotedPrintable) Target().SetCharSet(TCharSet::csISO8859);
    for (;;) {
        ReadLine();
        if (AtEnd()) break;
        if (transfer != Transfer::Base64 && IsUUBeginLine(line_)) return RedecodeAsPlain();
        body.Add(std::string(line_));
    }
    if (transfer == Transfer::QuotedPrintable || transfer == Transfer::Base64) DecodeBodyInPlace(transfer);
}

// The headers are read again only to move past them: applying them a second
// time would add every recipient again.
void TmsCustomDecoder::RedecodeAsPlain()
{
    lines_.Rewind();
    Target().Body().Clear();
    ReadHeaders(messageHeaders_);
    for (const char* name : {"MIME-VERSION", "CONTENT-TYPE", "CONTENT-TRANSFER-ENCODING"})
        DeleteField(Target().Headers(), name);
    DecodePlainBody();
}

// One attachment, named and typed from `headers` and `contentType`, its
// data lines decoded by its transfer encoding until `isEnd` holds for a line
// or the text ends. Without a name of its own it gets `fallbackName`, or
// "att." and the count. A failure other than a parse error becomes
// sAttachmentDecodeError, and the item is dropped.
template <class IsEnd>
void TmsCustomDecoder::ReadAttachment(const Strings& headers, const std::string& contentType, const std::string& type,
                                      const std::string& fallbackName, IsEnd isEnd)
{
    const auto transfer = TransferOf(headers);
    std::unique_ptr<TmsAttItem> item;
    try {
        auto name = Short(GetParamValue("name=", contentType));
        if (!IsUsableName(name)) name = Short(GetParamValue("filename=", FieldValue(headers, "Content-Disposition")));
        if (!IsUsableName(name)) name = fallbackName;
        auto& attachment = NewItem(item, name);
        attachment.SetContentType(type);
        attachment.SetEncoding(EncodingOf(transfer));
        PartData data(transfer, attachment.Data());
        for (;;) {
            ReadLine();
            if (AtEnd() || isEnd(transfer)) break;
            data.Add(line_);
        }
        data.Finish(Target().ProcessMessages);
    } catch (const EMessageParserError&) {
        throw;
    } catch (const std::exception&) {
        throw EMessageParserError(sAttachmentDecodeError);
    }
    AppendItem(std::move(item));
}

// The whole body is one attachment; encoded data also ends at a lone ".".
void TmsCustomDecoder::DecodeSingleAttachment(const std::string& contentType)
{
    if (contentType.empty()) throw EMessageParserError(sContentTypeMissing);
    ReadAttachment(messageHeaders_, contentType, FirstToken(contentType), "", [this](Transfer transfer) {
        return (transfer == Transfer::Base64 || transfer == Transfer::UU) && line_ == ".";
    });
}

void TmsCustomDecoder::DecodeAlternative(const std::string& contentType)
{
    topAlternative_ = true;
    DecodeMultipart(contentType);
}

void TmsCustomDecoder::DecodeMultipart(const std::string& contentType)
{
    boundary_ = "--" + GetParamValue("boundary=", contentType);
    SkipUntil([this] { return IsDelimiter(line_); }, sBoundaryMissing);
    if (DecodeFirstPart() && !ResumeOuterParts()) return;
    DecodeParts();
}

// The first part is the body, unless it is base64: then it is left for
// DecodeParts as the first attachment. A first part that is itself an
// alternative is entered. True when the part ended the multipart.
bool TmsCustomDecoder::DecodeFirstPart()
{
    ReadHeaders(partHeaders_);
    const auto partType = FieldValue(partHeaders_, "Content-Type");
    if (Contains(Lower(partType), "multipart/alternative")) {
        nested_ = true;
        outerBoundary_ = boundary_;
        boundary_ = "--" + GetParamValue("boundary=", partType);
        SkipUntil([this] { return IsDelimiter(line_); }, sBoundaryMissing);
        ReadHeaders(partHeaders_);
    }
    const auto transfer = TransferOf(partHeaders_);
    if (transfer == Transfer::Base64) {
        partHeaders_.Add("Content-Transfer-Encoding: Base64");
        return false;
    }
    auto& body = Target().Body();
    body.Clear();
    if (transfer == Transfer::QuotedPrintable) Target().SetCharSet(TCharSet::csISO8859);
    // A one-part multipart ends its only part with the closing delimiter.
    for (;;) {
        ReadLine();
        if (AtEnd()) throw EMessageParserError(sBoundaryMissing);
        if (IsDelimiter(line_) || IsClosingDelimiter(line_)) break;
        body.Add(std::string(line_));
    }
    if (body.Count() == 0) body.Add("");
    if (transfer == Transfer::QuotedPrintable) DecodeBodyInPlace(transfer);
    return IsClosingDelimiter(line_);
}

void TmsCustomDecoder::DecodeParts()
{
    for (;;) {
        if (Target().ProcessMessages) Target().ProcessMessages();
        // The headers of a base64 first part have been read already.
        if (Target().Body().Count() > 0 || Target().Attachments().Count() > 0) ReadHeaders(partHeaders_);
        DecodePart();
        if ((AtEnd() || IsClosingDelimiter(line_)) && !ResumeOuterParts()) return;
    }
}

// One part as an attachment: its data runs to the next delimiter.
void TmsCustomDecoder::DecodePart()
{
    const auto partType = FieldValue(partHeaders_, "Content-type");
    auto type = FirstToken(partType);
    if (type.empty()) type = "text/plain";
    const auto fallbackName = nested_ || topAlternative_ ? CountedName("_alt.") : "";
    ReadAttachment(partHeaders_, partType, type, fallbackName,
                   [this](Transfer) { return line_.starts_with(boundary_); });
}

// After the closing delimiter of a nested alternative the outer parts go
// on. True when there are more of them to read.
bool TmsCustomDecoder::ResumeOuterParts()
{
    if (!nested_) return false;
    nested_ = false;
    boundary_ = outerBoundary_;
    SkipUntil([this] { return line_.starts_with(boundary_); }, sClosingBoundaryMissing);
    return !IsClosingDelimiter(line_);
}

// --- the two decoders ----------------------------------------------------------

void TmsMessageDecoder::ApplyHeaders()
{
    auto* message = dynamic_cast<TmsMessage*>(&Target());
    if (!message) throw std::logic_error("The target of a message decoder must be a TmsMessage");
    message->ReadHeaderFields(MessageHeaders());
}

void TmsArticleDecoder::ApplyHeaders()
{
    auto* article = dynamic_cast<TmsArticle*>(&Target());
    if (!article) throw std::logic_error("The target of an article decoder must be a TmsArticle");
    article->ReadHeaderFields(MessageHeaders());
}

namespace {

template <class Decoder>
void Decode(TmsCustomMessage& target, std::istream& in, const ContentTypeLookup& lookup)
{
    Decoder decoder(in);
    decoder.SetTarget(target);
    decoder.SetContentTypeLookup(lookup);
    decoder.DecodeMessage();
}

}  // namespace

void InstallMessageDecoder(ContentTypeLookup lookup)
{
    SetMessageDecoder([lookup = std::move(lookup)](TmsCustomMessage& target, std::istream& in) {
        if (dynamic_cast<TmsArticle*>(&target))
            Decode<TmsArticleDecoder>(target, in, lookup);
        else
            Decode<TmsMessageDecoder>(target, in, lookup);
    });
}
