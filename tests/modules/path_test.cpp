// plugin:path's text operations and base directories, as tables.
#include <gtest/gtest.h>

#include <map>

#include "runtime/modules/path_ops.hpp"

namespace orrery::detail::paths {
namespace {

// Feeds rows of inputs and expected results through the path functions and through the lookup of
// named folders. Each parameterized test takes one row and compares results with the row's
// literals, so new behaviour is mostly covered by adding a row rather than code. Folder lookup
// gets its variables and settings text from lambdas that answer out of the row, which keeps
// results independent of the machine running the tests. Plain tests beside the tables handle what
// a row cannot hold well: very long part lists and a loop over the full list of folder names.
struct Unary {
    const char* input;
    const char* basename;
    const char* dirname;
    const char* extname;
    const char* normalize;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. Without it a failing row would be printed as raw bytes, here mostly pointer values,
// instead of its input text.
void PrintTo(const Unary& c, std::ostream* out) { *out << '"' << c.input << '"'; }

class PathText : public ::testing::TestWithParam<Unary> {};

TEST_P(PathText, EachOperationGivesWhatItsReferenceSays) {
    const Unary& c = GetParam();
    EXPECT_EQ(basename(c.input), c.basename);
    EXPECT_EQ(dirname(c.input), c.dirname);
    EXPECT_EQ(extname(c.input), c.extname);
    EXPECT_EQ(normalize(c.input), c.normalize);
}

// Rows are filled by position, so the column order must match the field order. Only normalize
// collapses text: for "a/./b/../c" dirname keeps "a/./b/..", while normalize gives "a/c". A run of
// trailing separators is skipped by basename but shrinks to one in normalize, so "/a//b///" gives
// "b" and "/a/b/". A leading dot starts no extension, so ".bashrc" has none and ".x.y" has ".y";
// ".." has none either, yet "..." yields ".".
INSTANTIATE_TEST_SUITE_P(
    Table, PathText,
    ::testing::Values(
        //    input             basename    dirname   extname  normalize
        Unary{"", "", ".", "", "."}, Unary{".", ".", ".", "", "."},
        Unary{"..", "..", ".", "", ".."}, Unary{"/", "", "/", "", "/"},
        Unary{"//", "", "/", "", "/"}, Unary{"/a", "a", "/", "", "/a"},
        Unary{"a", "a", ".", "", "a"}, Unary{"a/b", "b", "a", "", "a/b"},
        Unary{"/a/b/", "b", "/a", "", "/a/b/"}, Unary{"/a//b///", "b", "/a", "", "/a/b/"},
        Unary{"a/./b/../c", "c", "a/./b/..", "", "a/c"}, Unary{"/../a", "a", "/..", "", "/a"},
        Unary{"/..", "..", "/", "", "/"}, Unary{"../../a", "a", "../..", "", "../../a"},
        Unary{"a/../..", "..", "a/..", "", ".."}, Unary{"a/..", "..", "a", "", "."},
        Unary{"a/../", "..", "a", "", "./"}, Unary{"./", ".", ".", "", "./"},
        Unary{"/home/u/.bashrc", ".bashrc", "/home/u", "", "/home/u/.bashrc"},
        Unary{"a.b.c", "a.b.c", ".", ".c", "a.b.c"},
        Unary{"dir.d/file", "file", "dir.d", "", "dir.d/file"},
        Unary{"x/a.txt/", "a.txt", "x", ".txt", "x/a.txt/"}, Unary{"a.", "a.", ".", ".", "a."},
        Unary{"...", "...", ".", ".", "..."}, Unary{".x.y", ".x.y", ".", ".y", ".x.y"}));

// The parameterized tests run under the prefixed suite name Table/PathText, so this plain test can
// share the base name. The last expectation pins that a tilde is ordinary text and is not expanded
// to a home folder.
TEST(PathText, AbsoluteMeansALeadingSeparator) {
    EXPECT_TRUE(is_absolute("/"));
    EXPECT_TRUE(is_absolute("//a"));
    EXPECT_FALSE(is_absolute(""));
    EXPECT_FALSE(is_absolute("a/b"));
    EXPECT_FALSE(is_absolute("./a"));
    EXPECT_FALSE(is_absolute("~/a"));
}

// One list of parts feeds both functions, so each row shows where they agree and where they part.
struct ListCase {
    std::vector<std::string> parts;
    const char* join;
    const char* resolve;  // with base "/base/dir"
};

class PathLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(PathLists, JoinAndResolveFollowTheirRules) {
    const ListCase& c = GetParam();
    EXPECT_EQ(join(c.parts), c.join);
    EXPECT_EQ(resolve(c.parts, "/base/dir"), c.resolve);
}

// An absolute part in the middle is where the two differ: for "a", "/b", "c" join glues everything
// into "a/b/c", while resolve starts again at "/b" and gives "/b/c". Join also keeps a trailing
// separator and resolve drops it, as in "a/b/" against "/base/dir/a/b". Empty parts add nothing,
// and ".." can climb out of the base: "a", "..", ".." resolves to "/base".
INSTANTIATE_TEST_SUITE_P(
    Table, PathLists,
    ::testing::Values(
        ListCase{{}, ".", "/base/dir"}, ListCase{{""}, ".", "/base/dir"},
        ListCase{{"a", "b"}, "a/b", "/base/dir/a/b"},
        ListCase{{"a", "", "b/"}, "a/b/", "/base/dir/a/b"}, ListCase{{"/a", "b"}, "/a/b", "/a/b"},
        ListCase{{"a", "/b", "c"}, "a/b/c", "/b/c"}, ListCase{{"/a", "/b"}, "/a/b", "/b"},
        ListCase{{"a", "..", ".."}, "..", "/base"}, ListCase{{"/", "..", "x"}, "/x", "/x"},
        ListCase{{"a//b", "./c/"}, "a/b/c/", "/base/dir/a/b/c"}));

// Many parts: the path starts at the last absolute one and holds every part
// after it once, in order.
TEST(PathLists, ResolveTakesManyPartsFromTheLastAbsoluteOne) {
    std::vector<std::string> parts;
    std::string expected = "/start";
    for (int i = 0; i < 5000; ++i) parts.push_back("skipped" + std::to_string(i));
    parts.emplace_back("/start");
    for (int i = 0; i < 5000; ++i) {
        parts.push_back("p" + std::to_string(i));
        expected += "/p" + std::to_string(i);
    }
    EXPECT_EQ(resolve(parts, "/base"), expected);
    // The 5000 skipped parts fill indexes 0 to 4999, so this index is exactly "/start". Changing
    // the first loop's count means changing this offset too.
    parts.erase(parts.begin() + 5000);
    // With no absolute part left, the base comes first and the formerly skipped parts count again.
    // "/base" is 5 characters, "/skipped0" is 9 and "/s" is 2, which makes the 16 compared.
    EXPECT_EQ(resolve(parts, "/base").substr(0, 16), "/base/skipped0/s");
}

// --- Base directories ------------------------------------------------------------------

struct DirCase {
    // Shown by PrintTo when a case fails; the generated test names themselves carry only the row's
    // index.
    const char* name;
    // A name missing here reads as an unset variable, which differs from one set to an unusable
    // value such as a relative path.
    std::map<std::string, std::string> variables;
    // No value stands for a settings file that cannot be read. That is not the same as a file
    // lacking the entry: the desktop folder falls back to "/home/u/Desktop" in the first case.
    std::optional<std::string> user_dirs;  // the text of ~/.config/user-dirs.dirs
    const char* directory;
    // No value asks for the folder itself. An empty string is passed on as a path and must give
    // the same folder.
    std::optional<std::string> relative;
    const char* expected;  // a path, or "error: <text>"
};

void PrintTo(const DirCase& c, std::ostream* out) { *out << c.name; }

class BaseDirectories : public ::testing::TestWithParam<DirCase> {};

// Runs one lookup against a fake environment, then checks both the outcome and which files were
// asked for.
TEST_P(BaseDirectories, ResolveFromTheEnvironmentAndTheUsersSettings) {
    const DirCase& c = GetParam();
    std::vector<std::string> files_read;
    Environment env{[&](std::string_view name) -> std::optional<std::string> {
                        // The map has no transparent comparator, so the view has to become a
                        // std::string before the search.
                        auto found = c.variables.find(std::string(name));
                        if (found == c.variables.end()) return std::nullopt;
                        return found->second;
                    },
                    [&](const std::string& path) -> std::optional<std::string> {
                        // The reader returns the same text whatever path it is given, so a wrong
                        // path would go unnoticed without this record and the loop at the end.
                        files_read.push_back(path);
                        return c.user_dirs;
                    },
                    "com.example.app", "/opt/example"};
    // The view points into the row's own string, which outlives the call. Testing the optional
    // rather than its text keeps an empty path distinct from an absent one.
    auto got = resolve_directory(
        env, c.directory, c.relative ? std::optional<std::string_view>(*c.relative) : std::nullopt);
    // Success and failure are folded into one string so that a single column can expect either.
    // They cannot be confused, since the expected folders all begin with a separator.
    const std::string text = got ? *got : "error: " + got.error().message;
    EXPECT_EQ(text, c.expected);
    // An empty record passes as well, so a folder that needs no settings is not required to read
    // any.
    for (const std::string& path : files_read) {
        EXPECT_TRUE(path.ends_with("/user-dirs.dirs")) << path;
    }
}

const std::map<std::string, std::string> home = {{"HOME", "/home/u"}};
// Insert leaves existing keys alone, so a HOME given in the argument would win over the shared
// one.
std::map<std::string, std::string> with(std::map<std::string, std::string> extra) {
    extra.insert(home.begin(), home.end());
    return extra;
}
// A raw string, so the backslashes before the inner quotes reach the parser unchanged. With HOME
// as "/home/u", "$HOME/Bureau" becomes "/home/u/Bureau" and "/srv/music/" loses its final
// separator. An entry equal to the home folder, or a relative one, leaves that folder undefined.
// The indented last entry must still be recognised.
const char* user_dirs = R"(# written by xdg-user-dirs-update
XDG_DESKTOP_DIR="$HOME/Bureau"
XDG_DOWNLOAD_DIR="$HOME/Téléchargements"
XDG_MUSIC_DIR="/srv/music/"
XDG_PICTURES_DIR="$HOME/"
XDG_VIDEOS_DIR="relative/not/valid"
  XDG_TEMPLATES_DIR="$HOME/With \"Quotes\""
)";

// For user folders the settings entry beats the variable: "/home/u/Bureau" wins over "/elsewhere",
// and "/docs" is used only because the file has no such entry. Extra paths are judged after
// normalizing: "a/../b" stays inside as "b", but "a/../../other.app" becomes "../other.app" and is
// refused. Folder names are case-sensitive, so "Home" is unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, BaseDirectories,
    ::testing::Values(
        DirCase{"Home", home, {}, "home", {}, "/home/u"},
        DirCase{"HomeUnset",
                {},
                {},
                "home",
                {},
                "error: the home folder is not known (HOME is not an absolute path)"},
        DirCase{"HomeRelative",
                {{"HOME", "u"}},
                {},
                "home",
                {},
                "error: the home folder is not known (HOME is not an absolute path)"},
        DirCase{"ConfigDefault", home, {}, "config", {}, "/home/u/.config"},
        DirCase{"ConfigVariable", with({{"XDG_CONFIG_HOME", "/cfg/"}}), {}, "config", {}, "/cfg"},
        DirCase{"RelativeVariableIgnored",
                with({{"XDG_DATA_HOME", "data"}}),
                {},
                "data",
                {},
                "/home/u/.local/share"},
        DirCase{"AppData", home, {}, "appData", {}, "/home/u/.local/share/com.example.app"},
        DirCase{"AppLocalData",
                with({{"XDG_DATA_HOME", "/d"}}),
                {},
                "appLocalData",
                {},
                "/d/com.example.app"},
        DirCase{"AppConfig",
                with({{"XDG_CONFIG_HOME", "/c"}}),
                {},
                "appConfig",
                {},
                "/c/com.example.app"},
        DirCase{"AppCache", home, {}, "appCache", {}, "/home/u/.cache/com.example.app"},
        DirCase{"AppLog", home, {}, "appLog", {}, "/home/u/.local/state/com.example.app/logs"},
        DirCase{"AppLogState",
                with({{"XDG_STATE_HOME", "/s"}}),
                {},
                "appLog",
                {},
                "/s/com.example.app/logs"},
        DirCase{
            "Cache", with({{"XDG_CACHE_HOME", "/var/cache/u"}}), {}, "cache", {}, "/var/cache/u"},
        DirCase{"Font", home, {}, "font", {}, "/home/u/.local/share/fonts"},
        DirCase{"Executable", home, {}, "executable", {}, "/home/u/.local/bin"},
        DirCase{"Runtime",
                with({{"XDG_RUNTIME_DIR", "/run/user/1000"}}),
                {},
                "runtime",
                {},
                "/run/user/1000"},
        DirCase{"RuntimeUnset",
                home,
                {},
                "runtime",
                {},
                "error: this system defines no runtime folder (XDG_RUNTIME_DIR is not set)"},
        DirCase{"TempDefault", home, {}, "temp", {}, "/tmp"},
        DirCase{"TempVariable", with({{"TMPDIR", "/var/tmp"}}), {}, "temp", {}, "/var/tmp"},
        DirCase{"Resource", home, {}, "resource", {}, "/opt/example"},
        DirCase{"DesktopFromSettings", home, user_dirs, "desktop", {}, "/home/u/Bureau"},
        DirCase{"DownloadFromSettings", home, user_dirs, "download", {}, "/home/u/Téléchargements"},
        DirCase{"AbsoluteEntry", home, user_dirs, "audio", {}, "/srv/music"},
        DirCase{"EscapedQuotes", home, user_dirs, "template", {}, "/home/u/With \"Quotes\""},
        DirCase{"SetToHomeIsOff",
                home,
                user_dirs,
                "picture",
                {},
                "error: this system defines no picture folder"},
        DirCase{"InvalidEntry",
                home,
                user_dirs,
                "video",
                {},
                "error: this system defines no video folder"},
        DirCase{"NotInSettings",
                home,
                user_dirs,
                "document",
                {},
                "error: this system defines no document folder"},
        DirCase{"VariableWhenNotInSettings",
                with({{"XDG_DOCUMENTS_DIR", "/docs"}}),
                user_dirs,
                "document",
                {},
                "/docs"},
        DirCase{"SettingsBeforeVariable",
                with({{"XDG_DESKTOP_DIR", "/elsewhere"}}),
                user_dirs,
                "desktop",
                {},
                "/home/u/Bureau"},
        DirCase{"DesktopDefault", home, {}, "desktop", {}, "/home/u/Desktop"},
        DirCase{"PublicUndefined",
                home,
                {},
                "public",
                {},
                "error: this system defines no public folder"},
        DirCase{"Unknown", home, {}, "Home", {}, "error: unknown directory \"Home\""},
        DirCase{"WithPath",
                home,
                {},
                "appData",
                "logs/./today.txt",
                "/home/u/.local/share/com.example.app/logs/today.txt"},
        DirCase{"PathDotDotInside",
                home,
                {},
                "appData",
                "a/../b",
                "/home/u/.local/share/com.example.app/b"},
        DirCase{"EmptyPath", home, {}, "home", "", "/home/u"},
        DirCase{"AbsolutePath",
                home,
                {},
                "appData",
                "/etc/passwd",
                "error: path must be relative to the folder"},
        DirCase{"PathLeaves",
                home,
                {},
                "appData",
                "a/../../other.app",
                "error: path leaves the folder"},
        DirCase{"PathIsParent", home, {}, "appCache", "..", "error: path leaves the folder"},
        DirCase{"UndefinedWithPath",
                home,
                {},
                "runtime",
                "x",
                "error: this system defines no runtime folder (XDG_RUNTIME_DIR is not set)"}));

// A newly listed folder with no default needs its variable added to this map, or the test fails.
// The desktop folder needs none, because it falls back to a path under HOME.
TEST(BaseDirectories, EveryListedNameResolvesWithAFullEnvironment) {
    const std::map<std::string, std::string> full = {{"HOME", "/h"},
                                                     {"XDG_RUNTIME_DIR", "/run/u"},
                                                     {"XDG_DOCUMENTS_DIR", "/h/D"},
                                                     {"XDG_DOWNLOAD_DIR", "/h/Dl"},
                                                     {"XDG_PICTURES_DIR", "/h/P"},
                                                     {"XDG_MUSIC_DIR", "/h/M"},
                                                     {"XDG_VIDEOS_DIR", "/h/V"},
                                                     {"XDG_PUBLICSHARE_DIR", "/h/Pub"},
                                                     {"XDG_TEMPLATES_DIR", "/h/T"}};
    Environment env{[&](std::string_view name) -> std::optional<std::string> {
                        auto found = full.find(std::string(name));
                        if (found == full.end()) return std::nullopt;
                        return found->second;
                    },
                    [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                    "id", "/opt/x"};
    for (const std::string_view name : directory_names()) {
        auto got = resolve_directory(env, name, std::nullopt);
        // Must be an assertion that ends the test, because the next line dereferences the result.
        ASSERT_TRUE(got) << name << ": " << got.error().message;
        EXPECT_TRUE(is_absolute(*got)) << name;
    }
}

}  // namespace
}  // namespace orrery::detail::paths
