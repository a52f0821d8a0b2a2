// The message encoder: turns a message into the exact text that is sent,
// every line ended by CR LF.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "mail/message.h"

// Where an encoded message goes. The encoder hands over its text in blocks
// of about 64 KiB, so a sink can pass them on as they come.
class MailSink {
public:
    virtual ~MailSink() = default;
    // Called once before the first block: the text starts anew.
    virtual void Rewind() = 0;
    virtual void Write(std::string_view bytes) = 0;
};

// Collects the text in a string.
class StringSink final : public MailSink {
public:
    explicit StringSink(std::string& text) : text_(text) {}
    void Rewind() override { text_.clear(); }
    void Write(std::string_view bytes) override { text_.append(bytes); }

private:
    std::string& text_;
};

// Writes the text to a stream (a temporary file, say), from position 0.
// A failed write throws std::ios_base::failure.
class StreamSink final : public MailSink {
public:
    explicit StreamSink(std::ostream& stream) : stream_(stream) {}
    void Rewind() override;
    void Write(std::string_view bytes) override;

private:
    std::ostream& stream_;
};

// Created for one message and one Encode. Creating it prepares the Body for
// transmission in place: see the constructor.
class TmsCustomEncoder {
public:
    // Sets LongLines when a Body entry is longer than 255 characters, and
    // doubles the dot at the start of every Body line (inner lines of an
    // entry included), so the Body holds the transmitted form afterwards.
    TmsCustomEncoder(TmsCustomMessage& message, MailSink& out);
    virtual ~TmsCustomEncoder() = default;
    TmsCustomEncoder(const TmsCustomEncoder&) = delete;
    TmsCustomEncoder& operator=(const TmsCustomEncoder&) = delete;

    // Writes the whole message from the start of the sink.
    void Encode();
    bool LongLines() const { return longLines_; }

    // Writes the text and CR LF.
    void WriteLine(std::string_view text);

protected:
    virtual void WriteHeader() = 0;
    // "To:" and "CC:" lines: the label padded to ten columns, one address a line.
    void WriteAddressList(std::string_view field, const TmsAddressList& list);
    // Writes the extra Headers lines, Subject and Mime-Version.
    void WriteHeaderTail();

    TmsCustomMessage& message_;

private:
    void PrepareBody();
    void WritePlainText();
    void WriteSinglePart();
    void WriteMultipart(bool alternative);
    void WriteUUBody();
    void WriteTextContentLines();
    void WritePreparedBody();
    void WritePartHeader(const TmsAttItem& item, const std::string& type, bool named);
    void WriteAttachmentData(const TmsAttItem& item);
    void WriteBase64(std::string_view data);
    void WriteQuotedPrintable(std::string_view data);
    void WriteTextLines(const std::string& data);
    void WriteUUData(std::string_view data);
    void WriteDelimiter(const std::string& boundary);
    // A boundary that no text of the message holds (nor `other`), drawn
    // anew until one fits: a page that carries the mail's own boundary
    // would cut its part short.
    std::string FreshBoundary(const std::string& other = {}) const;
    // Writes a line of data that the Body preparation did not see: a leading
    // dot is doubled, as the mail transport expects.
    void WriteDataLine(std::string_view text);
    // Ends the line in the buffer and hands a full block to the sink.
    void EndLine();
    void Flush();

    MailSink& out_;
    std::string buffer_;
    bool longLines_ = false;
    // The text holds bytes beyond ASCII: quoted-printable, in the system's
    // character set, unless it is declared Latin-1.
    bool eightBit_ = false;
    bool QuotedText() const;
    std::string TextCharset() const;
};

class TmsMessageEncoder : public TmsCustomEncoder {
public:
    TmsMessageEncoder(TmsMessage& message, MailSink& out);

protected:
    void WriteHeader() override;

private:
    TmsMessage& mail_;
};

class TmsArticleEncoder : public TmsCustomEncoder {
public:
    TmsArticleEncoder(TmsArticle& article, MailSink& out);

protected:
    void WriteHeader() override;

private:
    TmsArticle& article_;
};

// A multipart boundary: 8 digits, each from 0 to 8.
std::string NewBoundary();
// Where NewBoundary draws from instead of its own generator (tests give it
// boundaries a text is made to hold); empty: its own again.
void SetBoundarySource(std::function<std::string()> source);
