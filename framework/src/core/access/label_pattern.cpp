#include "orrery/label_pattern.hpp"

#include <fnmatch.h>

namespace orrery {

bool LabelPattern::matches(std::string_view label) const {
    // A pattern without wildcard characters matches only its own text.
    if (pattern_.find_first_of("*?[\\") == std::string::npos) {
        return label == pattern_;
    }
    // fnmatch needs a terminated string; labels are short, so a copy is cheap.
    // A label with an embedded NUL can never equal a pattern's whole text.
    if (label.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string subject(label);
    return fnmatch(pattern_.c_str(), subject.c_str(), 0) == 0;
}

}  // namespace orrery
