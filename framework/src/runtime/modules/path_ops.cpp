/*
 * Path handling here is pure text work: a path is cut at "/" into views, "." and ".." are folded,
 * and the pieces are put together again. The other operations lean on normalize, including those
 * that find the desktop folders. A folder name goes from resolve_directory to directory, which
 * reads environment variables and user-dirs.dirs through the Environment, and failures travel back
 * as an Error value. Only then is the caller's relative path checked and appended. No state is
 * kept between calls.
 */
#include "path_ops.hpp"

#include <array>

namespace orrery::detail::paths {
namespace {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b" and the caller must look for leading and
// trailing separators itself. The parts are views into `path` and are valid only as long as its
// text.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        // A missing separator gives npos, which the minimum turns into the end of the text.
        // `start` then becomes size + 1 and ends the loop.
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The last character is never removed, so "///" becomes "/" and the root stays distinct from an
// empty path.
std::string_view strip_trailing_separators(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

std::string basename(std::string_view path) {
    path = strip_trailing_separators(path);
    if (path == "/") return "";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = strip_trailing_separators(path);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // Repeated separators before the last component go too: "a//b" is cut to "a/" and then to "a".
    // The head is empty only when the sole separator before the name is the first character, as in
    // "/a".
    std::string_view head = strip_trailing_separators(path.substr(0, slash));
    if (head.empty()) return "/";
    return std::string(head);
}

std::string extname(std::string_view path) {
    const std::string name = basename(path);
    // Without this case the search for the last dot would find index 1 and give "." as the
    // extension.
    if (name == "..") return "";
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot);
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    const bool trailing = path.back() == '/';
    // In a relative path, ".." entries can stand only at the front of `kept`; in an absolute one
    // there are none. For "a/../../b" the list goes [a], [], [..], [.., b], which gives "../b".
    std::vector<std::string_view> kept;
    for (const std::string_view part : components(path)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(part);
            }
            continue;
        }
        kept.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    // This must come before the trailing check, since back() needs a non-empty string. "a/.."
    // gives "." and "a/../" gives "./".
    if (out.empty()) out = ".";
    if (trailing && out.back() != '/') out += '/';
    return out;
}

std::string join(std::span<const std::string> parts) {
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        // The separator is added only after some text, so a leading empty part does not make the
        // result absolute: "" and "a" give "a". An absolute part further on does not restart the
        // path: "a" and "/b" give "a/b".
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view base) {
    // The last absolute part starts the path; the parts after it are joined
    // once, so the work is linear in the total size.
    std::size_t first = 0;
    for (std::size_t i = parts.size(); i > 0; --i) {
        if (is_absolute(parts[i - 1])) {
            first = i - 1;
            break;
        }
    }
    std::string path;
    // `first` is 0 both when part 0 is absolute and when no part is, so part 0 is tested again.
    // With "a", "/b", "..", "c" the start is index 1, `base` is unused and "/b/../c" becomes "/c".
    if (first == 0 && (parts.empty() || !is_absolute(parts[0]))) path = base;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        if (!path.empty()) path += '/';
        path += parts[i];
    }
    std::string out = normalize(path);
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// --- Base directories ------------------------------------------------------------

namespace {

// Each name here has a branch in directory(); one added only to this list would be reported as
// unknown. The array has static storage, so the span from directory_names() stays valid.
constexpr std::array<std::string_view, 24> names = {
    "home",      "desktop", "document",     "download",   "picture", "audio",
    "video",     "public",  "template",     "config",     "data",    "localData",
    "cache",     "state",   "font",         "executable", "runtime", "temp",
    "appConfig", "appData", "appLocalData", "appCache",   "appLog",  "resource"};

using Result = std::expected<std::string, Error>;

Result fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

// A variable that is empty or holds a relative path counts as not set, which lets callers go on to
// their defaults.
std::optional<std::string> absolute_variable(const Environment& env, std::string_view name) {
    auto value = env.variable(name);
    if (!value || !is_absolute(*value)) return std::nullopt;
    // The view points into the temporary string from normalize, so it must be copied within this
    // same expression.
    return std::string(strip_trailing_separators(normalize(*value)));
}

Result home(const Environment& env) {
    auto value = absolute_variable(env, "HOME");
    if (!value) return fail("the home folder is not known (HOME is not an absolute path)");
    return *value;
}

// An XDG base directory: the variable when it holds an absolute path, else
// the default under the home folder.
Result base(const Environment& env, std::string_view variable, std::string_view fallback) {
    if (auto value = absolute_variable(env, variable)) return *value;
    auto h = home(env);
    if (!h) return h;
    // Normalising avoids a doubled separator when the home folder is "/": "//.config" becomes
    // "/.config".
    return normalize(*h + "/" + std::string(fallback));
}

// One entry of user-dirs.dirs: XDG_<NAME>_DIR="$HOME/..." or "/...".
std::optional<std::string> user_dirs_entry(std::string_view text, std::string_view key,
                                           const std::string& home_folder) {
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // The key must be followed directly by =", so spaces around the equals sign, comment lines
        // and longer keys do not match.
        if (!line.starts_with(key) || line.substr(key.size()).rfind("=\"", 0) != 0) continue;
        line.remove_prefix(key.size() + 2);
        // The opening quote is already cut off, so a line without a second quote is skipped. Text
        // after the last quote is ignored.
        const auto close = line.rfind('"');
        if (close == std::string_view::npos) continue;
        std::string value;
        for (std::size_t i = 0; i < close; ++i) {
            // A backslash is dropped and the character after it taken as it is; one standing last
            // in the value is kept.
            if (line[i] == '\\' && i + 1 < close) ++i;
            value += line[i];
        }
        if (value == "$HOME") {
            found = home_folder;
        } else if (value.starts_with("$HOME/")) {
            // Cutting five characters removes "$HOME" but keeps the separator, so "$HOME/Music"
            // adds "/Music" to the home folder. When several lines are valid, the last one wins.
            found = normalize(home_folder + value.substr(5));
        } else if (is_absolute(value)) {
            found = normalize(value);
        }
        // Anything else is not a valid entry; a later line may still be.
    }
    return found;
}

// A user folder (desktop, documents, ...): user-dirs.dirs, then the
// variable of the same name; the desktop defaults to ~/Desktop. A folder set
// to the home folder itself is switched off.
Result user_folder(const Environment& env, std::string_view key, std::string_view name) {
    auto h = home(env);
    if (!h) return h;
    auto config = base(env, "XDG_CONFIG_HOME", ".config");
    if (!config) return config;
    std::optional<std::string> value;
    if (auto text = env.read_file(*config + "/user-dirs.dirs")) {
        value = user_dirs_entry(*text, key, *h);
    }
    if (!value) value = absolute_variable(env, key);
    if (!value && key == "XDG_DESKTOP_DIR") value = *h + "/Desktop";
    // Both sides get a separator before normalising, so "/home/u" and "/home/u/" compare equal. A
    // file entry equal to the home folder therefore ends in this error, and the variable is not
    // tried.
    if (!value || normalize(*value + "/") == normalize(*h + "/")) {
        return fail("this system defines no " + std::string(name) + " folder");
    }
    return std::string(strip_trailing_separators(*value));
}

// Taking the parent as a Result lets directory() pass a lookup straight in; a failed one comes
// back unchanged.
Result app_folder(const Environment& env, Result parent, std::string_view suffix = "") {
    if (!parent) return parent;
    return *parent + "/" + env.application_identifier + std::string(suffix);
}

Result directory(const Environment& env, std::string_view name) {
    if (name == "home") return home(env);
    if (name == "desktop") return user_folder(env, "XDG_DESKTOP_DIR", name);
    if (name == "document") return user_folder(env, "XDG_DOCUMENTS_DIR", name);
    if (name == "download") return user_folder(env, "XDG_DOWNLOAD_DIR", name);
    if (name == "picture") return user_folder(env, "XDG_PICTURES_DIR", name);
    if (name == "audio") return user_folder(env, "XDG_MUSIC_DIR", name);
    if (name == "video") return user_folder(env, "XDG_VIDEOS_DIR", name);
    if (name == "public") return user_folder(env, "XDG_PUBLICSHARE_DIR", name);
    if (name == "template") return user_folder(env, "XDG_TEMPLATES_DIR", name);
    if (name == "config") return base(env, "XDG_CONFIG_HOME", ".config");
    if (name == "data" || name == "localData") return base(env, "XDG_DATA_HOME", ".local/share");
    if (name == "cache") return base(env, "XDG_CACHE_HOME", ".cache");
    if (name == "state") return base(env, "XDG_STATE_HOME", ".local/state");
    if (name == "font") {
        auto data = base(env, "XDG_DATA_HOME", ".local/share");
        return data ? Result(*data + "/fonts") : data;
    }
    if (name == "executable") {
        auto h = home(env);
        return h ? Result(*h + "/.local/bin") : h;
    }
    if (name == "runtime") {
        // Unlike "temp", which falls back to /tmp, this folder has no default.
        if (auto value = absolute_variable(env, "XDG_RUNTIME_DIR")) return *value;
        return fail("this system defines no runtime folder (XDG_RUNTIME_DIR is not set)");
    }
    if (name == "temp") {
        if (auto value = absolute_variable(env, "TMPDIR")) return *value;
        return std::string("/tmp");
    }
    if (name == "appConfig") return app_folder(env, base(env, "XDG_CONFIG_HOME", ".config"));
    if (name == "appData" || name == "appLocalData") {
        return app_folder(env, base(env, "XDG_DATA_HOME", ".local/share"));
    }
    if (name == "appCache") return app_folder(env, base(env, "XDG_CACHE_HOME", ".cache"));
    if (name == "appLog")
        return app_folder(env, base(env, "XDG_STATE_HOME", ".local/state"), "/logs");
    if (name == "resource") {
        if (env.executable_directory) return *env.executable_directory;
        return fail("the program's folder is not known");
    }
    return fail("unknown directory \"" + std::string(name) + "\"");
}

}  // namespace

std::span<const std::string_view> directory_names() { return names; }

std::expected<std::string, Error> resolve_directory(const Environment& environment,
                                                    std::string_view name,
                                                    std::optional<std::string_view> relative) {
    auto folder = directory(environment, name);
    // An empty `relative` counts as none given, and a failed lookup is returned before the
    // relative path is looked at.
    if (!folder || !relative || relative->empty()) return folder;
    if (is_absolute(*relative)) return fail("path must be relative to the folder");
    const std::string inside = normalize(*relative);
    // After normalising, a climb out of the folder can show only at the front, so testing the
    // start is enough: "a/../../b" becomes "../b" and is refused, while "..a" is an ordinary name.
    if (inside == ".." || inside.starts_with("../")) return fail("path leaves the folder");
    // "a/.." and "a/../" fold to these two forms; returning the folder itself avoids adding a
    // trailing separator.
    if (inside == "." || inside == "./") return folder;
    return normalize(*folder + "/" + inside);
}

}  // namespace orrery::detail::paths
