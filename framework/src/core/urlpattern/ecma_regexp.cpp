/*
 * Translates ECMAScript regular expression source, in the syntax of the 'v' flag, into an
 * equivalent PCRE2 pattern. A Translator first scans the source for capture counts and group
 * names, then runs a recursive descent parser that checks the syntax and writes output as it goes,
 * and last turns the markers in that output into PCRE2 group numbers. Character classes are
 * computed as ICU sets, using ICU's property and case folding data, and written out as explicit
 * code point ranges or tries, so their meaning does not hang on PCRE2's own classes. The parser's
 * methods share one read position, one output string and one error message; the first failure ends
 * the translation. The order scan, parse, resolve is fixed, because a reference may point to a
 * group that opens later and helper groups shift the numbers.
 */
#include "urlpattern/ecma_regexp.hpp"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "orrery/utf8.hpp"
#include "urlpattern/tokenizer.hpp"

namespace orrery::urlpattern {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
// Deepest nesting of groups and classes accepted; it bounds the recursion of
// the parser (PCRE2 has its own, lower, limit on nested parentheses).
constexpr int kMaxNesting = 200;
// PCRE2's largest repeat count.
constexpr uint64_t kMaxRepeat = 65535;
// Bytes of translated pattern above which a counted repeat calls the atom as a
// subroutine instead of letting PCRE2 copy it.
constexpr size_t kLargeAtomBytes = 1024;

// Markers in the intermediate output, resolved once all groups are numbered:
// kMarker, a kind letter, a number, kMarker. E<n> follows the '(' of
// ECMAScript capture n and A<n> that of helper capture n; B<n> becomes a
// backreference to capture n, N<n> its PCRE2 number (in a condition), C<n> a
// callout on helper n and S<n> a subroutine call of helper n. The emitter
// writes every literal character as an escape, so the byte 0x01 never occurs
// otherwise.
constexpr char kMarker = '\x01';

// ---------------------------------------------------------------------------
// Simple case folding, as ECMAScript's Canonicalize uses it under 'u'/'v'
// with 'i'.

struct FoldData {
    icu::UnicodeSet changes;  // every c whose simple case folding differs from c
    std::vector<std::pair<UChar32, UChar32>> pairs;  // (c, scf(c)) for those
    icu::UnicodeSet folded_universe;                 // all code points that fold to themselves
};

// Built on the first call and shared by reference afterwards; the initialization of a
// function-local static is thread-safe, and the data is const from then on.
const FoldData& fold_data() {
    static const FoldData data = [] {
        FoldData d;
        UErrorCode status = U_ZERO_ERROR;
        // The two ICU properties only narrow the search, so that the loop need not visit all
        // 0x110000 code points. Whether a candidate belongs in the table is decided by u_foldCase
        // below, since a character may change under some other case mapping and still have itself
        // as its simple folding.
        icu::UnicodeSet candidates;
        candidates.applyIntPropertyValue(UCHAR_CHANGES_WHEN_CASEFOLDED, 1, status);
        icu::UnicodeSet mapped;
        mapped.applyIntPropertyValue(UCHAR_CHANGES_WHEN_CASEMAPPED, 1, status);
        candidates.addAll(mapped);
        for (int32_t r = 0; r < candidates.getRangeCount(); ++r) {
            for (UChar32 c = candidates.getRangeStart(r); c <= candidates.getRangeEnd(r); ++c) {
                const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
                if (f != c) {
                    d.changes.add(c);
                    d.pairs.emplace_back(c, f);
                }
            }
        }
        // The folded universe is what complements under 'i' are taken from. It holds 'a' but not
        // 'A', since 'A' folds to something else.
        d.folded_universe.add(0, static_cast<UChar32>(kMaxCodePoint));
        d.folded_universe.removeAll(d.changes);
        return d;
    }();
    return data;
}

// Folds code point by code point. The index advances by the UTF-16 length of the character read,
// two units for a supplementary one, so a surrogate pair is never split.
icu::UnicodeString fold_string(const icu::UnicodeString& s) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        out.append(u_foldCase(c, U_FOLD_CASE_DEFAULT));
        i += U16_LENGTH(c);
    }
    return out;
}

std::vector<icu::UnicodeString> strings_of(const icu::UnicodeSet& set) {
    std::vector<icu::UnicodeString> out;
    icu::UnicodeSetIterator it(set);
    it.skipToStrings();
    while (it.next()) {
        if (it.isString()) {
            out.push_back(it.getString());
        }
    }
    return out;
}

// MaybeSimpleCaseFolding: the set of scf(a) for every member a.
icu::UnicodeSet fold(const icu::UnicodeSet& set) {
    const FoldData& d = fold_data();
    icu::UnicodeSet out(set);
    // The test reads the original set while the result grows in a copy. For {A, b} the pair (A, a)
    // adds 'a', and the removal after the loop drops 'A', which leaves {a, b}: code points that
    // fold to themselves.
    for (const auto& [c, f] : d.pairs) {
        if (set.contains(c)) {
            out.add(f);
        }
    }
    out.removeAll(d.changes);
    // Strings are replaced by their folded form one by one. Two strings that differ only in case
    // end up as one member, since a set holds no duplicates.
    if (set.hasStrings()) {
        for (const icu::UnicodeString& s : strings_of(set)) {
            icu::UnicodeString folded = fold_string(s);
            if (folded != s) {
                out.remove(s);
                out.add(folded);
            }
        }
    }
    return out;
}

