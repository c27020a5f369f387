// Whether WebKit's web-process sandbox (bubblewrap) can start on this system.
// WebKit runs the bwrap it was built with; without it, or where the system
// refuses the user namespaces bwrap needs (some distributions restrict them
// for unprivileged users), every web process would fail to start. The probe
// runs that bwrap once, the way WebKit does, while the toolkit starts up, and
// is asked for its answer just before the first web context is made.
#pragma once

#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace orrery::gtk {

class SandboxProbe {
  public:
    SandboxProbe() = default;
    SandboxProbe(const SandboxProbe&) = delete;
    SandboxProbe& operator=(const SandboxProbe&) = delete;
    ~SandboxProbe();

    // Starts the probe; returns at once.
    void start();
    // Waits for the probe's answer (once; later calls repeat it).
    bool usable();

  private:
    pid_t pid_ = -1;
    std::optional<bool> usable_;
};

// Web processes of `context` run in bubblewrap where the probe says it can
// start: they see the system's libraries and the framework's web-process
// extension in `extension_directory`, and not the user's files. Where it
// cannot, they run without it, which is said once on standard error (then
// `reported` is set).
void sandbox_web_processes(WebKitWebContext* context, SandboxProbe& probe,
                           const std::string& extension_directory, bool& reported);

}  // namespace orrery::gtk
