/*
 * Turns a pattern string into a list of parts and turns such a list back into either an anchored
 * ECMAScript regular expression or a pattern string. Parsing tokenizes the input and walks the
 * tokens once, left to right: plain text gathers in a buffer, and each group first flushes that
 * buffer as a fixed text part and then adds its own part. Fixed text, prefixes and suffixes pass
 * through the caller's encoding callback on the way in; names and regular expressions do not.
 * Wildcard parts hold no expression text, so both generators rebuild it from the options and need
 * the same options the list was parsed with.
 */
#include "urlpattern/pattern.hpp"

#include <optional>

#include "orrery/utf8.hpp"
#include "urlpattern/tokenizer.hpp"

namespace orrery::urlpattern {

// With no delimiter the segment wildcard becomes "[^]+?", which in ECMAScript matches any
// characters, line terminators included.
Options default_options() { return Options{"", "", false}; }
// A "." ends a segment but is no prefix, so in "a.:b" the dot stays fixed text and does not become
// optional or repeated along with the group.
Options hostname_options() { return Options{".", "", false}; }
// Here "/" is also the prefix, so "/:id?" makes the slash optional together with the group.
Options pathname_options() { return Options{"/", "/", false}; }

namespace {

constexpr std::string_view kFullWildcardRegexp = ".*";

// The delimiter is escaped, so "/" gives "[^\/]+?". The lazy "+?" takes as little as the rest of
// the expression allows.
std::string segment_wildcard_regexp(const Options& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// The modifiers are spelled alike in pattern strings and regular expressions, so both generators
// use this.
std::string_view modifier_string(PartModifier modifier) {
    switch (modifier) {
        case PartModifier::ZeroOrMore: return "*";
        case PartModifier::Optional: return "?";
        case PartModifier::OneOrMore: return "+";
        case PartModifier::None: break;
    }
    return "";
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Returns nullopt for empty text, since front() on an empty sequence is undefined.
std::optional<char32_t> first_code_point(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    return utf8::decode(s).front();
}

// Recursive structure is not needed, as groups do not nest: one cursor, index_, moves over tokens_
// and never goes back. An instance serves a single run(), which moves the parts out and leaves the
// cursor at the end.
class PatternParser {
  public:
    PatternParser(const Options& options, EncodingCallback encoding_callback)
        : options_(options),
          encoding_callback_(encoding_callback),
          segment_wildcard_regexp_(segment_wildcard_regexp(options)) {}

    // Each pass of the loop consumes at least one token or returns an error. The try_consume calls
    // read tokens_[index_] without a bounds check, so the token list has to finish with an End
    // token; consuming that one is what ends the loop.
    std::expected<std::vector<Part>, UrlPatternError> run(std::string_view input) {
        auto tokens = tokenize(utf8::decode(input), TokenizePolicy::Strict);
        if (!tokens) {
            return std::unexpected(tokens.error());
        }
        tokens_ = std::move(*tokens);
        while (index_ < tokens_.size()) {
            // <prefix char><name><regexp><modifier>, any of which may be absent.
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            // Passing the name decides what "*" means: alone it is a wildcard, after ":foo" it is
            // left for try_consume_modifier.
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token != nullptr || regexp_or_wildcard != nullptr) {
                std::string prefix = char_token != nullptr ? char_token->value : "";
                // Only the component's own prefix character binds to the group. For pathnames
                // "/:id" keeps "/" as prefix, while in "a:id" the "a" joins the fixed text before
                // the group.
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_fixed_value_ += prefix;
                    prefix.clear();
                }
                if (auto r = maybe_add_part_from_pending_fixed_value(); !r) {
                    return std::unexpected(r.error());
                }
                const Token* modifier_token = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier_token);
                    !r) {
                    return std::unexpected(r.error());
                }
                continue;
            }
            // Without a group, fixed text is buffered to form as long a part as possible.
            const Token* fixed_token = char_token;
            // An escaped character is tried only here, after the group check, so it never becomes
            // a prefix: in "\/:id" the slash is fixed text and a modifier on the group leaves it
            // alone.
            if (fixed_token == nullptr) {
                fixed_token = try_consume(TokenType::EscapedChar);
            }
            if (fixed_token != nullptr) {
                pending_fixed_value_ += fixed_token->value;
                continue;
            }
            // <open><char prefix><name><regexp><char suffix><close><modifier>
            if (try_consume(TokenType::Open) != nullptr) {
                // Without a name or regexp inside the braces, this takes the entire text and the
                // suffix stays empty; add_part relies on that when it handles "{foo}".
                std::string prefix = consume_text();
                name_token = try_consume(TokenType::Name);
                regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
                std::string suffix = consume_text();
                // A modifier is accepted only behind the brace. In "{:a*}" the "*" is not consumed
                // as a wildcard because a name precedes it, so the parse fails here.
                if (try_consume(TokenType::Close) == nullptr) {
                    return unexpected_token("'}'");
                }
                const Token* modifier_token = try_consume_modifier();
                if (auto r =
                        add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier_token);
                    !r) {
                    return std::unexpected(r.error());
                }
                continue;
            }
            // Reached at the end of the input or at a token that fits nowhere. Text still in the
            // buffer has to become a part now, or a trailing literal would be lost.
            if (auto r = maybe_add_part_from_pending_fixed_value(); !r) {
                return std::unexpected(r.error());
            }
            if (try_consume(TokenType::End) == nullptr) {
                return unexpected_token("the end of the pattern");
            }
        }
        return std::move(parts_);
    }

  private:
    // Reports the token under the cursor, so it must be called before anything else is consumed.
    std::unexpected<UrlPatternError> unexpected_token(std::string_view expected) const {
        const Token& token = tokens_[index_];
        return std::unexpected(UrlPatternError{
            "invalid pattern at offset " + std::to_string(token.index) + ": expected " +
            std::string(expected) + ", found '" + token.value + "'"});
    }

    // The returned pointer refers into tokens_, which stays unchanged after run() has filled it. A
    // mismatch leaves the cursor where it was, so callers can try one type after another.
    const Token* try_consume(TokenType type) {
        const Token& next = tokens_[index_];
        if (next.type != type) {
            return nullptr;
        }
        ++index_;
        return &next;
    }

    const Token* try_consume_modifier() {
        const Token* token = try_consume(TokenType::OtherModifier);
        if (token != nullptr) {
            return token;
        }
        return try_consume(TokenType::Asterisk);
    }

    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = try_consume(TokenType::Regexp);
        if (name_token == nullptr && token == nullptr) {
            token = try_consume(TokenType::Asterisk);
        }
        return token;
    }

    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* token = try_consume(TokenType::Char);
            if (token == nullptr) {
                token = try_consume(TokenType::EscapedChar);
            }
            if (token == nullptr) {
                break;
            }
            result += token->value;
        }
        return result;
    }

    // Encodes the whole buffer in one call, so the callback sees adjacent text together: "a{b}c"
    // arrives as "abc" and yields one part. An empty buffer adds no part.
    std::expected<void, UrlPatternError> maybe_add_part_from_pending_fixed_value() {
        if (pending_fixed_value_.empty()) {
            return {};
        }
        auto encoded = encoding_callback_(pending_fixed_value_);
        if (!encoded) {
            return std::unexpected(encoded.error());
        }
        pending_fixed_value_.clear();
        parts_.push_back(
            Part{PartType::FixedText, std::move(*encoded), PartModifier::None, "", "", ""});
        return {};
    }

    // Fixed text parts carry an empty name and so do not collide with a group's name.
    bool is_duplicate_name(const std::string& name) const {
        for (const Part& part : parts_) {
            if (part.name == name) {
                return true;
            }
        }
        return false;
    }

    // Receives the tokens of one group; null pointers stand for absent pieces. Depending on them
    // it extends the text buffer, adds a fixed text part with a modifier, or adds a matching
    // group. The buffer must be flushed before a part is added, or the parts would be out of
    // order.
    std::expected<void, UrlPatternError> add_part(const std::string& prefix,
                                                  const Token* name_token,
                                                  const Token* regexp_or_wildcard,
                                                  const std::string& suffix,
                                                  const Token* modifier_token) {
        PartModifier modifier = PartModifier::None;
        if (modifier_token != nullptr) {
            if (modifier_token->value == "?") {
                modifier = PartModifier::Optional;
            } else if (modifier_token->value == "*") {
                modifier = PartModifier::ZeroOrMore;
            } else if (modifier_token->value == "+") {
                modifier = PartModifier::OneOrMore;
            }
        }
        if (name_token == nullptr && regexp_or_wildcard == nullptr &&
            modifier == PartModifier::None) {
            // A "{foo}" group: plain text that joins the text around it.
            pending_fixed_value_ += prefix;
            return {};
        }
        if (auto r = maybe_add_part_from_pending_fixed_value(); !r) {
            return r;
        }
        if (name_token == nullptr && regexp_or_wildcard == nullptr) {
            // A "{foo}?" group: the modifier keeps it a part of its own.
            if (prefix.empty()) {
                return {};
            }
            auto encoded = encoding_callback_(prefix);
            if (!encoded) {
                return std::unexpected(encoded.error());
            }
            parts_.push_back(Part{PartType::FixedText, std::move(*encoded), modifier, "", "", ""});
            return {};
        }
        std::string regexp_value;
        if (regexp_or_wildcard == nullptr) {
            regexp_value = segment_wildcard_regexp_;
        } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
            regexp_value = kFullWildcardRegexp;
        } else {
            regexp_value = regexp_or_wildcard->value;
        }
        // A regexp token that spells a wildcard becomes that wildcard.
        PartType type = PartType::Regexp;
        // The comparison is on the exact text, so "(.*)" yields the same part as "*". The value is
        // cleared because the generators derive it from the type.
        if (regexp_value == segment_wildcard_regexp_) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcardRegexp) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token != nullptr) {
            name = name_token->value;
        } else {
            // The counter advances for unnamed groups only: "(a)/:b/(c)" gets the names "0", "b"
            // and "1".
            name = std::to_string(next_numeric_name_);
            ++next_numeric_name_;
        }
        if (is_duplicate_name(name)) {
            return std::unexpected(UrlPatternError{"duplicate group name '" + name + "'"});
        }
        // Unlike the buffered text, prefix and suffix reach the callback even when empty, so it
        // has to accept an empty string.
        auto encoded_prefix = encoding_callback_(prefix);
        if (!encoded_prefix) {
            return std::unexpected(encoded_prefix.error());
        }
        auto encoded_suffix = encoding_callback_(suffix);
        if (!encoded_suffix) {
            return std::unexpected(encoded_suffix.error());
        }
        parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                              std::move(*encoded_prefix), std::move(*encoded_suffix)});
        return {};
    }

    // Held by reference: the options must outlive the parser.
    const Options& options_;
    EncodingCallback encoding_callback_;
    std::string segment_wildcard_regexp_;
    std::vector<Token> tokens_;
    std::vector<Part> parts_;
    std::string pending_fixed_value_;
    size_t index_ = 0;
    size_t next_numeric_name_ = 0;
};

}  // namespace

