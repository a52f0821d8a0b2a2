// Finding and testing bytes in long texts. The C library's memchr under Wine compares
// one byte at a time, and a line search costs a call for each line; these
// compare 16 bytes at once where the processor has SSE2 (every processor
// that runs Windows 8 or later does), one at a time otherwise.
#pragma once

// Whether the processor has SSE2, for other code that tests many bytes at once.
bool ProcessorHasSse2();

// The first byte of [begin, end) that is `c`; nullptr when none is.
const char* FindByte(const char* begin, const char* end, char c);

// The first CR or LF of [begin, end); nullptr when there is none.
const char* FindLineBreak(const char* begin, const char* end);

// Whether every byte of [begin, end) is from `low` to `high`.
bool AllBytesWithin(const char* begin, const char* end, unsigned char low, unsigned char high);
