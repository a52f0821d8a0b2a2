// The message decoder: turns the raw text of a mail into a message object
// with its header lines, body lines and attachments. Plain texts take the
// uuencode road (every uuencoded block becomes an attachment); texts with
// "MIME-Version: 1.0" take the MIME road.
#pragma once

#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "incoming/line_stream.h"
#include "mail/message.h"

// A text that cannot be decoded as it says it is; the message comes from the
// string table (sHeadersMissing to sAttachmentDecodeError).
class EMessageParserError : public std::runtime_error {
public:
    explicit EMessageParserError(int id);
    int Id() const { return id_; }

private:
    int id_;
};

class TmsCustomDecoder {
public:
    // Reads `source` from its current position (see TLineStream).
    explicit TmsCustomDecoder(std::istream& source);
    virtual ~TmsCustomDecoder() = default;
    TmsCustomDecoder(const TmsCustomDecoder&) = delete;
    TmsCustomDecoder& operator=(const TmsCustomDecoder&) = delete;

    // The message to fill (not owned), and how names find their content type.
    void SetTarget(TmsCustomMessage& target) { target_ = &target; }
    void SetContentTypeLookup(ContentTypeLookup lookup) { lookup_ = std::move(lookup); }

    // Fills the target, which the caller has cleared. A text that cannot be
    // decoded ends normally: the body gets three error lines and the raw text
    // is kept as the attachment "original.eml". Other failures pass through.
    void DecodeMessage();

protected:
    // Hands the message headers to the target.
    virtual void ApplyHeaders() = 0;
    TmsCustomMessage& Target() { return *target_; }
    const TmsHeaders& MessageHeaders() const { return messageHeaders_; }

private:
    enum class Transfer { None, Base64, UU, QuotedPrintable };
    class PartData;

    void ReadLine() { lines_.ReadLine(line_); }
    bool AtEnd() const { return lines_.EndOfLines(); }
    void ReadHeaders(TmsHeaders& list);
    // Reads lines until `match` holds for one; raises `error` at the end.
    template <class Match> void SkipUntil(Match match, int error);
    bool IsDelimiter(std::string_view line) const;
    bool IsClosingDelimiter(std::string_view line) const;

    void DecodePlainBody();
    void DecodeUUAttachments();
    void StoreParseError(const std::string& text);

    void DecodeMime();
    void DecodeTextBody(const std::string& contentType);
    void RedecodeAsPlain();
    void DecodeSingleAttachment(const std::string& contentType);
    void DecodeAlternative(const std::string& contentType);
    void DecodeMultipart(const std::string& contentType);
    bool DecodeFirstPart();
    void DecodeParts();
    void DecodePart();
    bool ResumeOuterParts();

    template <class IsEnd>
    void ReadAttachment(const Strings& headers, const std::string& contentType, const std::string& type,
                        const std::string& fallbackName, IsEnd isEnd);
    TmsAttItem& NewItem(std::unique_ptr<TmsAttItem>& item, const std::string& name);
    void AppendItem(std::unique_ptr<TmsAttItem> item);
    std::string CountedName(const char* prefix) const;
    void ReadBodyUntilDelimiter();
    void DecodeBodyInPlace(Transfer transfer);
    static Transfer TransferOf(const Strings& headers);
    static TAttEncoding EncodingOf(Transfer transfer);

    TLineStream lines_;
    TmsHeaders messageHeaders_;
    TmsHeaders partHeaders_;
    TmsCustomMessage* target_ = nullptr;
    std::string boundary_;
    bool nested_ = false;
    std::string outerBoundary_;
    bool topAlternative_ = false;
    ContentTypeLookup lookup_;
    std::string_view line_;  // the current line, valid until the next is read
};

// Fills a TmsMessage.
class TmsMessageDecoder : public TmsCustomDecoder {
public:
    using TmsCustomDecoder::TmsCustomDecoder;

protected:
    void ApplyHeaders() override;
};

// Fills a TmsArticle.
class TmsArticleDecoder : public TmsCustomDecoder {
public:
    using TmsCustomDecoder::TmsCustomDecoder;

protected:
    void ApplyHeaders() override;
};

// Makes this decoder the one that the messages' DecodeFromStream and
// LoadFromFile run (a TmsArticle gets the article decoder, any other message
// the mail decoder). Call it once at start-up, before anything is loaded;
// calling it again only replaces the lookup. The lookup gives attachments
// their registered content type (the Windows shell passes the registry's).
void InstallMessageDecoder(ContentTypeLookup lookup = {});
