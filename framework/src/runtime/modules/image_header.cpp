#include "image_header.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace orrery::detail {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Result = std::expected<ImageHeader, Error>;

Result fail(std::string text) { return std::unexpected(Error{std::move(text)}); }
Result truncated(std::string_view format) {
    return fail("the " + std::string(format) + " image is cut short");
}

std::uint32_t be16(Bytes b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t be32(Bytes b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(Bytes b, std::size_t at) { return (std::uint32_t{b[at + 1]} << 8) | b[at]; }
std::uint32_t le32(Bytes b, std::size_t at) { return (le16(b, at + 2) << 16) | le16(b, at); }

bool starts_with(Bytes b, std::string_view magic) {
    return b.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), b.begin(),
                      [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

ImageHeader header_of(std::string_view format, std::uint32_t width, std::uint32_t height) {
    ImageHeader header;
    header.format = format;
    header.width = width;
    header.height = height;
    return header;
}

Result finish(ImageHeader header) {
    if (auto ok = check_image_dimensions(header.width, header.height); !ok) {
        return std::unexpected(ok.error());
    }
    if (header.decoded_pixels == 0) {
        header.decoded_pixels = std::uint64_t{header.width} * header.height;
    }
    if (header.decoded_pixels > max_image_pixels) {
        return fail("the image would decode to more than " + std::to_string(max_image_pixels) +
                    " pixels");
    }
    return header;
}

constexpr std::string_view png_magic = "\x89PNG\r\n\x1a\n";

bool contains(Bytes b, std::size_t from, std::string_view needle) {
    if (from >= b.size()) return false;
    const auto found = std::search(
        b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), needle.begin(), needle.end(),
        [](std::uint8_t c, char n) { return c == static_cast<std::uint8_t>(n); });
    return found != b.end();
}

Result png(Bytes b) {
    // The first chunk is IHDR: width and height, big-endian. The last is
    // IEND: without it the image was cut short.
    if (b.size() < 24) return truncated("PNG");
    if (!std::equal(b.begin() + 12, b.begin() + 16, "IHDR"))
        return fail("the PNG image has no header");
    if (!contains(b, 24, "IEND")) return truncated("PNG");
    return finish(header_of("png", be32(b, 16), be32(b, 20)));
}

Result jpeg(Bytes b) {
    std::optional<ImageHeader> frame;
    std::size_t at = 2;
    while (true) {
        // Markers are 0xFF, any fill bytes 0xFF, then the code.
        if (at >= b.size() || b[at] != 0xFF) return truncated("JPEG");
        while (at < b.size() && b[at] == 0xFF) ++at;
        if (at >= b.size()) return truncated("JPEG");
        const std::uint8_t code = b[at++];
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length
        if (code == 0xD9 || (code == 0xDA && !frame)) {
            return fail("the JPEG image has no frame header");
        }
        if (code == 0xDA) {
            // Entropy-coded data follows, where 0xFF is always escaped: the
            // end-of-image marker after it shows the image is whole.
            if (!contains(b, at, "\xFF\xD9")) return truncated("JPEG");
            return finish(*frame);
        }
        if (at + 2 > b.size()) return truncated("JPEG");
        const std::uint32_t length = be16(b, at);
        if (length < 2) return fail("the JPEG image is malformed");
        const bool is_frame =
            code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (is_frame && !frame) {
            if (at + 7 > b.size()) return truncated("JPEG");
            frame = header_of("jpeg", be16(b, at + 5), be16(b, at + 3));
        }
        at += length;
    }
}

Result gif(Bytes b) {
    if (b.size() < 13) return truncated("GIF");
    ImageHeader header = header_of("gif", le16(b, 6), le16(b, 8));
    std::size_t at = 13;
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
    // Every frame is composed onto a canvas of the logical screen's size (or
    // the frame's, if larger): count them all.
    const auto skip_sub_blocks = [&]() -> bool {
        while (at < b.size()) {
            const std::uint8_t size = b[at++];
            if (size == 0) return true;
            at += size;
        }
        return false;
    };
    std::uint64_t pixels = 0;
    std::size_t first_end = 0;  // just after the first frame
    while (true) {
        // Without its trailer the image was cut short.
        if (at >= b.size()) return truncated("GIF");
        const std::uint8_t block = b[at++];
        if (block == 0x3B) break;
        if (block == 0x21) {
            if (at >= b.size()) return truncated("GIF");
            ++at;  // the extension's label
            if (!skip_sub_blocks()) return truncated("GIF");
        } else if (block == 0x2C) {
            if (at + 9 > b.size()) return truncated("GIF");
            const std::uint64_t w = std::max<std::uint64_t>(le16(b, at + 4), header.width);
            const std::uint64_t h = std::max<std::uint64_t>(le16(b, at + 6), header.height);
            const std::uint8_t flags = b[at + 8];
            at += 9;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            ++at;  // LZW minimum code size
            if (!skip_sub_blocks()) return truncated("GIF");
            if (pixels == 0) {
                pixels = w * h;
                first_end = at;
            }
        } else {
            return fail("the GIF image is malformed");
        }
    }
    if (pixels == 0) return fail("the GIF image has no frame");
    header.decoded_pixels = pixels;
    // Only the first frame is decoded: the decoder gets the file up to its
    // end, and the trailer.
    if (first_end + 1 < b.size()) header.part_size = first_end;
    return finish(header);
}

// A BMP's info header (a BITMAPCOREHEADER or a BITMAPINFOHEADER and its
// successors) at `info`: its size and dimensions, and how its pixels are
// stored. Header sizes, bit depths and compressions other than the
// standard ones are refused: decoders size their buffers from them.
struct BmpInfo {
    std::uint32_t header_size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits = 0;
    std::uint32_t compression = 0;
};

std::expected<BmpInfo, Error> bmp_info(Bytes b, std::size_t info) {
    const auto malformed = [] { return std::unexpected(Error{"the BMP image is malformed"}); };
    if (info + 16 > b.size()) return std::unexpected(Error{"the BMP image is cut short"});
    BmpInfo out;
    out.header_size = le32(b, info);
    if (out.header_size == 12) {
        out.width = le16(b, info + 4);
        out.height = le16(b, info + 6);
        out.bits = le16(b, info + 10);
    } else {
        constexpr std::uint32_t sizes[] = {16, 40, 52, 56, 64, 108, 124};
        if (std::find(std::begin(sizes), std::end(sizes), out.header_size) == std::end(sizes)) {
            return malformed();
        }
        if (info + 20 > b.size()) return std::unexpected(Error{"the BMP image is cut short"});
        const auto width = static_cast<std::int32_t>(le32(b, info + 4));
        const auto height = static_cast<std::int32_t>(le32(b, info + 8));
        out.bits = le16(b, info + 14);
        out.compression = out.header_size >= 40 ? le32(b, info + 16) : 0;
        if (width > 0 && height != 0 && height != INT32_MIN) {
            out.width = static_cast<std::uint32_t>(width);
            out.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
        }
    }
    constexpr std::uint32_t depths[] = {1, 4, 8, 16, 24, 32};
    if (std::find(std::begin(depths), std::end(depths), out.bits) == std::end(depths)) {
        return malformed();
    }
    // 0 uncompressed, 1 and 2 run-length encoded (8 and 4 bits), 3 bit fields.
    const bool rle =
        (out.compression == 1 && out.bits == 8) || (out.compression == 2 && out.bits == 4);
    if (out.compression != 0 && out.compression != 3 && !rle) return malformed();
    // A palette has at most 256 colours.
    if (out.header_size >= 40) {
        if (info + 36 > b.size()) return std::unexpected(Error{"the BMP image is cut short"});
        if (le32(b, info + 32) > 256) return malformed();
    }
    return out;
}

Result bmp(Bytes b) {
    auto info = bmp_info(b, 14);
    if (!info) return std::unexpected(info.error());
    if (auto ok = check_image_dimensions(info->width, info->height); !ok) {
        return std::unexpected(ok.error());
    }
    // The pixels start after the headers, within the file; uncompressed ones
    // fill rows of whole 32-bit words and must all be there.
    const std::uint64_t offset = le32(b, 10);
    if (offset < 14 + std::uint64_t{info->header_size} || offset > b.size()) {
        return fail("the BMP image is malformed");
    }
    if (info->compression == 0 || info->compression == 3) {
        const std::uint64_t stride = (std::uint64_t{info->bits} * info->width + 31) / 32 * 4;
        if (offset + stride * info->height > b.size()) return truncated("BMP");
    }
    return finish(header_of("bmp", info->width, info->height));
}

Result ico(Bytes b) {
    // ICONDIR, then 16-byte entries; each entry's picture is a PNG or a BMP
    // without its file header (twice the height: colour and mask).
    if (b.size() < 6) return truncated("ICO");
    const std::uint32_t count = le16(b, 4);
    if (count == 0) return fail("the ICO image has no picture");
    if (6 + std::size_t{count} * 16 > b.size()) return truncated("ICO");
    // Each picture is read within its own bytes, and pictures may not
    // overlap (an entry may repeat another): the scan is linear in the file.
    struct Entry {
        std::size_t offset;
        std::size_t size;
    };
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + std::size_t{i} * 16;
        const std::size_t size = le32(b, entry + 8);
        const std::size_t offset = le32(b, entry + 12);
        if (offset >= b.size() || size > b.size() - offset) return truncated("ICO");
        entries.push_back({offset, size});
    }
    std::ranges::sort(entries, [](const Entry& x, const Entry& y) {
        return x.offset != y.offset ? x.offset < y.offset : x.size < y.size;
    });
    const auto same = [](const Entry& x, const Entry& y) {
        return x.offset == y.offset && x.size == y.size;
    };
    entries.erase(std::ranges::unique(entries, same).begin(), entries.end());
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i - 1].offset + entries[i - 1].size > entries[i].offset) {
            return fail("the ICO image is malformed: its pictures overlap");
        }
    }
    ImageHeader best = header_of("ico", 0, 0);
    bool best_is_png = false;
    Entry best_entry{0, 0};
    for (const Entry& entry : entries) {
        const Bytes picture = b.subspan(entry.offset, entry.size);
        std::uint64_t w = 0;
        std::uint64_t h = 0;
        bool is_png = false;
        if (starts_with(picture, png_magic)) {
            auto inner = png(picture);
            if (!inner) return inner;
            w = inner->width;
            h = inner->height;
            is_png = true;
        } else {
            auto inner = bmp_info(picture, 0);
            if (!inner) return std::unexpected(inner.error());
            w = inner->width;
            h = inner->height / 2;
        }
        if (auto ok = check_image_dimensions(w, h); !ok) return std::unexpected(ok.error());
        if (w * h > std::uint64_t{best.width} * best.height) {
            best.width = static_cast<std::uint32_t>(w);
            best.height = static_cast<std::uint32_t>(h);
            best_is_png = is_png;
            best_entry = entry;
        }
    }
    // A PNG picture (the usual kind in icons today) is decoded as the PNG it
    // is; a BMP one by the icon decoder.
    if (best_is_png) {
        best.part_format = "png";
        best.part_offset = best_entry.offset;
        best.part_size = best_entry.size;
    }
    return finish(best);
}

}  // namespace

std::expected<void, Error> check_image_dimensions(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) {
        return std::unexpected(Error{"an image must be at least 1 pixel wide and high"});
    }
    if (width > max_image_pixels || height > max_image_pixels ||
        width * height > max_image_pixels) {
        return std::unexpected(Error{"an image of " + std::to_string(width) + " by " +
                                     std::to_string(height) + " pixels is larger than " +
                                     std::to_string(max_image_pixels) + " pixels"});
    }
    return {};
}

std::expected<ImageHeader, Error> read_image_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > max_encoded_image_bytes) {
        return fail("the image is larger than " + std::to_string(max_encoded_image_bytes) +
                    " bytes");
    }
    if (starts_with(bytes, png_magic)) return png(bytes);
    if (starts_with(bytes, "\xFF\xD8\xFF")) return jpeg(bytes);
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return gif(bytes);
    if (starts_with(bytes, "BM")) return bmp(bytes);
    if (bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) &&
        bytes[3] == 0) {
        return ico(bytes);
    }
    return fail("not an image in a format this program reads (PNG, JPEG, GIF, BMP, ICO)");
}

}  // namespace orrery::detail
