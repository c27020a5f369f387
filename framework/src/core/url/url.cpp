// The WHATWG URL Standard's basic URL parser, URL serializer, origin and the
// URL API's getters and setters.
//
// The parser runs the standard's state machine over UTF-8 bytes. Input that
// is not well-formed UTF-8 is first decoded with U+FFFD replacement, after
// which percent-encoding byte by byte equals UTF-8 percent-encoding code
// points. The state machine works on a UrlRecord; a Url keeps only the
// serialization and the offsets of its parts.
#include <charconv>
#include <cstring>

#include "orrery/url.hpp"
#include "orrery/utf8.hpp"
#include "url/url_internal.hpp"

namespace orrery {

namespace {

// Host and Hostname run the same code in Parser::run(); they differ only when a caller starts
// there, since a ':' after the host is an error for Hostname and leads to the port for Host.
enum class State : uint8_t {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// The special schemes and their default ports (0 for "file", which has none).
struct SpecialScheme {
    std::string_view name;
    uint16_t port;
};
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", 0}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// Compares exact bytes, so the caller must lowercase the scheme first. The length test rejects
// most other schemes before the loop: the shortest name in the table, "ws", has 2 bytes and the
// longest, "https", has 5. The result points into the static table and never dangles.
const SpecialScheme* find_special(std::string_view scheme) {
    if (scheme.size() < 2 || scheme.size() > 5) {
        return nullptr;
    }
    for (const auto& special : kSpecialSchemes) {
        if (special.name == scheme) {
            return &special;
        }
    }
    return nullptr;
}

bool is_special_scheme(std::string_view scheme) { return find_special(scheme) != nullptr; }

// Gives nullopt both for a scheme that is not special and for "file". Callers compare the result
// straight with a port, and nullopt equals no number, so for those schemes no port is ever dropped
// as the default one.
std::optional<uint16_t> default_port(std::string_view scheme) {
    const SpecialScheme* special = find_special(scheme);
    if (special == nullptr || special->port == 0) {
        return std::nullopt;
    }
    return special->port;
}

// Takes an unsigned char on purpose: as a signed char, a byte of 0x80 and above would be negative,
// pass the test and be trimmed as if it were a control.
bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }

// Takes an int rather than a char so that the parser can also pass kEof, which then ends the
// scheme like any other byte that does not belong to one.
bool is_scheme_byte(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// A drive letter counts only when the segment ends right after it. "C:" and "C|/x" pass, while
// "C:x" does not, because its third byte is none of '/', '\', '?' and '#'.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_ascii_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) {
        return false;
    }
    if (s.size() == 2) {
        return true;
    }
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The caller must make sure that s holds three bytes from `at` on; nothing is checked here.
// Setting bit 0x20 folds 'E' (0x45) onto 'e' (0x65), so "%2E" and "%2e" both match.
bool iequals_2e(std::string_view s, size_t at) {
    return s[at] == '%' && s[at + 1] == '2' && (s[at + 2] | 0x20) == 'e';
}

// The length is tested before iequals_2e reads s[0] to s[2], which keeps those reads inside the
// view.
bool is_single_dot_segment(std::string_view s) {
    return s == "." || (s.size() == 3 && iequals_2e(s, 0));
}

// Each dot may be written plainly or as "%2e", which leaves just the lengths 2, 4 and 6. Switching
// on the length first also bounds the indexes: ".%2e" reads up to s[3], and "%2e%2e" up to s[5].
bool is_double_dot_segment(std::string_view s) {
    switch (s.size()) {
        case 2: return s == "..";
        case 4: return (s[0] == '.' && iequals_2e(s, 1)) || (iequals_2e(s, 0) && s[3] == '.');
        case 6: return iequals_2e(s, 0) && iequals_2e(s, 3);
        default: return false;
    }
}

// The first segment of a list path's serialization ("/a/b" gives "a").
std::string_view first_segment(std::string_view path) {
    // Needed because substr(1) on an empty view would throw.
    if (path.empty()) {
        return {};
    }
    // The search starts at 1 to skip the leading slash. For "/C:/x" it finds the slash at 3, and
    // substr(1, 2) gives "C:".
    const size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// The parts of a base URL, read from its serialization.
struct BaseView {
    // The views point into strings owned by the base Url, so that Url must stay alive and
    // unchanged for as long as a parser uses them.
    std::string_view scheme;
    std::string_view username;
    std::string_view password;
    UrlHostKind host_kind = UrlHostKind::Null;
    std::string_view host;
    std::optional<uint16_t> port;
    bool opaque_path = false;
    std::string_view path;
    // nullopt means the base has no '?' at all; an empty view means it has a '?' with nothing
    // after it. The two serialize differently, so they must stay apart.
    std::optional<std::string_view> query;
};

// Whether `input` may hold a tab, a newline or a byte of 0x80 and above: false
// when every byte is ASCII at or above 0x20. Most inputs need no cleaning, so
// this looks at eight bytes at a time; a word with a control or non-ASCII byte
// answers true at once.
bool may_need_cleaning(std::string_view input) {
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHigh = 0x8080808080808080;
    const char* data = input.data();
    const size_t n = input.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        // memcpy reads the word without needing aligned data. The byte order of the machine does
        // not matter, since the test below only asks whether any byte has its high bit set. For
        // example, a tab gives 0x09 - 0x20, which wraps to 0xE9 with the high bit set, while 'A'
        // gives 0x21 with it clear.
        std::memcpy(&word, data + i, sizeof word);
        // Subtracting 0x20 from each byte sets the high bit of some byte
        // when a byte is below 0x20 (and may, through the borrow, mark a
        // neighbour: a false alarm costs only the exact check); a byte of
        // 0x80 and above has its own high bit set.
        if ((((word - kOnes * 0x20) | word) & kHigh) != 0) {
            return true;
        }
    }
    // The last bytes, fewer than eight of them, are tested one by one, so nothing past the end of
    // the input is read.
    for (; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte < 0x20 || byte >= 0x80) {
            return true;
        }
    }
    return false;
}

// Removes, when asked, leading and trailing C0 controls and spaces; replaces
// ill-formed UTF-8; then removes tabs and newlines. Returns a view of `input` when
// nothing needs changing, else of `storage`.
std::string_view clean_input(std::string_view input, bool trim, std::string& storage) {
    // A whole-URL parse asks for trimming; the setters do not, so leading and trailing spaces in
    // their values reach the state machine. The view returned may point into `input` or `storage`,
    // and the caller must keep both alive while using it.
    if (trim) {
        size_t begin = 0;
        size_t end = input.size();
        while (begin < end && is_c0_control_or_space(static_cast<unsigned char>(input[begin]))) {
            ++begin;
        }
        while (end > begin && is_c0_control_or_space(static_cast<unsigned char>(input[end - 1]))) {
            --end;
        }
        input = input.substr(begin, end - begin);
    }
    if (!may_need_cleaning(input)) {
        return input;
    }
    bool has_tab_or_newline = false;
    bool has_non_ascii = false;
    for (char c : input) {
        const auto byte = static_cast<unsigned char>(c);
        has_tab_or_newline |= (byte == '\t' || byte == '\n' || byte == '\r');
        has_non_ascii |= byte >= 0x80;
    }
    // Reached when the quick test was true for some other control, such as 0x01, or because of a
    // borrow. Such bytes stay in the input, and the states percent-encode or reject them later.
    if (!has_tab_or_newline && !has_non_ascii) {
        return input;
    }
    // Decode first: a tab or newline inside an ill-formed sequence must not
    // join its bytes into a well-formed one.
    std::string decoded;
    // From here on `result` views either `input` or `decoded`. `decoded` is local, so no path may
    // return a view of it; its bytes are copied or moved into `storage` first.
    std::string_view result = input;
    if (has_non_ascii && !utf8::is_well_formed(input)) {
        decoded = utf8::replace_ill_formed(input);
        result = decoded;
    }
    if (has_tab_or_newline) {
        storage.clear();
        storage.reserve(result.size());
        for (char c : result) {
            if (c != '\t' && c != '\n' && c != '\r') {
                storage.push_back(c);
            }
        }
        return storage;
    }
    // Replacement never turns a non-empty input into an empty one, so an empty `decoded` means
    // that the input was well-formed and `result` still views it.
    if (!decoded.empty()) {
        storage = std::move(decoded);
        return storage;
    }
    return result;
}

// Removes the last segment of a list path, keeping a lone normalized Windows
// drive letter of a file URL ("shorten a URL's path").
void shorten_path(UrlRecord& url) {
    // "/a/b" becomes "/a", "/a" becomes the empty path, and an empty path stays as it is. For a
    // "file" URL "/C:" stays too, so ".." cannot climb above the drive.
    std::string& path = url.path;
    if (url.scheme == "file" && path.size() == 3 && path[0] == '/' &&
        is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
        return;
    }
    const size_t last = path.rfind('/');
    if (last != std::string::npos) {
        path.resize(last);
    }
}

// A one-shot state machine over an input view. It fills the UrlRecord it is given piece by piece,
// so after a failure the record holds whatever was written up to then. The input, the base view
// and the record belong to the caller and must outlive the parser.
class Parser {
  public:
    Parser(std::string_view input, const BaseView* base, UrlRecord& url,
           std::optional<State> state_override)
        : in_(input), base_(base), url_(url), override_(state_override) {
        // Needed for a state override: the given record already has a scheme, and a run that
        // starts at, say, the host never passes through set_scheme().
        special_ = is_special_scheme(url_.scheme);
    }

