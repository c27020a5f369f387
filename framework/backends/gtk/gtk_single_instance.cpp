#include "gtk/gtk_single_instance.hpp"

#include "gtk/gtk_callback.hpp"

#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace orrery::gtk {
namespace {

constexpr std::string_view present_request = "present\n";

// Raises every visible top-level window of this process.
void present_windows() {
    const Owned<GList, g_list_free> windows(gtk_window_list_toplevels());
    for (GList* item = windows.get(); item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
            gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
            gtk_window_present(window);
        }
    }
}

// Asks the instance listening at `path` to present its windows; false when
// nothing answered.
bool ask_to_present(const std::string& path) {
    auto address = adopt(g_unix_socket_address_new(path.c_str()));
    auto client = adopt(g_socket_client_new());
    GSocketConnection* raw = g_socket_client_connect(
        client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr);
    if (raw == nullptr) return false;
    auto connection = adopt(raw);
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    const bool sent = g_output_stream_write_all(out, present_request.data(), present_request.size(),
                                                nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    return sent;
}

}  // namespace

SingleInstance::~SingleInstance() {
    incoming_.disconnect();
    if (service_) {
        g_socket_service_stop(service_.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
        service_.reset();
        unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

bool SingleInstance::acquire(std::string_view identifier) {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0' || !g_file_test(runtime, G_FILE_TEST_IS_DIR)) {
        return true;
    }
    const std::string base = std::string(runtime) + "/" + std::string(identifier);
    socket_path_ = base + ".instance";
    const std::string lock_path = base + ".lock";
    lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return true;
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        close(lock_fd_);
        lock_fd_ = -1;
        // The first instance may still be starting and not yet listening.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (ask_to_present(socket_path_)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // The lock is ours, so a socket file left here is a dead instance's.
    unlink(socket_path_.c_str());
    service_ = adopt(g_socket_service_new());
    auto address = adopt(g_unix_socket_address_new(socket_path_.c_str()));
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()),
                                       G_SOCKET_ADDRESS(address.get()), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr)) {
        service_.reset();
        return true;
    }
    incoming_ = SignalConnection(service_.get(), "incoming", G_CALLBACK(guard<on_incoming>), this);
    g_socket_service_start(service_.get());
    return true;
}

// Any connection is a request to present: the socket is reachable only by
// the user's own processes, and the request carries nothing else.
gboolean SingleInstance::on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer) {
    present_windows();
    return FALSE;
}

}  // namespace orrery::gtk
