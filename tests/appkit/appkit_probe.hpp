// Reads back, through AppKit, what the menu layer installed, and drives it
// the way a user would. No Objective-C type appears here, so the tests and
// their assertions stay in C++ (appkit_probe.mm does the AppKit calls).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace appkit_probe {

// One NSMenuItem as AppKit reports it.
struct Item {
    bool separator = false;
    std::string title;
    std::string action;  // the selector's name, empty for none
    bool has_target = false;
    bool target_is_item = false;
    bool target_is_menu = false;
    std::string key;  // the key equivalent
    uint64_t mask = 0;
    bool enabled = false;
    int state = 0;  // 1 when checked
    bool has_image = false;
    // The submenu it holds, if any.
    bool has_submenu = false;
    std::string submenu_title;
    bool submenu_autoenables = true;
    std::vector<Item> submenu;
    bool submenu_is_windows_menu = false;
    bool submenu_is_services_menu = false;
};

struct Bar {
    bool installed = false;  // NSApp has a main menu
    bool autoenables = true;
    std::vector<Item> items;
};

// Creates the shared application: a subclass of NSApplication that is also
// the test target. It records every action that reaches sendAction:to:from:,
// and handles terminate:, hide:, hideOtherApplications:, undo:, redo: and
// toggleFullScreen: by recording them (so the test neither ends nor hides).
// Call once, first.
void start_application();

Bar read_main_menu();

// performActionForItemAtIndex: on item `item` of the submenu held by bar
// item `bar_item`.
void perform_item(size_t bar_item, size_t item);

// The options of the last orderFrontStandardAboutPanelWithOptions: call, as
// key -> description of the value; absent when there was none.
std::optional<std::map<std::string, std::string>> last_about_options();
// The texts of the About panel's text fields, if the panel is on screen.
std::vector<std::string> about_panel_texts();

// An action that reached the application's sendAction:to:from:.
struct Sent {
    std::string action;
    bool to_first_responder = false;  // no explicit target
    std::string sender_title;
};
std::vector<Sent> take_sent();
// Actions that the test target itself handled through the responder chain.
std::vector<std::string> take_handled();

// Posts a key-down event for the key that types `characters` (uppercase
// with Shift) with these modifier flags to the
// application's event queue, then takes it from the queue and dispatches it
// with sendEvent:, as the event loop does.
void press_key(const std::string& characters, uint64_t modifier_flags);

}  // namespace appkit_probe