    // Runs the state machine. Returns false on failure, with error() set.
    bool run();

    // Null until run() returns false. The text comes from fail() or from parse_host, which is
    // handed error_ to fill.
    const char* error() const { return error_; }

  private:
    // Any index outside the input gives kEof, so states may look ahead with p + 1 without a check
    // of their own. The cast to unsigned char keeps bytes of 0x80 and above positive, so that 0xFF
    // is not taken for kEof.
    int c_at(ptrdiff_t i) const {
        return i >= 0 && static_cast<size_t>(i) < in_.size()
                   ? static_cast<unsigned char>(in_[static_cast<size_t>(i)])
                   : kEof;
    }
    // A view from an index at or past the end is empty; calling substr directly with an index past
    // the end would throw. A negative index becomes huge in the cast and gives the empty view as
    // well.
    std::string_view remaining_from(ptrdiff_t i) const {
        return static_cast<size_t>(i) < in_.size() ? in_.substr(static_cast<size_t>(i))
                                                   : std::string_view();
    }
    // Returns false so that a state can record the error and leave run() in a single statement.
    bool fail(const char* error) {
        error_ = error;
        return false;
    }
    // The one place in the parser that writes the scheme, because special_ must change with it:
    // special_ decides whether '\' is a slash, which query set applies and whether an empty host
    // is allowed.
    void set_scheme(std::string_view scheme) {
        url_.scheme.assign(scheme);
        special_ = is_special_scheme(scheme);
    }
    // Needs a base. The path is left out because the callers differ there: a relative path starts
    // from the base's path, while one with a leading slash replaces it.
    void copy_authority_from_base() {
        url_.username.assign(base_->username);
        url_.password.assign(base_->password);
        url_.host_kind = base_->host_kind;
        url_.host.assign(base_->host);
        url_.port = base_->port;
    }
    // Keeps the difference between no query and an empty one: a base ending in "?" hands on its
    // '?', and a base without a query clears any the record has.
    void copy_query_from_base() {
        if (base_->query) {
            url_.start_query();
            url_.query.assign(*base_->query);
        } else {
            url_.drop_query();
        }
    }
    bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
    // The end of the run of input bytes from `from` on that `plain` accepts.
    // States use it to take many ordinary bytes at once.
    template <typename Plain>
    size_t run_end(size_t from, Plain plain) const {
        // Stops at the first byte that `plain` refuses or at the end of the input. When the very
        // first byte is refused it returns `from`, an empty run, so callers can append the range
        // without a test.
        size_t i = from;
        while (i < in_.size() && plain(static_cast<unsigned char>(in_[i]))) {
            ++i;
        }
        return i;
    }
    // Host-parses in_[start, end) and stores it, or fails.
    bool parse_and_set_host(size_t start, size_t end);

    // Lies outside 0 to 255, so no input byte can equal it.
    static constexpr int kEof = -1;

