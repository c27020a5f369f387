// SHA-256 and HMAC-SHA256 from OpenSSL's libcrypto. EVP_Digest and the
// one-shot HMAC() are in both OpenSSL 1.1 and 3, and neither is deprecated.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

#include "device/digest.hpp"

namespace vorpel {
namespace {

// An empty span may have no address; OpenSSL is given a real one.
const unsigned char* address_of(std::span<const std::uint8_t> bytes) {
    static constexpr unsigned char nothing = 0;
    return bytes.empty() ? &nothing : bytes.data();
}

}  // namespace

std::expected<Sha256Digest, DigestError> sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(address_of(bytes), bytes.size(), digest.data(), &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != digest.size()) {
        return std::unexpected(DigestError{"EVP_Digest with SHA-256 failed"});
    }
    return digest;
}

std::expected<Sha256Digest, DigestError> hmac_sha256(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> data) {
    if (key.size() > static_cast<size_t>(INT_MAX)) {
        return std::unexpected(DigestError{"HMAC key longer than OpenSSL takes"});
    }
    Sha256Digest mac{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), address_of(key), static_cast<int>(key.size()), address_of(data),
             data.size(), mac.data(), &length) == nullptr ||
        length != mac.size()) {
        return std::unexpected(DigestError{"HMAC with SHA-256 failed"});
    }
    return mac;
}

}  // namespace vorpel
