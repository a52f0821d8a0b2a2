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

#ifdef BYTE_SEARCH_WITH_SSE2

bool ProcessorHasSse2()
{
#ifdef __x86_64__
    return true;
#else
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 26));
#endif
}

const bool kSse2 = ProcessorHasSse2();

// Whole blocks of 16 bytes, never one byte past `end`; the rest one by one.
__attribute__((target("sse2"))) const char* FindInBlocks(const char* begin, const char* end, char first,
                                                          char second)
{
    const __m128i a = _mm_set1_epi8(first), b = _mm_set1_epi8(second);
    for (; end - begin >= 16; begin += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, a), _mm_cmpeq_epi8(block, b)));
        if (hits != 0) return begin + __builtin_ctz(static_cast<unsigned>(hits));
    }
    return FindOneByOne(begin, end, [first, second](char c) { return c == first || c == second; });
}

#endif

const char* Find(const char* begin, const char* end, char first, char second)
{
#ifdef BYTE_SEARCH_WITH_SSE2
    if (kSse2) return FindInBlocks(begin, end, first, second);
#endif
    return FindOneByOne(begin, end, [first, second](char c) { return c == first || c == second; });
}

}  // namespace

const char* FindByte(const char* begin, const char* end, char c)
{
    return Find(begin, end, c, c);
}

const char* FindLineBreak(const char* begin, const char* end)
{
    return Find(begin, end, '\r', '\n');
}
