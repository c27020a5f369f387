// The GTK backend's image decoder (GdkPixbuf) behind plugin:image|from_bytes:
// real PNG, JPEG, BMP and ICO files made with GdkPixbuf, whole and cut short.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "gtk/gtk_backend.hpp"
#include "gtk/gtk_image.hpp"
#include "gtk/gtk_menu.hpp"
#include "runtime/modules/image_resource.hpp"

namespace orrery {
namespace {

// A file's bytes with the pixels that decoding them should give back. The pixels are packed four
// bytes each with no row padding, also for a picture that was encoded without alpha.
struct Encoded {
    Bytes bytes;
    Bytes rgba;  // the picture that was encoded
};

// A w×h picture with a gradient and a transparent corner, saved as `format`.
Encoded encode(const char* format, int width, int height, bool alpha) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    // GdkPixbuf may pad its rows, so pixels are addressed through the stride: a 33-pixel RGB row
    // has 99 bytes of pixels, but the next row may start later than that.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    Encoded out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            guint8* p = pixels + y * stride + x * channels;
            // Divided by the width rather than by width - 1, so the value stays below 255 and the
            // cast never wraps: the last of 61 columns gets 60 * 255 / 61 = 250.
            p[0] = static_cast<guint8>(x * 255 / width);
            p[1] = static_cast<guint8>(y * 255 / height);
            p[2] = 200;
            // The transparent pixel keeps its colour (0, 0, 200), so a lossless decode must return
            // the colour even where alpha is 0.
            if (alpha) p[3] = (x == 0 && y == 0) ? 0 : 255;
            // Without alpha there is no fourth byte in the pixel; p[3] would be the next pixel's
            // red or lie past the row, so 255 is written in its place.
            out.rgba.insert(out.rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guint8{255}});
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // The last nullptr ends the list of encoder options; leaving it out would make the call read
    // arguments that are not there.
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, &error, nullptr);
    g_object_unref(pixbuf);
    EXPECT_TRUE(saved) << (error ? error->message : "");
    if (error != nullptr) g_error_free(error);
    // Copied out because the buffer belongs to GLib and is freed on the next line.
    out.bytes.assign(buffer, buffer + size);
    g_free(buffer);
    return out;
}

// One row of the format table. Where lossless is false, only the size of the decoded picture is
// compared, as the encoder may change the pixel values.
struct FormatCase {
    const char* format;
    int width;
    int height;
    bool alpha;
    bool lossless;
};

// GoogleTest finds this through the parameter's namespace and uses it to name the case in a
// failure, instead of dumping the bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.format; }

class GtkImages : public ::testing::TestWithParam<FormatCase> {
  protected:
    gtk::GtkBackend backend;  // decoding needs no display
};

TEST_P(GtkImages, DecodeWholeFilesAndRefuseCutOnes) {
    const FormatCase& c = GetParam();
    const Encoded encoded = encode(c.format, c.width, c.height, c.alpha);
    auto image = detail::image_from_bytes(backend.images(), encoded.bytes);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width(), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(image->height(), static_cast<std::uint32_t>(c.height));
    // For JPEG this is the only check on the pixels: 120 by 90 must give 43200 bytes, so the
    // missing alpha has been filled in.
    ASSERT_EQ(image->rgba().size(), encoded.rgba.size());
    if (c.lossless) {
        EXPECT_EQ(Bytes(image->rgba().begin(), image->rgba().end()), encoded.rgba);
    }

    // Each cut copies keep bytes from the start, so a format added to the table must encode to at
    // least 64 bytes, or the range would run past the end. Eight bytes hold a PNG's signature and
    // nothing after it.
    for (const std::size_t keep : {encoded.bytes.size() / 2, std::size_t{64}, std::size_t{8}}) {
        const Bytes cut(encoded.bytes.begin(), encoded.bytes.begin() + keep);
        auto refused = detail::image_from_bytes(backend.images(), cut);
        // The text after << is evaluated only when the expectation fails, which is when refused
        // does hold an image to dereference.
        EXPECT_FALSE(refused) << c.format << " cut to " << keep << " bytes decoded as "
                              << refused->width() << "x" << refused->height();
    }
}

