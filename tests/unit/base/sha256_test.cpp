/*
 * Checks Sha256 three ways: against known digests, against itself with the processor's
 * instructions on and off, and against the sha256sum tool. Digest feeds the bytes to Add in pieces
 * of a given size and hex-formats what Finish returns. This lets one text be hashed in one call or
 * split across the 64-byte block edges.
 */
#include "base/sha256.h"

#include <string>

#include <gtest/gtest.h>

#include "unit/mail/mail_test_util.h"

namespace {

// With piece npos the whole text goes in one Add, and at becomes npos, which ends the loop. An
// empty text never calls Add.
std::string Digest(const std::string& bytes, std::size_t piece = std::string::npos)
{
    Sha256 hash;
    for (std::size_t at = 0; at < bytes.size(); at += piece) hash.Add(std::string_view(bytes).substr(at, piece));
    return HexDigest(hash.Finish());
}

// Lengths around the 55/56/64 bytes where the padding takes a second block,
// added whole and in pieces that straddle the blocks.
TEST(Sha256, KnownDigestsWholeAndInPieces)
{
    const struct {
        std::string bytes, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        for (const std::size_t piece : {std::string::npos, std::size_t{1}, std::size_t{63}, std::size_t{65}})
            EXPECT_EQ(Digest(c.bytes, piece), c.digest) << c.bytes.size() << " bytes in pieces of " << piece;
    // Unlike Digest(""), which skips Add, this hash does get an explicit empty Add, which must
    // change nothing. The 4 limits the output to the first four bytes, that is 8 hex digits.
    Sha256 nothing;
    nothing.Add(std::string_view());
    EXPECT_EQ(HexDigest(nothing.Finish(), 4), "e3b0c442");
}

// The processor's instructions and the plain code give the same digests,
// for every length around the blocks and long texts in odd pieces.
TEST(Sha256, TheProcessorsInstructionsAndThePlainCodeAgree)
{
    if (!Sha256UsesHardware()) GTEST_SKIP() << "this processor has no SHA instructions";
    std::string bytes;
    for (std::size_t i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 131 + i / 7) & 0xFF);
    // The step of 1 up to 200 covers every padding edge of the first three blocks. After that the
    // step is 97, giving 200, 297 and so on.
    for (std::size_t size = 0; size <= 5000; size += size < 200 ? 1 : 97) {
        const std::string text = bytes.substr(0, size);
        const std::string byHardware = Digest(text, 777);
        // Hardware is switched back on before the ASSERT. A failure then returns with the default
        // restored, and the next hardware digest really uses the instructions.
        Sha256UseHardware(false);
        const std::string byPlainCode = Digest(text, 777);
        Sha256UseHardware(true);
        ASSERT_EQ(byHardware, byPlainCode) << size;
    }
    // The long million-byte text goes in 65-byte pieces through the plain code only.
    Sha256UseHardware(false);
    EXPECT_EQ(Digest(std::string(1000000, 'a'), 65), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    Sha256UseHardware(true);
}

TEST(Sha256, AgreesWithSha256sumAtEveryPaddingLength)
{
    if (!mailtest::HaveTool("sha256sum --version")) GTEST_SKIP() << "sha256sum is not available";
    for (std::size_t size = 50; size <= 130; ++size) {
        std::string bytes;
        // Only lowercase letters are used, so the text passes unchanged through the shell's single
        // quotes and printf's %s.
        for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>('a' + (i * 7 + size) % 26);
        std::string expected;
        ASSERT_TRUE(mailtest::Run("printf '%s' '" + bytes + "' | sha256sum", expected));
        // sha256sum prints the digest followed by a name, so only the first 64 characters are
        // compared.
        EXPECT_EQ(Digest(bytes, 17), expected.substr(0, 64)) << size;
    }
}

}  // namespace
