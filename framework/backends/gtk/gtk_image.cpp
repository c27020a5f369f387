/*
 * Turns encoded image bytes into a plain RGBA Image, and an Image back into a GdkPixbuf. Decoding
 * feeds a GdkPixbufLoader in slices while two signal handlers record in a shared SizeGuard how
 * large the picture claims to be and how far down it has been filled. The result is converted only
 * once the loader is closed and those records, the errors and the pixel layout have been checked.
 * The way back copies no pixels.
 */
#include "gtk/gtk_image.hpp"

#include <algorithm>
#include <string>

#include "gtk/gtk_callback.hpp"
#include "gtk/gtk_ptr.hpp"

namespace orrery::gtk {
namespace {

// Lives on decode_image's stack and is written by both signal handlers through their data pointer.
struct SizeGuard {
    std::uint64_t limit;
    bool refused = false;
    int rows = 0;  // the bottom of the area decoded so far
};

// Decoders report the rows they have filled in; an image cut short leaves
// rows unfilled that some decoders do not complain of.
void on_area_updated(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer data) {
    auto* limits = static_cast<SizeGuard*>(data);
    // Takes the maximum because areas need not arrive in order: rows 0 to 99 and then 40 to 59
    // leave it at 100.
    limits->rows = std::max(limits->rows, y + height);
}

void on_size_prepared(GdkPixbufLoader*, gint width, gint height, gpointer data) {
    auto* limits = static_cast<SizeGuard*>(data);
    // Widened before multiplying, since 70000 x 70000 is 4.9 billion and overflows a 32-bit int.
    // With a limit of 1000000, a 2000 x 1000 picture is refused.
    if (width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limits->limit) {
        limits->refused = true;
    }
}

// A null error is accepted and leaves the message without a reason.
std::unexpected<Error> failure(std::string_view format, const GErrorPtr& error) {
    std::string text = "the " + std::string(format) + " image could not be decoded";
    if (error) text += std::string(": ") + error->message;
    return std::unexpected(Error{std::move(text)});
}

}  // namespace

std::expected<Image, Error> decode_image(std::span<const std::uint8_t> bytes,
                                         std::string_view format, std::uint64_t expected_pixels) {
    GError* raw_error = nullptr;
    auto loader = adopt(gdk_pixbuf_loader_new_with_type(std::string(format).c_str(), &raw_error));
    GErrorPtr error(raw_error);
    if (!loader) return failure(format, error);
    SizeGuard limits{expected_pixels};
    // The connections are declared after the loader and `limits`, so they are destroyed before
    // what they point to.
    SignalConnection size_prepared(loader.get(), "size-prepared",
                                   G_CALLBACK(guard<on_size_prepared>), &limits);
    SignalConnection area_updated(loader.get(), "area-updated", G_CALLBACK(guard<on_area_updated>),
                                  &limits);
    // In slices, so that a picture larger than its header promised is
    // noticed before the rest of it is decoded.
    constexpr std::size_t slice = 64 * 1024;
    bool written = true;
    // 150000 bytes go in as 65536, 65536 and 18928. A refusal is seen only between slices.
    for (std::size_t at = 0; at < bytes.size() && !limits.refused; at += slice) {
        const std::size_t size = std::min(slice, bytes.size() - at);
        if (!gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, size, &raw_error)) {
            error.reset(raw_error);
            written = false;
            break;
        }
    }
    // After a failed write this still points at the error `error` now owns, and GLib wants a null
    // location for a new one. The loader is closed on every path, as it must be before its last
    // reference goes.
    raw_error = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw_error);
    const GErrorPtr close_error(raw_error);
    // Checked first, because an interrupted decode can also make the close fail, and that error
    // would hide the real cause.
    if (limits.refused) return std::unexpected(Error{"the image is larger than its header says"});
    if (!written) return failure(format, error);
    if (!closed) return failure(format, close_error);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // the loader's
    if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        return failure(format, GErrorPtr());
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > expected_pixels) {
        return failure(format, GErrorPtr());
    }
    if (limits.rows < height) {
        return std::unexpected(Error{"the " + std::string(format) + " image is cut short"});
    }
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    Image::Pixels rgba(std::size_t(width) * std::size_t(height) * 4);
    std::uint8_t* out = rgba.data();
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by stride, not width times channels, because GdkPixbuf may pad them: 5
        // RGB pixels take 15 bytes but can have a stride of 16.
        const guint8* row = pixels + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guint8* p = row + std::ptrdiff_t(x) * channels;
            *out++ = p[0];
            *out++ = p[1];
            *out++ = p[2];
            *out++ = alpha ? p[3] : 255;
        }
    }
    return Image::from_rgba(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                            std::move(rgba));
}

GObjectPtr<GdkPixbuf> pixbuf_from_image(const Image& image) {
    if (image.empty()) return {};
    // The bytes keep a reference to the image's pixels instead of a copy of
    // them; the pixbuf keeps its own reference to the bytes.
    using Shared = std::shared_ptr<const Image::Pixels>;
    // A shared_ptr on the heap holds the pixels until GLib drops the last reference to the bytes
    // and calls the lambda, so the pixbuf may outlive `image`.
    auto* keep = new Shared(image.shared_rgba());
    const GBytesPtr bytes(
        g_bytes_new_with_free_func((*keep)->data(), (*keep)->size(),
                                   [](gpointer data) { delete static_cast<Shared*>(data); }, keep));
    return adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width()),
        static_cast<int>(image.height()), static_cast<int>(image.width() * 4)));
}

}  // namespace orrery::gtk
