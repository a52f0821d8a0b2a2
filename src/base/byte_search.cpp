/*
 * Byte searches and range tests over [begin, end) choose once per process, through kSse2, between
 * 16-byte SSE2 blocks and a byte-by-byte loop. FindByte and FindLineBreak both go through
 * FindEither, a search for either of two bytes; FindByte passes its byte twice. The SSE2 functions
 * exist only on x86 builds and carry the sse2 target attribute, so they compile even where the
 * build assumes no SSE2.
 */
#include "base/byte_search.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#define BYTE_SEARCH_WITH_SSE2 1
#endif

namespace {

template <class Matches>
const char* FindOneByOne(const char* begin, const char* end, Matches matches)
{
    for (; begin < end; ++begin)
        if (matches(*begin)) return begin;
    return nullptr;
}

const char* FindEitherOneByOne(const char* begin, const char* end, char first, char second)
{
    return FindOneByOne(begin, end, [first, second](char c) { return c == first || c == second; });
}

bool WithinOneByOne(const char* begin, const char* end, unsigned char low, unsigned char high)
{
    return FindOneByOne(begin, end, [low, high](char c) {
               return static_cast<unsigned char>(c) < low || static_cast<unsigned char>(c) > high;
           }) == nullptr;
}

#ifdef BYTE_SEARCH_WITH_SSE2

// Computed once when the program's static objects start, so each search only tests a flag.
const bool kSse2 = ProcessorHasSse2();

// Whole blocks of 16 bytes, never one byte past `end`; the rest one by one.
__attribute__((target("sse2"))) const char* FindEitherInBlocks(const char* begin, const char* end, char first,
                                                                char second)
{
    const __m128i a = _mm_set1_epi8(first), b = _mm_set1_epi8(second);
    for (; end - begin >= 16; begin += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, a), _mm_cmpeq_epi8(block, b)));
        // Bit i of the mask is set when byte i matched, so the lowest set bit is the first hit: a
        // mask of 0b1000 gives begin + 3.
        if (hits != 0) return begin + __builtin_ctz(static_cast<unsigned>(hits));
    }
    return FindEitherOneByOne(begin, end, first, second);
}

// Blocks of 16 bytes, the last one overlapping the one before it.
__attribute__((target("sse2"))) bool WithinInBlocks(const char* begin, const char* end, unsigned char low,
                                                     unsigned char high)
{
    // Fewer than 16 bytes cannot fill one block without reading before begin.
    if (end - begin < 16) return WithinOneByOne(begin, end, low, high);
    const __m128i lows = _mm_set1_epi8(static_cast<char>(low)), highs = _mm_set1_epi8(static_cast<char>(high));
    __m128i outside = _mm_setzero_si128();
    for (const char* at = begin;; at += 16) {
        // The last block is moved back to end - 16: for 20 bytes the blocks start at 0 and 4, and
        // bytes 4 to 15 are tested twice, which the OR makes harmless.
        if (end - at < 16) at = end - 16;
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // Saturated differences: not 0 where a byte is above `high` or below `low`.
        outside = _mm_or_si128(outside, _mm_or_si128(_mm_subs_epu8(block, highs), _mm_subs_epu8(lows, block)));
        if (at + 16 == end) break;
    }
    // Every byte of the accumulated OR must be zero, so all 16 comparison bits must be set.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(outside, _mm_setzero_si128())) == 0xFFFF;
}

#endif

const char* FindEither(const char* begin, const char* end, char first, char second)
{
#ifdef BYTE_SEARCH_WITH_SSE2
    if (kSse2) return FindEitherInBlocks(begin, end, first, second);
#endif
    return FindEitherOneByOne(begin, end, first, second);
}

}  // namespace

bool ProcessorHasSse2()
{
#if defined(__x86_64__)
    return true;
#elif defined(BYTE_SEARCH_WITH_SSE2)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 26));
#else
    return false;
#endif
}

const char* FindByte(const char* begin, const char* end, char c)
{
    return FindEither(begin, end, c, c);
}

const char* FindLineBreak(const char* begin, const char* end)
{
    return FindEither(begin, end, '\r', '\n');
}

bool AllBytesWithin(const char* begin, const char* end, unsigned char low, unsigned char high)
{
#ifdef BYTE_SEARCH_WITH_SSE2
    if (kSse2) return WithinInBlocks(begin, end, low, high);
#endif
    return WithinOneByOne(begin, end, low, high);
}