// Every code point whose folding is in fold(set): what an ECMAScript
// character set matcher accepts under 'i'.
icu::UnicodeSet case_closure(const icu::UnicodeSet& set) {
    const FoldData& d = fold_data();
    icu::UnicodeSet out = fold(set);
    // Membership is tested against this copy, not against the growing result. For {k}, both 'K'
    // and U+212A fold to 'k', so the closure is those three. Strings are not widened here; they
    // stay in the folded form that fold() gave them.
    icu::UnicodeSet folded = out;
    for (const auto& [c, f] : d.pairs) {
        if (folded.contains(f)) {
            out.add(c);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Fixed sets.

icu::UnicodeSet all_code_points() {
    return icu::UnicodeSet(0, static_cast<UChar32>(kMaxCodePoint));
}

// Shared by '.', which excludes these four, and by multiline '^' and '$', which look for one of
// them next to the position.
icu::UnicodeSet line_terminators() {
    icu::UnicodeSet s;
    s.add(0x0A);
    s.add(0x0D);
    s.add(0x2028);
    s.add(0x2029);
    return s;
}

icu::UnicodeSet digit_set() { return icu::UnicodeSet(U'0', U'9'); }

icu::UnicodeSet word_set(bool ignore_case) {
    icu::UnicodeSet s(U'a', U'z');
    s.add(U'A', U'Z');
    s.add(U'0', U'9');
    s.add(U'_');
    if (ignore_case) {
        // Characters whose folding is a basic word character.
        s.add(0x017F);
        s.add(0x212A);
    }
    return s;
}

icu::UnicodeSet space_set() {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet s;
    s.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, U_GC_ZS_MASK, status);
    for (const UChar32 c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x2028, 0x2029, 0xFEFF}) {
        s.add(c);
    }
    return s;
}

// ---------------------------------------------------------------------------
// Unicode property escapes. ECMAScript accepts only exact names (no loose
// matching) from fixed lists.

constexpr std::array kBinaryProperties = {
    "ASCII",
    "ASCII_Hex_Digit",
    "AHex",
    "Alphabetic",
    "Alpha",
    "Any",
    "Assigned",
    "Bidi_Control",
    "Bidi_C",
    "Bidi_Mirrored",
    "Bidi_M",
    "Case_Ignorable",
    "CI",
    "Cased",
    "Changes_When_Casefolded",
    "CWCF",
    "Changes_When_Casemapped",
    "CWCM",
    "Changes_When_Lowercased",
    "CWL",
    "Changes_When_NFKC_Casefolded",
    "CWKCF",
    "Changes_When_Titlecased",
    "CWT",
    "Changes_When_Uppercased",
    "CWU",
    "Dash",
    "Default_Ignorable_Code_Point",
    "DI",
    "Deprecated",
    "Dep",
    "Diacritic",
    "Dia",
    "Emoji",
    "Emoji_Component",
    "EComp",
    "Emoji_Modifier",
    "EMod",
    "Emoji_Modifier_Base",
    "EBase",
    "Emoji_Presentation",
    "EPres",
    "Extended_Pictographic",
    "ExtPict",
    "Extender",
    "Ext",
    "Grapheme_Base",
    "Gr_Base",
    "Grapheme_Extend",
    "Gr_Ext",
    "Hex_Digit",
    "Hex",
    "IDS_Binary_Operator",
    "IDSB",
    "IDS_Trinary_Operator",
    "IDST",
    "ID_Continue",
    "IDC",
    "ID_Start",
    "IDS",
    "Ideographic",
    "Ideo",
    "Join_Control",
    "Join_C",
    "Logical_Order_Exception",
    "LOE",
    "Lowercase",
    "Lower",
    "Math",
    "Noncharacter_Code_Point",
    "NChar",
    "Pattern_Syntax",
    "Pat_Syn",
    "Pattern_White_Space",
    "Pat_WS",
    "Quotation_Mark",
    "QMark",
    "Radical",
    "Regional_Indicator",
    "RI",
    "Sentence_Terminal",
    "STerm",
    "Soft_Dotted",
    "SD",
    "Terminal_Punctuation",
    "Term",
    "Unified_Ideograph",
    "UIdeo",
    "Uppercase",
    "Upper",
    "Variation_Selector",
    "VS",
    "White_Space",
    "space",
    "XID_Continue",
    "XIDC",
    "XID_Start",
    "XIDS",
};

constexpr std::array kStringProperties = {
    "Basic_Emoji",
    "Emoji_Keycap_Sequence",
    "RGI_Emoji_Modifier_Sequence",
    "RGI_Emoji_Flag_Sequence",
    "RGI_Emoji_Tag_Sequence",
    "RGI_Emoji_ZWJ_Sequence",
    "RGI_Emoji",
};

// An exact, case-sensitive comparison: a name in another spelling is not found and the property
// escape is refused.
bool in_list(std::string_view name, const auto& list) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The value of an enumerated property whose exact name or alias is `name`.
std::optional<int32_t> exact_property_value(UProperty property, const std::string& name) {
    // ICU's lookup is loose about case and separators, so its answer is only a candidate. The loop
    // then compares the name with the spellings ICU lists for that value. For "lu" the lookup
    // finds the category, but no listed spelling equals "lu", so the result is empty.
    const int32_t value = u_getPropertyValueEnum(property, name.c_str());
    if (value == UCHAR_INVALID_CODE) {
        return std::nullopt;
    }
    for (int choice = 0; choice < 8; ++choice) {
        const char* alias =
            u_getPropertyValueName(property, value, static_cast<UPropertyNameChoice>(choice));
        if (alias != nullptr && name == alias) {
            return value;
        }
    }
    return std::nullopt;
}

struct PropertySet {
    icu::UnicodeSet set;
    bool has_strings = false;
};

// Takes the text between the braces of a property escape and returns its set, or nothing when the
// name, the value or the combination is not accepted. The flag is true for \P, which has no
// meaning for properties that contain strings, so those are refused there.
std::optional<PropertySet> property_set(const std::string& text, bool complement_requested) {
    UErrorCode status = U_ZERO_ERROR;
    PropertySet out;
    const size_t eq = text.find('=');
    // "Script=Greek" splits into the name "Script" and the value "Greek". The name must be one of
    // six exact spellings, and the value is then checked against ICU's exact aliases.
    if (eq != std::string::npos) {
        const std::string name = text.substr(0, eq);
        const std::string value = text.substr(eq + 1);
        if (name == "General_Category" || name == "gc") {
            const auto v = exact_property_value(UCHAR_GENERAL_CATEGORY_MASK, value);
            if (!v) {
                return std::nullopt;
            }
            out.set.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, *v, status);
        } else if (name == "Script" || name == "sc" || name == "Script_Extensions" ||
                   name == "scx") {
            const auto v = exact_property_value(UCHAR_SCRIPT, value);
            if (!v) {
                return std::nullopt;
            }
            const bool extensions = name == "Script_Extensions" || name == "scx";
            out.set.applyIntPropertyValue(extensions ? UCHAR_SCRIPT_EXTENSIONS : UCHAR_SCRIPT, *v,
                                          status);
        } else {
            return std::nullopt;
        }
        // ICU functions do nothing once the status holds an error, so a single check at the end
        // covers the calls made before it.
        return U_SUCCESS(status) ? std::optional(std::move(out)) : std::nullopt;
    }
    // A name without '=' is tried as a general category value first, as in \p{Lu}, then as a
    // binary property, then as a property of strings.
    if (const auto v = exact_property_value(UCHAR_GENERAL_CATEGORY_MASK, text)) {
        out.set.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, *v, status);
    } else if (in_list(text, kBinaryProperties)) {
        // These three names are built by hand instead of being looked up as binary properties.
        // Assigned is made from its opposite: the unassigned category is loaded and complemented.
        if (text == "Any") {
            out.set = all_code_points();
        } else if (text == "ASCII") {
            out.set.add(0, 0x7F);
        } else if (text == "Assigned") {
            out.set.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, U_GC_CN_MASK, status);
            out.set.complement();
        } else {
            const UProperty p = u_getPropertyEnum(text.c_str());
            if (p == UCHAR_INVALID_CODE) {
                return std::nullopt;
            }
            out.set.applyIntPropertyValue(p, 1, status);
        }
    } else if (in_list(text, kStringProperties) && !complement_requested) {
        const UProperty p = u_getPropertyEnum(text.c_str());
        if (p == UCHAR_INVALID_CODE) {
            return std::nullopt;
        }
        out.set.applyIntPropertyValue(p, 1, status);
        // Set because of the property's name, not by looking at the resulting set. Callers reject
        // negated classes by this flag, so the outcome does not change with the contents of the
        // Unicode data.
        out.has_strings = true;
    } else {
        return std::nullopt;
    }
    return U_SUCCESS(status) ? std::optional(std::move(out)) : std::nullopt;
}

// ---------------------------------------------------------------------------
// Output helpers.

void append_hex_escape(std::string& out, char32_t cp) {
    char buf[16];
    // Sixteen bytes are enough: even a 32-bit value of eight hex digits takes twelve characters
    // and the terminating zero.
    std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(cp));
    out += buf;
}

bool is_plain_alnum(char32_t cp) {
    return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
}

// ASCII letters and digits are written as they are and everything else as an escape, for instance
// '(' as \x{28}. A literal can therefore never act as PCRE2 syntax, and resolve() can treat each
// bare '(' in the output as one the translator wrote itself.
void append_literal(std::string& out, char32_t cp) {
    if (is_plain_alnum(cp)) {
        out.push_back(static_cast<char>(cp));
    } else {
        append_hex_escape(out, cp);
    }
}

// A negated class that excludes every code point, so it fails at every position. It stands for
// empty sets and for characters that cannot occur in the input.
constexpr std::string_view kMatchNothing = "[^\\x{0}-\\x{10ffff}]";

// Writes the inside of a class, without brackets: the range a to c becomes \x{61}-\x{63}, and a
// range of one code point becomes one escape. Strings in the set are not written.
void append_ranges(std::string& out, const icu::UnicodeSet& set) {
    for (int32_t r = 0; r < set.getRangeCount(); ++r) {
        const auto a = static_cast<char32_t>(set.getRangeStart(r));
        const auto b = static_cast<char32_t>(set.getRangeEnd(r));
        append_hex_escape(out, a);
        if (b != a) {
            out.push_back('-');
            append_hex_escape(out, b);
        }
    }
}

