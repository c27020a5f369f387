// Small owners for GLib references and signal connections, so the backend's
// logic holds no bare unref, free or g_signal_handler_disconnect. The
// web-process extension, the benchmarks and the end-to-end test harness use
// the same owners. Only GLib is needed here; owners of WebKit's own types are
// in gtk_webkit_ptr.hpp.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace orrery::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference (sinking a floating one) to `object`.
template <typename T>
GObjectPtr<T> ref_sink(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

// Adopts a reference the caller already owns.
template <typename T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Frees a value with the C function `Free` of the library that made it.
template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* value) const {
        Free(value);
    }
};

// Owns a value that `Free` releases.
template <typename T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

using GCharPtr = Owned<char, g_free>;
using GErrorPtr = Owned<GError, g_error_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;
// A null-terminated array of strings (a strv).
using GStrvPtr = Owned<char*, g_strfreev>;

struct GStringListFree {
    void operator()(GSList* list) const { g_slist_free_full(list, g_free); }
};
// A list of strings the caller owns, such as a file chooser's file names.
using GStringListPtr = std::unique_ptr<GSList, GStringListFree>;

// Data for a C callback that runs exactly once (the reply to an
// asynchronous call): hand_over() boxes it, take_back() owns it again in the
// callback.
template <typename T>
gpointer hand_over(T value) {
    return std::make_unique<T>(std::move(value)).release();
}
template <typename T>
std::unique_ptr<T> take_back(gpointer data) {
    return std::unique_ptr<T>(static_cast<T*>(data));
}

// A signal handler that is disconnected when this goes away, if the object
// still exists. The object is watched weakly.
class SignalConnection {
  public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
        : instance_(G_OBJECT(instance)), id_(g_signal_connect(instance, signal, callback, data)) {
        g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            if (other.instance_ != nullptr) {
                g_object_remove_weak_pointer(other.instance_,
                                             reinterpret_cast<gpointer*>(&other.instance_));
                instance_ = other.instance_;
                id_ = other.id_;
                g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
            }
            other.instance_ = nullptr;
            other.id_ = 0;
        }
        return *this;
    }
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        if (instance_ != nullptr) {
            g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
            if (id_ != 0) g_signal_handler_disconnect(instance_, id_);
        }
        instance_ = nullptr;
        id_ = 0;
    }

  private:
    GObject* instance_ = nullptr;
    gulong id_ = 0;
};

}  // namespace orrery::gtk
