// Writes small images in every format image_fuzzer reads into the folder
// given as the only argument: the fuzzer's seed corpus.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: image_fuzzer_seeds DIRECTORY\n");
        return 2;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 9, 5);
    gdk_pixbuf_fill(pixbuf, 0x20a0e0c0);
    int failed = 0;
    for (const char* format : {"png", "jpeg", "bmp", "ico"}) {
        const std::string file = std::string(argv[1]) + "/seed." + format;
        GError* error = nullptr;
        if (!gdk_pixbuf_save(pixbuf, file.c_str(), format, &error, nullptr)) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), error->message);
            g_error_free(error);
            failed = 1;
        }
    }
    g_object_unref(pixbuf);
    return failed;
}
