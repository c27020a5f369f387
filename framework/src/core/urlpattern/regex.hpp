// A compiled ECMAScript regular expression, run by PCRE2.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::urlpattern {

enum class MatchStatus {
    Match,
    NoMatch,
    // PCRE2 gave up (match or depth limit reached): the regular expression
    // backtracks too much for the input.
    LimitExceeded,
};

class Regex {
  public:
    // Compiles an ECMAScript pattern as RegExpCreate(source, "v" or "vi")
    // would; an error carries the reason the pattern is rejected. JIT
    // compilation (when PCRE2 has it) costs more than most single matches;
    // `jit` asks for it on regexes that will run often.
    static std::expected<Regex, std::string> compile(std::string_view ecma_source, bool ignore_case,
                                                     bool jit = true);

    // RegExpBuiltinExec from the start of `subject`. When `captures` is
    // given and the subject matches, it receives the value of every capturing
    // group of the pattern, named or not, in the order of their '(' (nullopt
    // for a group that did not participate): the result array without its
    // element 0.
    MatchStatus match(std::string_view subject,
                      std::vector<std::optional<std::string>>* captures = nullptr) const;

    size_t capture_count() const { return capture_numbers_.size(); }
    const std::string& pcre2_pattern() const { return pcre2_pattern_; }
    bool jit_compiled() const { return jit_; }

  private:
    struct Code;
    std::shared_ptr<const Code> code_;
    std::vector<uint32_t> capture_numbers_;
    std::string pcre2_pattern_;
    bool jit_ = false;
};

}  // namespace orrery::urlpattern
