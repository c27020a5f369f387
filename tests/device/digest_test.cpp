// Known answers for the platform's SHA-256 and HMAC-SHA256.
#include "device/digest.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vorpel {
namespace {

// Lower-case, two digits per byte, to match the spelling of the expected values; the comparison is
// on text, so upper-case expectations would fail.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t byte : bytes) {
        // Room for two digits and the terminating null that snprintf writes.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        out += two;
    }
    return out;
}

std::vector<std::uint8_t> repeated(std::uint8_t byte, size_t count) {
    // The parentheses matter: with braces, the two arguments would be taken as a list of two
    // elements instead of a count and a value.
    return std::vector<std::uint8_t>(count, byte);
}

// Copies the characters into a vector that owns them, so a test case can keep the message after
// the argument is gone. The view made from a literal leaves out its terminating null, which would
// otherwise change the digest.
std::vector<std::uint8_t> text(std::string_view s) {
    const auto bytes = bytes_of(s);
    return {bytes.begin(), bytes.end()};
}

struct Sha256Case {
    const char* name;
    // The TwoBlocks message has 56 bytes. Padding adds one marker byte and an 8-byte length, 65 in
    // total, which no longer fits a 64-byte block.
    std::vector<std::uint8_t> message;
    const char* digest;
};

class Sha256 : public ::testing::TestWithParam<Sha256Case> {};

TEST_P(Sha256, GivesTheKnownDigest) {
    const auto digest = sha256(GetParam().message);
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(digest.has_value()) << digest.error().reason;
    EXPECT_EQ(hex(*digest), GetParam().digest);
}

// The two SHA-256 examples of FIPS 180-4 (one block, and a message whose
// padding needs a second block), the empty message and one million "a".
INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256,
    ::testing::Values(
        Sha256Case{"Abc", text("abc"),
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Sha256Case{"TwoBlocks", text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Sha256Case{"Empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Sha256Case{"OneMillionA", repeated('a', 1'000'000),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HmacCase {
    const char* name;
    // HMAC-SHA256 pads a key shorter than 64 bytes with zeros and first hashes a longer one. The
    // 20-byte keys take the first path, and the 131-byte keys take the second, where 32 digest
    // bytes stand in for the key.
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    const char* mac;  // RFC 4231 test case 5 gives only the first 128 bits
};

class HmacSha256 : public ::testing::TestWithParam<HmacCase> {};

TEST_P(HmacSha256, GivesTheKnownMac) {
    // With an empty key and empty data, both vectors may hand over a null pointer with length
    // zero, which the function has to accept.
    const auto mac = hmac_sha256(GetParam().key, GetParam().data);
    ASSERT_TRUE(mac.has_value()) << mac.error().reason;
    const std::string expected = GetParam().mac;
    // Compares as many digits as the case supplies: normally 64, but 32 for the truncated one. An
    // empty expected value would match every result, so each case needs its digits.
    EXPECT_EQ(hex(*mac).substr(0, expected.size()), expected);
}

// The 25 bytes 0x01 to 0x19 in rising order. Because its bytes differ, this key would expose a
// mistake in byte order that the repeated-byte keys cannot.
std::vector<std::uint8_t> counting_key() {
    std::vector<std::uint8_t> key;
    // The bound must stay below 0xff, since an 8-bit counter would wrap to zero there and the loop
    // would not end.
    for (std::uint8_t b = 0x01; b <= 0x19; ++b) key.push_back(b);
    return key;
}

// RFC 4231 test cases 1 to 7 (keys shorter than, equal to and longer than the
// block, data longer than the block), and an empty key with empty data.
INSTANTIATE_TEST_SUITE_P(
    Rfc4231, HmacSha256,
    ::testing::Values(
        HmacCase{"Case1", repeated(0x0b, 20), text("Hi There"),
                 "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        HmacCase{"Case2ShortKey", text("Jefe"), text("what do ya want for nothing?"),
                 "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        HmacCase{"Case3", repeated(0xaa, 20), repeated(0xdd, 50),
                 "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        HmacCase{"Case4", counting_key(), repeated(0xcd, 50),
                 "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        HmacCase{"Case5Truncated", repeated(0x0c, 20), text("Test With Truncation"),
                 "a3b6167473100ee06e0c796c2955552b"},
        HmacCase{"Case6KeyLongerThanBlock", repeated(0xaa, 131),
                 text("Test Using Larger Than Block-Size Key - Hash Key First"),
                 "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        HmacCase{"Case7KeyAndDataLongerThanBlock", repeated(0xaa, 131),
                 text("This is a test using a larger than block-size key and a larger than "
                      "block-size data. The key needs to be hashed before being used by the "
                      "HMAC algorithm."),
                 "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        // Computed with Python's hmac module.
        HmacCase{"EmptyKeyAndData",
                 {},
                 {},
                 "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorpel
