// SHA-256 and HMAC-SHA256 from CommonCrypto, part of macOS's system library.
// Compiled only for macOS.
#include <CommonCrypto/CommonDigest.h>
#include <CommonCrypto/CommonHMAC.h>

#include <limits>

#include "device/digest.hpp"

namespace vorpel {
namespace {

// An empty span may have no address; CommonCrypto is given a real one.
const std::uint8_t* address_of(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t nothing = 0;
    return bytes.empty() ? &nothing : bytes.data();
}

}  // namespace

static_assert(CC_SHA256_DIGEST_LENGTH == std::tuple_size_v<Sha256Digest>);

std::expected<Sha256Digest, DigestError> sha256(std::span<const std::uint8_t> bytes) {
    // CC_SHA256 takes the length as a 32-bit CC_LONG.
    if (bytes.size() > std::numeric_limits<CC_LONG>::max()) {
        return std::unexpected(DigestError{"input longer than CC_SHA256 takes"});
    }
    Sha256Digest digest{};
    CC_SHA256(address_of(bytes), static_cast<CC_LONG>(bytes.size()), digest.data());
    return digest;
}

std::expected<Sha256Digest, DigestError> hmac_sha256(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> data) {
    Sha256Digest mac{};
    CCHmac(kCCHmacAlgSHA256, address_of(key), key.size(), address_of(data), data.size(),
           mac.data());
    return mac;
}

}  // namespace vorpel
