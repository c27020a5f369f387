// What the image module reads from an image's header before decoding, and
// the checks on RGBA images: tables of good, hostile and broken inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/modules/image_header.hpp"
#include "runtime/modules/image_resource.hpp"

namespace orrery::detail {
namespace {

using Data = std::vector<std::uint8_t>;

// Most significant byte first, as PNG stores its sizes: 640 becomes 00 00 02 80.
void put_be32(Data& d, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<std::uint8_t>(v >> s));
}
// Only the low 16 bits of v are written, so a GIF size above 65535 would silently lose its upper
// part.
void put_le16(Data& d, std::uint32_t v) {
    d.push_back(static_cast<std::uint8_t>(v));
    d.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low half goes first, which together with put_le16 gives full little-endian order: 0x01020304
// becomes 04 03 02 01.
void put_le32(Data& d, std::uint32_t v) {
    put_le16(d, v & 0xFFFF);
    put_le16(d, v >> 16);
}
// A literal passed here ends at its first NUL, so bytes that include zeros have to be inserted as
// a list instead.
void put(Data& d, std::string_view text) { d.insert(d.end(), text.begin(), text.end()); }

// A PNG with a header and, if asked, its end, but no pixel data: it serves to test the header
// reader and cannot be decoded to a picture. It takes 29 bytes without the end and 41 with it,
// sizes the icon cases below build on.
Data png(std::uint32_t w, std::uint32_t h, bool end = true) {
    Data d;
    put(d, "\x89PNG\r\n\x1a\n");
    put_be32(d, 13);
    put(d, "IHDR");
    put_be32(d, w);
    put_be32(d, h);
    d.insert(d.end(), {8, 6, 0, 0, 0});
    if (end) d.insert(d.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    return d;
}

// `frame` is the marker byte of the segment that holds the size: 0xC0 is a baseline frame and 0xC2
// a progressive one, while 0xC4 is a Huffman table and must not be taken for a frame. The
// segment's length of 0x000B counts its own two bytes, the precision, the size and one component:
// 2 + 1 + 4 + 4 = 11.
Data jpeg(std::uint32_t w, std::uint32_t h, std::uint8_t frame = 0xC0, bool end = true) {
    Data d{0xFF, 0xD8};
    // An APP0 segment to skip, with fill bytes before the next marker.
    d.insert(d.end(), {0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xFF, frame, 0x00, 0x0B, 8});
    // A JPEG frame gives the height before the width, the reverse of the parameters here.
    d.push_back(static_cast<std::uint8_t>(h >> 8));
    d.push_back(static_cast<std::uint8_t>(h));
    d.push_back(static_cast<std::uint8_t>(w >> 8));
    d.push_back(static_cast<std::uint8_t>(w));
    d.insert(d.end(), {1, 1, 0x11, 0});  // one component
    // The scan starts at byte 22 and its header ends at byte 26, which is where the
    // JpegScanCutShort case cuts: a scan is begun, but neither its data nor the end marker
    // follows.
    if (end) {
        // A scan with data holding an escaped 0xFF, then the end of the image.
        d.insert(d.end(), {0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9});
    }
    return d;
}

// fw and fh give the frames a size of their own; 0 means the size of the screen. The parts before
// the first frame take 6 + 7 + 6 + 8 = 27 bytes and each frame 15, so the first frame ends at byte
// 42, the part size expected for files with several frames.
Data gif(std::uint32_t w, std::uint32_t h, int frames, std::uint32_t fw = 0, std::uint32_t fh = 0) {
    Data d;
    put(d, "GIF89a");
    put_le16(d, w);
    put_le16(d, h);
    d.insert(d.end(), {0x80, 0, 0});  // a global colour table of 2 entries
    d.insert(d.end(), {0, 0, 0, 255, 255, 255});
    d.insert(d.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});  // graphic control extension
    for (int i = 0; i < frames; ++i) {
        d.push_back(0x2C);
        put_le16(d, 0);
        put_le16(d, 0);
        // The frame may be larger than the screen declared above. The reader has to count the
        // larger of them: a 200 by 100 frame on a 10 by 10 screen is 20000 pixels.
        put_le16(d, fw ? fw : w);
        put_le16(d, fh ? fh : h);
        d.push_back(0);
        d.insert(d.end(), {2, 2, 0x4C, 0x01, 0});  // LZW size, one data block, end
    }
    d.push_back(0x3B);
    return d;
}

// A negative height marks rows stored from the top down, so the pixel data is sized from its
// absolute value. The width must not be negative when pixels are wanted, since the cast to size_t
// would ask for a huge buffer; oversized cases pass false as well to avoid allocating what they
// claim.
Data bmp(std::int32_t w, std::int32_t h, bool pixels = true) {
    Data d;
    put(d, "BM");
    put_le32(d, 0);
    put_le32(d, 0);
    put_le32(d, 54);
    put_le32(d, 40);
    put_le32(d, static_cast<std::uint32_t>(w));
    put_le32(d, static_cast<std::uint32_t>(h));
    put_le16(d, 1);
    put_le16(d, 32);
    put_le32(d, 0);  // BI_RGB
    // Zeroes the header fields that were not written, from byte 34 to 54, among them the number of
    // palette colours at byte 46.
    d.resize(54, 0);
    // With 32 bits a pixel the rows need no padding: 4 by 4 pixels take 64 bytes, so
    // BmpLastRowCut, which keeps 63 of them, is one byte short.
    if (pixels) d.resize(54 + std::size_t(w) * std::size_t(h < 0 ? -h : h) * 4, 0);
    return d;
}

// An icon whose entries are the given pictures.
Data ico(const std::vector<Data>& pictures) {
    Data d;
    put_le16(d, 0);
    put_le16(d, 1);
    put_le16(d, static_cast<std::uint32_t>(pictures.size()));
    // Pictures start after the directory: with three entries that is 6 + 3 * 16 = 54.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(pictures.size());
    for (const Data& picture : pictures) {
        // Width, height, colour count and a reserved byte are left at 0, so the sizes the reader
        // reports must come from the pictures and not from the directory.
        d.insert(d.end(), {0, 0, 0, 0});
        put_le16(d, 1);
        put_le16(d, 32);
        put_le32(d, static_cast<std::uint32_t>(picture.size()));
        put_le32(d, offset);
        offset += static_cast<std::uint32_t>(picture.size());
    }
    // The same order as the entries above, because each offset was computed from the sizes of the
    // pictures before it.
    for (const Data& picture : pictures) d.insert(d.end(), picture.begin(), picture.end());
    return d;
}

// A BMP inside an icon has no 14-byte file header. Its height counts the colour rows and the mask
// rows together, so bmp_info(32, 64) is expected to read as 32 by 32.
Data bmp_info(std::int32_t w, std::int32_t h) {
    Data whole = bmp(w, h);
    return Data(whole.begin() + 14, whole.end());
}

// `d` with the little-endian 32-bit value at `at` replaced.
Data patch32(Data d, std::size_t at, std::uint32_t value) {
    // at + 4 must not exceed the size of d. In a BMP the cases patch the pixel offset at 10, the
    // header size at 14, the depth at 28, the compression at 30 and the palette size at 46. In the
    // icons 6 + 16 + 8 and 6 + 16 + 12 are the size and offset fields of the second entry.
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return d;
}

Data cut(Data d, std::size_t size) {
    // The size must be below the present one, as resize would otherwise append zeros instead of
    // cutting.
    d.resize(size);
    return d;
}

// A file and the one line of text that stands for the whole result of reading its header, whether
// success or error.
struct HeaderCase {
    const char* name;
    Data bytes;
    std::string expected;  // "format WxH pixels [part offset+size [as format]]" or "error: <text>"
};

void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class ImageHeaders : public ::testing::TestWithParam<HeaderCase> {};

// Turns the header or the error into one string, so that a failure shows all the fields at once
// and a case needs a single expected value.
TEST_P(ImageHeaders, AreReadOrRefusedBeforeAnyDecoding) {
    const HeaderCase& c = GetParam();
    auto header = read_image_header(c.bytes);
    std::string text = header ? std::string(header->format) + " " + std::to_string(header->width) +
                                    "x" + std::to_string(header->height) + " " +
                                    std::to_string(header->decoded_pixels)
                              : "error: " + header.error().message;
    // A part size of 0 means that the whole file goes to the decoder, and then no part is printed;
    // cases without "part" in their text check that too.
    if (header && header->part_size > 0) {
        text += " part " + std::to_string(header->part_offset) + "+" +
                std::to_string(header->part_size);
    }
    if (header && !header->part_format.empty()) text += " as " + std::string(header->part_format);
    EXPECT_EQ(text, c.expected);
}

const std::string too_many = " pixels is larger than 67108864 pixels";

// The limit is 8192 * 8192 = 67108864 pixels: the PNG cases test that value and a row one pixel
// longer. GifFirstFrameBomb is just past it with 8193 * 8193 = 67125249, although its screen is
// only 10 by 10. IcoRepeatedEntry gives the second entry the size and offset of the first picture,
// which starts at 6 + 2 * 16 = 38; IcoPicturesOverlap uses the same offset with a size of 20, so
// the ranges overlap without being equal.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageHeaders,
    ::testing::Values(
        HeaderCase{"Png", png(640, 480), "png 640x480 307200"},
        HeaderCase{"PngAtTheLimit", png(8192, 8192), "png 8192x8192 67108864"},
        HeaderCase{"PngBomb", png(65535, 65535),
                   "error: an image of 65535 by 65535 pixels is larger than 67108864 pixels"},
        HeaderCase{"PngOneRowTooWide", png(67108865, 1),
                   "error: an image of 67108865 by 1 pixels is larger than 67108864 pixels"},
        HeaderCase{"PngZeroWidth", png(0, 10),
                   "error: an image must be at least 1 pixel wide and high"},
        HeaderCase{"PngCutShort", cut(png(1, 1), 20), "error: the PNG image is cut short"},
        HeaderCase{"PngWithoutEnd", png(10, 10, false), "error: the PNG image is cut short"},
        HeaderCase{"PngWithoutHeader", [] { auto d = png(1, 1); d[12] = 'X'; return d; }(),
                   "error: the PNG image has no header"},
        HeaderCase{"Jpeg", jpeg(1024, 768), "jpeg 1024x768 786432"},
        HeaderCase{"JpegProgressive", jpeg(10, 20, 0xC2), "jpeg 10x20 200"},
        HeaderCase{"JpegHeightFromLaterMarker", jpeg(10, 0),
                   "error: an image must be at least 1 pixel wide and high"},
        HeaderCase{"JpegCutShort", cut(jpeg(10, 10), 9), "error: the JPEG image is cut short"},
        HeaderCase{"JpegWithoutEnd", jpeg(10, 10, 0xC0, false), "error: the JPEG image is cut short"},
        HeaderCase{"JpegScanCutShort", cut(jpeg(10, 10), 26), "error: the JPEG image is cut short"},
        HeaderCase{"JpegNoFrame", Data{0xFF, 0xD8, 0xFF, 0xDA, 0, 2},
                   "error: the JPEG image has no frame header"},
        HeaderCase{"JpegHuffmanTableIsNoFrame", jpeg(10, 10, 0xC4),
                   "error: the JPEG image has no frame header"},
        HeaderCase{"Gif", gif(100, 50, 1), "gif 100x50 5000"},
        // Only the first frame is decoded: the bytes up to its end (42).
        HeaderCase{"GifOnlyTheFirstFrameIsDecoded", gif(100, 50, 3), "gif 100x50 5000 part 0+42"},
        HeaderCase{"GifFrameLargerThanScreen", gif(10, 10, 1, 200, 100), "gif 10x10 20000"},
        HeaderCase{"GifManyLargeFrames", gif(4096, 4096, 5), "gif 4096x4096 16777216 part 0+42"},
        HeaderCase{"GifFirstFrameBomb", gif(10, 10, 2, 8193, 8193),
                   "error: the image would decode to more than 67108864 pixels"},
        HeaderCase{"GifNoFrame", gif(10, 10, 0), "error: the GIF image has no frame"},
        HeaderCase{"Bmp", bmp(32, 16), "bmp 32x16 512"},
        HeaderCase{"BmpTopDown", bmp(32, -16), "bmp 32x16 512"},
        HeaderCase{"BmpNegativeWidth", bmp(-1, 16, false),
                   "error: an image must be at least 1 pixel wide and high"},
        HeaderCase{"BmpBomb", bmp(100000, 100000, false),
                   "error: an image of 100000 by 100000 pixels is larger than 67108864 pixels"},
        HeaderCase{"BmpCutShort", cut(bmp(1, 1), 20), "error: the BMP image is cut short"},
        // Found by image_fuzzer: GdkPixbuf sized a buffer from the header size.
        HeaderCase{"BmpHugeHeaderSize", patch32(bmp(9, 5), 14, 0xFFFFFF08),
                   "error: the BMP image is malformed"},
        HeaderCase{"BmpHugePalette", patch32(bmp(4, 5), 46, 2699042976u),
                   "error: the BMP image is malformed"},
        HeaderCase{"BmpOddDepth", patch32(bmp(9, 5), 28, 7), "error: the BMP image is malformed"},
        HeaderCase{"BmpEmbeddedJpeg", patch32(bmp(9, 5), 30, 4),
                   "error: the BMP image is malformed"},
        HeaderCase{"BmpOffsetPastTheEnd", patch32(bmp(9, 5), 10, 1u << 30),
                   "error: the BMP image is malformed"},
        HeaderCase{"BmpOffsetInsideTheHeader", patch32(bmp(9, 5), 10, 20),
                   "error: the BMP image is malformed"},
        HeaderCase{"BmpPixelsMissing", bmp(4, 4, false), "error: the BMP image is cut short"},
        HeaderCase{"BmpLastRowCut", cut(bmp(4, 4), 54 + 63), "error: the BMP image is cut short"},
        HeaderCase{"GifWithoutTrailer", cut(gif(10, 10, 1), 30), "error: the GIF image is cut short"},
        HeaderCase{"IcoPictureCutShort", cut(ico({png(16, 16)}), 40), "error: the ICO image is cut short"},
        // The largest picture is a PNG, decoded as one: its bytes follow
        // the directory (54) and the first picture (2088).
        HeaderCase{"IcoLargestEntry", ico({bmp_info(16, 32), png(48, 48), bmp_info(32, 64)}),
                   "ico 48x48 2304 part 2142+" + std::to_string(png(48, 48).size()) + " as png"},
        HeaderCase{"IcoLargestEntryIsABmp", ico({png(16, 16), bmp_info(32, 64)}), "ico 32x32 1024"},
        // Two entries may name the same picture; pictures may not overlap
        // otherwise (each would be read again).
        HeaderCase{"IcoRepeatedEntry",
                   patch32(patch32(ico({png(2, 2), png(1, 1)}), 6 + 16 + 8,
                                   static_cast<std::uint32_t>(png(2, 2).size())),
                           6 + 16 + 12, 38),
                   "ico 2x2 4 part 38+" + std::to_string(png(2, 2).size()) + " as png"},
        HeaderCase{"IcoPicturesOverlap",
                   patch32(patch32(ico({png(2, 2), png(1, 1)}), 6 + 16 + 8, 20), 6 + 16 + 12, 38),
                   "error: the ICO image is malformed: its pictures overlap"},
        HeaderCase{"IcoHidesABomb", ico({bmp_info(16, 32), png(30000, 30000)}),
                   "error: an image of 30000 by 30000 pixels is larger than 67108864 pixels"},
        HeaderCase{"IcoEntryPastTheEnd", cut(ico({png(1, 1)}), 22),
                   "error: the ICO image is cut short"},
        HeaderCase{"IcoEmpty", Data{0, 0, 1, 0, 0, 0}, "error: the ICO image has no picture"},
        HeaderCase{"Empty", Data{},
                   "error: not an image in a format this program reads (PNG, JPEG, GIF, BMP, "
                   "ICO)"},
        HeaderCase{"Svg", [] { Data d; put(d, "<svg xmlns='http://www.w3.org/2000/svg'/>"); return d; }(),
                   "error: not an image in a format this program reads (PNG, JPEG, GIF, BMP, "
                   "ICO)"},
        HeaderCase{"Text", [] { Data d; put(d, "root:x:0:0:root:/root:/bin/sh\n"); return d; }(),
                   "error: not an image in a format this program reads (PNG, JPEG, GIF, BMP, "
                   "ICO)"}));

// A buffer length with the size claimed for it. The sizes are 64 bits wide so that a case can hold
// values whose product overflows.
struct RgbaCase {
    const char* name;
    std::size_t bytes;
    std::uint64_t width;
    std::uint64_t height;
    const char* expected;  // "ok" or the error
};

void PrintTo(const RgbaCase& c, std::ostream* out) { *out << c.name; }

class RgbaImages : public ::testing::TestWithParam<RgbaCase> {};

TEST_P(RgbaImages, NeedExactlyFourBytesAPixelWithinTheLimit) {
    const RgbaCase& c = GetParam();
    const Data rgba(c.bytes, 7);
    // The buffer is filled with 7 throughout, so the comparison below shows that the content
    // arrives with its full length, but not that its order is kept.
    auto image = image_from_rgba(rgba, c.width, c.height);
    EXPECT_EQ(image ? std::string("ok") : image.error().message, c.expected);
    if (image) {
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        EXPECT_TRUE(std::ranges::equal(image->rgba(), rgba));
    }
}

// ZeroWidth passes 0 bytes, which is what 0 by 5 pixels would need, so only the check for a
// minimum size can refuse it. Huge passes 16 bytes for 2^40 pixels and expects the error about the
// limit, which shows that the limit is tested before the length.
INSTANTIATE_TEST_SUITE_P(
    Table, RgbaImages,
    ::testing::Values(
        RgbaCase{"OnePixel", 4, 1, 1, "ok"}, RgbaCase{"Wide", 4 * 300, 300, 1, "ok"},
        RgbaCase{"TooFew", 4 * 6 - 1, 3, 2,
                 "an RGBA image of 3 by 2 pixels needs 24 bytes, not 23"},
        RgbaCase{"TooMany", 4 * 6 + 4, 2, 3,
                 "an RGBA image of 2 by 3 pixels needs 24 bytes, not 28"},
        RgbaCase{"ZeroWidth", 0, 0, 5, "an image must be at least 1 pixel wide and high"},
        RgbaCase{"Huge", 16, 1u << 20, 1u << 20,
                 "an image of 1048576 by 1048576 pixels is larger than 67108864 pixels"},
        // width × height × 4 wraps around 2^64 here; the check must not.
        RgbaCase{"Overflowing", 16, std::uint64_t{1} << 62, 4,
                 "an image of 4611686018427387904 by 4 pixels is larger than 67108864 "
                 "pixels"}));

}  // namespace
}  // namespace orrery::detail
