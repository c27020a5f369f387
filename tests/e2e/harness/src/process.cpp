/*
 * Starts child processes, collects their output and finds and kills what they leave behind.
 * Process::spawn gives each child two pipes and a reader thread, which fills output and errors
 * until both pipes end or stop_fd wakes it. A pid stays in tracked_pids from posix_spawnp until
 * State::reap has taken its exit status, and registry_mutex guards that set. stray_processes uses
 * the set to tell owned processes from orphans; the latter reach the harness because spawn first
 * makes it a subreaper.
 */
#include "e2e/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

// Pids of spawned processes that have not been reaped yet. Stray detection
// skips them (and their descendants), and never reaps them: their exit status
// belongs to their Process object. The lock is also held across posix_spawn,
// so a child that exits at once cannot be mistaken for a stray.
std::mutex registry_mutex;
std::set<pid_t> tracked_pids;

std::string errno_text(int error) { return std::strerror(error); }

// A /proc file of a process, or "" when the process is gone. Read with read(2):
// a process that exits between the open and the read makes read fail with
// ESRCH, which std::filebuf turns into an exception.
std::string read_proc_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    // Files in /proc do not tell their length beforehand, so reading goes on until read returns 0.
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            // Half a file is dropped, because callers take an empty string to mean that nothing
            // could be read.
            text.clear();
            break;
        }
    }
    close(fd);
    return text;
}

std::optional<ProcessInfo> read_process(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = read_proc_file(base + "/stat");
    // "pid (comm) state ppid ...": comm may itself hold spaces and parentheses,
    // so the fields after it are found from the last ')'.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    // For "42 (a) b) S 7" the first '(' is at 3 and the last ')' at 8, so the state is at 10, the
    // parent at 12 and the name is "a) b". The npos tests come first, since adding 4 to npos would
    // wrap round.
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
        return std::nullopt;
    }
    ProcessInfo info;
    info.pid = pid;
    info.state = stat[close + 2];
    info.parent = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));

    std::string cmdline = read_proc_file(base + "/cmdline");
    // Zombies and kernel threads have an empty cmdline; the name in parentheses, which the kernel
    // cuts short, stands in for it.
    if (cmdline.empty()) {
        info.name = stat.substr(open + 1, close - open - 1);
        info.command_line = info.name;
    } else {
        if (cmdline.back() == '\0') cmdline.pop_back();
        const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        // "/usr/bin/openbox" gives "openbox". Without a slash rfind returns npos, and npos + 1
        // wraps to 0, which keeps the whole string.
        info.name = argv0.substr(argv0.rfind('/') + 1);
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        info.command_line = std::move(cmdline);
    }
    return info;
}

// Walks one list that was read beforehand, so the root need not be in it. The root itself is not
// returned, and a parent always comes before its own children.
std::vector<ProcessInfo> descendants_in(const std::vector<ProcessInfo>& all, pid_t root) {
    std::multimap<pid_t, const ProcessInfo*> children;
    for (const auto& p : all) children.emplace(p.parent, &p);
    std::vector<ProcessInfo> found;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(*it->second);
            pending.push_back(it->second->pid);
        }
    }
    return found;
}

// The strings as the null-terminated pointer array that exec takes.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    // The pointers borrow from the given strings, which must stay alive and unchanged until the
    // spawn is done.
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// waitpid is called without WUNTRACED or WCONTINUED, so it reports only ended children: killed by
// a signal, or exited.
ExitStatus decode(int raw) {
    if (WIFSIGNALED(raw)) return {.code = 0, .signal = WTERMSIG(raw)};
    return {.code = WEXITSTATUS(raw), .signal = 0};
}

}  // namespace

// ---------------------------------------------------------------- Environment

Environment Environment::current() {
    Environment env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.entries_.emplace_back(*e);
    return env;
}

// The old entry goes first, so a name set here stands in the list once. An empty value leaves
// "NAME=", which is not the same as unset.
Environment& Environment::set(std::string_view name, std::string_view value) {
    unset(name);
    entries_.push_back(std::string(name) + "=" + std::string(value));
    return *this;
}

