// Accelerator text as pages write it, parsed into key equivalents for macOS
// and for other platforms, and the errors for text that does not parse.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "menu_printers.hpp"
#include "orrery/menu.hpp"

namespace orrery {
namespace {

using modifiers::command;
using modifiers::control;
using modifiers::option;
using modifiers::shift;
// The two platforms differ in what CmdOrCtrl stands for: the rows below expect the command
// modifier for mac and control for other.
constexpr MenuPlatform mac = MenuPlatform::MacOS;
constexpr MenuPlatform other = MenuPlatform::Other;

// Compares the whole key equivalent, key and modifier mask together, so a lost or extra modifier
// fails the row. The mask is an or of bits, which is why "Meta+Shift+Alt+Ctrl+X" needs no
// particular order of modifiers.
TEST(MenuAccelerator, ValidTextParses) {
    // The expected key is either a character or a NamedKey. Letters are expected in lower case
    // whatever the text uses, and shift is set only when the text names it: "CommandOrControl+A"
    // gives U'a' with command alone.
    struct Case {
        std::string_view text;
        MenuPlatform platform;
        KeyEquivalent expected;
    };
    // Super and Meta mean the command modifier on the other platform too. "CmdOrCtrl+Ctrl+K" is
    // valid only as a mac row, where it names two different modifiers; the next test expects the
    // same text to be refused for other, where both mean control.
    const Case cases[] = {
        {"CmdOrCtrl+Shift+Q", mac, {U'q', command | shift}},
        {"CmdOrCtrl+Shift+Q", other, {U'q', control | shift}},
        {"CommandOrControl+A", mac, {U'a', command}},
        {"commandorcontrol+a", other, {U'a', control}},
        {"Ctrl+Alt+Delete", other, {NamedKey::Delete, control | option}},
        {"Control+Option+Backspace", mac, {NamedKey::Backspace, control | option}},
        {"F5", other, {NamedKey::F5, 0}},
        {"f12", mac, {NamedKey::F12, 0}},
        {"Shift+F1", other, {NamedKey::F1, shift}},
        {"Cmd+F24", mac, {NamedKey::F24, command}},
        {"Super+Space", other, {NamedKey::Space, command}},
        {"Meta+Tab", other, {NamedKey::Tab, command}},
        {"Command+q", other, {U'q', command}},
        {"Shift+Plus", mac, {U'+', shift}},
        {"plus", other, {U'+', 0}},
        {"Cmd+Shift+Z", mac, {U'z', command | shift}},
        {"Control+Command+F", mac, {U'f', control | command}},
        {"CmdOrCtrl+Ctrl+K", mac, {U'k', command | control}},
        {"Meta+Shift+Alt+Ctrl+X", other, {U'x', command | shift | option | control}},
        {"Alt+1", other, {U'1', option}},
        {"0", other, {U'0', 0}},
        {"Ctrl+-", other, {U'-', control}},
        {"Ctrl+=", other, {U'=', control}},
        {"Ctrl+[", other, {U'[', control}},
        {"Shift+/", other, {U'/', shift}},
        {"Ctrl+,", mac, {U',', control}},
        {"Ctrl+`", other, {U'`', control}},
        {"Ctrl+~", other, {U'~', control}},
        {"Enter", other, {NamedKey::Enter, 0}},
        {"RETURN", other, {NamedKey::Enter, 0}},
        {"Escape", other, {NamedKey::Escape, 0}},
        {"Esc", other, {NamedKey::Escape, 0}},
        {"Insert", other, {NamedKey::Insert, 0}},
        {"Home", other, {NamedKey::Home, 0}},
        {"End", other, {NamedKey::End, 0}},
        {"PageUp", other, {NamedKey::PageUp, 0}},
        {"pagedown", other, {NamedKey::PageDown, 0}},
        {"Alt+Up", other, {NamedKey::Up, option}},
        {"Alt+Down", other, {NamedKey::Down, option}},
        {"Alt+Left", other, {NamedKey::Left, option}},
        {"Alt+Right", other, {NamedKey::Right, option}},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_accelerator(c.text, c.platform);
        // The test stops at the first text that does not parse, because the next line dereferences
        // the result. The streamed error is evaluated only on failure, so error() is not called on
        // a parsed value.
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

// Each message quotes the offending part as it was written, keeping its case, so "shift+SHIFT+X"
// complains about "SHIFT".
TEST(MenuAccelerator, InvalidTextIsRefusedNamingThePart) {
    struct Case {
        std::string_view text;
        MenuPlatform platform;
        std::string_view why;  // after "accelerator \"<text>\": "
    };
    // Text is split at each plus sign and parts are not trimmed. "Ctrl++" therefore leaves empty
    // parts, and "Ctrl + Q" fails on "Ctrl " with its trailing space. A second key and a modifier
    // after the key have different messages: compare "Q+W" with "Q+Ctrl".
    const Case cases[] = {
        {"", other, "it is empty"},
        {"Ctrl+", other, "it has an empty part (the + key is written \"Plus\")"},
        {"Ctrl++", other, "it has an empty part (the + key is written \"Plus\")"},
        {"+", other, "it has an empty part (the + key is written \"Plus\")"},
        {"+Q", other, "it has an empty part (the + key is written \"Plus\")"},
        {"Ctrl+Foo", other, "unknown key or modifier \"Foo\""},
        {"Hyper+X", other, "unknown key or modifier \"Hyper\""},
        {"F0", other, "unknown key or modifier \"F0\""},
        {"F25", other, "unknown key or modifier \"F25\""},
        {"F01", other, "unknown key or modifier \"F01\""},
        {"Ctrl+\u00E9", other, "unknown key or modifier \"\u00E9\""},
        {"Ctrl+ ", other, "unknown key or modifier \" \""},
        {"Ctrl + Q", other, "unknown key or modifier \"Ctrl \""},
        {"Ctrl+Shift", other, "it names no key"},
        {"Shift", mac, "it names no key"},
        {"Q+W", other, "more than one key: \"Q\" and \"W\""},
        {"Shift+Plus+Q", other, "more than one key: \"Plus\" and \"Q\""},
        {"Q+Ctrl", other, "the key \"Q\" must come after every modifier"},
        {"Ctrl+Control+X", other, "the modifier \"Control\" repeats a key given before it"},
        {"Cmd+Super+X", mac, "the modifier \"Super\" repeats a key given before it"},
        {"Alt+Option+X", mac, "the modifier \"Option\" repeats a key given before it"},
        {"shift+SHIFT+X", mac, "the modifier \"SHIFT\" repeats a key given before it"},
        {"CmdOrCtrl+Ctrl+K", other, "the modifier \"Ctrl\" repeats a key given before it"},
        {"Cmd+CmdOrCtrl+K", mac, "the modifier \"CmdOrCtrl\" repeats a key given before it"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_accelerator(c.text, c.platform);
        // Must hold before error() is read below, since a successful parse has no error to give.
        ASSERT_FALSE(parsed.has_value()) << c.text;
        // The full message is compared, prefix included: for "Ctrl+Shift" it is the quoted
        // accelerator, a colon and "it names no key".
        EXPECT_EQ(parsed.error().message,
                  "accelerator \"" + std::string(c.text) + "\": " + std::string(c.why));
    }
}

// Checks a sample of keys in both directions, so the name written for a key stays one that the
// parser accepts.
TEST(MenuAccelerator, NamedKeysHaveCanonicalNames) {
    struct Case {
        NamedKey key;
        std::string_view name;
    };
    const Case cases[] = {
        {NamedKey::Space, "Space"},
        {NamedKey::Enter, "Enter"},
        {NamedKey::Backspace, "Backspace"},
        {NamedKey::PageDown, "PageDown"},
        {NamedKey::Right, "Right"},
        {NamedKey::F1, "F1"},
        {NamedKey::F10, "F10"},
        {NamedKey::F24, "F24"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(named_key_name(c.key), c.name);
        // The canonical name parses back to the same key.
        EXPECT_EQ(parse_accelerator(c.name)->key, Key{c.key});
    }
}

}  // namespace
}  // namespace orrery