// A PCRE2 class for the code points of `set` (surrogates, which UTF-8 input
// never holds, are left out); whichever of [...] and [^...] is shorter.
void append_class(std::string& out, const icu::UnicodeSet& set) {
    icu::UnicodeSet positive(set);
    positive.removeAllStrings();
    positive.remove(0xD800, 0xDFFF);
    // An empty set needs a form of its own, because PCRE2 by default reads a ']' right after '['
    // as a member of the class, so "[]" would not be an empty class.
    if (positive.isEmpty()) {
        out += kMatchNothing;
        return;
    }
    icu::UnicodeSet negative = all_code_points();
    negative.remove(0xD800, 0xDFFF);
    negative.removeAll(positive);
    if (negative.isEmpty()) {
        out += "[\\x{0}-\\x{10ffff}]";
        return;
    }
    // For '.' without dotAll the positive side has five ranges and the negative side three (0A, 0D
    // and 2028 to 2029), so the output is [^\x{a}\x{d}\x{2028}-\x{2029}]. Surrogates were removed
    // from both sides beforehand, so they do not add to either count.
    if (negative.getRangeCount() < positive.getRangeCount()) {
        out += "[^";
        append_ranges(out, negative);
    } else {
        out += "[";
        append_ranges(out, positive);
    }
    out += "]";
}

// ---------------------------------------------------------------------------

struct Flags {
    // The flags travel down the parser as a parameter instead of being parser state. A modifier
    // group changes its own copy, so the old values hold again once the group closes. Multiline
    // and dotAll start out false and are turned on only by such groups.
    bool ignore_case = false;
    bool multiline = false;
    bool dot_all = false;
};

// A class operand: its set (folded under 'i'), whether ECMAScript considers
// that it may contain strings, and the code point when it is a single one
// that may start or end a range.
struct ClassOperand {
    icu::UnicodeSet set;
    bool may_contain_strings = false;
    std::optional<char32_t> single;
};

// A single-use parser: the position, output and counters are not reset, so each pattern needs its
// own object. Parsing methods report failure as false or an empty optional, after recording the
// reason with fail(), and their callers pass that straight up; nothing is undone on the way.
class Translator {
  public:
    Translator(std::u32string source, bool ignore_case)
        : src_(std::move(source)), base_flags_{ignore_case, false, false} {}

    std::expected<TranslatedRegexp, std::string> run() {
        // Has to run before parsing, which relies on total_captures_ to check \1 and on names_ to
        // look up \k<name>, both possibly naming groups further on.
        if (!prescan()) {
            return std::unexpected(error_);
        }
        if (!parse_disjunction(base_flags_)) {
            return std::unexpected(error_);
        }
        if (pos_ < src_.size()) {
            // Only an unmatched ')' stops a top-level disjunction early.
            return std::unexpected("unmatched ')'");
        }
        return resolve();
    }

  private:
    // ---- scanning helpers ----
    bool at_end() const { return pos_ >= src_.size(); }
    // Past the end this yields 0xFFFFFFFF, which is no code point and equals no character the
    // parser tests for. Callers can look several characters ahead without checking bounds first.
    char32_t peek(size_t ahead = 0) const {
        return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : char32_t{0xFFFFFFFF};
    }
    // Keeps the first message, the one nearest the cause, and ignores later ones. It returns false
    // so that methods with a bool result can write "return fail(...)".
    bool fail(std::string message) {
        if (error_.empty()) {
            error_ = std::move(message);
        }
        return false;
    }

    // Where a group sits: for each disjunction around it, from the outermost,
    // the disjunction's number and the index of the alternative it is in.
    using GroupPath = std::vector<std::pair<uint32_t, uint32_t>>;