// The '=' must follow the name directly, so unset("LANG") leaves "LANGUAGE=en" alone.
Environment& Environment::unset(std::string_view name) {
    std::erase_if(entries_, [&](const std::string& entry) {
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
    return *this;
}

std::optional<std::string> Environment::get(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// ----------------------------------------------------------------- ExitStatus

std::string ExitStatus::describe() const {
    if (signal == 0) return "exit status " + std::to_string(code);
    return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
    return out << status.describe();
}

std::string describe(const std::vector<ProcessInfo>& processes) {
    std::ostringstream out;
    for (const auto& p : processes) {
        out << "pid " << p.pid << " (" << p.command_line << "), state " << p.state << "\n";
    }
    return out.str();
}

// -------------------------------------------------------------------- Process

struct Process::State {
    pid_t pid = 0;  // 0 until the process has been started
    // Set once, by reap. From then on the kernel may give the pid to another process, so nothing
    // may be signalled through it.
    std::optional<ExitStatus> status;
    // An eventfd that the destructor writes to, to wake the reader while some descendant still
    // holds a pipe open.
    int stop_fd = -1;
    std::thread reader;
    // Guards output_open, output and errors, which the reader thread shares with the callers.
    mutable std::mutex output_mutex;
    std::condition_variable output_closed;
    bool output_open = true;  // until both pipes are at their end
    std::string output;
    std::string errors;

    // Reaps the process if it has ended; true once it has.
    bool reap(bool block) {
        // A child can be waited for only once, so later calls answer from the stored status.
        if (status) return true;
        int raw = 0;
        pid_t r;
        do {
            r = waitpid(pid, &raw, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        // Without blocking, 0 means that the process still runs. An error also ends here, with
        // status left unset.
        if (r != pid) return false;
        status = decode(raw);
        std::lock_guard lock(registry_mutex);
        tracked_pids.erase(pid);
        return true;
    }

    // Runs on the reader thread and owns both descriptors. A finished pipe gets the descriptor -1,
    // which poll ignores, so the other entries keep their places and the loop ends when both are
    // -1.
    void read_output(int out_fd, int err_fd) {
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        char buffer[16384];
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[2].revents != 0) break;
            for (int i = 0; i < 2; ++i) {
                // Any event counts, not just POLLIN: at the end of a pipe poll may report only
                // POLLHUP, and the read that returns 0 is what closes it.
                if (fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard lock(output_mutex);
                    (i == 0 ? output : errors).append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                }
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0) ::close(fds[i].fd);
        }
        {
            // Changed under the lock, so that drain_output cannot miss the wake-up between its
            // test and its sleep.
            std::lock_guard lock(output_mutex);
            output_open = false;
        }
        output_closed.notify_all();
    }

    // Waits a little for the output pipes to reach their end, which they do
    // once the process and every descendant sharing them have ended. Then
    // all that the process wrote has been read.
    void drain_output() {
        // The limit is for descendants that outlive the process and keep a pipe open; without it,
        // wait() would hang for as long as they live.
        std::unique_lock lock(output_mutex);
        output_closed.wait_for(lock, 200ms, [&] { return !output_open; });
    }

    // The order matters: the reader polls stop_fd, so it is joined before that is closed, and
    // destroying a std::thread that is still joinable would terminate the harness.
    ~State() {
        if (pid > 0 && !status) {
            kill_tree();
        }
        if (reader.joinable()) {
            const uint64_t one = 1;
            (void)!::write(stop_fd, &one, sizeof one);
            reader.join();
        }
        if (stop_fd >= 0) ::close(stop_fd);
    }

    void kill_tree() {
        // Before the start, kill with -0 would hit the harness's own process group; after reaping,
        // the pid may belong to someone else.
        if (pid <= 0 || status) return;
        // Listed before the kills, because children of a dead process get a new parent and could
        // no longer be found from this pid. The group kill reaches children forked since; the
        // single kills reach those that moved to another group.
        const auto family = descendants_of(pid);
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        for (const auto& p : family) ::kill(p.pid, SIGKILL);
        reap(true);
    }
};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving hands over only the pointer, so the State that the reader thread refers to stays where it
// is. Assignment destroys the old State and with it kills a process still running there.
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

std::expected<Process, std::string> Process::spawn(SpawnOptions options) {
    if (options.argv.empty()) return std::unexpected("no program given");
    become_subreaper();

    int out[2];
    int err[2];
    // O_CLOEXEC keeps these descriptors out of other children; a write end leaked there would keep
    // the reader from seeing the end of the output.
    if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected("pipe: " + errno_text(errno));
    if (pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::unexpected("pipe: " + errno_text(errno));
    }
    auto state = std::make_unique<State>();
    state->stop_fd = eventfd(0, EFD_CLOEXEC);

    // Inherited descriptors are first copied above every descriptor number
    // the child uses, so that no dup2 below overwrites a source before use.
    std::vector<int> copies;
    // Starts at 2 for the standard streams. To swap 3 and 5 with pairs {3,5} and {5,3}, the copies
    // are made at 6 or above; direct dup2 calls would overwrite 3 before it was read.
    int highest = 2;
    for (const auto& [child, parent] : options.inherit) highest = std::max(highest, child);
    for (const auto& [child, parent] : options.inherit) {
        copies.push_back(fcntl(parent, F_DUPFD_CLOEXEC, highest + 1));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // dup2 clears close-on-exec on the target, so the child keeps the wanted number while the copy
    // closes at exec.
    for (size_t i = 0; i < copies.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, copies[i], options.inherit[i].first);
    }
    if (!options.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    }

    // The child starts with default signal dispositions and an empty mask,
    // whatever the harness's threads have blocked, in a group of its own.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Group 0 means a new group numbered like the child's pid, which kill_tree relies on when it
    // signals -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    auto argv = c_strings(options.argv);
    auto envp = c_strings(options.environment.entries());
    int error;
    {
        std::lock_guard lock(registry_mutex);
        // The program is looked up in the PATH of the harness, not in that of options.environment.
        error = posix_spawnp(&state->pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        if (error == 0) tracked_pids.insert(state->pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The harness must also give up its write ends below, or the pipes would never reach their
    // end.
    for (int fd : copies) ::close(fd);
    ::close(out[1]);
    ::close(err[1]);
    if (error != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return std::unexpected("cannot start " + options.argv[0] + ": " + errno_text(error));
    }

    // The State keeps its address when the Process moves, and its destructor joins the thread, so
    // the raw pointer outlasts its use. No thread is started for a failed spawn.
    State* raw = state.get();
    state->reader =
        std::thread([raw, out_fd = out[0], err_fd = err[0]] { raw->read_output(out_fd, err_fd); });
    return Process(std::move(state));
}

pid_t Process::pid() const { return state_->pid; }

bool Process::running() { return !state_->reap(false); }

// Only reads the stored status: it stays empty until running(), wait() or kill_tree() has reaped
// the process.
std::optional<ExitStatus> Process::exit_status() const { return state_->status; }

// On timeout the result is empty and the process keeps running. On success the output is drained
// first, so output() and errors() can be read right after.
std::optional<ExitStatus> Process::wait(Duration timeout) {
    if (wait_until([&] { return state_->reap(false); }, timeout)) state_->drain_output();
    return state_->status;
}

void Process::signal(int number) {
    if (!state_->status) ::kill(state_->pid, number);
}

void Process::kill_tree() { state_->kill_tree(); }

std::string Process::output() const {
    std::lock_guard lock(state_->output_mutex);
    return state_->output;
}

std::string Process::errors() const {
    std::lock_guard lock(state_->output_mutex);
    return state_->errors;
}

std::vector<ProcessInfo> Process::descendants() const {
    // Once the process is gone its children have another parent; they then count as strays.
    if (state_->status) return {};
    return descendants_of(state_->pid);
}

std::vector<ProcessInfo> Process::descendants_named(std::string_view name) const {
    auto found = descendants();
    std::erase_if(found, [&](const ProcessInfo& p) { return p.name != name; });
    return found;
}

// ---------------------------------------------------------- process discovery

void become_subreaper() {
    // Orphaned descendants now become children of the harness instead of init's, so they can still
    // be found below its pid and reaped.
    static std::once_flag once;
    std::call_once(once, [] { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> all;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return all;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries such as "self", for which strtol returns 0, and names that merely begin
        // with digits.
        if (pid <= 0 || *end != '\0') continue;
        // Processes may come and go during the scan; one that ends before its files are read is
        // left out.
        if (auto info = read_process(static_cast<pid_t>(pid))) all.push_back(std::move(*info));
    }
    closedir(proc);
    return all;
}

std::vector<ProcessInfo> descendants_of(pid_t pid) { return descendants_in(list_processes(), pid); }

std::vector<ProcessInfo> stray_processes() {
    // Held through the scan, so a child being spawned cannot appear in the list before its pid is
    // in the set.
    std::lock_guard lock(registry_mutex);
    const auto all = list_processes();
    const pid_t self = getpid();

    // Say the harness is 100, tracked 200 has child 201, and orphan 300 now belongs to 100.
    // Accounted are 200 and 201, so of the descendants of 100 only 300 is a stray.
    std::set<pid_t> accounted(tracked_pids.begin(), tracked_pids.end());
    for (pid_t tracked : tracked_pids) {
        for (const auto& p : descendants_in(all, tracked)) accounted.insert(p.pid);
    }

    std::vector<ProcessInfo> strays;
    for (const auto& p : descendants_in(all, self)) {
        if (accounted.contains(p.pid)) continue;
        if (p.state == 'Z') {
            // A dead orphan handed to the harness: reap it. Zombies of other
            // strays go with their parents.
            if (p.parent == self) waitpid(p.pid, nullptr, WNOHANG);
            continue;
        }
        strays.push_back(p);
    }
    return strays;
}

// Returns what the last check found, so an empty result means success. Each check also reaps
// orphans that have died.
std::vector<ProcessInfo> wait_no_stray_processes(Duration timeout) {
    std::vector<ProcessInfo> left;
    wait_until(
        [&] {
            left = stray_processes();
            return left.empty();
        },
        timeout);
    return left;
}

void kill_stray_processes() {
    for (const auto& p : stray_processes()) ::kill(p.pid, SIGKILL);
    // Killed orphans remain as zombies until reaped, which the checks in this wait do. Strays left
    // after the limit are not reported.
    wait_no_stray_processes(2s);
}

}  // namespace e2e