std::expected<std::vector<Part>, UrlPatternError> parse_pattern_string(
    std::string_view input, const Options& options, EncodingCallback encoding_callback) {
    return PatternParser(options, encoding_callback).run(input);
}

// Puts a backslash before each character with a meaning in regular expressions: "a.b" becomes
// "a\.b". Going byte by byte is enough for UTF-8, since the bytes of multi-byte sequences are 0x80
// or above and cannot equal these ASCII characters.
std::string escape_regexp_string(std::string_view input) {
    std::string result;
    result.reserve(input.size());
    for (const char c : input) {
        switch (c) {
            case '.':
            case '+':
            case '*':
            case '?':
            case '^':
            case '$':
            case '{':
            case '}':
            case '(':
            case ')':
            case '[':
            case ']':
            case '|':
            case '/':
            case '\\': result.push_back('\\'); break;
            default: break;
        }
        result.push_back(c);
    }
    return result;
}

// Escapes the characters of the pattern syntax only, so "." and "/" stay as they are, while "1+1"
// becomes "1\+1".
std::string escape_pattern_string(std::string_view input) {
    std::string result;
    result.reserve(input.size());
    for (const char c : input) {
        switch (c) {
            case '+':
            case '*':
            case '?':
            case ':':
            case '{':
            case '}':
            case '(':
            case ')':
            case '\\': result.push_back('\\'); break;
            default: break;
        }
        result.push_back(c);
    }
    return result;
}