    std::string_view in_;
    const BaseView* base_;
    UrlRecord& url_;
    std::optional<State> override_;
    bool special_ = false;
    const char* error_ = nullptr;
};

bool Parser::parse_and_set_host(size_t start, size_t end) {
    const std::string_view input = in_.substr(start, end - start);
    UrlHostKind kind = UrlHostKind::Null;
    // Only an override works on a URL whose old host has to survive a failure, hence the two ways
    // of storing the result.
    if (!override_) {
        // A failed parse is thrown away, so the host is written in place.
        if (!parse_host(input, !special_, kind, url_.host, error_)) {
            return false;
        }
    } else {
        // A failed host leaves the given URL's host as it was.
        std::string host;
        if (!parse_host(input, !special_, kind, host, error_)) {
            return false;
        }
        url_.host = std::move(host);
    }
    // Set only after parse_host has succeeded, so that a failed host under an override leaves both
    // the old host and the old kind in place.
    url_.host_kind = kind;
    return true;
}

bool Parser::run() {
    State state = override_.value_or(State::SchemeStart);
    // The buffer of the scheme, authority, host, port and file host states is
    // always a run of the input: [buffer_start, p).
    size_t buffer_start = 0;
    // Once an '@' has been seen, a later one shows that the earlier '@' was part of the
    // credentials and not their end.
    bool at_sign_seen = false;
    // While true, a ':' belongs to the host: in "[::1]:80" only the colon after ']' starts the
    // port.
    bool inside_brackets = false;
    bool password_token_seen = false;
    // The path state appends its buffer straight to url_.path: `segment_open`
    // says whether a "/" for the current segment has been written, and
    // `segment_start` is where the segment's text begins.
    bool segment_open = false;
    size_t segment_start = 0;

    // A caller that starts in the query or fragment state on a URL without
    // one gets the empty one first, as the URL API's setters do.
    if (state == State::Query && !url_.has_query) {
        url_.start_query();
    } else if (state == State::Fragment && !url_.has_fragment) {
        url_.start_fragment();
    }

    // Each turn handles the byte at p, and the end of input gets a turn of its own with c equal to
    // kEof. A state that does not use up its byte does --p, so the next state reads the same
    // position again. That can take p to -1, which is why the index is signed. There is no loop
    // condition because the exit test at the bottom must come after the end has been handled.
    for (ptrdiff_t p = 0;; ++p) {
        const int c = c_at(p);
        switch (state) {
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer_start = static_cast<size_t>(p);
                    state = State::Scheme;
                } else if (!override_) {
                    state = State::NoScheme;
                    --p;
                } else {
                    return fail("scheme-invalid");
                }
                break;

            case State::Scheme:
                // Takes the rest of the scheme in one go. The run's end minus 1 is stored because
                // the loop adds 1, so the next turn sees the first byte that is not part of a
                // scheme.
                if (is_scheme_byte(c)) {
                    p = static_cast<ptrdiff_t>(
                            run_end(static_cast<size_t>(p) + 1, is_scheme_byte)) -
                        1;
                    break;
                }
                if (c == ':') {
                    // Copied because the input is a read-only view and the scheme has to be
                    // lowercase before it is looked up or compared.
                    std::string buffer(
                        in_.substr(buffer_start, static_cast<size_t>(p) - buffer_start));
                    for (char& ch : buffer) {
                        ch = ascii_lower(ch);
                    }
                    // These checks make a scheme change do nothing when it would break the URL's
                    // shape, and they come before set_scheme() so that nothing has been altered
                    // yet. They return true, not an error: the change is ignored.
                    if (override_) {
                        const bool buffer_special = is_special_scheme(buffer);
                        // A URL cannot move between special and non-special schemes: "http" to
                        // "foo" is ignored, and so is "foo" to "http", while "http" to "ws" goes
                        // through.
                        if (special_ && !buffer_special) {
                            return true;
                        }
                        if (!special_ && buffer_special) {
                            return true;
                        }
                        // A "file" URL has neither credentials nor a port, so a URL that has any
                        // of them cannot become one.
                        if ((!url_.username.empty() || !url_.password.empty() || url_.port) &&
                            buffer == "file") {
                            return true;
                        }
                        // The other special schemes need a host, which a "file" URL with an empty
                        // host could not give them.
                        if (url_.scheme == "file" && url_.host_kind == UrlHostKind::Empty) {
                            return true;
                        }
                    }
                    set_scheme(buffer);
                    if (override_) {
                        if (url_.port && url_.port == default_port(url_.scheme)) {
                            url_.port.reset();
                        }
                        // Under an override the parser stops at the first ':', and whatever
                        // follows it is ignored.
                        return true;
                    }
                    if (url_.scheme == "file") {
                        // The colon has been used up, so the next state starts on the byte after
                        // it. What follows depends on the scheme, on the base and on whether a
                        // slash comes next, and the order matters: "file" is special too and has
                        // to be picked out first.
                        state = State::File;
                    } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
                        // With a base of the same scheme, "http:foo" is a relative reference; with
                        // another base or none, "foo" is its host.
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special_) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (c_at(p + 1) == '/') {
                        state = State::PathOrAuthority;
                        // Skips the slash just looked at. In "a:/b" the colon is at 1 and the next
                        // turn sees 'b' at 3; the path state writes the slash itself, giving "/b".
                        ++p;
                    } else {
                        url_.opaque_path = true;
                        url_.path.clear();
                        state = State::OpaquePath;
                    }
                } else if (!override_) {
                    state = State::NoScheme;
                    // There was no ':', so what looked like a scheme is relative text, as in
                    // "foo/bar". The loop's increment brings p back to 0 to read the input again
                    // from its start.
                    p = -1;
                } else {
                    return fail("scheme-invalid");
                }
                break;

            case State::NoScheme:
                // Without a base there is nothing to resolve against. A base with an opaque path
                // has no segments to work on, so it accepts just a fragment: against "mailto:a",
                // "#x" works, while "x" and the empty input fail.
                if (base_ == nullptr || (base_->opaque_path && c != '#')) {
                    return fail("missing-scheme-non-relative-URL");
                }
                if (base_->opaque_path && c == '#') {
                    set_scheme(base_->scheme);
                    url_.opaque_path = true;
                    url_.path.assign(base_->path);
                    copy_query_from_base();
                    url_.start_fragment();
                    state = State::Fragment;
                } else if (base_->scheme != "file") {
                    state = State::Relative;
                    --p;
                } else {
                    state = State::File;
                    --p;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && c_at(p + 1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    // Skips the second slash, so that the next state starts after "//".
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                // The scheme state has used up the first slash, so a '/' here is the second one
                // and a host follows. Otherwise the byte goes back to the path state, which writes
                // the first slash for it.
                if (c == '/') {
                    state = State::Authority;
                    buffer_start = static_cast<size_t>(p) + 1;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::Relative:
                // Must come before the slash test, because special_ has to reflect the base's
                // scheme before '\' is judged.
                set_scheme(base_->scheme);
                if (c == '/' || (special_ && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    // Takes everything from the base but its fragment, then changes only what the
                    // next byte calls for. At the end of input nothing more happens, so an empty
                    // reference gives the base without its fragment.
                    copy_authority_from_base();
                    url_.path.assign(base_->path);
                    copy_query_from_base();
                    if (c == '?') {
                        url_.start_query();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.start_fragment();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url_.drop_query();
                        // The new text replaces the base's last segment: with the base path "/a/b"
                        // and the input "c", the path is cut to "/a" and the path state adds "/c",
                        // giving "/a/c".
                        shorten_path(url_);
                        state = State::Path;
                        --p;
                    }
                }
                break;

            case State::RelativeSlash:
                // A second slash starts a new authority, so nothing but the scheme comes from the
                // base. With a single slash the credentials, host and port are kept and the path
                // starts anew.
                if (special_ && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                    buffer_start = static_cast<size_t>(p) + 1;
                } else {
                    copy_authority_from_base();
                    state = State::Path;
                    --p;
                }
                break;

            case State::SpecialAuthoritySlashes:
                // Both branches lead to the same state and differ only in how much they use up.
                // Missing slashes are thus accepted: "https:example.com" has the host
                // "example.com".
                if (c == '/' && c_at(p + 1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    --p;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    buffer_start = static_cast<size_t>(p);
                    --p;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // Chosen before the loop, since the "%40" of an earlier '@' belongs to the
                    // part that was being filled when it was read. For "a@b@c" the first '@'
                    // stores "a", the second adds "%40" and "b", and the username becomes "a%40b"
                    // with "c" left as the host.
                    std::string& first = password_token_seen ? url_.password : url_.username;
                    if (at_sign_seen) {
                        first.append("%40");
                    }
                    at_sign_seen = true;
                    for (size_t i = buffer_start; i < static_cast<size_t>(p); ++i) {
                        const auto byte = static_cast<unsigned char>(in_[i]);
                        // Only the first ':' divides the username from the password. Later ones
                        // count as password text and go through append_encoded.
                        if (byte == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url_.password : url_.username, byte,
                                       kUserinfoSet);
                    }
                    buffer_start = static_cast<size_t>(p) + 1;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special_ && c == '\\')) {
                    if (at_sign_seen && buffer_start == static_cast<size_t>(p)) {
                        return fail("host-missing");
                    }
                    // The host starts after the last '@', which is known only now that the whole
                    // authority has been scanned. p goes back so that the host state reads the
                    // same bytes again; buffer_start already marks their start.
                    p = static_cast<ptrdiff_t>(buffer_start) - 1;
                    state = State::Host;
                } else {
                    const bool special = special_;
                    // The run must stop at each byte that the branches above react to. One missing
                    // from the list would be skipped over and taken as part of the credentials or
                    // the host.
                    p = static_cast<ptrdiff_t>(run_end(static_cast<size_t>(p) + 1,
                                                       [special](unsigned char b) {
                                                           return b != '@' && b != '/' &&
                                                                  b != '?' && b != '#' &&
                                                                  !(special && b == '\\');
                                                       })) -
                        1;
                }
                break;

            case State::Host:
            case State::Hostname:
                // A "file" URL has its own host rules, with no port and "localhost" dropped, so
                // the host setters are sent to that state. After the --p, buffer_start again
                // equals the current position.
                if (override_ && url_.scheme == "file") {
                    --p;
                    state = State::FileHost;
                    buffer_start = static_cast<size_t>(p) + 1;
                } else if (c == ':' && !inside_brackets) {
                    // A port needs a host in front of it, even for a scheme that is not special.
                    if (buffer_start == static_cast<size_t>(p)) {
                        return fail("host-missing");
                    }
                    // Refused before anything is stored, so setting the hostname to "h:80" leaves
                    // the URL's host alone.
                    if (override_ == State::Hostname) {
                        return fail("host-with-port");
                    }
                    if (!parse_and_set_host(buffer_start, static_cast<size_t>(p))) {
                        return false;
                    }
                    buffer_start = static_cast<size_t>(p) + 1;
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special_ && c == '\\')) {
                    const bool buffer_empty = buffer_start == static_cast<size_t>(p);
                    if (special_ && buffer_empty) {
                        return fail("host-missing");
                    }
                    // The host of an existing URL cannot be emptied while it has credentials or a
                    // port, which mean nothing without one.
                    if (override_ && buffer_empty &&
                        (!url_.username.empty() || !url_.password.empty() || url_.port)) {
                        return fail("host-missing");
                    }
                    if (!parse_and_set_host(buffer_start, static_cast<size_t>(p))) {
                        return false;
                    }
                    // Gives the delimiter back, so that the path start state can tell a slash from
                    // a '?', a '#' or the end.
                    --p;
                    state = State::PathStart;
                    if (override_) {
                        return true;
                    }
                } else {
                    if (c == '[') {
                        inside_brackets = true;
                    } else if (c == ']') {
                        inside_brackets = false;
                    }
                    const bool special = special_;
                    // Brackets end the run as well as the delimiters, so that each one gets its
                    // own turn and inside_brackets is up to date when a ':' is judged.
                    p = static_cast<ptrdiff_t>(run_end(static_cast<size_t>(p) + 1,
                                                       [special](unsigned char b) {
                                                           return b != ':' && b != '/' &&
                                                                  b != '?' && b != '#' &&
                                                                  b != '[' && b != ']' &&
                                                                  !(special && b == '\\');
                                                       })) -
                        1;
                }
                break;

            case State::Port:
                // Nothing is stored yet: the digits stay in the input between buffer_start and p.
                if (is_ascii_digit(c)) {
                    break;
                }
                // Under an override any byte that is not a digit ends the port, so setting
                // "8080abc" gives 8080. In a whole URL the same text is an error.
                if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\') ||
                    override_) {
                    if (buffer_start != static_cast<size_t>(p)) {
                        uint32_t port = 0;
                        for (size_t i = buffer_start; i < static_cast<size_t>(p); ++i) {
                            port = port * 10 + static_cast<uint32_t>(in_[i] - '0');
                            // Tested after each digit, so the value never passes 65535 * 10 + 9 =
                            // 655359 and cannot overflow 32 bits however long the text is. Leading
                            // zeros do no harm: "0080" is 80.
                            if (port > 65535) {
                                return fail("port-out-of-range");
                            }
                        }
                        if (default_port(url_.scheme) == port) {
                            url_.port.reset();
                        } else {
                            url_.port = static_cast<uint16_t>(port);
                        }
                        if (override_) {
                            return true;
                        }
                    }
                    if (override_) {
                        return fail("port-invalid");
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return fail("port-invalid");
                }
                break;

            case State::File:
                set_scheme("file");
                url_.host_kind = UrlHostKind::Empty;
                url_.host.clear();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base_ != nullptr && base_->scheme == "file") {
                    url_.host_kind = base_->host_kind;
                    url_.host.assign(base_->host);
                    url_.path.assign(base_->path);
                    copy_query_from_base();
                    if (c == '?') {
                        url_.start_query();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.start_fragment();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url_.drop_query();
                        if (!starts_with_windows_drive_letter(remaining_from(p))) {
                            shorten_path(url_);
                        } else {
                            url_.path.clear();
                        }
                        state = State::Path;
                        --p;
                    }
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                    buffer_start = static_cast<size_t>(p) + 1;
                } else {
                    if (base_ != nullptr && base_->scheme == "file") {
                        url_.host_kind = base_->host_kind;
                        url_.host.assign(base_->host);
                        const std::string_view base_first = first_segment(base_->path);
                        if (!starts_with_windows_drive_letter(remaining_from(p)) &&
                            is_normalized_windows_drive_letter(base_first)) {
                            url_.path.push_back('/');
                            url_.path.append(base_first);
                        }
                    }
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    // Taken before the --p below, which would otherwise cut off the last byte of
                    // the host. For the same reason the call further down computes the end from
                    // the buffer's size and not from p.
                    const std::string_view buffer =
                        in_.substr(buffer_start, static_cast<size_t>(p) - buffer_start);
                    --p;
                    if (!override_ && is_windows_drive_letter(buffer)) {
                        // The drive letter stays in the buffer and becomes the
                        // path's first segment.
                        url_.path.push_back('/');
                        segment_start = url_.path.size();
                        url_.path.append(buffer);
                        segment_open = true;
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url_.host_kind = UrlHostKind::Empty;
                        url_.host.clear();
                        if (override_) {
                            return true;
                        }
                        state = State::PathStart;
                    } else {
                        if (!parse_and_set_host(buffer_start, buffer_start + buffer.size())) {
                            return false;
                        }
                        if (url_.host_kind == UrlHostKind::Domain && url_.host == "localhost") {
                            url_.host_kind = UrlHostKind::Empty;
                            url_.host.clear();
                        }
                        if (override_) {
                            return true;
                        }
                        state = State::PathStart;
                    }
                }
                break;

            case State::PathStart:
                if (special_) {
                    state = State::Path;
                    if (c != '/' && c != '\\') {
                        --p;
                    }
                } else if (!override_ && c == '?') {
                    url_.start_query();
                    state = State::Query;
                } else if (!override_ && c == '#') {
                    url_.start_fragment();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') {
                        --p;
                    }
                } else if (override_ && url_.host_kind == UrlHostKind::Null) {
                    url_.path.push_back('/');
                }
                break;

            case State::Path:
                if (c == kEof || c == '/' || (special_ && c == '\\') ||
                    (!override_ && (c == '?' || c == '#'))) {
                    std::string& path = url_.path;
                    // No text has come since the last slash, so the segment is empty and its '/'
                    // is still to be written. For "a/", 'a' opens "/a", the slash closes it, and
                    // the end adds the last '/', giving "/a/".
                    if (!segment_open) {
                        path.push_back('/');
                        segment_start = path.size();
                    }
                    segment_open = false;
                    // Views the path's own storage, so it must not be read once the path has been
                    // resized; the tests below look at it first.
                    const std::string_view segment = std::string_view(path).substr(segment_start);
                    const bool slash = is_slash(c);
                    // Takes away the ".." with its slash, then the segment before it. When no
                    // slash follows, one is added so that the result still ends in a directory:
                    // "/a/b/.." becomes "/a/b", then "/a", then "/a/".
                    if (is_double_dot_segment(segment)) {
                        path.resize(segment_start - 1);
                        shorten_path(url_);
                        if (!slash) {
                            path.push_back('/');
                        }
                    } else if (is_single_dot_segment(segment)) {
                        path.resize(segment_start - 1);
                        if (!slash) {
                            path.push_back('/');
                        }
                    } else if (segment_start == 1 && url_.scheme == "file" &&
                               is_windows_drive_letter(segment)) {
                        path[segment_start + 1] = ':';
                    }
                    if (c == '?') {
                        url_.start_query();
                        state = State::Query;
                    } else if (c == '#') {
                        url_.start_fragment();
                        state = State::Fragment;
                    }
                } else {
                    if (!segment_open) {
                        // One reservation for the rest of the path.
                        const size_t left = in_.size() - static_cast<size_t>(p);
                        if (url_.path.capacity() - url_.path.size() < left) {
                            url_.path.reserve(url_.path.size() + left + 1);
                        }
                        url_.path.push_back('/');
                        segment_start = url_.path.size();
                        segment_open = true;
                    }
                    // The current byte may need encoding, while the run after it is known not to
                    // and is copied whole. '%' is not in the path set, so existing escapes pass
                    // unchanged and "%2e" can still be seen as a dot when the segment closes.
                    append_encoded(url_.path, static_cast<unsigned char>(c), kPathSet);
                    const bool special = special_;
                    const size_t start = static_cast<size_t>(p) + 1;
                    // The test names '/' and '\' but not '?' or '#', because the path set holds
                    // both and so ends the run at them. That set must keep them, or a query would
                    // be swallowed by the path.
                    const size_t end = run_end(start, [special](unsigned char b) {
                        return !in_encode_set(b, kPathSet) && b != '/' && !(special && b == '\\');
                    });
                    url_.path.append(in_.substr(start, end - start));
                    p = static_cast<ptrdiff_t>(end) - 1;
                }
                break;

            case State::OpaquePath:
                if (c == '?') {
                    url_.start_query();
                    state = State::Query;
                } else if (c == '#') {
                    url_.start_fragment();
                    state = State::Fragment;
                } else if (c == ' ') {
                    // Only a space right before '?' or '#' is encoded: "a:b ?q" becomes
                    // "a:b%20?q", while the space in "a:b c" stays as it is.
                    const int next = c_at(p + 1);
                    if (next == '?' || next == '#') {
                        url_.path.append("%20");
                    } else {
                        url_.path.push_back(' ');
                    }
                } else if (c != kEof) {
                    append_encoded(url_.path, static_cast<unsigned char>(c), kC0ControlSet);
                    const size_t start = static_cast<size_t>(p) + 1;
                    // Besides the bytes to encode, the run stops at '?' and '#', which end the
                    // path, and at a space, which needs the look ahead above.
                    const size_t end = run_end(start, [](unsigned char b) {
                        return !in_encode_set(b, kC0ControlSet) && b != '?' && b != '#' && b != ' ';
                    });
                    url_.path.append(in_.substr(start, end - start));
                    p = static_cast<ptrdiff_t>(end) - 1;
                }
                break;

            case State::Query:
                // The search setter has no fragment to find, so its '#' falls through to the other
                // branch and is encoded as query text.
                if ((!override_ && c == '#') || c == kEof) {
                    if (c == '#') {
                        url_.start_fragment();
                        state = State::Fragment;
                    }
                } else {
                    // '#' is in both query sets, so a run of bytes outside the
                    // set never passes the fragment's start.
                    const EncodeSet set = special_ ? kSpecialQuerySet : kQuerySet;
                    append_encoded(url_.query, static_cast<unsigned char>(c), set);
                    const size_t start = static_cast<size_t>(p) + 1;
                    const size_t end =
                        run_end(start, [set](unsigned char b) { return !in_encode_set(b, set); });
                    url_.query.append(in_.substr(start, end - start));
                    p = static_cast<ptrdiff_t>(end) - 1;
                }
                break;

            case State::Fragment:
                // Nothing ends a fragment but the end of input, so a second '#' is ordinary text.
                if (c != kEof) {
                    append_encoded(url_.fragment, static_cast<unsigned char>(c), kFragmentSet);
                    const size_t start = static_cast<size_t>(p) + 1;
                    const size_t end = run_end(
                        start, [](unsigned char b) { return !in_encode_set(b, kFragmentSet); });
                    url_.fragment.append(in_.substr(start, end - start));
                    p = static_cast<ptrdiff_t>(end) - 1;
                }
                break;
        }
        // True only when the end of input was handled and not given back. A state that did --p at
        // the end leaves p at size - 1, so the next state gets its own turn with kEof.
        if (p >= static_cast<ptrdiff_t>(in_.size())) {
            break;
        }
    }
    return true;
}

