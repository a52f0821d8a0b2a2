/*
 * Compresses commands and decompresses answers for a COMPRESS DEFLATE session, using zlib's raw
 * deflate. Streams holds both z_streams and the input buffer; they are set up and ended together.
 * Deflate turns each text into a sync-flushed block that is ready to send. Prime hands the
 * inflater bytes that were read before compression began. Inflate gives out decompressed bytes and
 * reads from the source at most once per call. InflatingSource repeats Inflate until bytes come or
 * the stream closes.
 */
#include "replies/imap_deflate.h"

#include <zlib.h>

#include <new>
#include <vector>

namespace {

// Raw deflate with the largest window, as both ends of the session use.
constexpr int kWindowBits = -15;
// The size of each read from the source, and the smallest size of the input buffer.
constexpr std::size_t kInputChunk = 16 * 1024;

}  // namespace

struct ImapDeflate::Streams {
    z_stream out{};
    z_stream in{};
    std::vector<unsigned char> input = std::vector<unsigned char>(kInputChunk);
    bool ended = false;

    Streams()
    {
        if (deflateInit2(&out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        // The deflater is ended by hand here, because a constructor that throws runs no
        // destructor.
        if (inflateInit2(&in, kWindowBits) != Z_OK) {
            deflateEnd(&out);
            throw std::bad_alloc();
        }
    }
    ~Streams()
    {
        deflateEnd(&out);
        inflateEnd(&in);
    }
};

ImapDeflate::ImapDeflate() : streams_(std::make_unique<Streams>()) {}
ImapDeflate::~ImapDeflate() = default;

std::string ImapDeflate::Deflate(std::string_view text)
{
    z_stream& out = streams_->out;
    // zlib's next_in is not const, but deflate only reads the bytes it points to.
    out.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    out.avail_in = static_cast<uInt>(text.size());
    std::string sent;
    unsigned char chunk[4096];
    // A sync flush ends on a byte boundary with all of the text in it; the
    // output is full while zlib has more to give.
    do {
        out.next_out = chunk;
        out.avail_out = sizeof chunk;
        if (deflate(&out, Z_SYNC_FLUSH) == Z_STREAM_ERROR) throw EImapError("The compression of a command failed");
        sent.append(reinterpret_cast<const char*>(chunk), sizeof chunk - out.avail_out);
    } while (out.avail_out == 0);
    return sent;
}

void ImapDeflate::Prime(std::string_view received)
{
    Streams& s = *streams_;
    // Held input is always taken before the next read, so none is lost here.
    const std::size_t held = s.in.avail_in;
    // The held bytes are copied before s.input is replaced, because next_in points into the old
    // buffer.
    std::vector<unsigned char> input(s.in.next_in, s.in.next_in + held);
    input.insert(input.end(), received.begin(), received.end());
    // The buffer keeps at least kInputChunk bytes, because Inflate later reads into all of it.
    // avail_in still counts only the real bytes.
    if (input.size() < kInputChunk) input.resize(kInputChunk);
    s.input = std::move(input);
    s.in.next_in = s.input.data();
    s.in.avail_in = static_cast<uInt>(held + received.size());
}

std::size_t ImapDeflate::Inflate(ImapByteSource& source, char* buffer, std::size_t size, bool& closed)
{
    Streams& s = *streams_;
    // An end found by an earlier call is reported again, and nothing more is made.
    closed = s.ended;
    if (size == 0 || s.ended) return 0;
    z_stream& in = s.in;
    bool read = false;
    for (;;) {
        in.next_out = reinterpret_cast<Bytef*>(buffer);
        in.avail_out = static_cast<uInt>(size);
        const int status = inflate(&in, Z_SYNC_FLUSH);
        const std::size_t made = size - in.avail_out;
        // Z_BUF_ERROR with input left means no progress was possible on bytes that are there. With
        // no input left, it means only that more input is needed.
        if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR ||
            (status == Z_BUF_ERROR && in.avail_in > 0))
            throw EImapResponseError("The mail server's compressed data are corrupt");
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        if (status == Z_STREAM_END) s.ended = closed = true;
        if (made > 0 || s.ended) return made;
        // The input was used, for example on a block header, without making output: inflate runs
        // again on what is left.
        if (in.avail_in > 0) continue;
        // The one read of this call has already been made; 0 without closed tells the caller to
        // call again.
        if (read) return 0;
        // Nothing more comes of the input held: one read of the next bytes.
        const std::size_t got = source.Receive(reinterpret_cast<char*>(s.input.data()), s.input.size());
        if (got == 0) {
            closed = true;
            return 0;
        }
        read = true;
        in.next_in = s.input.data();
        in.avail_in = static_cast<uInt>(got);
    }
}

bool ImapDeflate::Holds() const { return streams_->in.avail_in > 0; }

std::size_t InflatingSource::Receive(char* buffer, std::size_t size)
{
    for (;;) {
        if (beforeRead_) beforeRead_();
        bool closed = false;
        const std::size_t made = deflate_.Inflate(source_, buffer, size, closed);
        // A result of 0 is returned only once the stream is closed; otherwise beforeRead_ runs and
        // Inflate is tried again.
        if (made > 0 || closed) return made;
    }
}