// Each part that is not fixed text adds one name and one capturing group of its own, in the same
// order; the helper groups are non-capturing. Names and captures therefore line up as long as the
// regexp values contain no captures themselves. For pathnames, "/:id?" yields
// "^(?:\/([^\/]+?))?$".
RegexpAndNames generate_regexp_and_names(const std::vector<Part>& parts, const Options& options) {
    RegexpAndNames out;
    std::string& result = out.regexp;
    result = "^";
    for (const Part& part : parts) {
        const std::string_view modifier = modifier_string(part.modifier);
        if (part.type == PartType::FixedText) {
            if (part.modifier == PartModifier::None) {
                result += escape_regexp_string(part.value);
            } else {
                // (?:<fixed text>)<modifier>
                result += "(?:";
                result += escape_regexp_string(part.value);
                result += ")";
                result += modifier;
            }
            continue;
        }
        out.names.push_back(part.name);
        std::string regexp_value = part.value;
        if (part.type == PartType::SegmentWildcard) {
            regexp_value = segment_wildcard_regexp(options);
        } else if (part.type == PartType::FullWildcard) {
            regexp_value = kFullWildcardRegexp;
        }
        if (part.prefix.empty() && part.suffix.empty()) {
            if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
                // (<regexp value>)<modifier>
                result += "(";
                result += regexp_value;
                result += ")";
                result += modifier;
            } else {
                // ((?:<regexp value>)<modifier>)
                result += "((?:";
                result += regexp_value;
                result += ")";
                result += modifier;
                result += ")";
            }
            continue;
        }
        if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
            // (?:<prefix>(<regexp value>)<suffix>)<modifier>
            result += "(?:";
            result += escape_regexp_string(part.prefix);
            result += "(";
            result += regexp_value;
            result += ")";
            result += escape_regexp_string(part.suffix);
            result += ")";
            result += modifier;
            continue;
        }
        // A repeated part with a prefix or suffix repeats them only between
        // elements:
        // (?:<prefix>((?:<regexp value>)(?:<suffix><prefix>(?:<regexp value>))*)<suffix>)?
        result += "(?:";
        result += escape_regexp_string(part.prefix);
        result += "((?:";
        result += regexp_value;
        result += ")(?:";
        // What separates two elements is the suffix of one followed by the prefix of the next.
        // With "/:p+" the path "/a/b" captures "a/b": the first slash lies outside the capture,
        // the second inside.
        result += escape_regexp_string(part.suffix);
        result += escape_regexp_string(part.prefix);
        result += "(?:";
        result += regexp_value;
        result += "))*)";
        result += escape_regexp_string(part.suffix);
        result += ")";
        // The expression so far requires one element, which is right for "+"; "*" also allows
        // none.
        if (part.modifier == PartModifier::ZeroOrMore) {
            result += "?";
        }
    }
    // Together with the leading "^" this makes the expression cover the entire input.
    result += "$";
    return out;
}