// Apart from the icon the pictures are not square, so a decoder that swapped width and height
// would be noticed.
INSTANTIATE_TEST_SUITE_P(Table, GtkImages,
                         ::testing::Values(FormatCase{"png", 61, 37, true, true},
                                           FormatCase{"png", 300, 200, false, true},
                                           FormatCase{"jpeg", 120, 90, false, false},
                                           FormatCase{"bmp", 33, 17, false, true},
                                           FormatCase{"ico", 48, 48, true, true}));

// The codes are 3 bits wide and packed from the low bit up: 0x44 0x0A reads as 4 (clear), 0, 1, 5
// (end).
TEST(GtkImageDecoder, ReadsTheFirstFrameOfAGif) {
    // A 2×1 GIF: a white pixel, then a black one.
    const Bytes gif = {'G',  'I', 'F',  '8',  '9',  'a',  2, 0, 1, 0,
                       0x80, 0,   0,    0xFF, 0xFF, 0xFF, 0, 0, 0,     // colour table: white, black
                       0x2C, 0,   0,    0,    0,    2,    0, 1, 0, 0,  // image descriptor
                       2,    2,   0x44, 0x0A, 0,                       // LZW data: clear, 0, 1, end
                       0x3B};
    gtk::GtkBackend backend;
    auto image = detail::image_from_bytes(backend.images(), gif);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width(), 2u);
    EXPECT_EQ(image->height(), 1u);
    EXPECT_EQ(Bytes(image->rgba().begin(), image->rgba().end()),
              (Bytes{255, 255, 255, 255, 0, 0, 0, 255}));
}

// An icon holding a PNG picture, the usual kind today, decodes as that PNG;
// the icon decoder of GdkPixbuf reads only BMP pictures.
TEST(GtkImageDecoder, ReadsAnIconThatHoldsAPng) {
    const Encoded small = encode("png", 16, 16, true);
    const Encoded large = encode("png", 64, 32, true);
    Bytes icon = {0, 0, 1, 0, 2, 0};
    // The pictures begin after the 6-byte header and two 16-byte directory entries, at byte 38.
    std::uint32_t offset = 6 + 2 * 16;
    for (const Encoded* picture : {&small, &large}) {
        const auto size = static_cast<std::uint32_t>(picture->bytes.size());
        // Both entries leave their width and height bytes at 0, so the larger picture can be found
        // only by looking into the pictures themselves.
        icon.insert(icon.end(), {0, 0, 0, 0, 1, 0, 32, 0});
        for (const std::uint32_t value : {size, offset}) {
            for (int i = 0; i < 4; ++i) icon.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
        // This must follow the order in which the pictures are appended below, or an entry would
        // point into the wrong one.
        offset += size;
    }
    icon.insert(icon.end(), small.bytes.begin(), small.bytes.end());
    icon.insert(icon.end(), large.bytes.begin(), large.bytes.end());
    gtk::GtkBackend backend;
    auto image = detail::image_from_bytes(backend.images(), icon);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width(), 64u);
    EXPECT_EQ(image->height(), 32u);
    EXPECT_EQ(Bytes(image->rgba().begin(), image->rgba().end()), large.rgba);
}

// Only the first frame of an animation is decoded, however many follow.
TEST(GtkImageDecoder, ReadsOnlyTheFirstFrameOfAnAnimation) {
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    const Bytes white_black = {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0};
    const Bytes black_white = {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0};
    gif.insert(gif.end(), white_black.begin(), white_black.end());
    // These frames add 20000 * 15 = 300000 bytes to the file, yet the result must be the first
    // frame's white and black pixels.
    for (int i = 0; i < 20000; ++i) gif.insert(gif.end(), black_white.begin(), black_white.end());
    gif.push_back(0x3B);
    gtk::GtkBackend backend;
    auto image = detail::image_from_bytes(backend.images(), gif);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(Bytes(image->rgba().begin(), image->rgba().end()),
              (Bytes{255, 255, 255, 255, 0, 0, 0, 255}));
}

