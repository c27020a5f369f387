// libFuzzer target: the ECMAScript-to-PCRE2 regexp translation on its own.
// The first byte's bit 0 sets ignoreCase; the text up to the first NUL is
// the pattern and what follows is matched against it (and so is the pattern
// text itself). Any pattern must either be rejected or compile in PCRE2 and
// match within PCRE2's limits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "urlpattern/regex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool ignore_case = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t nul = text.find('\0');
    const std::string_view source = text.substr(0, nul);
    const std::string_view subject = nul == std::string_view::npos ? source : text.substr(nul + 1);
    auto regex = orrery::urlpattern::Regex::compile(source, ignore_case);
    if (!regex) {
        return 0;
    }
    std::vector<std::optional<std::string>> groups;
    (void)regex->match(subject, &groups);
    (void)regex->match(source);
    return 0;
}
