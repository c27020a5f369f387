// Shell-style wildcard patterns for window and web-view labels: "*" matches any
// run of characters, "?" one character, "[...]" a character class. A pattern
// matches a whole label, case-sensitively.
#pragma once

#include <string>
#include <string_view>

namespace orrery {

class LabelPattern {
  public:
    explicit LabelPattern(std::string pattern) : pattern_(std::move(pattern)) {}

    bool matches(std::string_view label) const;
    const std::string& text() const { return pattern_; }

  private:
    std::string pattern_;
};

}  // namespace orrery