// Maps by name and not by number, so the two enums may be ordered differently. The last return
// only answers a value that is none of the enumerators.
State to_internal(UrlParserState state) {
    switch (state) {
        case UrlParserState::SchemeStart: return State::SchemeStart;
        case UrlParserState::Host: return State::Host;
        case UrlParserState::Hostname: return State::Hostname;
        case UrlParserState::Port: return State::Port;
        case UrlParserState::PathStart: return State::PathStart;
        case UrlParserState::OpaquePath: return State::OpaquePath;
        case UrlParserState::Query: return State::Query;
        case UrlParserState::Fragment: return State::Fragment;
    }
    return State::SchemeStart;
}

}  // namespace

// Bytes of string storage a thread keeps in its reused parse record.
constexpr size_t kKeptRecordStorage = 4096;

// Conversions between a Url (serialization plus offsets) and a UrlRecord.
struct UrlInternals {
    // The result holds views and not copies: it is valid only until the Url is changed or
    // destroyed.
    static BaseView view(const Url& url) {
        BaseView base;
        const std::string_view href = url.href_;
        base.scheme = href.substr(0, url.scheme_end_);
        base.username = url.username();
        base.password = url.password();
        base.host_kind = static_cast<UrlHostKind>(url.host_kind_);
        base.host = href.substr(url.host_start_, url.host_end_ - url.host_start_);
        base.port = url.port_number();
        base.opaque_path = url.opaque_path_;
        base.path = url.pathname();
        base.query = url.query();
        return base;
    }

