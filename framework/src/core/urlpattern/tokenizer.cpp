/*
 * Splits pattern text into tokens in one left-to-right pass, reading code points from UTF-32 input
 * and storing token values as UTF-8. The main loop examines the code point at index_, while names,
 * escapes and regular expression groups read further ahead through next_index_. Only adding a
 * token moves index_, so it marks the start of the construct being read, and each pass seeks back
 * to it wherever the look-ahead stopped. A malformed construct ends a strict run with an error; a
 * lenient run stores it as a token and goes on.
 */
#include "urlpattern/tokenizer.hpp"

#include <unicode/uchar.h>

#include "orrery/utf8.hpp"

namespace orrery::urlpattern {

// A digit is valid only after the first position, so ":a1" names a1 while ":1" has no valid name.
// U+200C and U+200D, the zero-width non-joiner and joiner, are likewise accepted only later in a
// name.
bool is_valid_name_code_point(char32_t cp, bool first) {
    const auto c = static_cast<UChar32>(cp);
    if (cp == U'$' || cp == U'_') {
        return true;
    }
    if (first) {
        return u_hasBinaryProperty(c, UCHAR_ID_START) != 0;
    }
    return cp == 0x200C || cp == 0x200D || u_hasBinaryProperty(c, UCHAR_ID_CONTINUE) != 0;
}

namespace {

class Tokenizer {
  public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

    std::expected<std::vector<Token>, UrlPatternError> run() {
        const size_t length = input_.size();
        while (index_ < length) {
            seek_and_get_next_code_point(index_);
            if (code_point_ == U'*') {
                add_token_with_default_position_and_length(TokenType::Asterisk);
                continue;
            }
            if (code_point_ == U'+' || code_point_ == U'?') {
                add_token_with_default_position_and_length(TokenType::OtherModifier);
                continue;
            }
            if (code_point_ == U'\\') {
                // The last code point has nothing after it to escape, and reading on would run
                // past the input. The lenient policy stores the backslash itself as an
                // InvalidChar.
                if (index_ == length - 1) {
                    if (!process_tokenizing_error(next_index_, index_)) {
                        return fail("a pattern cannot end with a backslash");
                    }
                    continue;
                }
                // For "\*" at offset 0 this is 1 and the next read moves next_index_ to 2, so the
                // token gets index 0 and value "*".
                const size_t escaped_index = next_index_;
                get_next_code_point();
                add_token_with_default_length(TokenType::EscapedChar, next_index_, escaped_index);
                continue;
            }
            if (code_point_ == U'{') {
                add_token_with_default_position_and_length(TokenType::Open);
                continue;
            }
            if (code_point_ == U'}') {
                add_token_with_default_position_and_length(TokenType::Close);
                continue;
            }
            if (code_point_ == U':') {
                if (!tokenize_name()) {
                    return fail("a ':' must be followed by a group name");
                }
                continue;
            }
            if (code_point_ == U'(') {
                if (!tokenize_regexp()) {
                    return fail(error_);
                }
                continue;
            }
            add_token_with_default_position_and_length(TokenType::Char);
        }
        // The End token has an empty value and the input's length as its index; empty input yields
        // this token alone.
        add_token_with_default_length(TokenType::End, index_, index_);
        return std::move(tokens_);
    }

  private:
    std::unexpected<UrlPatternError> fail(std::string what) const {
        return std::unexpected(UrlPatternError{"invalid pattern at offset " +
                                               std::to_string(index_) + ": " + std::move(what)});
    }

    // Does no bounds check: callers make sure next_index_ is below the input's length.
    void get_next_code_point() {
        code_point_ = input_[next_index_];
        ++next_index_;
    }

    void seek_and_get_next_code_point(size_t index) {
        next_index_ = index;
        get_next_code_point();
    }

    void add_token(TokenType type, size_t next_position, size_t value_position,
                   size_t value_length) {
        // The token takes index_ as its start, so index_ may move on only after this.
        tokens_.push_back(
            Token{type, index_, utf8::encode(input_.substr(value_position, value_length))});
        index_ = next_position;
    }

