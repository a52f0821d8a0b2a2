// The deflate layer of a compressed IMAP session: raw deflate (no zlib or
// gzip wrapper) in both directions, each sent text flushed to a byte
// boundary so the server can read the command at once. What comes in is
// inflated a buffer at a time: memory stays bounded whatever the stream
// expands to, and a corrupt stream raises EImapResponseError.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "replies/imap_response.h"

class ImapDeflate {
public:
    ImapDeflate();
    ~ImapDeflate();
    ImapDeflate(const ImapDeflate&) = delete;
    ImapDeflate& operator=(const ImapDeflate&) = delete;

    // `text` compressed and flushed: the bytes to send.
    std::string Deflate(std::string_view text);
    // Bytes the server sent compressed before the deflate layer was in
    // place: they are inflated first.
    void Prime(std::string_view received);
    // Inflates into `buffer` what is held, or else what one read of `source`
    // brings: the bytes made, which may be none (a read that held only a
    // flush), `closed` set when the server closed or ended its stream.
    std::size_t Inflate(ImapByteSource& source, char* buffer, std::size_t size, bool& closed);
    // Whether received bytes wait to be inflated: the next Inflate needs no read.
    bool Holds() const;

private:
    struct Streams;
    std::unique_ptr<Streams> streams_;
};

// The bytes of a source as they are once inflated: a compressed session's
// reads. Between reads that make nothing, `beforeRead` may end the wait
// (a deadline): a server sending empty flushes is not waited for forever.
class InflatingSource : public ImapByteSource {
public:
    InflatingSource(ImapDeflate& deflate, ImapByteSource& source, std::function<void()> beforeRead = {})
        : deflate_(deflate), source_(source), beforeRead_(std::move(beforeRead))
    {
    }
    std::size_t Receive(char* buffer, std::size_t size) override;

private:
    ImapDeflate& deflate_;
    ImapByteSource& source_;
    std::function<void()> beforeRead_;
};
