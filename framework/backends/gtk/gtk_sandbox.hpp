// Whether WebKit's web-process sandbox (bubblewrap) can start on this system.
// WebKit runs the bwrap it was built with; without it, or where the system
// refuses the user namespaces bwrap needs (some distributions restrict them
// for unprivileged users), every web process would fail to start. The probe
// runs that bwrap once, the way WebKit does, while the toolkit starts up, and
// is asked for its answer just before the first web context is made.
#pragma once

#include <sys/types.h>

#include <optional>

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

}  // namespace orrery::gtk