// Writes the parts in the shortest form the parser reads the same way. Braces, parentheses or a
// backslash are added where a part would otherwise merge with its neighbour, which is why the
// previous and next parts are looked at.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    for (size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == PartModifier::None) {
                result += escape_pattern_string(part.value);
                continue;
            }
            result += "{";
            result += escape_pattern_string(part.value);
            result += "}";
            result += modifier_string(part.modifier);
            continue;
        }
        // A leading digit marks a number given by add_part; such names are not written, as parsing
        // assigns them anew.
        const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
        // The component's own prefix needs no braces, because the parser attaches it to the group
        // by itself. Any other prefix would be read as separate fixed text, and a suffix can be
        // written only inside braces.
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == PartModifier::None && next != nullptr && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                // ":foo" followed by text that would extend the name.
                const auto cp = first_code_point(next->value);
                // ":foo" before the text "bar" would read as the name "foobar", so it is written
                // "{:foo}bar".
                needs_grouping = cp.has_value() && is_valid_name_code_point(*cp, false);
            } else {
                // An unnamed group starts with "(" or "*", which right after ":foo" would be taken
                // as its regexp or modifier.
                needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
            }
        }
        // Fixed text ending in the prefix character would lend it to this group. For pathnames
        // "/{:id}" has no prefix on the group, and without the braces it would come back as
        // "/:id", which has one.
        if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
            previous->type == PartType::FixedText && !previous->value.empty() &&
            !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
            needs_grouping = true;
        }
        if (needs_grouping) {
            result += "{";
        }
        result += escape_pattern_string(part.prefix);
        if (custom_name) {
            result += ":";
            result += part.name;
        }
        // The expression is written unescaped, just as add_part stored it. A named segment
        // wildcard needs nothing after its name, as that is what a bare ":foo" means.
        if (part.type == PartType::Regexp) {
            result += "(";
            result += part.value;
            result += ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += "(";
            result += segment_wildcard_regexp(options);
            result += ")";
        } else if (part.type == PartType::FullWildcard) {
            // A bare "*" works only where it cannot be read as a modifier: at the start, after
            // fixed text, after a part that already has its modifier, or behind this part's own
            // brace or prefix. Directly after "(a)", or after a name, it has to be "(.*)".
            if (!custom_name && (previous == nullptr || previous->type == PartType::FixedText ||
                                 previous->modifier != PartModifier::None || needs_grouping ||
                                 !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(";
                result += kFullWildcardRegexp;
                result += ")";
            }
        }
        // Inside the braces nothing separates name and suffix, so the suffix "bar" after ":foo" is
        // written "\bar" to end the name.
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty()) {
            const auto cp = first_code_point(part.suffix);
            if (cp.has_value() && is_valid_name_code_point(*cp, false)) {
                result += "\\";
            }
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) {
            result += "}";
        }
        // Follows the closing brace, so that it applies to prefix and suffix as well.
        result += modifier_string(part.modifier);
    }
    return result;
}

}  // namespace orrery::urlpattern
