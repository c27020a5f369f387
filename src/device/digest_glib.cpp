// SHA-256 and HMAC-SHA256 from GLib (GChecksum, GHmac). GLib is loaded by the
// toolkit anyway; OpenSSL's libcrypto would add its own start-up work and a
// few MiB of memory to the UI process only for these two functions.
#include <glib.h>

#include <algorithm>
#include <limits>

#include "device/digest.hpp"

namespace vorpel {
namespace {

// GLib takes lengths as gssize; longer inputs are fed in pieces.
constexpr size_t piece = static_cast<size_t>(std::numeric_limits<gssize>::max());

const guchar* address_of(std::span<const std::uint8_t> bytes) {
    static constexpr guchar nothing = 0;
    return bytes.empty() ? &nothing : bytes.data();
}

template <typename Update>
void feed(std::span<const std::uint8_t> bytes, Update update) {
    do {
        const size_t length = std::min(bytes.size(), piece);
        update(address_of(bytes), static_cast<gssize>(length));
        bytes = bytes.subspan(length);
    } while (!bytes.empty());
}

}  // namespace

std::expected<Sha256Digest, DigestError> sha256(std::span<const std::uint8_t> bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    if (checksum == nullptr) return std::unexpected(DigestError{"GLib offers no SHA-256"});
    feed(bytes,
         [&](const guchar* data, gssize length) { g_checksum_update(checksum, data, length); });
    Sha256Digest digest{};
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    if (length != digest.size()) return std::unexpected(DigestError{"SHA-256 gave a short digest"});
    return digest;
}

std::expected<Sha256Digest, DigestError> hmac_sha256(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> data) {
    GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, address_of(key), key.size());
    if (hmac == nullptr) return std::unexpected(DigestError{"GLib offers no HMAC-SHA256"});
    feed(data, [&](const guchar* bytes, gssize length) { g_hmac_update(hmac, bytes, length); });
    Sha256Digest mac{};
    gsize length = mac.size();
    g_hmac_get_digest(hmac, mac.data(), &length);
    g_hmac_unref(hmac);
    if (length != mac.size())
        return std::unexpected(DigestError{"HMAC-SHA256 gave a short digest"});
    return mac;
}

}  // namespace vorpel
