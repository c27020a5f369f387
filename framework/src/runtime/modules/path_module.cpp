// plugin:path: POSIX path text operations and the application's base
// directories. Nothing here creates, opens or checks a path; resolving a
// directory reads only the environment and the user's folder settings.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "builtin.hpp"
#include "orrery/app.hpp"
#include "path_ops.hpp"

namespace orrery::detail {
namespace {

// Shared by the five commands that work on a single path.
const ArgSpec path_arg{"path", ArgType::String, false, "a path"};
// Declares no more than an array; string_list checks the elements for join and resolve.
const ArgSpec paths_arg{"paths", ArgType::Array, false, "an array of path strings"};

// The "paths" argument as strings; false (and a rejection) when one is not.
bool string_list(Call& call, std::string_view command, std::vector<std::string>& out) {
    // Stops at the first bad element. By then the call has been answered, so a caller that gets
    // false must return without responding again; `out` may hold the elements before it.
    for (const nlohmann::json& item : call.args.json("paths")) {
        if (!item.is_string()) {
            call.responder.reject("invalid argument \"paths\" of command \"" +
                                  std::string(command) + "\": expected an array of strings");
            return false;
        }
        // A NUL would end the path early in system calls that take C strings, so the text used
        // would differ from the one given.
        if (item.get_ref<const std::string&>().find('\0') != std::string::npos) {
            call.responder.reject("invalid argument \"paths\" of command \"" +
                                  std::string(command) + "\": a text contains a NUL character");
            return false;
        }
        out.push_back(item.get<std::string>());
    }
    return true;
}

// Looks up an environment variable for resolve_directory. One that is set but empty comes back as
// an empty string, and so does an empty HOME: the account lookup runs only when HOME is not set at
// all.
std::optional<std::string> variable(std::string_view name) {
    // getenv needs a terminated string, which a view does not promise.
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str()); value != nullptr) return std::string(value);
    if (name == "HOME") {
        // The account's home folder when HOME is unset.
        std::array<char, 4096> buffer{};
        passwd entry{};
        passwd* found = nullptr;
        // getpwuid_r returns 0 with a null `found` when the user has no entry, so both are tested.
        // An entry too large for the 4096 bytes is an error and ends as no value.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr) {
            // pw_dir points into `buffer`, so it is copied before the function returns.
            return std::string(found->pw_dir);
        }
    }
    return std::nullopt;
}

// The folder settings file, if it is a regular file of a sane size.
std::optional<std::string> read_settings(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO without a writer, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The file type is not known until fstat
    // below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat info {};
    constexpr off_t limit = 64 * 1024;
    // Tests the open descriptor, not the path, so the file checked is the one read even if the
    // path is replaced meanwhile. A directory can be opened read-only too and is turned away here.
    // The limit is inclusive: 65536 bytes pass, 65537 do not.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit) {
        std::string data(static_cast<std::size_t>(info.st_size), '\0');
        const ssize_t got = ::read(fd, data.data(), data.size());
        if (got >= 0) {
            // Cuts the buffer to what was read, so a file that shrank after fstat leaves no
            // trailing zero bytes.
            data.resize(static_cast<std::size_t>(got));
            text = std::move(data);
        }
    }
    ::close(fd);
    // An empty file gives an empty string; a failed open, check or read gives no value.
    return text;
}

// Follows Linux's link to the running program: /opt/app/bin/app gives /opt/app/bin. Without a
// readable link there is no value, and the failure is not reported here.
std::optional<std::string> executable_directory() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return exe.parent_path().string();
}

// Lists the accepted names, in backquotes and separated by commas, for the documentation of the
// "directory" argument. Taking them from directory_names keeps that text in step with the names
// themselves.
std::string directory_list() {
    std::string list;
    for (const std::string_view name : paths::directory_names()) {
        if (!list.empty()) list += ", ";
        list += "`" + std::string(name) + "`";
    }
    return list;
}

// The handlers the command table below points to, in its order.
void handle_basename(Call& call) {
    call.responder.resolve(paths::basename(call.args.string("path")));
}

// Like the other single-path handlers, this has no rejection of its own: even an empty path has an
// answer, here ".".
void handle_dirname(Call& call) {
    call.responder.resolve(paths::dirname(call.args.string("path")));
}

void handle_extname(Call& call) {
    call.responder.resolve(paths::extname(call.args.string("path")));
}

void handle_is_absolute(Call& call) {
    call.responder.resolve(paths::is_absolute(call.args.string("path")));
}

void handle_normalize(Call& call) {
    call.responder.resolve(paths::normalize(call.args.string("path")));
}

void handle_join(Call& call) {
    std::vector<std::string> parts;
    // string_list has already rejected the call when it returns false.
    if (!string_list(call, "join", parts)) return;
    call.responder.resolve(paths::join(parts));
}

