#include "urlpattern/regex.hpp"

#include <pcre2.h>

#include "urlpattern/ecma_regexp.hpp"

namespace orrery::urlpattern {

namespace {

// Bounds on one match, so that a pattern that backtracks catastrophically
// fails quickly instead of hanging the caller. URL components are short;
// legitimate patterns stay far below these.
constexpr uint32_t kMatchLimit = 1'000'000;  // calls of PCRE2's internal match()
constexpr uint32_t kDepthLimit = 10'000;     // nested backtracking points
constexpr PCRE2_SIZE kHeapLimitKiB = PCRE2_SIZE{32} * 1024;

// Fails the current path when the group named by the callout string captured
// the empty string (see kNonEmptyCalloutDelimiter).
int nonempty_callout(pcre2_callout_block* block, void* /*data*/) {
    if (block->callout_string == nullptr) {
        return 0;
    }
    uint32_t group = 0;
    for (PCRE2_SIZE i = 0; i < block->callout_string_length; ++i) {
        group = group * 10 + static_cast<uint32_t>(block->callout_string[i] - '0');
    }
    if (group >= block->capture_top) {
        return 0;
    }
    const PCRE2_SIZE start = block->offset_vector[std::size_t{2} * group];
    const PCRE2_SIZE end = block->offset_vector[std::size_t{2} * group + 1];
    return start != PCRE2_UNSET && start == end ? 1 : 0;
}

// One match context for all threads: PCRE2 only reads it during a match.
pcre2_match_context_8* shared_match_context() {
    static pcre2_match_context_8* const context = [] {
        pcre2_match_context_8* c = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(c, kMatchLimit);
        pcre2_set_depth_limit(c, kDepthLimit);
        pcre2_set_heap_limit(c, kHeapLimitKiB);
        pcre2_set_callout(c, nonempty_callout, nullptr);
        return c;
    }();
    return context;
}

// Match data may not be shared between threads; each thread keeps one block,
// grown to the largest pattern it has run, so a match allocates nothing.
class ThreadMatchData {
  public:
    ~ThreadMatchData() {
        if (data_ != nullptr) {
            pcre2_match_data_free(data_);
        }
    }
    pcre2_match_data_8* get(uint32_t pairs) {
        if (pairs > pairs_) {
            if (data_ != nullptr) {
                pcre2_match_data_free(data_);
            }
            data_ = pcre2_match_data_create(pairs, nullptr);
            pairs_ = data_ != nullptr ? pairs : 0;
        }
        return data_;
    }

  private:
    pcre2_match_data_8* data_ = nullptr;
    uint32_t pairs_ = 0;
};

thread_local ThreadMatchData t_match_data;

std::string pcre2_error_message(int code) {
    PCRE2_UCHAR8 buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) {
        return "PCRE2 error " + std::to_string(code);
    }
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

// The version of the PCRE2 library in use, such as "10.42".
std::string pcre2_version() {
    char buffer[64] = {};
    if (pcre2_config(PCRE2_CONFIG_VERSION, buffer) < 0) {
        return "?";
    }
    const std::string_view text(buffer);
    return std::string(text.substr(0, text.find(' ')));
}

}  // namespace

struct Regex::Code {
    explicit Code(pcre2_code_8* c, uint32_t pairs) : code(c), ovector_pairs(pairs) {}
    ~Code() { pcre2_code_free(code); }
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    pcre2_code_8* code;
    uint32_t ovector_pairs;
};

std::expected<Regex, std::string> Regex::compile(std::string_view ecma_source, bool ignore_case,
                                                 bool jit) {
    auto translated = translate_ecma_regexp(ecma_source, ignore_case);
    if (!translated) {
        return std::unexpected(std::move(translated.error()));
    }
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF |
                       PCRE2_NEVER_BACKSLASH_C;
    if (ignore_case) {
        options |= PCRE2_CASELESS;
    }
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code_8* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR8>(translated->pattern.data()),
                      translated->pattern.size(), options, &error_code, &error_offset, nullptr);
    if (code == nullptr) {
        if (error_code == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH) {
            // ECMAScript allows any lookbehind; PCRE2 before 10.43 runs only
            // those whose alternatives each have a fixed length.
            return std::unexpected(
                "regular expression not supported: a lookbehind of variable "
                "length cannot run on PCRE2 " +
                pcre2_version() + " (" + pcre2_error_message(error_code) + ")");
        }
        return std::unexpected("regular expression not supported: " +
                               pcre2_error_message(error_code));
    }
    Regex regex;
    regex.jit_ = jit && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    regex.code_ = std::make_shared<const Code>(code, translated->capture_count + 1);
    regex.capture_numbers_ = std::move(translated->captures);
    regex.pcre2_pattern_ = std::move(translated->pattern);
    return regex;
}

MatchStatus Regex::match(std::string_view subject,
                         std::vector<std::optional<std::string>>* captures) const {
    pcre2_match_data_8* data = t_match_data.get(code_->ovector_pairs);
    if (data == nullptr) {
        return MatchStatus::LimitExceeded;
    }
    const auto run = [&](uint32_t options) {
        return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR8>(subject.data()),
                           subject.size(), 0, options, data, shared_match_context());
    };
    int rc = run(0);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        // The interpreter keeps its backtracking frames on the heap, bounded
        // by the heap and depth limits, so it can finish what JIT cannot.
        rc = run(PCRE2_NO_JIT);
    }
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_NOMEMORY) {
        return MatchStatus::LimitExceeded;
    }
    if (rc < 0) {
        return MatchStatus::NoMatch;
    }
    if (captures != nullptr) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        captures->clear();
        captures->reserve(capture_numbers_.size());
        for (const uint32_t g : capture_numbers_) {
            const PCRE2_SIZE start = ovector[std::size_t{2} * g];
            if (g >= static_cast<uint32_t>(rc) || start == PCRE2_UNSET) {
                captures->emplace_back(std::nullopt);
            } else {
                captures->emplace_back(
                    std::string(subject.substr(start, ovector[std::size_t{2} * g + 1] - start)));
            }
        }
    }
    return MatchStatus::Match;
}

}  // namespace orrery::urlpattern
