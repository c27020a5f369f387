#include "urlpattern/constructor_string.hpp"

#include "orrery/utf8.hpp"
#include "urlpattern/canonicalize.hpp"
#include "urlpattern/component.hpp"
#include "urlpattern/tokenizer.hpp"

namespace orrery::urlpattern {

namespace {

// Listed in the order they are passed through. Init and Authority are provisional: they only look
// ahead for a delimiter, then rewind into a state that owns a component. Every rewind leads to a
// later state, so the repeated scans come to an end.
enum class State {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done,
};

// Good for one run: run() moves the result out and nothing resets the indices, depths or state.
class ConstructorStringParser {
  public:
    explicit ConstructorStringParser(std::u32string input) : input_(std::move(input)) {}

    std::expected<UrlPatternInit, UrlPatternError> run() {
        auto tokens = tokenize(input_, TokenizePolicy::Lenient);
        if (!tokens) {
            return std::unexpected(tokens.error());
        }
        tokens_ = std::move(*tokens);
        while (token_index_ < tokens_.size()) {
            // change_state and rewind set this back to 0, so the token they land on is examined in
            // the new state instead of being stepped over.
            token_increment_ = 1;
            if (tokens_[token_index_].type == TokenType::End) {
                if (state_ == State::Init) {
                    // No protocol terminator: a relative pattern, which starts
                    // with a pathname, a search or a hash.
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else {
                        change_state(State::Pathname, 0);
                    }
                    token_index_ += token_increment_;
                    continue;
                }
                if (state_ == State::Authority) {
                    // No "@": there is no username or password.
                    rewind_and_set_state(State::Hostname);
                    token_index_ += token_increment_;
                    continue;
                }
                change_state(State::Done, 0);
                break;
            }
            if (is_group_open()) {
                // Component boundaries never lie inside "{ ... }".
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            // Opening braces are counted before this test, so nested groups balance. The brace
            // that closes a group goes on to the switch, where it matches no delimiter.
            if (group_depth_ > 0) {
                if (is_group_close()) {
                    --group_depth_;
                } else {
                    token_index_ += token_increment_;
                    continue;
                }
            }
            switch (state_) {
                case State::Init:
                    // The first ":" outside a group shows that the string has a protocol. Protocol
                    // then rescans from the start and stops at this same token.
                    if (is_protocol_suffix()) {
                        rewind_and_set_state(State::Protocol);
                    }
                    break;
                case State::Protocol:
                    if (is_protocol_suffix()) {
                        // Must come before change_state, which moves component_start_ and
                        // token_index_ past the protocol text this reads.
                        if (auto r = compute_protocol_matches_special_scheme(); !r) {
                            return std::unexpected(r.error());
                        }
                        State next_state = State::Pathname;
                        size_t skip = 1;
                        if (next_is_authority_slashes()) {
                            next_state = State::Authority;
                            skip = 3;
                        } else if (protocol_matches_special_scheme_) {
                            next_state = State::Authority;
                        }
                        change_state(next_state, skip);
                    }
                    break;
                case State::Authority:
                    // An "@" means the text since component_start_ opens with a username; a path,
                    // search or hash delimiter seen first means it is a hostname. Either way it is
                    // scanned again from its beginning.
                    if (is_identity_terminator()) {
                        rewind_and_set_state(State::Username);
                    } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                        rewind_and_set_state(State::Hostname);
                    }
                    break;
                case State::Username:
                    if (is_password_prefix()) {
                        change_state(State::Password, 1);
                    } else if (is_identity_terminator()) {
                        change_state(State::Hostname, 1);
                    }
                    break;
                case State::Password:
                    if (is_identity_terminator()) {
                        change_state(State::Hostname, 1);
                    }
                    break;
                case State::Hostname:
                    // The depth keeps colons inside an IPv6 address from starting a port: in
                    // "[::1]:8080" only the ":" after "]" is at depth 0.
                    if (is_ipv6_open()) {
                        ++hostname_ipv6_bracket_depth_;
                    } else if (is_ipv6_close()) {
                        --hostname_ipv6_bracket_depth_;
                    } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
                        change_state(State::Port, 1);
                    } else if (is_pathname_start()) {
                        change_state(State::Pathname, 0);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    }
                    break;
                case State::Port:
                    if (is_pathname_start()) {
                        change_state(State::Pathname, 0);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    }
                    break;
                case State::Pathname:
                    if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    }
                    break;
                case State::Search:
                    if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    }
                    break;
                case State::Hash:
                case State::Done: break;
            }
            token_index_ += token_increment_;
        }
        // A hostname without a port means the default port; "*" must be
        // written out to match any port.
        if (result_.hostname && !result_.port) {
            result_.port = "";
        }
        return std::move(result_);
    }

  private:
    // Null for Init, Authority and Done, which have no component of their own to store.
    std::optional<std::string>* field(State state) {
        switch (state) {
            case State::Protocol: return &result_.protocol;
            case State::Username: return &result_.username;
            case State::Password: return &result_.password;
            case State::Hostname: return &result_.hostname;
            case State::Port: return &result_.port;
            case State::Pathname: return &result_.pathname;
            case State::Search: return &result_.search;
            case State::Hash: return &result_.hash;
            default: return nullptr;
        }
    }

    // Ends the current component and starts `new_state` `skip` tokens further on. The text is
    // taken first, while token_index_ marks its end. Components jumped over are then set
    // explicitly, but only if still unset, so parsed values are kept.
    void change_state(State new_state, size_t skip) {
        if (auto* f = field(state_)) {
            *f = make_component_string();
        }
        // Leaving Init means a relative pattern, whose earlier components must stay unset: "?x"
        // sets search alone and leaves pathname without a value.
        if (state_ != State::Init && new_state != State::Done) {
            const bool before_host = state_ == State::Protocol || state_ == State::Authority ||
                                     state_ == State::Username || state_ == State::Password;
            const bool before_path =
                before_host || state_ == State::Hostname || state_ == State::Port;
            // "data:foo" goes from Protocol to Pathname, so its hostname becomes "", which in turn
            // makes run() set the port to "".
            if (before_host &&
                (new_state == State::Port || new_state == State::Pathname ||
                 new_state == State::Search || new_state == State::Hash) &&
                !result_.hostname) {
                result_.hostname = "";
            }
            if (before_path && (new_state == State::Search || new_state == State::Hash) &&
                !result_.pathname) {
                result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
            }
            // "/a#b" yields pathname "/a", search "" and hash "b".
            if ((before_path || state_ == State::Pathname) && new_state == State::Hash &&
                !result_.search) {
                result_.search = "";
            }
        }
        state_ = new_state;
        token_index_ += skip;
        // The next component begins after the skipped delimiter. A pathname is entered with a skip
        // of 0 from a hostname or port, so it keeps its leading "/".
        component_start_ = token_index_;
        token_increment_ = 0;
    }

    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }

    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }

    // Clamps to the last token, so looking one or two tokens ahead near the end of the input stays
    // in bounds. Needs at least one token.
    const Token& safe_token(size_t index) const {
        if (index < tokens_.size()) {
            return tokens_[index];
        }
        return tokens_.back();  // the end token
    }

    bool is_non_special_pattern_char(size_t index, std::string_view value) const {
        const Token& token = safe_token(index);
        if (token.value != value) {
            return false;
        }
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }

    bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(token_index_ + 1, "/") &&
               is_non_special_pattern_char(token_index_ + 2, "/");
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
    bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
    bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
    bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
    bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
    bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }

    // A "?" can also be tokenized as a modifier, so the token before it decides: in "/a?b" it
    // follows a plain character and starts the search, in "/:id?" it follows a name and makes the
    // group optional.
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(token_index_, "?")) {
            return true;
        }
        if (tokens_[token_index_].value != "?") {
            return false;
        }
        // A "?" modifier after a group is not a search prefix.
        if (token_index_ == 0) {
            return true;
        }
        const Token& previous = safe_token(token_index_ - 1);
        return previous.type != TokenType::Name && previous.type != TokenType::Regexp &&
               previous.type != TokenType::Close && previous.type != TokenType::Asterisk;
    }

    bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
    bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }

    // Text from component_start_ up to, but not including, the current token. It is sliced from
    // the input rather than joined from token values, so escapes, braces and modifiers survive for
    // the later pattern parse. Token indices count code points, which is why the slice is taken
    // before encoding to UTF-8.
    std::string make_component_string() const {
        const Token& token = tokens_[token_index_];
        const size_t start = safe_token(component_start_).index;
        const size_t end = token.index;
        if (end <= start) {
            return std::string();
        }
        return utf8::encode(std::u32string_view(input_).substr(start, end - start));
    }

    // The protocol may itself be a pattern, so comparing text is not enough: "http{s}?" is
    // compiled and tested against each special scheme, and matches "http". A protocol that does
    // not compile fails the whole parse.
    std::expected<void, UrlPatternError> compute_protocol_matches_special_scheme() {
        const std::string protocol = make_component_string();
        auto component = Component::compile(protocol, canonicalize_protocol, default_options());
        if (!component) {
            return std::unexpected(component.error());
        }
        if (matches_special_scheme(*component)) {
            protocol_matches_special_scheme_ = true;
        }
        return {};
    }

    std::u32string input_;
    std::vector<Token> tokens_;
    UrlPatternInit result_;
    // An index into tokens_, not an offset into input_; make_component_string translates it
    // through the token's index.
    size_t component_start_ = 0;
    size_t token_index_ = 0;
    size_t token_increment_ = 1;
    size_t group_depth_ = 0;
    // Signed: a stray ']' takes it below zero, as in the standard.
    long hostname_ipv6_bracket_depth_ = 0;
    // Set once the protocol has been read. It selects Authority when no slashes follow the
    // protocol, and "/" rather than "" as the default pathname.
    bool protocol_matches_special_scheme_ = false;
    State state_ = State::Init;
};

}  // namespace

std::expected<UrlPatternInit, UrlPatternError> parse_constructor_string(std::string_view input) {
    return ConstructorStringParser(utf8::decode(input)).run();
}

}  // namespace orrery::urlpattern