void handle_resolve(Call& call) {
    std::vector<std::string> parts;
    if (!string_list(call, "resolve", parts)) return;
    std::error_code error;
    // The error_code overload does not throw. It fails when, for example, the working folder has
    // been deleted; "/" then stands in, so relative parts still give an absolute path. With
    // working folder /home/u, the part "a" gives /home/u/a.
    std::string base = std::filesystem::current_path(error).string();
    if (error || base.empty()) base = "/";
    call.responder.resolve(paths::resolve(parts, base));
}

void handle_resolve_directory(Call& call) {
    // Built afresh for each call. resolve_directory gets the lookups as functions, while the
    // identifier and the executable's folder are passed as values, the latter possibly absent.
    paths::Environment environment{variable, read_settings, call.app.context().config.identifier,
                                   executable_directory()};
    // Kept in a local because the view made below points into it and must stay valid during the
    // call. An absent path is passed on as absent, not as an empty string.
    const auto relative = call.args.optional_string("path");
    auto folder = paths::resolve_directory(
        environment, call.args.string("directory"),
        relative ? std::optional<std::string_view>(*relative) : std::nullopt);
    if (!folder) return call.responder.reject(folder.error().message);
    call.responder.resolve(*folder);
}

// Holds the command table of plugin:path. The handlers are free functions that use nothing but the
// call, so the module keeps no state between calls.
class PathModule final : public Module {
  public:
    // directory_doc_ is filled before the body runs, because the table entry for resolve_directory
    // uses it.
    PathModule() : directory_doc_("one of " + directory_list()) {
        commands_ = {
            {"basename",
             "The last component of a path; trailing separators are ignored.",
             {path_arg},
             "string: \"/a/b.txt\" → \"b.txt\", \"/a/b/\" → \"b\", \"/\" and \"\" → \"\"",
             "",
             handle_basename},
            {"dirname",
             "Everything before a path's last component; repeated separators count as one.",
             {path_arg},
             "string: \"a/b\" → \"a\", \"a\" → \".\", \"/a\" and \"/\" → \"/\", \"\" → \".\"",
             "",
             handle_dirname},
            {"extname",
             "The extension of a path's last component, from its last dot.",
             {path_arg},
             "string: \"a.b.c\" → \".c\", \"a.\" → \".\"; \"\" when there is none (\"a\", "
             "\".bashrc\", \"..\")",
             "",
             handle_extname},
            {"is_absolute",
             "Whether a path begins with \"/\".",
             {path_arg},
             "boolean",
             "",
             handle_is_absolute},
            {"normalize",
             "A path with \".\" components and repeated separators removed and \"..\" folded "
             "into the component before it; \"/..\" is \"/\", a relative path keeps its leading "
             "\"..\", a trailing separator stays.",
             {path_arg},
             "string; \"\" → \".\"",
             "",
             handle_normalize},
            {"join",
             "Joins paths with \"/\" and normalizes the result; empty parts are skipped.",
             {paths_arg},
             "string; no parts → \".\"",
             "a part that is not a string",
             handle_join},
            {"resolve",
             "The absolute path that paths name, taken from right to left until one is "
             "absolute; relative ones are relative to the program's working folder.",
             {paths_arg},
             "string, normalized, without a trailing separator (except \"/\")",
             "a part that is not a string",
             handle_resolve},
            {"resolve_directory",
             "A folder of the user or of the application, with `path` appended. User folders "
             "(desktop, document, download, picture, audio, video, public, template) come from "
             "the user's user-dirs.dirs, then the XDG_*_DIR variables; base folders from "
             "XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and "
             "XDG_RUNTIME_DIR or their defaults under the home folder; the app* folders are "
             "named by the application identifier (appLog is <state>/<identifier>/logs); "
             "`resource` is the folder of the program's executable; `temp` is TMPDIR or /tmp. "
             "Nothing is created or checked on disk.",
             {{"directory", ArgType::String, false, directory_doc_},
              {"path", ArgType::String, true,
               "a relative path inside the folder; it may not leave it"}},
             "string, an absolute path",
             "unknown directory; a folder the system does not define (a user folder not set, or "
             "set to the home folder; XDG_RUNTIME_DIR unset); an absolute path; a path that "
             "leaves the folder",
             handle_resolve_directory},
        };
    }

    std::string_view name() const override { return "path"; }
    // The span refers to commands_, so the vector must not change once the table has been handed
    // out.
    std::span<const CommandSpec> commands() const override { return commands_; }

  private:
    // Built at run time from the directory names, unlike the literals in the rest of the table.
    std::string directory_doc_;
    std::vector<CommandSpec> commands_;
};

}  // namespace

// The class is local to this source file, so other code creates the module through this function
// and sees just the Module interface.
std::unique_ptr<Module> make_path_module() { return std::make_unique<PathModule>(); }

}  // namespace orrery::detail