    // The value runs up to next_position, which must not be below value_position because the
    // length is unsigned.
    void add_token_with_default_length(TokenType type, size_t next_position,
                                       size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }

    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, next_index_, index_);
    }

    // Returns false when the strict policy turns the error into a failure.
    bool process_tokenizing_error(size_t next_position, size_t value_position) {
        if (policy_ == TokenizePolicy::Strict) {
            return false;
        }
        add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
        return true;
    }

    bool tokenize_name() {
        const size_t length = input_.size();
        size_t name_position = next_index_;
        const size_t name_start = name_position;
        while (name_position < length) {
            seek_and_get_next_code_point(name_position);
            const bool first = name_position == name_start;
            if (!is_valid_name_code_point(code_point_, first)) {
                break;
            }
            name_position = next_index_;
        }
        // No code point was accepted, as in ":/". The lenient policy then stores ":" and resumes
        // right after it, so what follows is tokenized afresh.
        if (name_position <= name_start) {
            return process_tokenizing_error(name_start, index_);
        }
        add_token_with_default_length(TokenType::Name, name_position, name_start);
        return true;
    }

    // Keeps the message for run(), which reads it only when this returns false. In lenient mode
    // just the "(" becomes an InvalidChar, and the group's content is scanned again as ordinary
    // pattern text.
    bool regexp_error(size_t regexp_start, const char* what) {
        error_ = what;
        return process_tokenizing_error(regexp_start, index_);
    }

    // Counts nested parentheses to find the one that closes the group; depth starts at 1 for the
    // "(" that run() has already read.
    bool tokenize_regexp() {
        const size_t length = input_.size();
        size_t depth = 1;
        size_t regexp_position = next_index_;
        const size_t regexp_start = regexp_position;
        while (regexp_position < length) {
            seek_and_get_next_code_point(regexp_position);
            if (code_point_ > 0x7F) {
                return regexp_error(regexp_start, "a regular expression group may hold only ASCII");
            }
            if (regexp_position == regexp_start && code_point_ == U'?') {
                return regexp_error(regexp_start,
                                    "a regular expression group cannot start with '?'");
            }
            // An escaped code point is consumed together with its backslash, so "\)" does not
            // close the group.
            if (code_point_ == U'\\') {
                if (regexp_position == length - 1) {
                    return regexp_error(regexp_start, "unterminated regular expression group");
                }
                get_next_code_point();
                if (code_point_ > 0x7F) {
                    return regexp_error(regexp_start,
                                        "a regular expression group may hold only ASCII");
                }
                regexp_position = next_index_;
                continue;
            }
            if (code_point_ == U')') {
                --depth;
                if (depth == 0) {
                    regexp_position = next_index_;
                    break;
                }
            } else if (code_point_ == U'(') {
                ++depth;
                if (regexp_position == length - 1) {
                    return regexp_error(regexp_start, "unterminated regular expression group");
                }
                // Peeks for the "?" of a group such as "(?:a)", then steps back so that the next
                // pass scans it as normal content.
                const size_t temporary_position = next_index_;
                get_next_code_point();
                if (code_point_ != U'?') {
                    return regexp_error(
                        regexp_start,
                        "a regular expression group may not contain a capturing group");
                }
                next_index_ = temporary_position;
            }
            regexp_position = next_index_;
        }
        if (depth != 0) {
            return regexp_error(regexp_start, "unterminated regular expression group");
        }
        // The extra 1 drops the closing parenthesis. For "(\d+)" the content starts at 1 and
        // scanning ends at 5, so 5 - 1 - 1 = 3 gives "\d+"; "()" gives 0 and is rejected.
        const size_t regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) {
            return regexp_error(regexp_start, "empty regular expression group");
        }
        add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
        return true;
    }

    std::u32string_view input_;
    TokenizePolicy policy_;
    std::vector<Token> tokens_;
    size_t index_ = 0;
    size_t next_index_ = 0;
    char32_t code_point_ = 0;
    const char* error_ = "";
};

}  // namespace

std::expected<std::vector<Token>, UrlPatternError> tokenize(std::u32string_view input,
                                                            TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

}  // namespace orrery::urlpattern
