// The URL Pattern Standard's tokenizer: splits a pattern string into tokens.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/url_pattern.hpp"

namespace orrery::urlpattern {

enum class TokenType {
    Open,           // {
    Close,          // }
    Regexp,         // (regular expression); the value excludes the parentheses
    Name,           // :name; the value excludes the colon
    Char,           // a code point with no special meaning
    EscapedChar,    // \c; the value is c
    OtherModifier,  // ? or +
    Asterisk,       // *
    End,
    InvalidChar,  // only produced by the lenient policy
};

struct Token {
    TokenType type = TokenType::InvalidChar;
    size_t index = 0;   // code point offset of the token in the input
    std::string value;  // UTF-8
};

// Strict reports the first malformed construct as an error; lenient turns it
// into an InvalidChar token and carries on (the constructor string parser
// uses lenient, the pattern parser strict).
enum class TokenizePolicy { Strict, Lenient };

std::expected<std::vector<Token>, UrlPatternError> tokenize(std::u32string_view input,
                                                            TokenizePolicy policy);

// IdentifierStart (first) or IdentifierPart code points of ECMAScript.
bool is_valid_name_code_point(char32_t cp, bool first);

}  // namespace orrery::urlpattern
