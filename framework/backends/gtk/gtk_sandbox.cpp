#include "gtk/gtk_sandbox.hpp"

#include <glib.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orrery::gtk {
namespace {

// The bubblewrap WebKitGTK starts (its build-time path on Debian and most
// distributions).
constexpr const char* bwrap_path = "/usr/bin/bwrap";

// How the trial's child ends.
constexpr int child_made = 0;
constexpr int child_refused = 1;
constexpr int child_failed = 2;

bool refusal(int error) { return error == EPERM || error == EACCES; }

// Runs in a child that shares this process's memory while the parent waits
// (CLONE_VM | CLONE_VFORK), so it makes system calls only.
__attribute__((no_sanitize("address", "undefined"))) int namespace_child(void*) {
    // The namespaces WebKit asks bwrap for, but the network one, which costs
    // the kernel far more to make and is granted wherever these are. Making
    // them takes the privilege bwrap then uses in them (a security module
    // that withholds it refuses this already); bwrap's mounts are not tried,
    // as a propagation change alone can take milliseconds.
    if (syscall(SYS_unshare, CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS) != 0) {
        return refusal(errno) ? child_refused : child_failed;
    }
    return child_made;
}

NamespaceTrial try_namespaces() {
    // Run by root, bwrap makes no user namespace: it uses the caller's own
    // privileges. Anyone else needs one.
    const bool as_root = getuid() == 0;
    alignas(16) unsigned char stack[16 * 1024];
    const int flags = CLONE_VM | CLONE_VFORK | SIGCHLD | (as_root ? 0 : CLONE_NEWUSER);
    const pid_t pid = clone(namespace_child, stack + sizeof stack, flags, nullptr);
    if (pid < 0) {
        // User namespaces disabled, their limit reached or nested too deep.
        const int error = errno;
        const bool refused = error == EPERM || error == ENOSPC || error == EUSERS ||
                             error == EINVAL || error == EACCES;
        return !as_root && refused ? NamespaceTrial::refused : NamespaceTrial::failed;
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid || !WIFEXITED(status)) return NamespaceTrial::failed;
    switch (WEXITSTATUS(status)) {
        case child_made: return NamespaceTrial::made;
        // Refused inside a user namespace of its own: a security module may
        // hold this process back and still let bwrap through.
        case child_refused: return as_root ? NamespaceTrial::refused : NamespaceTrial::restricted;
        default: return NamespaceTrial::failed;
    }
}

}  // namespace

SandboxVerdict judge_sandbox(const SandboxFacts& facts) {
    if (!facts.bwrap_executable) return SandboxVerdict::unusable;
    // A set-user-ID bwrap makes its namespaces with its own privileges.
    if (facts.bwrap_setuid_root) return SandboxVerdict::usable;
    switch (facts.namespaces) {
        case NamespaceTrial::made: return SandboxVerdict::usable;
        case NamespaceTrial::refused: return SandboxVerdict::unusable;
        case NamespaceTrial::not_tried:
        case NamespaceTrial::restricted:
        case NamespaceTrial::failed: break;
    }
    return SandboxVerdict::run_bwrap;
}

SandboxFacts observe_sandbox_facts(const char* path) {
    SandboxFacts facts;
    struct stat file {};
    if (stat(path, &file) != 0 || !S_ISREG(file.st_mode) || access(path, X_OK) != 0) {
        return facts;
    }
    facts.bwrap_executable = true;
    if (file.st_uid == 0 && (file.st_mode & S_ISUID) != 0) {
        struct statvfs mounted {};
        const bool nosuid = statvfs(path, &mounted) == 0 && (mounted.f_flag & ST_NOSUID) != 0;
        const bool no_new_privileges = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
        facts.bwrap_setuid_root = !nosuid && !no_new_privileges;
    }
    if (!facts.bwrap_setuid_root) facts.namespaces = try_namespaces();
    return facts;
}

SandboxProbe::~SandboxProbe() {
    if (pid_ > 0) (void)usable();
}

void SandboxProbe::start() {
    if (pid_ > 0 || usable_) return;
    switch (judge_sandbox(observe_sandbox_facts(bwrap_path))) {
        case SandboxVerdict::usable: usable_ = true; return;
        case SandboxVerdict::unusable: usable_ = false; return;
        case SandboxVerdict::run_bwrap: run_bwrap(); return;
    }
}

void SandboxProbe::run_bwrap() {
    // The namespaces WebKit asks for (bwrap adds a user namespace itself
    // where it needs one), running /bin/true (or /usr/bin/true) from the
    // bound root.
    const char* argv[] = {
        bwrap_path,      "--ro-bind",         "/",  "/",    "--unshare-pid", "--unshare-uts",
        "--unshare-net", "--die-with-parent", "--", "true", nullptr};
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