    // MightBothParticipate: false only when some disjunction holds the two
    // groups in different alternatives.
    static bool might_both_participate(const GroupPath& a, const GroupPath& b) {
        // In (?<x>a)|(?<x>b) the paths are {(0,0)} and {(0,1)}: the same disjunction with
        // different alternatives, so the groups exclude each other. In (?:(?<x>a))(?:(?<x>b)) the
        // second entries have different disjunction numbers, so the groups lie in sequence and
        // both can take part. A path that is a prefix of the other also gives true.
        for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
            if (a[k].first != b[k].first) {
                return true;
            }
            if (a[k].second != b[k].second) {
                return false;
            }
        }
        return true;
    }

    // Counts capturing groups and collects group names before parsing, since
    // a backreference may refer to a group that comes later. A name may be
    // given to several groups when no two of them can both participate in a
    // match (they lie in different alternatives).
    bool prescan() {
        // Parentheses and bars inside a class are ordinary characters, so they must not be
        // counted. A depth is needed instead of a flag because classes nest under the 'v' syntax.
        size_t class_depth = 0;
        uint32_t count = 0;
        uint32_t disjunctions = 0;
        GroupPath path{{0, 0}};
        std::map<std::u32string, std::vector<GroupPath>> paths;
        for (size_t i = 0; i < src_.size(); ++i) {
            const char32_t c = src_[i];
            // Skips the escaped character as well, so that \( opens no group and \[ no class.
            if (c == U'\\') {
                ++i;
                continue;
            }
            if (class_depth > 0) {
                if (c == U'[') {
                    ++class_depth;
                } else if (c == U']') {
                    --class_depth;
                }
                continue;
            }
            if (c == U'[') {
                class_depth = 1;
            } else if (c == U'|') {
                ++path.back().second;
            } else if (c == U')') {
                // The outermost entry is kept even for a stray ')', so path.back() stays valid.
                // The error itself is reported by run() after parsing.
                if (path.size() > 1) {
                    path.pop_back();
                }
            } else if (c == U'(') {
                if (i + 1 < src_.size() && src_[i + 1] == U'?') {
                    // Both a named group and a lookbehind begin with "(?<"; the character after it
                    // tells them apart. The other "(?" forms capture nothing and are not counted.
                    if (i + 3 < src_.size() && src_[i + 2] == U'<' && src_[i + 3] != U'=' &&
                        src_[i + 3] != U'!') {
                        ++count;
                        size_t p = i + 3;
                        auto name = parse_group_name_at(p);
                        if (!name) {
                            return fail("invalid capture group name");
                        }
                        std::vector<GroupPath>& seen = paths[*name];
                        for (const GroupPath& other : seen) {
                            if (might_both_participate(other, path)) {
                                return fail("duplicate capture group name");
                            }
                        }
                        // The path recorded is the one around the group, before the group's own
                        // entry is pushed. The number stored with the name counts opening
                        // parentheses from the left, as open_capture() does later, so the two
                        // numberings agree.
                        seen.push_back(path);
                        names_[*name].push_back(count);
                    }
                } else {
                    ++count;
                }
                // Every '(' outside a class pushes an entry, including lookarounds and
                // non-capturing groups, since each holds a disjunction of its own and each is
                // closed by a ')' that pops one.
                path.emplace_back(++disjunctions, 0);
            }
        }
        total_captures_ = count;
        return true;
    }

    // RegExpIdentifierName followed by '>', starting at `p`; advances `p`
    // past the '>'.
    std::optional<std::u32string> parse_group_name_at(size_t& p) const {
        // On failure the position may have been moved part of the way, so callers pass a local
        // copy and store it in pos_ only after success.
        std::u32string name;
        while (true) {
            if (p >= src_.size()) {
                return std::nullopt;
            }
            char32_t c = src_[p];
            if (c == U'>') {
                ++p;
                break;
            }
            if (c == U'\\') {
                // \uXXXX (possibly a surrogate pair) or \u{X...}
                if (p + 1 >= src_.size() || src_[p + 1] != U'u') {
                    return std::nullopt;
                }
                size_t q = p + 2;
                auto cp = parse_unicode_escape_body(q);
                if (!cp) {
                    return std::nullopt;
                }
                c = *cp;
                p = q;
            } else {
                ++p;
            }
            // The second argument is true only for the first character, since identifiers restrict
            // how a name may begin. Escaped characters go through the same check as plain ones.
            if (!is_valid_name_code_point(c, name.empty())) {
                return std::nullopt;
            }
            name.push_back(c);
        }
        if (name.empty()) {
            return std::nullopt;
        }
        return name;
    }

    static std::optional<uint32_t> hex_value(char32_t c) {
        if (c >= U'0' && c <= U'9') {
            return c - U'0';
        }
        if (c >= U'a' && c <= U'f') {
            return c - U'a' + 10;
        }
        if (c >= U'A' && c <= U'F') {
            return c - U'A' + 10;
        }
        return std::nullopt;
    }

    // Reads exactly the requested number of digits and fails on fewer. The position may already
    // have moved by then, so callers work on a copy.
    std::optional<uint32_t> parse_hex_digits(size_t& p, size_t count) const {
        uint32_t value = 0;
        for (size_t k = 0; k < count; ++k) {
            if (p >= src_.size()) {
                return std::nullopt;
            }
            const auto h = hex_value(src_[p]);
            if (!h) {
                return std::nullopt;
            }
            value = value * 16 + *h;
            ++p;
        }
        return value;
    }

    // After "\u": XXXX, a surrogate pair XXXX\uYYYY, or {X...}.
    std::optional<char32_t> parse_unicode_escape_body(size_t& p) const {
        if (p < src_.size() && src_[p] == U'{') {
            ++p;
            uint32_t value = 0;
            size_t digits = 0;
            while (p < src_.size() && src_[p] != U'}') {
                const auto h = hex_value(src_[p]);
                if (!h) {
                    return std::nullopt;
                }
                value = value * 16 + *h;
                // Checking after each digit also prevents overflow: the value is at most 0x10FFFF
                // before the next step, and sixteen times that plus fifteen fits in 32 bits.
                // Leading zeros are accepted in any number.
                if (value > kMaxCodePoint) {
                    return std::nullopt;
                }
                ++digits;
                ++p;
            }
            if (p >= src_.size() || digits == 0) {
                return std::nullopt;
            }
            ++p;
            return value;
        }
        const auto lead = parse_hex_digits(p, 4);
        if (!lead) {
            return std::nullopt;
        }
        if (*lead >= 0xD800 && *lead <= 0xDBFF && p + 1 < src_.size() && src_[p] == U'\\' &&
            src_[p + 1] == U'u') {
            size_t q = p + 2;
            const auto trail = parse_hex_digits(q, 4);
            if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
                p = q;
                return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
            }
        }
        return *lead;
    }

    // ---- disjunctions, terms, atoms ----
    bool parse_disjunction(const Flags& flags) {
        if (!parse_alternative(flags)) {
            return false;
        }
        // Stops at ')' or at the end without judging which is right: run() requires the end, and
        // expect_close_paren() requires the parenthesis. An alternative may be empty, in which
        // case nothing is written for it.
        while (peek() == U'|') {
            ++pos_;
            out_ += '|';
            if (!parse_alternative(flags)) {
                return false;
            }
        }
        return true;
    }

    bool parse_alternative(const Flags& flags) {
        while (!at_end() && peek() != U'|' && peek() != U')') {
            if (!parse_term(flags)) {
                return false;
            }
        }
        return true;
    }

    bool is_quantifier_start() const {
        const char32_t c = peek();
        return c == U'*' || c == U'+' || c == U'?' || c == U'{';
    }

    // Called after '^', '$', word boundaries and lookarounds, none of which may be repeated in
    // this syntax. The check also catches a '{' that follows.
    bool no_quantifier_after_assertion() {
        if (is_quantifier_start()) {
            return fail("nothing to repeat");
        }
        return true;
    }

    // Pairs with leave() on the success paths only. After a failure the whole parse ends, so the
    // depth no longer matters.
    bool enter() {
        if (++depth_ > kMaxNesting) {
            return fail("regular expression too deeply nested");
        }
        return true;
    }
    void leave() { --depth_; }

    bool expect_close_paren() {
        if (peek() != U')') {
            return fail("unterminated group");
        }
        ++pos_;
        out_ += ')';
        return true;
    }

    void append_line_terminator_class() { append_class(out_, line_terminators()); }

    // Spelled out with lookarounds so that it follows the ECMAScript word set, which gains two
    // characters under 'i'. A boundary has a word character on exactly one side; the negated form
    // requires both sides or neither. A missing neighbour at either end of the input counts as a
    // non-word character, since the negative lookaround succeeds there.
    void append_word_boundary(bool negated, const Flags& flags) {
        std::string w;
        append_class(w, word_set(flags.ignore_case));
        if (!negated) {
            out_ += "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
        } else {
            out_ += "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
        }
    }

    bool parse_term(const Flags& flags) {
        const char32_t c = peek();
        if (c == U'^') {
            ++pos_;
            // The m modifier is worked out here instead of being handed to PCRE2, whose idea of a
            // newline need not be these four characters.
            if (flags.multiline) {
                out_ += "(?:^|(?<=";
                append_line_terminator_class();
                out_ += "))";
            } else {
                out_ += '^';
            }
            return no_quantifier_after_assertion();
        }
        if (c == U'$') {
            ++pos_;
            if (flags.multiline) {
                out_ += "(?=";
                append_line_terminator_class();
                out_ += "|\\z)";
            } else {
                // PCRE2's '$' by default also matches before a newline that ends the subject; \z
                // matches only at the very end, as '$' does in ECMAScript without multiline.
                out_ += "\\z";
            }
            return no_quantifier_after_assertion();
        }
        // Must come before the atoms: outside a class, parse_character_escape() accepts neither
        // 'b' nor 'B'.
        if (c == U'\\' && (peek(1) == U'b' || peek(1) == U'B')) {
            append_word_boundary(peek(1) == U'B', flags);
            pos_ += 2;
            return no_quantifier_after_assertion();
        }
        if (c == U'(' && peek(1) == U'?') {
            const char32_t k = peek(2);
            const bool lookahead = k == U'=' || k == U'!';
            const bool lookbehind = k == U'<' && (peek(3) == U'=' || peek(3) == U'!');
            if (lookahead || lookbehind) {
                if (!enter()) {
                    return false;
                }
                if (lookahead) {
                    out_ += k == U'=' ? "(?=" : "(?!";
                    pos_ += 3;
                } else {
                    out_ += peek(3) == U'=' ? "(?<=" : "(?<!";
                    pos_ += 4;
                }
                if (!parse_disjunction(flags) || !expect_close_paren()) {
                    return false;
                }
                leave();
                return no_quantifier_after_assertion();
            }
        }
        // Remembers where the atom's output starts and how many captures came before it.
        // parse_quantifier() can then wrap the finished text and tell whether the atom contains
        // captures.
        const size_t atom_start = out_.size();
        const uint32_t captures_before = captures_seen_;
        if (!parse_atom(flags)) {
            return false;
        }
        return parse_quantifier(atom_start, captures_before);
    }

    bool parse_atom(const Flags& flags) {
        const char32_t c = peek();
        switch (c) {
            case U'.': {
                ++pos_;
                icu::UnicodeSet set = all_code_points();
                if (!flags.dot_all) {
                    set.removeAll(line_terminators());
                }
                append_class(out_, set);
                return true;
            }
            case U'(': return parse_group(flags);
            case U'[': {
                auto operand = parse_class(flags);
                if (!operand) {
                    return false;
                }
                emit_set(operand->set, flags);
                return true;
            }
            case U'\\': return parse_atom_escape(flags);
            case U'*':
            case U'+':
            case U'?': return fail("nothing to repeat");
            case U'{': return fail("lone '{' (use \\{)");
            case U'}': return fail("lone '}' (use \\})");
            case U']': return fail("lone ']' (use \\])");
            default:
                ++pos_;
                append_literal(out_, c);
                return true;
        }
    }

    // Named and unnamed groups are both written as plain captures; names live only in names_. The
    // marker records the ECMAScript number, because helper groups inserted later can push the
    // PCRE2 number higher.
    void open_capture() {
        ++captures_seen_;
        out_ += '(';
        out_ += kMarker;
        out_ += 'E';
        out_ += std::to_string(captures_seen_);
        out_ += kMarker;
    }

    bool parse_group(const Flags& flags) {
        if (!enter()) {
            return false;
        }
        Flags inner = flags;
        if (peek(1) != U'?') {
            ++pos_;
            open_capture();
        } else if (peek(2) == U':') {
            pos_ += 3;
            out_ += "(?:";
        } else if (peek(2) == U'<') {
            size_t p = pos_ + 3;
            // The name itself was recorded by prescan(); here it is parsed again only to find
            // where it ends.
            if (!parse_group_name_at(p)) {
                return fail("invalid capture group name");
            }
            pos_ = p;
            open_capture();
        } else {
            // Modifiers: (?ims-ims:...)
            pos_ += 2;
            // The indexes stand for i, m and s. In (?i-s:...) seen becomes {1,0,1} and add
            // {1,0,0}, so ignoreCase is turned on, dotAll is turned off and multiline is
            // inherited. A flag may appear once in total, so (?i-i:...) is refused, as is a second
            // '-'.
            bool seen[3] = {false, false, false};
            bool add[3] = {false, false, false};
            bool removing = false;
            bool any = false;
            while (true) {
                const char32_t m = peek();
                int which = m == U'i' ? 0 : m == U'm' ? 1 : m == U's' ? 2 : -1;
                if (which >= 0) {
                    if (seen[which]) {
                        return fail("repeated modifier flag");
                    }
                    seen[which] = true;
                    add[which] = !removing;
                    any = true;
                    ++pos_;
                } else if (m == U'-' && !removing) {
                    removing = true;
                    ++pos_;
                } else if (m == U':') {
                    ++pos_;
                    break;
                } else {
                    return fail("invalid group");
                }
            }
            // Refuses (?-:...), which has a minus sign but names no flag.
            if (!any) {
                return fail("invalid group: no modifier flags");
            }
            if (seen[0]) {
                inner.ignore_case = add[0];
            }
            if (seen[1]) {
                inner.multiline = add[1];
            }
            if (seen[2]) {
                inner.dot_all = add[2];
            }
            // Only ignoreCase is passed on to PCRE2. The other two need no PCRE2 option, since
            // '^', '$' and '.' are written out according to the flags in force.
            if (inner.ignore_case != flags.ignore_case) {
                out_ += inner.ignore_case ? "(?i:" : "(?-i:";
            } else {
                out_ += "(?:";
            }
        }
        if (!parse_disjunction(inner) || !expect_close_paren()) {
            return false;
        }
        leave();
        return true;
    }

    // Reads an optional quantifier and appends it to the atom's output, first rewriting the atom
    // where needed. An empty max means no upper limit. Text is inserted at atom_start, which is
    // never before the start of an enclosing atom, so the offsets held by outer calls stay valid.
    bool parse_quantifier(size_t atom_start, uint32_t captures_before) {
        uint64_t min = 0;
        std::optional<uint64_t> max;
        std::string text;
        const char32_t c = peek();
        if (c == U'*') {
            ++pos_;
            text = "*";
        } else if (c == U'+') {
            ++pos_;
            min = 1;
            text = "+";
        } else if (c == U'?') {
            ++pos_;
            max = 1;
            text = "?";
        } else if (c == U'{') {
            size_t p = pos_ + 1;
            const auto read_number = [&](uint64_t& value) {
                const size_t start = p;
                value = 0;
                while (p < src_.size() && src_[p] >= U'0' && src_[p] <= U'9') {
                    // The value is capped one above the limit, so any number of digits can be read
                    // without overflow and the result is still refused. For 70000 the steps are 7,
                    // 70, 700, 7000, 65536.
                    value = std::min<uint64_t>(value * 10 + (src_[p] - U'0'), kMaxRepeat + 1);
                    ++p;
                }
                return p > start;
            };
            if (!read_number(min)) {
                return fail("incomplete quantifier");
            }
            if (p < src_.size() && src_[p] == U',') {
                ++p;
                uint64_t m = 0;
                if (read_number(m)) {
                    max = m;
                }
            } else {
                max = min;
            }
            if (p >= src_.size() || src_[p] != U'}') {
                return fail("incomplete quantifier");
            }
            pos_ = p + 1;
            if (max && *max < min) {
                return fail("numbers out of order in {} quantifier");
            }
            if (min > kMaxRepeat || (max && *max > kMaxRepeat)) {
                return fail("repeat count above 65535 is not supported");
            }
            // Rebuilt from the parsed numbers, not copied from the source, so {2,2} and {02} both
            // become {2}.
            text = "{" + std::to_string(min);
            if (!max) {
                text += ",";
            } else if (*max != min) {
                text += "," + std::to_string(*max);
            }
            text += "}";
        } else {
            return true;
        }
        // Only the lazy '?' is taken. A '+' here is left for the next term, which fails with
        // "nothing to repeat", so PCRE2 never gets to see a possessive quantifier.
        if (peek() == U'?') {
            ++pos_;
            text += '?';
        }
        // PCRE2 compiles a count above one by copying the atom, and a large
        // atom (a class of many strings, such as \p{RGI_Emoji}) copied a few
        // times exceeds its limit on compiled size. Such an atom is defined
        // once as a group and repeated through a subroutine call, which
        // backtracks as the atom would. A call restores the captures it set,
        // so this is done only for atoms without captures.
        const bool copies = c == U'{' && (min > 1 || (max && *max > 1));
        // An atom X repeated as X{3}, with no capture before it, becomes (?(DEFINE)(X))(?1){3}.
        // The DEFINE group matches nothing where it stands; it only gives the call something to
        // refer to.
        if (copies && captures_seen_ == captures_before &&
            out_.size() - atom_start > kLargeAtomBytes) {
            ++aux_count_;
            const std::string id = std::to_string(aux_count_);
            std::string head = "(?(DEFINE)(";
            head += kMarker;
            head += 'A';
            head += id;
            head += kMarker;
            out_.insert(atom_start, head);
            out_ += "))(?";
            out_ += kMarker;
            out_ += 'S';
            out_ += id;
            out_ += kMarker;
            out_ += ')';
        }
        // For (a)* the output resolves to (?:((a))(?C...))* where the callout names group 1, the
        // helper, and ECMAScript capture 1 has become PCRE2 group 2. {0} is left out because its
        // atom never runs. An unlimited max is an empty optional, which differs from 0 and so
        // qualifies.
        if (captures_seen_ > captures_before && min == 0 && max != std::optional<uint64_t>(0)) {
            // ECMAScript rejects an iteration beyond the minimum that matches
            // the empty string, which decides whether the captures inside are
            // set. A helper capture around the atom lets a callout check it.
            ++aux_count_;
            const std::string id = std::to_string(aux_count_);
            std::string head = "(?:(";
            head += kMarker;
            head += 'A';
            head += id;
            head += kMarker;
            out_.insert(atom_start, head);
            out_ += ')';
            out_ += kMarker;
            out_ += 'C';
            out_ += id;
            out_ += kMarker;
            out_ += ')';
            uses_callouts_ = true;
        }
        out_ += text;
        return true;
    }

    // Writes a marker and no number, since the group may not have been opened yet and wrappers may
    // still be inserted before it.
    void emit_backreference(uint32_t capture) {
        out_ += kMarker;
        out_ += 'B';
        out_ += std::to_string(capture);
        out_ += kMarker;
    }

    bool parse_atom_escape(const Flags& flags) {
        ++pos_;  // the backslash
        if (at_end()) {
            return fail("\\ at end of pattern");
        }
        const char32_t c = peek();
        if (c >= U'1' && c <= U'9') {
            uint64_t value = 0;
            // Takes all the digits as one number: with three captures \10 is an error, not \1
            // followed by a zero. The cap keeps a long run of digits from overflowing.
            while (!at_end() && peek() >= U'0' && peek() <= U'9') {
                value = std::min<uint64_t>(value * 10 + (peek() - U'0'), 0xFFFFFFFFu);
                ++pos_;
            }
            if (value > total_captures_) {
                return fail("invalid backreference");
            }
            emit_backreference(static_cast<uint32_t>(value));
            return true;
        }
        if (c == U'k') {
            if (peek(1) != U'<') {
                return fail("invalid named reference");
            }
            size_t p = pos_ + 2;
            const auto name = parse_group_name_at(p);
            if (!name) {
                return fail("invalid named reference");
            }
            // names_ gains an entry only together with its first group number, so the list found
            // here is never empty and back() is valid.
            const auto it = names_.find(*name);
            if (it == names_.end()) {
                return fail("invalid named capture referenced");
            }
            pos_ = p;
            // A name shared by groups of different alternatives refers to
            // the one that participated; at most one can have. Each
            // conditional tests one group, and the last reference matches
            // the empty string when none is set.
            const std::vector<uint32_t>& groups = it->second;
            for (size_t k = 0; k + 1 < groups.size(); ++k) {
                out_ += "(?(";
                out_ += kMarker;
                out_ += 'N';
                out_ += std::to_string(groups[k]);
                out_ += kMarker;
                out_ += ')';
                emit_backreference(groups[k]);
                out_ += '|';
            }
            emit_backreference(groups.back());
            // One parenthesis closes each conditional. For a name shared by captures 1 and 2, with
            // no helpers before them, the result is (?(1)(?:\g{1})|(?:\g{2})).
            out_.append(groups.size() - 1, ')');
            return true;
        }
        // Class escapes are tried first. When the escape is not one of them the position has not
        // moved, and the same character is read again as a character escape.
        if (auto escape = parse_class_escape(flags)) {
            if (!*escape) {
                return false;
            }
            emit_set((*escape)->set, flags);
            return true;
        }
        const auto cp = parse_character_escape(false);
        if (!cp) {
            return false;
        }
        if (*cp >= 0xD800 && *cp <= 0xDFFF) {
            out_ += kMatchNothing;  // a lone surrogate never occurs in UTF-8 input
        } else {
            append_literal(out_, *cp);
        }
        return true;
    }

    // \d \D \s \S \w \W \p{..} \P{..} at pos_ (just after the backslash).
    // Returns nullopt when the escape is not a class escape; an empty inner
    // optional on a syntax error.
    std::optional<std::optional<ClassOperand>> parse_class_escape(const Flags& flags) {
        const char32_t c = peek();
        ClassOperand op;
        switch (c) {
            case U'd':
            case U'D': op.set = digit_set(); break;
            case U's':
            case U'S': op.set = space_set(); break;
            case U'w':
            case U'W': op.set = word_set(flags.ignore_case); break;
            case U'p':
            case U'P': {
                if (peek(1) != U'{') {
                    fail("invalid property name");
                    return std::optional<ClassOperand>();
                }
                size_t p = pos_ + 2;
                std::string text;
                // Accepts only ASCII letters, digits, '_' and '=', which makes the narrowing to
                // char lossless and rejects spaces and hyphens before any lookup.
                while (p < src_.size() && src_[p] != U'}') {
                    const char32_t k = src_[p];
                    if (!is_plain_alnum(k) && k != U'_' && k != U'=') {
                        fail("invalid property name");
                        return std::optional<ClassOperand>();
                    }
                    text.push_back(static_cast<char>(k));
                    ++p;
                }
                if (p >= src_.size()) {
                    fail("invalid property name");
                    return std::optional<ClassOperand>();
                }
                auto prop = property_set(text, c == U'P');
                if (!prop) {
                    fail("invalid property name");
                    return std::optional<ClassOperand>();
                }
                pos_ = p + 1;
                op.set = prop->set;  // icu::UnicodeSet copies: it has no move assignment
                op.may_contain_strings = prop->has_strings;
                // complement() folds its operand itself, so the folding below is needed only for
                // the positive form. The same split is used for \D, \S and \W further down.
                if (c == U'P') {
                    op.set = complement(op.set, flags);
                } else if (flags.ignore_case) {
                    op.set = fold(op.set);
                }
                return std::optional<ClassOperand>(std::move(op));
            }
            default: return std::nullopt;
        }
        ++pos_;
        const bool negated = c == U'D' || c == U'S' || c == U'W';
        if (negated) {
            op.set = complement(op.set, flags);
        } else if (flags.ignore_case) {
            op.set = fold(op.set);
        }
        return std::optional<ClassOperand>(std::move(op));
    }

    // CharacterClassEscape complement: under 'i' (with 'v') the complement is
    // taken among the characters that fold to themselves.
    static icu::UnicodeSet complement(const icu::UnicodeSet& set, const Flags& flags) {
        // Under 'i' sets are kept folded and widened again when written. For [^a] the result lacks
        // 'a', and 'A' is never added because its folding is missing. Taken among all code points
        // instead, the complement would contain 'A', and widening would bring 'a' back in.
        if (flags.ignore_case) {
            icu::UnicodeSet out = fold_data().folded_universe;
            out.removeAll(fold(set));
            return out;
        }
        icu::UnicodeSet out = all_code_points();
        out.removeAll(set);
        return out;
    }

    // CharacterEscape at pos_ (just after the backslash).
    std::optional<char32_t> parse_character_escape(bool in_class) {
        const char32_t c = peek();
        switch (c) {
            case U'f': ++pos_; return 0x0C;
            case U'n': ++pos_; return 0x0A;
            case U'r': ++pos_; return 0x0D;
            case U't': ++pos_; return 0x09;
            case U'v': ++pos_; return 0x0B;
            case U'c': {
                const char32_t letter = peek(1);
                if ((letter >= U'a' && letter <= U'z') || (letter >= U'A' && letter <= U'Z')) {
                    pos_ += 2;
                    // Works for both cases of the letter: 'J' is 74 and 'j' is 106, and both leave
                    // 10, so \cJ and \cj are a line feed.
                    return letter % 32;
                }
                fail("invalid control escape");
                return std::nullopt;
            }
            case U'0':
                // \0 means the NUL character only when no digit follows; old octal forms such as
                // \01 are errors.
                if (peek(1) >= U'0' && peek(1) <= U'9') {
                    fail("invalid decimal escape");
                    return std::nullopt;
                }
                ++pos_;
                return 0;
            case U'x': {
                size_t p = pos_ + 1;
                const auto v = parse_hex_digits(p, 2);
                if (!v) {
                    fail("invalid escape");
                    return std::nullopt;
                }
                pos_ = p;
                return *v;
            }
            case U'u': {
                size_t p = pos_ + 1;
                const auto v = parse_unicode_escape_body(p);
                if (!v) {
                    fail("invalid Unicode escape");
                    return std::nullopt;
                }
                pos_ = p;
                return v;
            }
            default: break;
        }
        // Characters that may be escaped anywhere. Those in the second list may be escaped only
        // within a class, so \- is valid in [a\-z] but an error outside one.
        static constexpr std::u32string_view kSyntax = U"^$\\.*+?()[]{}|/";
        static constexpr std::u32string_view kClassPunctuators = U"&-!#%,:;<=>@`~";
        if (kSyntax.find(c) != std::u32string_view::npos ||
            (in_class && kClassPunctuators.find(c) != std::u32string_view::npos)) {
            ++pos_;
            return c;
        }
        fail("invalid escape");
        return std::nullopt;
    }

    // ---- character classes ('v' flag syntax) ----
    std::optional<ClassOperand> parse_class(const Flags& flags) {
        // Parses a class from its '[' through its ']'. It recurses for nested classes, which is
        // why it counts towards the same nesting limit as groups.
        if (!enter()) {
            return std::nullopt;
        }
        ++pos_;  // '['
        bool negated = false;
        if (peek() == U'^') {
            negated = true;
            ++pos_;
        }
        auto contents = parse_class_set_expression(flags);
        if (!contents) {
            return std::nullopt;
        }
        if (peek() != U']') {
            fail("unterminated character class");
            return std::nullopt;
        }
        ++pos_;
        leave();
        if (negated) {
            // Decided from the flag, not from the members. [^\q{ab}] is refused, while [^\q{a}] is
            // accepted because one code point does not count as a string.
            if (contents->may_contain_strings) {
                fail("negated character class may contain strings");
                return std::nullopt;
            }
            contents->set = complement(contents->set, flags);
        }
        // A class is never an end point of a range, even if it holds a single character: in
        // [[a]-z] the '-' is refused.
        contents->single.reset();
        return contents;
    }

    static bool is_double_punctuator_char(char32_t c) {
        static constexpr std::u32string_view kChars = U"&!#$%*+,.:;<=>?@^`~";
        return kChars.find(c) != std::u32string_view::npos;
    }

    bool at_double(char32_t c) const { return peek() == c && peek(1) == c; }

    std::optional<char32_t> parse_class_set_character() {
        const char32_t c = peek();
        if (at_end()) {
            fail("unterminated character class");
            return std::nullopt;
        }
        if (c == U'\\') {
            ++pos_;
            if (at_end()) {
                fail("\\ at end of pattern");
                return std::nullopt;
            }
            // Within a class \b is the backspace character; word boundaries are handled by
            // parse_term() and only exist outside.
            if (peek() == U'b') {
                ++pos_;
                return 0x08;
            }
            return parse_character_escape(true);
        }
        static constexpr std::u32string_view kClassSyntax = U"()[]{}/-\\|";
        // These have to be escaped inside a class. A '-' that forms a range or a subtraction has
        // already been consumed by the callers, so one that arrives here is misplaced.
        if (kClassSyntax.find(c) != std::u32string_view::npos) {
            fail("invalid character in character class (escape it)");
            return std::nullopt;
        }
        // A punctuator standing alone is a literal, but doubled it is reserved for set operations:
        // [!] is accepted and [!!] is not.
        if (is_double_punctuator_char(c) && peek(1) == c) {
            fail("invalid set operation in character class");
            return std::nullopt;
        }
        ++pos_;
        return c;
    }

    // Folding every operand makes set operations work across case. Under 'i', [[a-z]&&[A]]
    // intersects the folded letters with {a}, and emit_set() widens the result to 'a' and 'A'
    // again.
    static icu::UnicodeSet single_set(char32_t a, char32_t b, const Flags& flags) {
        icu::UnicodeSet set(static_cast<UChar32>(a), static_cast<UChar32>(b));
        return flags.ignore_case ? fold(set) : set;
    }

    std::optional<ClassOperand> parse_class_string_disjunction(const Flags& flags) {
        pos_ += 3;  // \q{
        ClassOperand op;
        std::u32string current;
        const auto finish_string = [&] {
            // One code point goes in as a plain member, and any other length as a string, the
            // empty one included. \q{ab|c} adds the string "ab" and the code point 'c', and sets
            // the flag because of "ab".
            if (current.size() == 1) {
                op.set.add(static_cast<UChar32>(current[0]));
            } else {
                op.may_contain_strings = true;
                icu::UnicodeString s;
                for (const char32_t cp : current) {
                    s.append(static_cast<UChar32>(cp));
                }
                op.set.add(s);
            }
            current.clear();
        };
        while (true) {
            if (at_end()) {
                fail("unterminated class string disjunction");
                return std::nullopt;
            }
            const char32_t c = peek();
            if (c == U'}') {
                ++pos_;
                finish_string();
                break;
            }
            if (c == U'|') {
                ++pos_;
                finish_string();
                continue;
            }
            const auto cp = parse_class_set_character();
            if (!cp) {
                return std::nullopt;
            }
            current.push_back(*cp);
        }
        if (flags.ignore_case) {
            op.set = fold(op.set);
        }
        return op;
    }

    std::optional<ClassOperand> parse_class_set_operand(const Flags& flags) {
        if (peek() == U'[') {
            return parse_class(flags);
        }
        if (peek() == U'\\') {
            if (peek(1) == U'q' && peek(2) == U'{') {
                return parse_class_string_disjunction(flags);
            }
            // parse_class_escape() expects to stand just after the backslash, while
            // parse_class_set_character() expects to see it, so the position is stepped back when
            // the first finds nothing.
            ++pos_;
            if (auto escape = parse_class_escape(flags)) {
                if (!*escape) {
                    return std::nullopt;
                }
                return std::move(*escape);
            }
            --pos_;
        }
        const auto cp = parse_class_set_character();
        if (!cp) {
            return std::nullopt;
        }
        ClassOperand op;
        op.set = single_set(*cp, *cp, flags);
        // Keeps the character as written, not folded, because range order is judged on the source.
        // Under 'i' [Z-a] is valid, as 5A comes before 61; with folded ends 'z' would come after
        // 'a'.
        op.single = cp;
        return op;
    }

    // A ClassSetRange if `first` is a single character followed by '-'
    // (and not "--"); otherwise `first` unchanged.
    std::optional<ClassOperand> maybe_range(ClassOperand first, const Flags& flags) {
        // A double '-' is left alone, since it is the subtraction operator.
        if (!first.single || peek() != U'-' || peek(1) == U'-') {
            return first;
        }
        ++pos_;
        // The upper end is read as a single character, so a class escape or a nested class there
        // is an error, as in [a-\d].
        const auto last = parse_class_set_character();
        if (!last) {
            return std::nullopt;
        }
        if (*last < *first.single) {
            fail("range out of order in character class");
            return std::nullopt;
        }
        // The result carries no single character, so a range cannot be the start of another one:
        // the second '-' in [a-b-c] is refused.
        ClassOperand range;
        range.set = single_set(*first.single, *last, flags);
        return range;
    }

    std::optional<ClassOperand> parse_class_set_expression(const Flags& flags) {
        ClassOperand acc;
        // "[]" gives an empty set, which ends up as a pattern that never matches; "[^]" is its
        // complement and matches any character.
        if (peek() == U']') {
            return acc;
        }
        auto first = parse_class_set_operand(flags);
        if (!first) {
            return std::nullopt;
        }
        // The operator after the first operand fixes the kind of the whole class. A range is no
        // operand here: [a-z--b] is first read as a union and then refused at "--", while
        // [[a-z]--b] works.
        if (at_double(U'&') || at_double(U'-')) {
            const char32_t op_char = peek();
            acc = std::move(*first);
            // Operands apply from left to right, so a subtraction with several operands keeps
            // removing from what is left. At the end of the source no operator is found, so the
            // loop also stops there, with an error.
            while (peek() != U']') {
                if (!at_double(op_char)) {
                    fail("mixed set operations in character class need nested classes");
                    return std::nullopt;
                }
                pos_ += 2;
                if (op_char == U'&' && peek() == U'&') {
                    fail("invalid set operation in character class");
                    return std::nullopt;
                }
                auto operand = parse_class_set_operand(flags);
                if (!operand) {
                    return std::nullopt;
                }
                // An intersection may hold strings only if both sides may. A subtraction keeps the
                // flag of its left side, even if every string has been removed.
                if (op_char == U'&') {
                    acc.set.retainAll(operand->set);
                    acc.may_contain_strings =
                        acc.may_contain_strings && operand->may_contain_strings;
                } else {
                    acc.set.removeAll(operand->set);
                }
            }
            acc.single.reset();
            return acc;
        }
        // A union of operands and ranges.
        auto item = maybe_range(std::move(*first), flags);
        if (!item) {
            return std::nullopt;
        }
        acc.set.addAll(item->set);
        acc.may_contain_strings = item->may_contain_strings;
        while (peek() != U']') {
            if (at_end()) {
                fail("unterminated character class");
                return std::nullopt;
            }
            if (at_double(U'&') || at_double(U'-')) {
                fail("mixed set operations in character class need nested classes");
                return std::nullopt;
            }
            auto operand = parse_class_set_operand(flags);
            if (!operand) {
                return std::nullopt;
            }
            auto next = maybe_range(std::move(*operand), flags);
            if (!next) {
                return std::nullopt;
            }
            acc.set.addAll(next->set);
            acc.may_contain_strings = acc.may_contain_strings || next->may_contain_strings;
        }
        return acc;
    }

    // Writes a set that may hold strings. ECMAScript tries the strings
    // longest first and the single code points after them. They are written
    // as a trie: strings that share a prefix share its code, which keeps sets
    // such as \p{RGI_Emoji} small enough to be repeated by a quantifier.
    // At a node, the longer strings below it come before the node's own end,
    // and at most one child can match the next code point, so the trie tries
    // the lengths in the same, descending, order.
    void emit_set(const icu::UnicodeSet& input, const Flags& flags) {
        // Operands arrive folded under 'i', so the code points are widened here, once all set
        // operations are done.
        const icu::UnicodeSet set = flags.ignore_case ? case_closure(input) : input;
        if (!set.hasStrings()) {
            append_class(out_, set);
            return;
        }
        std::vector<TrieNode> trie(1);
        const auto add = [&trie](const icu::UnicodeString& s) {
            // The whole string is checked before any node is created, so a rejected one leaves no
            // partial branch in the trie.
            for (int32_t i = 0; i < s.length();) {
                const UChar32 c = s.char32At(i);
                if (U_IS_SURROGATE(c)) {
                    return;  // never in UTF-8 input, so the string never matches
                }
                i += U16_LENGTH(c);
            }
            size_t node = 0;
            for (int32_t i = 0; i < s.length();) {
                const UChar32 c = s.char32At(i);
                i += U16_LENGTH(c);
                auto [it, added] = trie[node].children.emplace(static_cast<char32_t>(c), 0);
                if (added) {
                    // Children are indexes into the vector, and index 0 is the root. The new child
                    // gets the index that the following emplace_back() fills.
                    it->second = trie.size();
                    trie.emplace_back();
                }
                node = it->second;
            }
            trie[node].terminal = true;
        };
        for (const icu::UnicodeString& s : strings_of(set)) {
            add(s);
        }
        icu::UnicodeSet code_points(set);
        code_points.removeAllStrings();
        code_points.remove(0xD800, 0xDFFF);  // UTF-8 input never holds them
        // Code points that begin no string end the match at once; they stay
        // ranges of one class instead of becoming trie nodes.
        icu::UnicodeSet prefixes;
        for (const auto& [c, child] : trie[0].children) {
            prefixes.add(static_cast<UChar32>(c));
        }
        icu::UnicodeSet lone(code_points);
        lone.removeAll(prefixes);
        code_points.retainAll(prefixes);
        // A code point that also begins a longer string marks its existing node as an end, so that
        // it is tried after the longer ones. For the members a, b and "ab", 'b' stays in the class
        // and 'a' becomes terminal, which gives (?:a(?:b|)|b).
        for (int32_t r = 0; r < code_points.getRangeCount(); ++r) {
            for (UChar32 c = code_points.getRangeStart(r); c <= code_points.getRangeEnd(r); ++c) {
                trie[trie[0].children.at(static_cast<char32_t>(c))].terminal = true;
            }
        }
        emit_trie(trie, 0, lone);
    }

    struct TrieNode {
        std::map<char32_t, size_t> children;
        bool terminal = false;  // a string of the set ends here
    };

    // The alternatives after `node`: for each child that continues, its code
    // point and what follows it; then one class for the children that end
    // there, with `extra` (code points that end a match at the root); then
    // the empty alternative when a string ends at `node`.
    void emit_trie(const std::vector<TrieNode>& trie, size_t node, const icu::UnicodeSet& extra) {
        // A child without children of its own is an end by construction, so it joins the class of
        // leaves and is never visited as a node. That saves a recursion and an alternative for
        // each of them.
        icu::UnicodeSet leaves(extra);
        std::vector<std::pair<char32_t, size_t>> branches;
        for (const auto& [c, child] : trie[node].children) {
            if (trie[child].children.empty()) {
                leaves.add(static_cast<UChar32>(c));
            } else {
                branches.emplace_back(c, child);
            }
        }
        // Parentheses are written only if there is more than one alternative; without them a '|'
        // would split the pattern around the set.
        const size_t alternatives =
            branches.size() + (leaves.isEmpty() ? 0 : 1) + (trie[node].terminal ? 1 : 0);
        const bool grouped = alternatives > 1;
        if (grouped) {
            out_ += "(?:";
        }
        bool first = true;
        const auto separate = [&] {
            if (!first) {
                out_ += '|';
            }
            first = false;
        };
        for (auto [c, child] : branches) {
            separate();
            append_literal(out_, c);
            // A chain of nodes with one continuation each is plain text.
            while (!trie[child].terminal && trie[child].children.size() == 1 &&
                   !trie[trie[child].children.begin()->second].children.empty()) {
                // The loop stops one node before the end of the chain, since the last code point
                // is written as a leaf by the call below. For the lone string "abc", 'a' and 'b'
                // are written here and 'c' by emit_trie(). This keeps the recursion shallow for
                // long strings.
                const auto& [next_c, next] = *trie[child].children.begin();
                append_literal(out_, next_c);
                child = next;
            }
            emit_trie(trie, child, icu::UnicodeSet());
        }
        if (!leaves.isEmpty()) {
            separate();
            if (leaves.size() == 1) {
                append_literal(out_, static_cast<char32_t>(leaves.charAt(0)));
            } else {
                append_class(out_, leaves);
            }
        }
        if (trie[node].terminal) {
            // Writes just the separator: the empty text after the last '|' is the alternative that
            // ends the match here, tried after the longer ones.
            separate();
        }
        if (grouped) {
            out_ += ')';
        }
    }

    // ---- numbering ----
    std::expected<TranslatedRegexp, std::string> resolve() {
        // First pass: number the capturing groups in order of their '('.
        std::map<uint32_t, uint32_t> es_to_pcre;
        std::map<uint32_t, uint32_t> aux_to_pcre;
        uint32_t number = 0;
        // PCRE2 numbers captures by their opening parenthesis, so counting from the left gives its
        // numbers. An entry is noted only where a marker follows the '('. All groups are counted
        // before a marker is replaced, since a reference may come before its group.
        for (size_t i = 0; i < out_.size(); ++i) {
            // The '(' of a conditional's "(?(" opens its condition, not a
            // group.
            const bool condition = i >= 2 && out_[i - 1] == '?' && out_[i - 2] == '(';
            if (out_[i] == '(' && !condition && (i + 1 >= out_.size() || out_[i + 1] != '?')) {
                ++number;
                if (i + 1 < out_.size() && out_[i + 1] == kMarker) {
                    const size_t end = out_.find(kMarker, i + 2);
                    const char kind = out_[i + 2];
                    const auto id =
                        static_cast<uint32_t>(std::stoul(out_.substr(i + 3, end - i - 3)));
                    (kind == 'E' ? es_to_pcre : aux_to_pcre)[id] = number;
                }
            }
        }
        // Second pass: replace the markers.
        TranslatedRegexp result;
        std::string& pattern = result.pattern;
        pattern.reserve(out_.size());
        for (size_t i = 0; i < out_.size(); ++i) {
            if (out_[i] != kMarker) {
                pattern += out_[i];
                continue;
            }
            const size_t end = out_.find(kMarker, i + 1);
            const char kind = out_[i + 1];
            const auto id = static_cast<uint32_t>(std::stoul(out_.substr(i + 2, end - i - 2)));
            // E and A markers match none of these cases and simply vanish; they were needed only
            // for the count above.
            if (kind == 'B') {
                pattern += "(?:\\g{" + std::to_string(es_to_pcre.at(id)) + "})";
            } else if (kind == 'S') {
                // Only the number is written, because the text around the marker already has the
                // "(?" and ")" of the call, or the parentheses of the condition in the case of N.
                pattern += std::to_string(aux_to_pcre.at(id));
            } else if (kind == 'N') {
                pattern += std::to_string(es_to_pcre.at(id));
            } else if (kind == 'C') {
                pattern += "(?C";
                pattern += kNonEmptyCalloutDelimiter;
                pattern += std::to_string(aux_to_pcre.at(id));
                pattern += kNonEmptyCalloutDelimiter;
                pattern += ')';
            }
            // Moves to the closing marker, which the loop's own increment then passes.
            i = end;
        }
        // Entry es - 1 holds the PCRE2 number of ECMAScript capture es. For (a)*(b) the list is 2,
        // 3, since the helper takes number 1. The count below includes the helpers, so it is 3
        // there.
        for (uint32_t es = 1; es <= captures_seen_; ++es) {
            result.captures.push_back(es_to_pcre.at(es));
        }
        result.capture_count = number;
        result.uses_callouts = uses_callouts_;
        return result;
    }

    std::u32string src_;
    size_t pos_ = 0;
    Flags base_flags_;
    // Not a valid pattern until resolve() has replaced the markers in it.
    std::string out_;
    std::string error_;
    int depth_ = 0;
    // The total from prescan(), fixed while parsing; captures_seen_ below counts the groups opened
    // so far and reaches the same number at the end.
    uint32_t total_captures_ = 0;
    uint32_t captures_seen_ = 0;
    // Helper captures have their own sequence, apart from ECMAScript captures. The two are joined
    // only when resolve() assigns PCRE2 numbers.
    uint32_t aux_count_ = 0;
    bool uses_callouts_ = false;
    std::map<std::u32string, std::vector<uint32_t>> names_;  // ECMAScript capture numbers
};

}  // namespace

std::expected<TranslatedRegexp, std::string> translate_ecma_regexp(std::string_view source,
                                                                   bool ignore_case) {
    // Decoding first means the parser steps through whole code points, so a character outside the
    // BMP is one literal or one end of a range. On bad syntax the caller gets the first error
    // message in place of a pattern.
    return Translator(utf8::decode(source), ignore_case).run();
}

}  // namespace orrery::urlpattern
