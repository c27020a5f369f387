#include "gtk/gtk_sandbox.hpp"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orrery::gtk {
namespace {

// The bubblewrap WebKitGTK starts (its build-time path on Debian and most
// distributions).
constexpr const char* bwrap_path = "/usr/bin/bwrap";

}  // namespace

SandboxProbe::~SandboxProbe() {
    if (pid_ > 0) (void)usable();
}

void SandboxProbe::start() {
    if (pid_ > 0 || usable_) return;
    if (!g_file_test(bwrap_path, G_FILE_TEST_IS_EXECUTABLE)) {
        usable_ = false;
        return;
    }
    // A namespace set like the one WebKit asks for, running /bin/true (or
    // /usr/bin/true) from the bound root.
    const char* argv[] = {bwrap_path,
                          "--ro-bind",
                          "/",
                          "/",
                          "--unshare-pid",
                          "--unshare-ipc",
                          "--unshare-uts",
                          "--unshare-user",
                          "--die-with-parent",
                          "--",
                          "true",
                          nullptr};
    GPid pid = 0;
    const auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, &pid,
                       nullptr)) {
        usable_ = false;
        return;
    }
    pid_ = pid;
}

bool SandboxProbe::usable() {
    if (!usable_ && pid_ <= 0) start();
    if (pid_ > 0) {
        int status = 0;
        pid_t waited = 0;
        do {
            waited = waitpid(pid_, &status, 0);
        } while (waited < 0 && errno == EINTR);
        usable_ = waited == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
    }
    return *usable_;
}

void sandbox_web_processes(WebKitWebContext* context, SandboxProbe& probe,
                           const std::string& extension_directory, bool& reported) {
    if (probe.usable()) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        webkit_web_context_add_path_to_sandbox(context, extension_directory.c_str(), TRUE);
    } else if (!reported) {
        reported = true;
        std::fprintf(stderr,
                     "web content runs without its sandbox: bubblewrap (/usr/bin/bwrap) is "
                     "missing or cannot create user namespaces here\n");
    }
}

}  // namespace orrery::gtk
