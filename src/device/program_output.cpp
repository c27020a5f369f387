#include "device/program_output.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

extern char** environ;

namespace vorpel {
namespace {

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

class SpawnFileActions {
  public:
    SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() {
        if (ok_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() {
        if (ok_) {
            posix_spawnattr_destroy(&attributes_);
        }
    }
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Marks a descriptor this process has just made close-on-exec, so that no
// child started from here on keeps it. A new descriptor has no other flag.
bool set_close_on_exec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

#if !defined(__APPLE__) && !defined(VORPEL_HAVE_SPAWN_ADDCLOSEFROM_NP)
// For a C library that cannot close every other descriptor in the child: each
// descriptor open here without close-on-exec gets a close action of its own.
// The walk goes up to the descriptor limit (at most 2^20); a descriptor that
// another thread opens after the walk is not covered.
bool add_close_for_inheritable_descriptors(posix_spawn_file_actions_t& actions) {
    constexpr long walk_limit = 1L << 20;
    long end = ::sysconf(_SC_OPEN_MAX);
    if (end < 0 || end > walk_limit) {
        end = walk_limit;
    }
    for (int fd = STDERR_FILENO + 1; fd < end; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0 &&
            posix_spawn_file_actions_addclose(&actions, fd) != 0) {
            return false;
        }
    }
    return true;
}
#endif

// Leaves the child no descriptor but its standard input, output and error,
// whatever the rest of the process left inheritable (GTK, WebKit, test
// runners). The C library decides how; the build chooses the branch.
bool inherit_only_standard_descriptors([[maybe_unused]] posix_spawnattr_t& attributes,
                                       [[maybe_unused]] posix_spawn_file_actions_t& actions) {
#if defined(__APPLE__)
    // macOS only, and built there alone: with this flag the child keeps just
    // the descriptors that the file actions name.
    const auto flags = static_cast<short>(POSIX_SPAWN_CLOEXEC_DEFAULT);
    return posix_spawnattr_setflags(&attributes, flags) == 0;
#elif defined(VORPEL_HAVE_SPAWN_ADDCLOSEFROM_NP)
    // glibc 2.34 and later.
    return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
#else
    return add_close_for_inheritable_descriptors(actions);
#endif
}

}  // namespace

std::optional<std::string> run_for_output(const char* program, std::span<const char* const> args) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    FileDescriptor read_end(fds[0]);
    FileDescriptor write_end(fds[1]);
    // pipe2, which would make the pipe close-on-exec in one step, is missing
    // on macOS. Between the two steps a child that another thread starts
    // would inherit both ends, and a write end held elsewhere keeps the read
    // below from ending. This runs on the shell's main thread; its one other
    // thread of its own (the one that builds the application context) starts
    // no process, and GLib, through which GTK and WebKitGTK start theirs,
    // closes in the child every descriptor it is not asked to pass.
    if (!set_close_on_exec(read_end.get()) || !set_close_on_exec(write_end.get())) {
        return std::nullopt;
    }

    SpawnAttributes attributes;
    SpawnFileActions actions;
    if (!attributes.ok() || !actions.ok() ||
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) ||
        posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO) ||
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) ||
        !inherit_only_standard_descriptors(*attributes.get(), *actions.get())) {
        return std::nullopt;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const char* arg : args) {
        argv.push_back(const_cast<char*>(arg));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // glibc's and macOS's posix_spawnp report a program they cannot execute
    // (missing, not executable) through their return value, so no child is
    // left to reap then. Where a C library lets such a child exit with 127
    // instead, its empty output is read and it is reaped below.
    if (posix_spawnp(&pid, program, actions.get(), attributes.get(), argv.data(), environ) != 0) {
        return std::nullopt;
    }
    write_end.reset();

    std::string output;
    std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t n = ::read(read_end.get(), buffer.data(), buffer.size());
        if (n > 0) {
            output.append(buffer.data(), static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    read_end.reset();
    reap(pid);
    return output;
}

}  // namespace vorpel