    // Copies every part into strings of its own, so assign() can then overwrite the same Url.
    // Together they are how an edit is made: take the record, change it, serialize it again.
    static UrlRecord record(const Url& url) {
        const BaseView view = UrlInternals::view(url);
        UrlRecord record;
        record.scheme.assign(view.scheme);
        record.username.assign(view.username);
        record.password.assign(view.password);
        record.host_kind = view.host_kind;
        record.host.assign(view.host);
        record.port = view.port;
        record.opaque_path = view.opaque_path;
        record.path.assign(view.path);
        if (view.query) {
            record.start_query();
            record.query.assign(*view.query);
        }
        if (auto fragment = url.fragment()) {
            record.start_fragment();
            record.fragment.assign(*fragment);
        }
        return record;
    }

    // The URL serializer. Fails only when the result is too long for the
    // 32-bit offsets.
    static bool assign(Url& url, const UrlRecord& record) {
        // An upper bound, so one reservation is enough. It counts the scheme's ':' and the "/."
        // that may precede the path; with a host, also "//", the ':' and '@' of the credentials
        // and 6 bytes for ':' and five port digits.
        size_t size = record.scheme.size() + 1 + record.path.size() + 2;
        if (record.host_kind != UrlHostKind::Null) {
            size +=
                2 + record.username.size() + record.password.size() + 2 + record.host.size() + 6;
        }
        size += record.has_query ? record.query.size() + 1 : 0;
        size += record.has_fragment ? record.fragment.size() + 1 : 0;
        // kAbsent marks a missing part, so every real offset must stay below it. The check comes
        // before the first write, and a result that is too long leaves the Url as it was.
        if (size >= Url::kAbsent) {
            return false;
        }
        std::string& href = url.href_;
        href.clear();
        href.reserve(size);
        href.append(record.scheme);
        url.scheme_end_ = static_cast<uint32_t>(href.size());
        href.push_back(':');
        if (record.host_kind != UrlHostKind::Null) {
            href.append("//");
            href.append(record.username);
            url.username_end_ = static_cast<uint32_t>(href.size());
            if (!record.password.empty()) {
                href.push_back(':');
                href.append(record.password);
            }
            if (!record.username.empty() || !record.password.empty()) {
                href.push_back('@');
            }
            url.host_start_ = static_cast<uint32_t>(href.size());
            href.append(record.host);
            url.host_end_ = static_cast<uint32_t>(href.size());
            if (record.port) {
                href.push_back(':');
                // A port has at most five digits (65535), so to_chars cannot run out of room and
                // its error code needs no look.
                char digits[5];
                const auto result = std::to_chars(digits, digits + 5, *record.port);
                href.append(digits, result.ptr);
            }
        } else {
            // With all three offsets equal, hostname() gives an empty view without a special case.
            url.username_end_ = url.host_start_ = url.host_end_ =
                static_cast<uint32_t>(href.size());
            if (!record.opaque_path && record.path.size() > 1 && record.path[0] == '/' &&
                record.path[1] == '/') {
                // Keeps a path starting with an empty segment from reading as
                // a host when parsed again.
                href.append("/.");
            }
        }
        // Taken after any "/." so that pathname() leaves it out: "a:/..//b" has the path "//b" and
        // is written "a:/.//b".
        url.path_start_ = static_cast<uint32_t>(href.size());
        href.append(record.path);
        url.query_start_ = Url::kAbsent;
        if (record.has_query) {
            url.query_start_ = static_cast<uint32_t>(href.size());
            href.push_back('?');
            href.append(record.query);
        }
        url.fragment_start_ = Url::kAbsent;
        if (record.has_fragment) {
            url.fragment_start_ = static_cast<uint32_t>(href.size());
            href.push_back('#');
            href.append(record.fragment);
        }
        url.hostless_credentials_.clear();
        // Credentials without a host have no place in the serialization, but a record taken from
        // this Url later must still have them. They are kept beside it as username, ':' and
        // password, and split again at the first ':'.
        if (record.host_kind == UrlHostKind::Null &&
            (!record.username.empty() || !record.password.empty())) {
            url.hostless_credentials_ = record.username + ":" + record.password;
        }
        url.port_ = record.port ? *record.port : Url::kAbsent;
        url.host_kind_ = static_cast<uint8_t>(record.host_kind);
        url.opaque_path_ = record.opaque_path;
        url.special_ = is_special_scheme(record.scheme);
        return true;
    }

