// The mail message (and news article) that the program fills, sends and
// reads back, with its validation and the seams to the encoder and decoder.
#pragma once

#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/string_list.h"
#include "mail/codecs.h"
#include "mail/message_parts.h"

class MailSink;

// A message that cannot be sent as it stands; the text comes from the string table.
class EMessageError : public std::runtime_error {
public:
    explicit EMessageError(int id);
    int Id() const { return id_; }

private:
    int id_;
};

enum class TMsgEncoding { meMIME, meUU };
enum class TCharSet { csUSASCII, csISO8859 };
enum class TPriority { ptLow, ptNormal, ptHigh };

// Takes the bytes of large attachments as a decoder makes them, so that a
// file of any size is not held whole in memory.
class TmsDataSpill {
public:
    virtual ~TmsDataSpill() = default;
    // Takes the bytes decoded so far of the item and leaves `bytes` empty.
    virtual void Spill(const TmsAttItem& item, std::string& bytes) = 0;
    // The item is dropped (its block failed): what was taken of it goes.
    virtual void Drop(const TmsAttItem& item) = 0;
};

class TmsCustomMessage {
public:
    TmsCustomMessage() = default;
    TmsCustomMessage(const TmsCustomMessage&) = delete;
    TmsCustomMessage& operator=(const TmsCustomMessage&) = delete;
    // Deletes the files listed in TempFiles (errors ignored).
    virtual ~TmsCustomMessage();

    TmsAttList& Attachments() { return attachments_; }
    const TmsAttList& Attachments() const { return attachments_; }
    // Takes the given items over (the caller gives them up).
    void SetAttachments(TmsAttList&& items);

    // The content type the message is sent as, derived from the attachments
    // and the body; the result is also stored.
    std::string ContentType() const;
    void SetContentType(std::string_view type);  // lower-cased, cut at 255

    TMsgEncoding Encoding() const { return encoding_; }
    void SetEncoding(TMsgEncoding encoding) { encoding_ = encoding; }
    TmsMailAddress& Sender() { return sender_; }
    const TmsMailAddress& Sender() const { return sender_; }
    const std::string& Subject() const { return subject_; }
    void SetSubject(std::string_view subject);  // cut at 255
    TCharSet CharSet() const { return charSet_; }
    void SetCharSet(TCharSet charSet) { charSet_ = charSet; }
    TmsHeaders& Headers() { return headers_; }
    const TmsHeaders& Headers() const { return headers_; }
    void SetHeaders(const Strings& lines) { headers_.Assign(lines); }
    StringList& Body() { return body_; }
    const StringList& Body() const { return body_; }
    void SetBody(const Strings& lines) { body_.Assign(lines); }

    // Files deleted when the message is destroyed.
    StringList TempFiles;
    // The component's free number; Assign copies it.
    int Tag = 0;
    // Called during long encoding and decoding work; the shell processes
    // window messages here.
    MessagePump ProcessMessages;
    // Where a decoder puts the bytes of large attachments as it makes them
    // (not owned); none: attachments hold all their bytes.
    TmsDataSpill* DataSpill = nullptr;

    // Throws EMessageError when the message cannot be sent.
    virtual void Validate() const;
    // Writes the encoded message to `out`. Changes the Body: entries that
    // begin with "." get a second one, as they are transmitted.
    virtual void EncodeToStream(MailSink& out) = 0;
    // Fills the message from mail text through the installed decoder.
    virtual void DecodeFromStream(std::istream& in);
    virtual void Clear();
    // Takes sender, subject and the rest from a header block the decoder read.
    virtual void ReadHeaderFields(const Strings& headers) = 0;
    virtual void Assign(const TmsCustomMessage& source);

    // The encoded message as one byte string (see EncodeToStream).
    std::string EncodeToString();
    // Clear, then decode the file. File errors pass through.
    void LoadFromFile(const std::string& fileName);
    // Writes attachment `index` to its file name part in `folder`, replacing
    // an existing file. Throws for a name that is no plain file name.
    void SaveAttachment(int index, const std::string& folder) const;

private:
    TmsAttList attachments_;
    mutable std::string contentType_ = "text/plain";
    TMsgEncoding encoding_ = TMsgEncoding::meMIME;
    TmsMailAddress sender_;
    std::string subject_;
    TCharSet charSet_ = TCharSet::csUSASCII;
    TmsHeaders headers_;
    StringList body_;
};

class TmsMessage : public TmsCustomMessage {
public:
    TmsAddressList& Recipients() { return recipients_; }
    const TmsAddressList& Recipients() const { return recipients_; }
    void SetRecipients(const TmsAddressList& list) { recipients_.Assign(list); }
    bool ReturnReceipt = false;
    TPriority Priority = TPriority::ptNormal;
    TmsAddressList& CC() { return cc_; }
    const TmsAddressList& CC() const { return cc_; }
    void SetCC(const TmsAddressList& list) { cc_.Assign(list); }
    TmsAddressList& BCC() { return bcc_; }
    const TmsAddressList& BCC() const { return bcc_; }
    void SetBCC(const TmsAddressList& list) { bcc_.Assign(list); }

    void Validate() const override;
    void EncodeToStream(MailSink& out) override;
    void Clear() override;
    void ReadHeaderFields(const Strings& headers) override;
    void Assign(const TmsCustomMessage& source) override;

private:
    TmsAddressList recipients_;
    TmsAddressList cc_;
    TmsAddressList bcc_;
};

class TmsArticle : public TmsCustomMessage {
public:
    std::string NewsGroups;  // comma-separated group names
    std::string Path;        // filled only when read from headers
    std::string MessageID;   // filled only when read from headers

    void Validate() const override;
    void EncodeToStream(MailSink& out) override;
    void Clear() override;
    void ReadHeaderFields(const Strings& headers) override;
    void Assign(const TmsCustomMessage& source) override;
};

// The decoder that DecodeFromStream runs: it reads the mail text from `in`
// and fills `target` (a TmsMessage or a TmsArticle).
using MessageDecoder = std::function<void(TmsCustomMessage& target, std::istream& in)>;
// Installs the decoder; until one is installed, decoding throws std::logic_error.
void SetMessageDecoder(MessageDecoder decoder);
