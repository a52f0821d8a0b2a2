// SHA-256 of a byte string: a name for content that a sender cannot make
// two different contents share.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class Sha256 {
public:
    Sha256();
    // Adds bytes; may be called any number of times.
    void Add(std::string_view bytes);
    // The digest of everything added; the object is spent afterwards.
    std::array<std::uint8_t, 32> Finish();

private:
    void Blocks(const std::uint8_t* data, std::size_t count);
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

// Whether the processor's SHA instructions do the work (an x86 processor
// that has them; several times faster than the plain code). Tests turn them
// off to hold the plain code against them.
bool Sha256UsesHardware();
void Sha256UseHardware(bool use);

// The digest's first `bytes` bytes in lower-case hex.
std::string HexDigest(const std::array<std::uint8_t, 32>& digest, std::size_t bytes = 32);
