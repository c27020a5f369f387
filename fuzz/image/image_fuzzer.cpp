// libFuzzer target for image decoding as plugin:image|from_bytes does it:
// the header check, then GdkPixbuf's decoder for the format found, then the
// checks on the result. Whatever the bytes, the answer is an image that
// keeps the rules (at least 1×1, at most the pixel limit, exactly four bytes
// a pixel) or an error; nothing may crash, leak or allocate past the limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gtk/gtk_backend.hpp"
#include "runtime/modules/image_header.hpp"
#include "runtime/modules/image_resource.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Decoding needs no display, so the backend is never initialised.
    static auto* backend = new orrery::gtk::GtkBackend();
    auto image = orrery::detail::image_from_bytes(backend->images(), {data, size});
    if (image) {
        const std::uint64_t pixels = std::uint64_t{image->width()} * image->height();
        if (image->width() == 0 || image->height() == 0 ||
            pixels > orrery::detail::max_image_pixels || image->rgba().size() != pixels * 4) {
            std::fprintf(stderr, "image_fuzzer: a %ux%u image with %zu bytes\n", image->width(),
                         image->height(), image->rgba().size());
            std::abort();
        }
    } else if (image.error().message.empty()) {
        std::fprintf(stderr, "image_fuzzer: an error without a text\n");
        std::abort();
    }
    return 0;
}