    // The common case without the state machine: an absolute http(s),
    // ws(s) or ftp URL written "scheme://host[:port][/path][?query][#fragment]"
    // with an ASCII domain that needs no IDNA, no credentials, no backslash
    // and no "." or ".." path segment. For such input the state machine's
    // steps reduce to lowercasing the scheme and host, dropping a default
    // port and percent-encoding the path, query and fragment, so this writes
    // the serialization at once. Anything else (and every failure) returns
    // false and is left to the state machine, which the base URL cannot
    // influence here: a special scheme followed by "//" ignores it.
    static bool parse_simple(std::string_view in, Url& url) {
        // Percent-encoding makes at most three bytes from one, so an input below a quarter of
        // kAbsent gives offsets well below kAbsent, and the casts at the end need no check.
        if (in.size() >= Url::kAbsent / 4) {
            return false;
        }
        // Scheme.
        size_t colon = 0;
        // Stopping at six letters keeps the copy below inside scheme[6]. Six letters are one more
        // than the longest special scheme, so find_special() then refuses them by length.
        while (colon < in.size() && colon < 6 && is_ascii_alpha(in[colon])) {
            ++colon;
        }
        if (colon >= in.size() || in[colon] != ':') {
            return false;
        }
        char scheme[6];
        for (size_t i = 0; i < colon; ++i) {
            scheme[i] = ascii_lower(in[i]);
        }
        const SpecialScheme* special = find_special(std::string_view(scheme, colon));
        if (special == nullptr || special->port == 0) {
            return false;  // not special, or "file"
        }
        size_t p = colon + 1;
        // Wants exactly two slashes and then something else. The size test makes in[p + 2]
        // readable and also rules out an input that ends right after "//".
        if (in.size() < p + 3 || in[p] != '/' || in[p + 1] != '/' || in[p + 2] == '/' ||
            in[p + 2] == '\\') {
            return false;
        }
        p += 2;
        // Host, lowercased, with what the host parser would check.
        const size_t host_begin = p;
        uint8_t seen = 0;
        while (p < in.size()) {
            const char c = in[p];
            if (c == ':' || c == '/' || c == '?' || c == '#') {
                break;
            }
            if (c == '@' || c == '\\' || c == '[') {
                return false;
            }
            // Collects the class bits of all host bytes except the one for capitals, which are
            // simply lowercased. A single test after the loop then tells whether any byte needs
            // the real host parser.
            seen |= kDomainBytes[static_cast<unsigned char>(c)] & ~kDomainUpper;
            ++p;
        }
        const std::string_view host = in.substr(host_begin, p - host_begin);
        if (host.empty() || seen != 0) {
            return false;  // empty, forbidden, '%' or non-ASCII
        }
        std::string& href = url.href_;
        // From here on a return of false leaves the Url half written, so the caller must throw it
        // away.
        href.clear();
        href.reserve(in.size() + 16);
        href.append(scheme, colon);
        href.append("://");
        for (char c : host) {
            href.push_back(ascii_lower(c));
        }
        // Looks at the host alone, since nothing has been appended after it yet. The scheme and
        // "://" take up colon + 3 bytes.
        if (ends_in_a_number(std::string_view(href).substr(colon + 3))) {
            return false;  // an IPv4 address, or a failure
        }
        // Port.
        uint32_t port = Url::kAbsent;
        if (p < in.size() && in[p] == ':') {
            ++p;
            const size_t port_begin = p;
            uint32_t value = 0;
            while (p < in.size() && is_ascii_digit(in[p])) {
                value = value * 10 + static_cast<uint32_t>(in[p] - '0');
                // An invalid port is not reported here: returning false lets the state machine
                // find it again and name the error.
                if (value > 65535) {
                    return false;
                }
                ++p;
            }
            if (p < in.size() && in[p] != '/' && in[p] != '?' && in[p] != '#') {
                return false;
            }
            if (p > port_begin && value != special->port) {
                port = value;
            }
        }
        // Taken before the port is appended, because host_end_ marks the end of the host name
        // only.
        const size_t host_end = href.size();
        if (port != Url::kAbsent) {
            href.push_back(':');
            char digits[5];
            const auto result = std::to_chars(digits, digits + 5, port);
            href.append(digits, result.ptr);
        }
        // Path: its segments, none of them a dot segment.
        const size_t path_start = href.size();
        if (p == in.size() || in[p] != '/') {
            href.push_back('/');  // the path of one empty segment
        }
        while (p < in.size() && in[p] != '?' && in[p] != '#') {
            // in[p] is '/': the segment after it runs to the next '/', '?',
            // '#' or the end.
            ++p;
            const size_t segment = p;
            while (p < in.size() && in[p] != '/' && in[p] != '?' && in[p] != '#') {
                if (in[p] == '\\') {
                    return false;
                }
                ++p;
            }
            const std::string_view text = in.substr(segment, p - segment);
            // A dot segment starts with '.' or '%', so looking at the first byte spares most
            // segments the full comparison.
            if (!text.empty() && (text[0] == '.' || text[0] == '%') &&
                (is_single_dot_segment(text) || is_double_dot_segment(text))) {
                return false;
            }
            href.push_back('/');
            append_encoded(href, text, kPathSet);
        }
        // Query and fragment.
        size_t query_start = Url::kAbsent;
        size_t fragment_start = Url::kAbsent;
        if (p < in.size()) {
            // in[p] is '?' or '#' here. Finding the '#' first keeps a '?' inside the fragment from
            // being taken for a query: in "#a?b" the whole of "a?b" is the fragment.
            const size_t hash = in.find('#', p);
            if (in[p] == '?') {
                query_start = href.size();
                href.push_back('?');
                const size_t end = hash == std::string_view::npos ? in.size() : hash;
                append_encoded(href, in.substr(p + 1, end - p - 1), kSpecialQuerySet);
            }
            if (hash != std::string_view::npos) {
                fragment_start = href.size();
                href.push_back('#');
                append_encoded(href, in.substr(hash + 1), kFragmentSet);
            }
        }
        // The offsets are written only now that nothing can fail any more. With no credentials,
        // the username ends where the host starts, right after "://", so username() and password()
        // both come out empty.
        url.scheme_end_ = static_cast<uint32_t>(colon);
        url.username_end_ = url.host_start_ = static_cast<uint32_t>(colon + 3);
        url.host_end_ = static_cast<uint32_t>(host_end);
        url.path_start_ = static_cast<uint32_t>(path_start);
        url.query_start_ = static_cast<uint32_t>(query_start);
        url.fragment_start_ = static_cast<uint32_t>(fragment_start);
        url.port_ = port;
        url.host_kind_ = static_cast<uint8_t>(UrlHostKind::Domain);
        url.hostless_credentials_.clear();
        url.opaque_path_ = false;
        url.special_ = true;
        return true;
    }

