// Whether WebKit's web-process sandbox (bubblewrap) can start on this system.
// WebKit runs the bwrap it was built with; without it, or where the system
// refuses the namespaces bwrap needs (some distributions restrict user
// namespaces for unprivileged users), every web process would fail to start.
//
// The answer comes from what the system says without running bwrap: whether
// it is there, whether it is installed set-user-ID root, and what a child of
// this process is allowed when it makes the namespaces bwrap would make (a
// clone that exits at once, well under a millisecond). Only where that leaves
// doubt (a user namespace is granted but nothing may be done inside it, as
// under AppArmor's user-namespace restriction, which bwrap may be exempt
// from) is bwrap itself run once, while the toolkit starts up, and its answer
// asked for just before the first web context is made.
#pragma once

#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace orrery::gtk {

// What a child of this process met when it made the namespaces bwrap makes:
// a user namespace (unless the process runs as root, where bwrap makes none
// and uses the caller's own privileges), then mount, PID and UTS namespaces
// inside it.
enum class NamespaceTrial {
    not_tried,
    made,        // all of it succeeded
    refused,     // the system refused the namespaces outright
    restricted,  // the user namespace was made but nothing could be done inside it
    failed,      // anything else (out of memory, an unknown error)
};

struct SandboxFacts {
    bool bwrap_executable = false;
    // Owned by root, set-user-ID, on a file system that honours it, and this
    // process may still gain privileges by running it (no_new_privs unset).
    bool bwrap_setuid_root = false;
    NamespaceTrial namespaces = NamespaceTrial::not_tried;
};

enum class SandboxVerdict {
    usable,
    unusable,
    run_bwrap,  // the facts do not settle it: ask bwrap itself
};

SandboxVerdict judge_sandbox(const SandboxFacts& facts);

// The facts about the bwrap at `bwrap_path` and this process. The namespace
// trial is made only when the file facts leave it open.
SandboxFacts observe_sandbox_facts(const char* bwrap_path);

class SandboxProbe {
  public:
    SandboxProbe() = default;
    SandboxProbe(const SandboxProbe&) = delete;
    SandboxProbe& operator=(const SandboxProbe&) = delete;
    ~SandboxProbe();

    // Settles the answer from the system's facts, or starts bwrap once where
    // they leave doubt; returns at once either way.
    void start();
    // The answer (once; later calls repeat it), waiting for bwrap if it runs.
    bool usable();

  private:
    void run_bwrap();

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
