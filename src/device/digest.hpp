// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104) over byte strings, from the
// platform's libraries: GLib's GChecksum and GHmac (digest_glib.cpp), or
// CommonCrypto on macOS (digest_commoncrypto.cpp). The build compiles one.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace vorpel {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Why the library gave no digest (out of memory, or no SHA-256 on offer).
struct DigestError {
    std::string_view reason;
};

std::expected<Sha256Digest, DigestError> sha256(std::span<const std::uint8_t> bytes);
std::expected<Sha256Digest, DigestError> hmac_sha256(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> data);

// The bytes of a text, for the two functions above.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vorpel
