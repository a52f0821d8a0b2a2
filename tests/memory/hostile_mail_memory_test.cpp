// What one hostile mail of 10 MB costs in memory, counted by the program's
// own allocations: the fetch and the UUDecoder's pasted text must hold it
// within a few times its size, whatever its lines are made of. Its own
// binary, since it replaces the global allocation functions.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "replies/fetched_replies.h"
#include "replies/reply_files.h"
#include "testutil.h"
#include "unit/incoming/decoder_test_util.h"

namespace {

std::atomic<std::size_t> live{0}, peak{0};

void Counted(void* block)
{
    const std::size_t now = live += malloc_usable_size(block);
    std::size_t seen = peak;
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
}

}  // namespace

void* operator new(std::size_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    Counted(block);
    return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept
{
    if (!block) return;
    live -= malloc_usable_size(block);
    std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }

namespace {

constexpr std::size_t kMailBytes = 10 << 20;
// A line list costs four bytes a line besides its text, and a page is
// written from its lines made one text: ten million lone CRs take 40 MB of
// line ends, their blocks and 20 MB of page.
constexpr std::size_t kMostTimesItsSize = 7;

std::string Repeated(std::string_view piece, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    return text;
}

struct HostileMail {
    const char* what;
    std::string header;
    std::string body;
};

std::vector<HostileMail> HostileMails()
{
    const std::string page = "From: pages@gateway.example.org\r\nSubject: Page: http://www.example.org/\r\n";
    const std::string part = "From: files@gateway.example.org\r\nSubject: [1 of 2] big.bin\r\n";
    const std::string mime = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n";
    return {
        {"lone CRs", page, Repeated("\r", kMailBytes)},
        {"empty lines", page, Repeated("\r\n", kMailBytes)},
        {"lone LFs in a part", part, "begin 644 big.bin\r\n" + Repeated("\n", kMailBytes)},
        {"soft line breaks", page + "Content-Transfer-Encoding: quoted-printable\r\n", Repeated("=\r\n", kMailBytes)},
        {"lone CRs in a MIME part", page + mime,
         "--B\r\nContent-Type: text/plain\r\n\r\n" + Repeated("\r", kMailBytes) + "\r\n--B--\r\n"},
        {"empty lines in a base64 attachment", page + mime,
         "--B\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\n" +
             Repeated("\r\n", kMailBytes) + "--B--\r\n"},
    };
}

// The most memory taken at once while `work` ran, beyond what was taken before.
template <class Work>
std::size_t PeakOf(Work&& work)
{
    const std::size_t before = live;
    peak = before;
    work();
    return peak - before;
}

using HostileMailMemory = decodetest::DecoderTest;

TEST_F(HostileMailMemory, OneMailTakesAFewTimesItsSize)
{
    for (const HostileMail& mail : HostileMails()) {
        SCOPED_TRACE(mail.what);
        testutil::TempDir dir;
        const auto noLog = [](const std::vector<std::string>&) {};
        std::string text = mail.header + "\r\n" + mail.body;
        const std::size_t size = text.size();
        const std::size_t fetched = PeakOf([&] {
            FetchedReplies replies(dir.File("parts"), dir.File("downloads"), noLog);
            replies.AddMail(std::move(text));
            replies.Finish();
        });
        EXPECT_LE(fetched, kMostTimesItsSize * size) << "fetched: " << fetched / (1 << 20) << " MB";
        text = mail.header + "\r\n" + mail.body;
        const std::size_t pasted = PeakOf([&] {
            ReplyFiles files(dir.File("pasted"), noLog);
            files.AddText(std::move(text));
        });
        EXPECT_LE(pasted, kMostTimesItsSize * size) << "pasted: " << pasted / (1 << 20) << " MB";
        std::printf("%s: fetched %zu MB, pasted %zu MB, for a mail of %zu MB\n", mail.what, fetched >> 20,
                    pasted >> 20, size >> 20);
    }
}

}  // namespace
