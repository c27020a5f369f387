// Owning handles for the GLib objects the harness uses.
#pragma once

#include <glib-object.h>

#include <memory>

namespace e2e {

// Gives up one reference, so a g_object_ptr must hold a reference of its own; a borrowed object
// needs g_object_ref first.
struct g_object_deleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using g_object_ptr = std::unique_ptr<T, g_object_deleter>;

// Only for memory that GLib's allocator handed out, such as the strings its functions return.
struct g_free_deleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
using g_str_ptr = std::unique_ptr<char, g_free_deleter>;

struct g_error_deleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using g_error_ptr = std::unique_ptr<GError, g_error_deleter>;

struct g_bytes_deleter {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using g_bytes_ptr = std::unique_ptr<GBytes, g_bytes_deleter>;

}  // namespace e2e