TEST(GtkImageDecoder, RefusesAPictureLargerThanItsHeaderPromised) {
    gtk::GtkBackend backend;
    const Encoded encoded = encode("png", 40, 30, true);
    // Calls the decoder directly, past the header check, so that the promised count can disagree
    // with the file: 1199 pixels against the 1200 it holds.
    auto image = backend.images().decode_image(encoded.bytes, "png", 40 * 30 - 1);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message, "the image is larger than its header says");
    auto wrong_format = backend.images().decode_image(encoded.bytes, "jpeg", 40 * 30);
    EXPECT_FALSE(wrong_format);
}

// The menu entries the backend keeps, and the pixbufs it shows, hold the
// image's own pixels: six icon items on one image are one copy of it.
TEST(GtkImageDecoder, MenuEntriesAndPixbufsShareTheImagesPixels) {
    const Image image = *Image::from_rgba(64, 64, Image::Pixels(64 * 64 * 4, 0x7F));
    Menu menu;
    std::vector<MenuItem> icons;
    for (int i = 0; i < 6; ++i) icons.push_back(*MenuItem::with_icon("Icon", image));
    menu.items().append(*MenuItem::submenu("Icons", std::move(icons)));
    menu.items().append(*MenuItem::with_icon("Top", image));

    const std::vector<gtk::MenuEntry> entries = gtk::menu_entries(menu);
    // Copying the entries must share the pixels too, so the copies are checked along with the
    // originals: 14 entries in all.
    const std::vector<gtk::MenuEntry> copied = entries;
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(entries[0].children.size(), 6u);
    std::vector<const gtk::MenuEntry*> shown = {&entries[1], &copied[1]};
    for (std::size_t i = 0; i < 6; ++i) {
        shown.push_back(&entries[0].children[i]);
        shown.push_back(&copied[0].children[i]);
    }
    for (const gtk::MenuEntry* entry : shown) {
        ASSERT_TRUE(entry->icon.has_value());
        // Compares addresses, not contents; an equal copy of the pixels would fail here.
        EXPECT_EQ(entry->icon->rgba().data(), image.rgba().data());
    }

    const auto pixbuf = gtk::pixbuf_from_image(image);
    ASSERT_TRUE(pixbuf);
    // gdk_pixbuf_read_pixels is used because gdk_pixbuf_get_pixels may make a private copy of
    // read-only pixel data, which would change the address.
    EXPECT_EQ(gdk_pixbuf_read_pixels(pixbuf.get()), image.rgba().data());
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 64);
    EXPECT_EQ(gdk_pixbuf_get_rowstride(pixbuf.get()), 64 * 4);
    // The pixbuf keeps the pixels alive after the image is gone.
    const std::uint8_t* pixels = nullptr;
    GdkPixbuf* kept = nullptr;
    {
        const Image alone = *Image::from_rgba(2, 1, Image::Pixels{1, 2, 3, 4, 5, 6, 7, 8});
        pixels = alone.rgba().data();
        // release() hands the reference to this test, so the pixbuf outlives the scope and has to
        // be unreferenced by hand below.
        kept = gtk::pixbuf_from_image(alone).release();
    }
    EXPECT_EQ(gdk_pixbuf_read_pixels(kept), pixels);
    EXPECT_EQ(Bytes(pixels, pixels + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    g_object_unref(kept);
    // An image without pixels gives an empty handle, so callers have to test the result before
    // using it.
    EXPECT_FALSE(gtk::pixbuf_from_image(Image()));
}

}  // namespace
}  // namespace orrery