    // The basic URL parser without a given URL.
    static std::expected<Url, UrlError> parse(std::string_view input, const Url* base) {
        // The cleaned view may point into this string, so it has to live until both ways of
        // parsing are done.
        std::string storage;
        const std::string_view cleaned = clean_input(input, true, storage);
        // The Url exists only within this statement, so what a failed attempt wrote to it is
        // dropped and the state machine starts from the cleaned input with a fresh one.
        if (Url url; parse_simple(cleaned, url)) {
            return url;
        }
        return parse_with_state_machine(cleaned, base);
    }

    // The state machine on cleaned input.
    static std::expected<Url, UrlError> parse_with_state_machine(std::string_view cleaned,
                                                                 const Url* base) {
        // Declared at this level because the parser keeps a pointer to it.
        BaseView base_view;
        if (base != nullptr) {
            base_view = view(*base);
        }
        // The record's strings are reused from parse to parse on a thread, so
        // a parse allocates little beyond the serialization it returns.
        thread_local UrlRecord record;
        // Removes what the last parse left behind, including the pieces of one that failed.
        record.clear();
        Parser parser(cleaned, base != nullptr ? &base_view : nullptr, record, std::nullopt);
        const bool ok = parser.run();
        Url url;
        const bool fits = ok && assign(url, record);
        // Must come after assign(), which reads the record. It keeps one huge URL from holding its
        // memory for as long as the thread lives.
        record.release_storage_above(kKeptRecordStorage);
        if (!ok) {
            return std::unexpected(UrlError{parser.error()});
        }
        if (!fits) {
            return std::unexpected(UrlError{"input-too-long"});
        }
        return url;
    }

    // The basic URL parser with a given URL and a state override. The URL
    // takes whatever the parser left in the record, even on failure.
    static bool parse_override(std::string_view input, Url& url, State state) {
        // No trimming here. The record is a copy, so the Url itself changes only when assign()
        // writes the result.
        std::string storage;
        const std::string_view cleaned = clean_input(input, false, storage);
        UrlRecord record = UrlInternals::record(url);
        if (state == State::OpaquePath && !record.opaque_path) {
            // Only meaningful on an opaque path: a list path is replaced by
            // the empty opaque path first.
            record.opaque_path = true;
            record.path.clear();
        }
        Parser parser(cleaned, nullptr, record, state);
        const bool ok = parser.run();
        // Done whatever run() returned, because a state may have stored a good part before it
        // failed: setting the host to "h:x" fails at the port but still changes the host to "h".
        if (!assign(url, record)) {
            return false;
        }
        return ok;
    }

    template <typename Change>
    static void change(Url& url, Change&& change_record) {
        // Even a small edit goes through a full serialization, because a change in the length of
        // one part moves the offsets of all that follow. If the result is too long, assign()
        // refuses it and the Url stays as it was.
        UrlRecord record = UrlInternals::record(url);
        change_record(record);
        assign(url, record);
    }
};

std::expected<Url, UrlError> parse_url_without_shortcut(std::string_view input, const Url* base) {
    // Cleans the input as parse() does but never tries parse_simple(). The two must agree on every
    // input, so a change to the state machine may need a matching one in parse_simple().
    std::string storage;
    return UrlInternals::parse_with_state_machine(clean_input(input, true, storage), base);
}

// ---------------------------------------------------------------------------
// Url

Url::Url() = default;

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
    return UrlInternals::parse(input, base);
}

std::expected<Url, UrlError> Url::parse(std::string_view input, std::string_view base) {
    auto parsed_base = UrlInternals::parse(base, nullptr);
    if (!parsed_base) {
        // The prefix tells a bad base from a bad input: a base without a host gives
        // "base-host-missing". The input is not looked at in that case.
        return std::unexpected(UrlError{"base-" + parsed_base.error().message});
    }
    // The parsed base lives to the end of this function, which is long enough, since the resulting
    // Url owns its strings.
    return UrlInternals::parse(input, &*parsed_base);
}

// Runs the full parse and discards the Url, so it costs as much as parse() and gives the same
// verdict.
bool Url::can_parse(std::string_view input, const Url* base) {
    return UrlInternals::parse(input, base).has_value();
}

bool Url::parse_with_state_override(std::string_view input, Url& url,
                                    UrlParserState state_override) {
    return UrlInternals::parse_override(input, url, to_internal(state_override));
}

std::string UrlOrigin::serialize() const {
    if (opaque) {
        return "null";
    }
    std::string out = scheme + "://" + host;
    if (port) {
        out.push_back(':');
        out.append(std::to_string(*port));
    }
    return out;
}

UrlOrigin Url::origin() const {
    const std::string_view s = scheme();
    if (s == "blob") {
        auto path_url = Url::parse(pathname());
        if (path_url && (path_url->scheme() == "http" || path_url->scheme() == "https")) {
            return path_url->origin();
        }
        return {};
    }
    // "file" is special but deliberately not in this list: it falls through to the default
    // UrlOrigin, like the schemes that are not special.
    if (s == "ftp" || s == "http" || s == "https" || s == "ws" || s == "wss") {
        UrlOrigin origin;
        origin.opaque = false;
        origin.scheme.assign(s);
        origin.host.assign(hostname());
        origin.port = port_number();
        return origin;
    }
    return {};
}

