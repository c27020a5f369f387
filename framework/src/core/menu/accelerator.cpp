/*
 * Turns accelerator text such as "CmdOrCtrl+Shift+S" into a key and a set of modifier bits for one
 * platform, and gives named keys their display names. parse_accelerator splits the text at the
 * plus signs, has meaning classify each part, and only then checks the whole: one key, in last
 * place, after modifiers that do not repeat. Letter case is ignored throughout. The name tables
 * depend on the order of NamedKey, with F1 to F24 following the other named keys.
 */
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "orrery/menu.hpp"

namespace orrery {

namespace {

// The modifiers as written; CmdOrCtrl is resolved per platform.
enum class Modifier { Command, Control, CommandOrControl, Option, Shift };

// One spelling and what it stands for. The char32_t case is for a key that is a character but has
// to be written as a word, as "plus" is.
struct Name {
    std::string_view lowercase;
    std::variant<Modifier, NamedKey, char32_t> meaning;
};

// Every name longer than one character, lowercase. The canonical name of a
// named key comes first among its spellings.
constexpr std::array<Name, 29> names = {{
    {"command", Modifier::Command},
    {"cmd", Modifier::Command},
    {"super", Modifier::Command},
    {"meta", Modifier::Command},
    {"control", Modifier::Control},
    {"ctrl", Modifier::Control},
    {"commandorcontrol", Modifier::CommandOrControl},
    {"cmdorctrl", Modifier::CommandOrControl},
    {"alt", Modifier::Option},
    {"option", Modifier::Option},
    {"shift", Modifier::Shift},
    {"plus", U'+'},
    {"space", NamedKey::Space},
    {"tab", NamedKey::Tab},
    {"enter", NamedKey::Enter},
    {"return", NamedKey::Enter},
    {"escape", NamedKey::Escape},
    {"esc", NamedKey::Escape},
    {"backspace", NamedKey::Backspace},
    {"delete", NamedKey::Delete},
    {"insert", NamedKey::Insert},
    {"home", NamedKey::Home},
    {"end", NamedKey::End},
    {"pageup", NamedKey::PageUp},
    {"pagedown", NamedKey::PageDown},
    {"up", NamedKey::Up},
    {"down", NamedKey::Down},
    {"left", NamedKey::Left},
    {"right", NamedKey::Right},
}};

// Indexed by the value of NamedKey. The assertion below checks the number of names, not their
// order, so a swapped pair would compile and show the wrong name.
constexpr std::array<std::string_view, 15> key_names = {
    "Space", "Tab",    "Enter",    "Escape", "Backspace", "Delete", "Insert", "Home",
    "End",   "PageUp", "PageDown", "Up",     "Down",      "Left",   "Right",
};
static_assert(key_names.size() == static_cast<size_t>(NamedKey::F1),
              "one name for each named key before F1, in the order of NamedKey");

// Changes ASCII letters only, whatever the locale; bytes of other characters pass through as they
// are.
char lowercase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The four runs of ASCII signs around the digits and letters. The space is left out, so that key
// is written "Space".
bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// "F1" to "F24", written without leading zeros.
std::optional<NamedKey> function_key(std::string_view lower) {
    // The second character may not be "0", which refuses both "f0" and "f05".
    if (lower.size() < 2 || lower.size() > 3 || lower[0] != 'f' || lower[1] == '0') {
        return std::nullopt;
    }
    unsigned number = 0;
    for (const char c : lower.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number < 1 || number > 24) return std::nullopt;
    // Counts on from F1, so "f5" gives F1 + 4; F1 to F24 must stay consecutive in NamedKey.
    return static_cast<NamedKey>(static_cast<unsigned>(NamedKey::F1) + number - 1);
}

// What one part between "+" signs means, or nothing.
std::optional<std::variant<Modifier, Key>> meaning(std::string_view part) {
    // A single character stands for itself in lowercase, so "S" and "s" are the same key and a
    // capital does not imply Shift. A plus sign never arrives here from parse_accelerator, which
    // splits at it.
    if (part.size() == 1) {
        const char c = lowercase(part[0]);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || is_ascii_punctuation(c)) {
            return Key{static_cast<char32_t>(c)};
        }
        return std::nullopt;
    }
    std::string lower(part);
    for (char& c : lower) c = lowercase(c);
    // Tried before the table, which therefore has no entries for function keys.
    if (auto key = function_key(lower)) return Key{*key};
    for (const Name& name : names) {
        if (name.lowercase != lower) continue;
        if (const auto* modifier = std::get_if<Modifier>(&name.meaning)) return *modifier;
        if (const auto* key = std::get_if<NamedKey>(&name.meaning)) return Key{*key};
        // The variant has three cases and two are ruled out by now, so this get cannot throw.
        return Key{std::get<char32_t>(name.meaning)};
    }
    return std::nullopt;
}

uint32_t modifier_bit(Modifier modifier, MenuPlatform platform) {
    switch (modifier) {
        case Modifier::Command: return modifiers::command;
        case Modifier::Control: return modifiers::control;
        case Modifier::CommandOrControl:
            // Resolved to a real modifier here, so that the result never holds an undecided one.
            return platform == MenuPlatform::MacOS ? modifiers::command : modifiers::control;
        case Modifier::Option: return modifiers::option;
        case Modifier::Shift: return modifiers::shift;
    }
    return 0;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// The first 15 keys are looked up by value and the rest by distance from F1: F5 has index 19, and
// 19 - 15 picks entry 4, "F5".
std::string_view named_key_name(NamedKey key) {
    const auto index = static_cast<size_t>(key);
    if (index < key_names.size()) return key_names[index];
    static constexpr std::array<std::string_view, 24> function_names = {
        "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
        "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    };
    // at throws std::out_of_range for a value past F24 instead of reading beyond the table.
    return function_names.at(index - static_cast<size_t>(NamedKey::F1));
}

std::expected<KeyEquivalent, Error> parse_accelerator(std::string_view text,
                                                      MenuPlatform platform) {
    const auto fail = [text](const std::string& why) {
        return std::unexpected(Error{"accelerator " + quoted(text) + ": " + why});
    };
    if (text.empty()) {
        return fail("it is empty");
    }

    // The written spelling is kept beside its meaning so that error messages can quote it. The
    // views point into text, which outlives this vector.
    std::vector<std::pair<std::string_view, std::variant<Modifier, Key>>> parts;
    size_t start = 0;
    while (true) {
        const size_t plus = text.find('+', start);
        const std::string_view part = text.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        // Catches "Ctrl++" as well as a plus at the start or the end: after a final plus, start
        // equals the length and substr gives an empty part.
        if (part.empty()) {
            return fail("it has an empty part (the + key is written \"Plus\")");
        }
        auto meant = meaning(part);
        if (!meant) {
            return fail("unknown key or modifier " + quoted(part));
        }
        parts.emplace_back(part, *meant);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }

    // Finds the one key among the parts. A second key is reported with both spellings, so "A+B"
    // names the two.
    std::optional<size_t> key_index;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!std::holds_alternative<Key>(parts[i].second)) continue;
        if (key_index) {
            return fail("more than one key: " + quoted(parts[*key_index].first) + " and " +
                        quoted(parts[i].first));
        }
        key_index = i;
    }
    if (!key_index) {
        return fail("it names no key");
    }
    // Once this has passed, the parts before the last are all modifiers and the last is the key,
    // which the unchecked std::get calls below rely on.
    if (*key_index != parts.size() - 1) {
        return fail("the key " + quoted(parts[*key_index].first) +
                    " must come after every modifier");
    }

    // A key alone is accepted and leaves the modifiers at 0.
    KeyEquivalent result{std::get<Key>(parts.back().second), 0};
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const uint32_t bit = modifier_bit(std::get<Modifier>(parts[i].second), platform);
        // Compares resolved bits, not spellings: "Cmd+CmdOrCtrl+K" repeats Command on macOS, but
        // elsewhere it means Command and Control and is accepted. "Alt+Option+K" is refused on
        // each platform.
        if ((result.modifiers & bit) != 0) {
            return fail("the modifier " + quoted(parts[i].first) +
                        " repeats a key given before it");
        }
        result.modifiers |= bit;
    }
    return result;
}

}  // namespace orrery
