/*
 * Computes SHA-256 incrementally. Add gathers bytes into 64-byte blocks and hands whole blocks to
 * Blocks, which runs either the plain Block compression or, on x86 processors with SHA
 * instructions, a vector version; both update the same eight-word state_. HardwareOn holds that
 * choice for the whole process, set once from the processor and changed through Sha256UseHardware.
 * Finish adds the padding and the bit length through Add, then reads the digest out of state_.
 */
#include "base/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define SHA256_WITH_SHA_INSTRUCTIONS 1
#endif

namespace {

constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31, since a shift by 32 is undefined; each call here passes a fixed amount in
// that range.
constexpr std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

#ifdef SHA256_WITH_SHA_INSTRUCTIONS

// The vector path needs SSSE3 and SSE4.1 from CPUID leaf 1 and the SHA extensions bit from leaf 7;
// a processor without those leaves reports false.
bool ProcessorHasShaInstructions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29));
}

// Four rounds: the message words and their constants added, two rounds on
// the low pair, two on the high one.
__attribute__((target("sha,sse4.1,ssse3"))) inline void FourRounds(__m128i& abef, __m128i& cdgh, __m128i words,
                                                                    int group)
{
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound.data() + 4 * group));
    __m128i message = _mm_add_epi32(words, k);
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    // Each rounds instruction uses only the low two words of message, so the high pair is moved
    // down for the second two rounds.
    message = _mm_shuffle_epi32(message, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
}

// The blocks through the processor's SHA instructions; the state is held in
// the order they work in (ABEF and CDGH) from the first block to the last.
__attribute__((target("sha,sse4.1,ssse3"))) void BlocksWithShaInstructions(std::uint32_t* state,
                                                                            const std::uint8_t* data,
                                                                            std::size_t blocks)
{
    const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // state_ holds A to H in order; the shuffles below regroup it into the ABEF and CDGH registers
    // the rounds instruction works on, and the end of the function undoes them.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        // Kept to be added back after the 64 rounds, as the plain code adds its working values to
        // state_.
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i) {
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), bigEndian);
            FourRounds(abef, cdgh, w[i], i);
        }
        // w[j % 4] holds words 4j..4j+3 of the schedule once made from the
        // four groups before it.
        for (int group = 4; group < 16; ++group) {
            __m128i& next = w[group % 4];
            const __m128i& last = w[(group + 3) % 4];
            // msg1 adds the sigma0 terms of the older words, the alignr gives the words seven
            // back, and msg2 adds the sigma1 terms from the newest group, making the next four
            // schedule words.
            __m128i sum = _mm_sha256msg1_epu32(next, w[(group + 1) % 4]);
            sum = _mm_add_epi32(sum, _mm_alignr_epi8(last, w[(group + 2) % 4], 4));
            next = _mm_sha256msg2_epu32(sum, last);
            FourRounds(abef, cdgh, next, group);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

#else

bool ProcessorHasShaInstructions() { return false; }

#endif

bool& HardwareOn()
{
    // A function-local static: the processor is checked once, on first use, and every Sha256 in
    // the process follows this one setting.
    static bool on = ProcessorHasShaInstructions();
    return on;
}

}  // namespace

bool Sha256UsesHardware()
{
    return HardwareOn();
}

void Sha256UseHardware(bool use)
{
    // Turning it on takes effect only on a processor with the instructions; false always selects
    // the plain code.
    HardwareOn() = use && ProcessorHasShaInstructions();
}

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

void Sha256::Add(std::string_view bytes)
{
    if (bytes.empty()) return;  // its data may be null, which memcpy must not get
    // length_ counts every byte, padding included, which is why Finish takes the bit count before
    // padding.
    length_ += bytes.size();
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t left = bytes.size();
    // First tops up a partial block; if the input does not complete it, everything stays pending.
    if (pendingSize_ > 0) {
        const std::size_t n = std::min(left, pending_.size() - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, p, n);
        pendingSize_ += n;
        p += n;
        left -= n;
        if (pendingSize_ < pending_.size()) return;
        Blocks(pending_.data(), 1);
        pendingSize_ = 0;
    }
    // Whole blocks are hashed straight from the input, and the remainder, under 64 bytes, waits in
    // pending_.
    Blocks(p, left / 64);
    p += left / 64 * 64;
    left %= 64;
    std::memcpy(pending_.data(), p, left);
    pendingSize_ = left;
}

std::array<std::uint8_t, 32> Sha256::Finish()
{
    const std::uint64_t bits = length_ * 8;
    static const char kPad[64] = {'\x80'};
    // Pads with 0x80 and zeros until 56 bytes of a block are used: with 0 pending, 1 + 55 = 56
    // bytes are added; with 60 pending, 1 + 59 = 60 make 120, one block and 56 left.
    Add(std::string_view(kPad, 1 + (119 - pendingSize_) % 64));
    char tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<char>(bits >> (56 - 8 * i));
    Add(std::string_view(tail, 8));
    std::array<std::uint8_t, 32> digest;
    // Each state word gives four digest bytes, most significant first.
    for (int i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

void Sha256::Blocks(const std::uint8_t* data, std::size_t count)
{
#ifdef SHA256_WITH_SHA_INSTRUCTIONS
    if (HardwareOn()) {
        BlocksWithShaInstructions(state_.data(), data, count);
        return;
    }
#endif
    for (; count > 0; --count, data += 64) Block(data);
}

void Sha256::Block(const std::uint8_t* block)
{
    // Expands the block's 16 big-endian words into a 64-word schedule, runs 64 rounds on a copy of
    // the state, and adds the result back into state_.
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    auto [a, b, c, d, e, f, g, h] = state_;
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 =
            h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::uint32_t next[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) state_[i] += next[i];
}

std::string HexDigest(const std::array<std::uint8_t, 32>& digest, std::size_t bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    // The count is clamped to 32: HexDigest(d, 4) gives 8 characters, and 32 or more gives 64.
    for (std::size_t i = 0; i < std::min<std::size_t>(bytes, digest.size()); ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}