// One byte more than scheme(): the ':' at scheme_end_ is part of the protocol.
std::string Url::protocol() const { return href_.substr(0, scheme_end_ + 1); }

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::username() const {
    // Without a host the serialization has no credentials, so they come from the string that
    // assign() keeps beside it.
    if (host_kind_ == 0) {
        return std::string_view(hostless_credentials_).substr(0, hostless_credentials_.find(':'));
    }
    return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const {
    // With a password, href_ holds ':' at username_end_ and '@' just before
    // the host.
    if (host_kind_ == 0) {
        const size_t colon = hostless_credentials_.find(':');
        return colon == std::string::npos
                   ? std::string_view()
                   : std::string_view(hostless_credentials_).substr(colon + 1);
    }
    if (username_end_ + 1 >= host_start_) {
        return {};
    }
    return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string Url::host() const {
    std::string out(hostname());
    // The port is present only when it differs from the scheme's default, so a default port never
    // shows here.
    if (port_ != kAbsent) {
        out.push_back(':');
        out.append(std::to_string(port_));
    }
    return out;
}

std::string_view Url::hostname() const {
    return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string Url::port() const { return port_ == kAbsent ? std::string() : std::to_string(port_); }

std::optional<uint16_t> Url::port_number() const {
    if (port_ == kAbsent) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(port_);
}

std::string_view Url::pathname() const {
    // The path ends at the '?', or at the '#' when there is no query, or else at the end. The
    // query has to be tested first because it comes before the fragment.
    const uint32_t end = query_start_ != kAbsent      ? query_start_
                         : fragment_start_ != kAbsent ? fragment_start_
                                                      : static_cast<uint32_t>(href_.size());
    return std::string_view(href_).substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query() const {
    // nullopt means no '?' in the URL; an empty view means a '?' with nothing after it. The '?'
    // itself is left out.
    if (query_start_ == kAbsent) {
        return std::nullopt;
    }
    const uint32_t end =
        fragment_start_ != kAbsent ? fragment_start_ : static_cast<uint32_t>(href_.size());
    return std::string_view(href_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
    if (fragment_start_ == kAbsent) {
        return std::nullopt;
    }
    return std::string_view(href_).substr(fragment_start_ + 1);
}

namespace {

// prefix + text. (Built step by step: GCC 12 warns falsely about operator+.)
std::string prefixed(char prefix, std::optional<std::string_view> text) {
    std::string out;
    if (text && !text->empty()) {
        out.reserve(text->size() + 1);
        out.push_back(prefix);
        out.append(*text);
    }
    return out;
}

}  // namespace

std::string Url::search() const { return prefixed('?', query()); }

std::string Url::hash() const { return prefixed('#', fragment()); }

bool Url::is_special() const { return special_; }
bool Url::has_opaque_path() const { return opaque_path_; }
bool Url::has_credentials() const { return !username().empty() || !password().empty(); }
bool Url::has_host() const { return host_kind_ != 0; }

namespace {

// "Cannot have a username/password/port": no host, the empty host, or "file".
bool cannot_have_credentials_or_port(const Url& url) {
    return !url.has_host() || url.hostname().empty() || url.scheme() == "file";
}

}  // namespace

bool Url::set_href(std::string_view value) {
    auto parsed = Url::parse(value);
    // The Url is replaced only after a successful parse, so a bad value leaves it unchanged.
    if (!parsed) {
        return false;
    }
    *this = std::move(*parsed);
    return true;
}

void Url::set_protocol(std::string_view value) {
    std::string input(value);
    // The scheme state ends only at a ':', so one is added for a value such as "https". A value
    // that brings its own, "https:", is fine too, because the parser stops at the first.
    input.push_back(':');
    UrlInternals::parse_override(input, *this, State::SchemeStart);
}

void Url::set_username(std::string_view value) {
    if (cannot_have_credentials_or_port(*this)) {
        return;
    }
    assign_username(value);
}

void Url::set_password(std::string_view value) {
    if (cannot_have_credentials_or_port(*this)) {
        return;
    }
    assign_password(value);
}

void Url::set_host(std::string_view value) {
    // A URL with an opaque path has no place for a host. The result of the parse is not reported:
    // a value that is refused simply has no effect.
    if (opaque_path_) {
        return;
    }
    UrlInternals::parse_override(value, *this, State::Host);
}

void Url::set_hostname(std::string_view value) {
    if (opaque_path_) {
        return;
    }
    UrlInternals::parse_override(value, *this, State::Hostname);
}

void Url::set_port(std::string_view value) {
    if (cannot_have_credentials_or_port(*this)) {
        return;
    }
    // An empty value removes the port. It cannot go through the parser, which treats a port
    // without digits as an error.
    if (value.empty()) {
        UrlInternals::change(*this, [](UrlRecord& record) { record.port.reset(); });
        return;
    }
    UrlInternals::parse_override(value, *this, State::Port);
}

void Url::set_pathname(std::string_view value) {
    if (opaque_path_) {
        return;
    }
    UrlRecord record = UrlInternals::record(*this);
    // The path state appends to the record's path, so the old one must be gone first. The cleared
    // record is written back because parse_override() takes a new record from the Url.
    record.path.clear();
    UrlInternals::assign(*this, record);
    UrlInternals::parse_override(value, *this, State::PathStart);
}

void Url::set_search(std::string_view value) {
    // An empty value removes the query along with its '?', while "?" alone leaves an empty query
    // and keeps the '?'.
    if (value.empty()) {
        UrlInternals::change(*this, [](UrlRecord& record) { record.drop_query(); });
        return;
    }
    if (value.front() == '?') {
        value.remove_prefix(1);
    }
    // The query state appends and begins a new query only when there is none, so an existing one
    // has to be emptied first or the new text would be added to it.
    UrlInternals::change(*this, [](UrlRecord& record) { record.start_query(); });
    UrlInternals::parse_override(value, *this, State::Query);
}

void Url::set_hash(std::string_view value) {
    if (value.empty()) {
        UrlInternals::change(*this, [](UrlRecord& record) { record.drop_fragment(); });
        return;
    }
    if (value.front() == '#') {
        value.remove_prefix(1);
    }
    // Empties the old fragment for the same reason as in set_search(): the fragment state only
    // appends.
    UrlInternals::change(*this, [](UrlRecord& record) { record.start_fragment(); });
    UrlInternals::parse_override(value, *this, State::Fragment);
}

void Url::assign_scheme(std::string_view scheme) {
    // Stores the scheme as given, without the checks of set_protocol(), so it has to be lowercase
    // already for the special schemes to be recognized. assign() works out special_ anew from it.
    UrlInternals::change(*this, [&](UrlRecord& record) { record.scheme.assign(scheme); });
}

void Url::assign_username(std::string_view value) {
    // Declared outside the conditional so that the replaced text outlives the view taken of it.
    std::string storage;
    const std::string_view valid =
        utf8::is_well_formed(value) ? value : (storage = utf8::replace_ill_formed(value));
    // Skips the check for a host that set_username() makes. Without a host the value ends up in
    // hostless_credentials_. The value may even be a view into this Url, because it is copied into
    // the record before the serialization is rewritten.
    UrlInternals::change(*this, [&](UrlRecord& record) {
        record.username.clear();
        append_encoded(record.username, valid, kUserinfoSet);
    });
}

void Url::assign_password(std::string_view value) {
    std::string storage;
    const std::string_view valid =
        utf8::is_well_formed(value) ? value : (storage = utf8::replace_ill_formed(value));
    // Cleared first because append_encoded adds to what is there. An empty value removes the
    // password, and the serializer then leaves out its ':' as well.
    UrlInternals::change(*this, [&](UrlRecord& record) {
        record.password.clear();
        append_encoded(record.password, valid, kUserinfoSet);
    });
}

void Url::assign_opaque_path(std::string_view path) {
    UrlInternals::change(*this, [&](UrlRecord& record) {
        // Marks the path as opaque even if it was a list of segments before. The text is stored as
        // it is, with no percent-encoding.
        record.opaque_path = true;
        record.path.assign(path);
    });
}

void Url::assign_query(std::optional<std::string_view> query) {
    UrlInternals::change(*this, [&](UrlRecord& record) {
        // nullopt removes the query with its '?', and an empty view keeps the '?'. Unlike
        // set_search(), it neither strips a leading '?' nor encodes, so the caller passes text
        // that is already encoded.
        if (query) {
            record.start_query();
            record.query.assign(*query);
        } else {
            record.drop_query();
        }
    });
}

void Url::assign_fragment(std::optional<std::string_view> fragment) {
    UrlInternals::change(*this, [&](UrlRecord& record) {
        // Works as assign_query() does: nullopt drops the '#', an empty view keeps it, and the
        // text is stored without encoding.
        if (fragment) {
            record.start_fragment();
            record.fragment.assign(*fragment);
        } else {
            record.drop_fragment();
        }
    });
}

}  // namespace orrery
