// Child processes of an end-to-end test: spawning with a chosen environment,
// capturing output, waiting with a deadline, and finding every process a
// program left behind.
//
// The harness makes itself a child subreaper (PR_SET_CHILD_SUBREAPER) the first
// time it spawns a process: helper processes whose parent ends, such as the
// web view's WebKitWebProcess and WebKitNetworkProcess after the program exits,
// are then reparented to the harness instead of to init, where the harness can
// still see, wait for and kill them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Duration = std::chrono::milliseconds;

// A process environment: an ordered list of NAME=VALUE entries.
class Environment {
  public:
    // A copy of this process's own environment.
    static Environment current();

    Environment& set(std::string_view name, std::string_view value);
    Environment& unset(std::string_view name);
    std::optional<std::string> get(std::string_view name) const;
    const std::vector<std::string>& entries() const { return entries_; }

  private:
    std::vector<std::string> entries_;
};

// How a process ended: with an exit code, or killed by a signal.
struct ExitStatus {
    int code = 0;    // the exit code, when signal is 0
    int signal = 0;  // the terminating signal, or 0 when the process exited

    bool exited() const { return signal == 0; }
    bool success() const { return signal == 0 && code == 0; }
    // "exit status 3" or "killed by signal 9 (Killed)".
    std::string describe() const;
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// One live (or zombie) process, as /proc shows it.
struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';          // R, S, D, Z, ...
    std::string name;          // the file name of argv[0], e.g. "WebKitWebProcess"
    std::string command_line;  // argv joined by spaces
};
// One line per process: "pid 1234 (WebKitWebProcess 4 12 15), state S".
std::string describe(const std::vector<ProcessInfo>& processes);

struct SpawnOptions {
    // argv[0] is looked up on the harness's PATH when it has no slash.
    std::vector<std::string> argv;
    Environment environment = Environment::current();
    // Empty: the harness's working directory.
    std::string working_directory;
    // Descriptors the child inherits: {descriptor in the child, descriptor in
    // the harness}. Standard input is /dev/null; standard output and error
    // are captured.
    std::vector<std::pair<int, int>> inherit;
};

// A child process. It runs in its own process group; its standard output and
// error are read continuously (so it never blocks on a full pipe) into strings,
// which also collect what its descendants write to the same pipes.
//
// Destroying a Process that still runs kills it and all its descendants
// (SIGKILL) and reaps it, so a failed test leaves nothing behind.
class Process {
  public:
    static std::expected<Process, std::string> spawn(SpawnOptions options);

    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    ~Process();

    pid_t pid() const;

    // Whether the process has not ended yet (reaping it if it has).
    bool running();
    // How it ended, once it has ended and been reaped.
    std::optional<ExitStatus> exit_status() const;
    // Waits up to timeout for the process to end; nullopt when it still runs.
    // Once it has ended, also waits up to 200 ms for its output pipes to
    // close, so that output() and errors() hold everything it wrote (unless
    // descendants still running keep the pipes open).
    std::optional<ExitStatus> wait(Duration timeout);

    // Sends a signal to the process alone.
    void signal(int number);
    // SIGKILL to the process and every live descendant, then reaps it.
    void kill_tree();

    // Standard output and standard error written so far.
    std::string output() const;
    std::string errors() const;

    // The live descendants of the process, while it runs. (Once it has ended,
    // its orphans belong to the harness: see stray_processes().)
    std::vector<ProcessInfo> descendants() const;
    // Its descendants whose program is named `name`, e.g. "WebKitWebProcess".
    std::vector<ProcessInfo> descendants_named(std::string_view name) const;

    struct State;

  private:
    explicit Process(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Makes this process a child subreaper. Process::spawn calls it; idempotent.
void become_subreaper();

// All processes visible in /proc.
std::vector<ProcessInfo> list_processes();
// The live descendants of `pid` (children, their children, ...).
std::vector<ProcessInfo> descendants_of(pid_t pid);

// Descendants of the harness that no Process object accounts for: processes
// orphaned by a program that has ended (and their descendants). Processes
// still under a running Process (for example Xvfb) are not strays. Zombie
// strays are reaped and not listed.
std::vector<ProcessInfo> stray_processes();
// Waits until there are no stray processes; returns those still left at the
// deadline (empty on success).
std::vector<ProcessInfo> wait_no_stray_processes(Duration timeout);
// SIGKILLs every stray process and reaps those that were the harness's
// children.
void kill_stray_processes();

// Polls `done` every few milliseconds until it returns true or the timeout
// passes; returns its last answer.
template <typename Predicate>
bool wait_until(Predicate done, Duration timeout);

}  // namespace e2e

#include <thread>

template <typename Predicate>
bool e2e::wait_until(Predicate done, Duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}
