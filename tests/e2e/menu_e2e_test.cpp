// The application menu in the shell binary as built: the menu bar as
// assistive technology reads it from outside the process (AT-SPI), its
// accelerators given as key presses, its items chosen as a screen reader
// chooses them, and menus that pages build with the menu commands.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "accessibility.hpp"
#include "e2e/shell_under_test.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::hosts;
using e2e::page_report;
using e2e::Report;
using Names = std::vector<std::string>;

// Whether a server listens on the Unix socket at `path`. Its file appears when
// the daemon binds it, a moment before the daemon listens.
bool accepts_connections(const std::filesystem::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

class Menu : public e2e::ShellTest {
  protected:
    void SetUp() override {
        e2e::ShellTest::SetUp();
        if (HasFatalFailure()) return;
        site().serve_directory(hosts().production, fixtures() / "menu");
    }

    // Starts the shell on `page` of the production host. With `accessible`,
    // the shell runs with its accessibility bridge on a session bus of the
    // test's own, which this process reads through AT-SPI.
    e2e::Process& start(const std::string& page, bool accessible) {
        e2e::Environment environment = this->environment();
        if (accessible) {
            const std::filesystem::path socket = home().runtime() / "bus";
            const std::string address = "unix:path=" + socket.string();
            launch({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
                   environment);
            // libatspi gets one try at the bus: it must be listening first.
            if (!e2e::wait_until([&] { return accepts_connections(socket); }, 10s)) {
                throw std::runtime_error("the session bus did not start");
            }
            if (auto connected = e2e::a11y::connect(address); !connected) {
                throw std::runtime_error(connected.error());
            }
            environment.set("DBUS_SESSION_BUS_ADDRESS", address)
                .unset("NO_AT_BRIDGE")
                .unset("GTK_A11Y");
        }
        return start_at(page, std::move(environment));
    }

    e2e::a11y::Node menu_bar(int menus = 6) {
        auto bar = e2e::a11y::menu_bar(shell_->pid(), menus, 30s);
        if (!bar) throw std::runtime_error(bar.error() + "\nshell errors:\n" + shell_->errors());
        return *bar;
    }

    void choose(const std::vector<std::string>& path) {
        auto chosen = e2e::a11y::choose(shell_->pid(), path, 20s);
        if (!chosen) throw std::runtime_error(chosen.error());
    }

    // The names of the items of the context menu the shell shows, once it
    // shows one.
    std::vector<std::string> context_menu_items() {
        std::vector<std::string> items;
        const bool shown = e2e::wait_until(
            [&] {
                auto windows = e2e::a11y::windows(shell_->pid());
                if (!windows) return false;
                items.clear();
                for (const auto& w : *windows) {
                    // The context menu is a pop-up window of its own, not the
                    // menu bar's.
                    if (w.find([](const e2e::a11y::Node& n) { return n.role == "menu bar"; })) {
                        continue;
                    }
                    w.find([&](const e2e::a11y::Node& node) {
                        if (node.role == "menu item" && !node.name.empty()) {
                            items.push_back(node.name);
                        }
                        return false;
                    });
                }
                return !items.empty();
            },
            20s);
        if (!shown) throw std::runtime_error("no context menu\nshell errors:\n" + shell_->errors());
        return items;
    }

    e2e::WindowInfo main_window() {
        auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell_->pid()), 10s);
        if (!window) throw std::runtime_error(window.error());
        return *window;
    }
};

const e2e::a11y::Node& child(const e2e::a11y::Node& node, const std::string& name) {
    for (const auto& c : node.children) {
        if (c.name == name) return c;
    }
    throw std::runtime_error("no child \"" + name + "\" in \"" + node.name + "\"");
}

// The six menus in order, each with its items as shown on Linux: Services
// and Hide Others are left out, with the separators that stood beside them;
// the accelerators use Ctrl where macOS uses Command; every item is enabled.
TEST_F(Menu, TheMenuBarShowsTheSixMenusInOrderWithTheirItems) {
    start("/plain.html", true);
    wait(page_report("ready"));
    const auto bar = menu_bar();
    EXPECT_EQ(bar.child_names(),
              (Names{"Vorpel Dovuva", "File", "Edit", "View", "Window", "Help"}));
    struct Case {
        std::string menu;
        Names items;
    };
    const std::vector<Case> cases = {
        {"Vorpel Dovuva",
         {"About Vorpel Dovuva", "-", "Hide Vorpel Dovuva", "-", "Quit Vorpel Dovuva"}},
        {"File", {"Close Window"}},
        {"Edit", {"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}},
        {"View", {"Toggle Full Screen"}},
        {"Window", {"Minimize", "Zoom", "-", "Close Window"}},
        {"Help", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menu);
        const auto& menu = child(bar, c.menu);
        EXPECT_EQ(menu.child_names(), c.items);
        EXPECT_TRUE(menu.enabled);
        for (const auto& item : menu.children) EXPECT_TRUE(item.enabled) << item.name;
    }
    // The accelerator is the last of the key binding's three parts
    // (mnemonic; path; accelerator). GTK names Ctrl "<Primary>", the key
    // that plays Command's part on Linux.
    const auto accelerator = [&](const std::string& menu, const std::string& item) {
        const std::string binding = child(child(bar, menu), item).key_binding;
        return binding.substr(binding.rfind(';') + 1);
    };
    EXPECT_EQ(accelerator("Vorpel Dovuva", "Quit Vorpel Dovuva"), "<Primary>q");
    EXPECT_EQ(accelerator("Vorpel Dovuva", "Hide Vorpel Dovuva"), "<Primary>h");
    EXPECT_EQ(accelerator("File", "Close Window"), "<Primary>w");
    EXPECT_EQ(accelerator("Edit", "Redo"), "<Primary><Shift>z");
    EXPECT_EQ(accelerator("Edit", "Copy"), "<Primary>c");
    EXPECT_EQ(accelerator("View", "Toggle Full Screen"), "F11");
    EXPECT_EQ(accelerator("Window", "Minimize"), "<Primary>m");
    EXPECT_EQ(accelerator("Window", "Zoom"), "");

    // The menu bar takes its height from the window, which keeps its size.
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell_->pid()), 10s);
    ASSERT_TRUE(window) << window.error();
    const auto geometry = x11().geometry(window->id);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1280);
    EXPECT_EQ(geometry->height, 800);
}

// Ctrl+Q ends the process through its normal exit: status 0, and no helper
// process of the web view is left running.
TEST_F(Menu, CtrlQEndsTheProcessWithStatusZeroAndLeavesNothingRunning) {
    e2e::Process& shell = start("/plain.html", false);
    wait(page_report("ready"));
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell.pid()), 10s);
    ASSERT_TRUE(window) << window.error();
    ASSERT_TRUE(x11().focus(window->id));
    ASSERT_TRUE(x11().key("ctrl+q"));
    const auto status = shell.wait(20s);
    ASSERT_TRUE(status) << "still running after Ctrl+Q\n" << shell.errors();
    EXPECT_TRUE(status->success()) << *status << shell.errors();
    const auto left = e2e::wait_no_stray_processes(10s);
    EXPECT_TRUE(left.empty()) << e2e::describe(left);
}

// Ctrl+W closes the focused window; with no window left the process ends
// with status 0.
TEST_F(Menu, CtrlWClosesTheWindowAndTheProcessEndsWithStatusZero) {
    e2e::Process& shell = start("/plain.html", false);
    wait(page_report("ready"));
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell.pid()), 10s);
    ASSERT_TRUE(window) << window.error();
    ASSERT_TRUE(x11().focus(window->id));
    ASSERT_TRUE(x11().key("ctrl+w"));
    EXPECT_TRUE(x11().wait_until_gone(window->id, 20s));
    const auto status = shell.wait(20s);
    ASSERT_TRUE(status) << "still running after Ctrl+W\n" << shell.errors();
    EXPECT_TRUE(status->success()) << *status << shell.errors();
    const auto left = e2e::wait_no_stray_processes(10s);
    EXPECT_TRUE(left.empty()) << e2e::describe(left);
}

// Edit > Copy copies the selected text of one input; Edit > Paste puts it
// into the other, which then has the focus.
TEST_F(Menu, CopyThenPasteFromTheEditMenuMovesTextBetweenTwoInputs) {
    start("/edit.html", true);
    const Report ready = wait(page_report("ready"));
    ASSERT_EQ(ready.string("focused"), "from");
    menu_bar();
    choose({"Edit", "Copy"});
    const Report copied = wait(page_report("copied"), 20s);
    ASSERT_EQ(copied.string("focused"), "to");
    choose({"Edit", "Paste"});
    const Report pasted = wait(page_report("pasted"), 20s);
    EXPECT_EQ(pasted.string("to"), "moved by the menu");
    EXPECT_EQ(pasted.string("from"), "moved by the menu");
}

// About opens GTK's About dialog naming the product and its version.
TEST_F(Menu, AboutOpensADialogNamingTheProductAndItsVersion) {
    start("/plain.html", true);
    wait(page_report("ready"));
    menu_bar();
    choose({"Vorpel Dovuva", "About Vorpel Dovuva"});
    auto dialog = x11().wait_for_window(e2e::WindowQuery::titled("About Vorpel Dovuva"), 20s);
    ASSERT_TRUE(dialog) << dialog.error() << shell_->errors();
    EXPECT_EQ(dialog->pid, shell_->pid());

    // What the dialog says, as a screen reader reads it.
    std::vector<std::string> texts;
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            auto windows = e2e::a11y::windows(shell_->pid());
            if (!windows) return false;
            for (const auto& window : *windows) {
                if (window.name != "About Vorpel Dovuva") continue;
                texts.clear();
                window.find([&](const e2e::a11y::Node& node) {
                    if (node.role == "label" && !node.name.empty()) texts.push_back(node.name);
                    return false;
                });
                return !texts.empty();
            }
            return false;
        },
        20s));
    const auto has = [&](const std::string& text) {
        return std::ranges::find(texts, text) != texts.end();
    };
    EXPECT_TRUE(has("Vorpel Dovuva")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(has("0.1.0")) << ::testing::PrintToString(texts);
}

// A page builds a menu bar with the menu commands and installs it as the
// application menu; choosing its items, from the menu or by accelerator,
// reaches the page's callback and its listener of the menu event, and a
// check item changes its state.
TEST_F(Menu, APageBuildsAMenuInstallsItAndHearsItsItemsChosen) {
    start("/page-menu.html", true);
    const Report installed = wait([](const Report& r) {
        return r.string("kind") == "installed" || r.string("kind") == "failed";
    });
    ASSERT_EQ(installed.string("kind"), "installed") << installed.text;
    EXPECT_EQ(installed.string("text"), "Say &Hello");
    const nlohmann::json& items = installed.json.at("items");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0][1], "greet");
    EXPECT_EQ(items[0][2], "MenuItem");
    EXPECT_EQ(items[1][2], "Predefined");
    EXPECT_EQ(items[2][1], "loud");
    EXPECT_EQ(items[2][2], "Check");

    // The page's bar replaced the default one.
    auto bar = e2e::a11y::menu_bar(shell_->pid(), 2, 30s);
    ASSERT_TRUE(bar) << bar.error();
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            bar = e2e::a11y::menu_bar(shell_->pid(), 2, 1s);
            return bar && bar->child_names() == Names{"Greetings", "Edit"};
        },
        20s))
        << (bar ? ::testing::PrintToString(bar->child_names()) : bar.error());
    EXPECT_EQ(child(*bar, "Greetings").child_names(), (Names{"Say Hello", "-", "Loudly"}));
    EXPECT_EQ(child(*bar, "Edit").child_names(), (Names{"Copy"}));
    const std::string binding = child(child(*bar, "Greetings"), "Say Hello").key_binding;
    EXPECT_EQ(binding.substr(binding.rfind(';') + 1), "<Primary><Shift>g");

    const std::size_t mark = site().report_count();
    choose({"Greetings", "Say Hello"});
    const auto handled = site().wait_for_report(
        [](const Report& r) { return r.string("kind") == "handler"; }, 20s, mark);
    ASSERT_TRUE(handled);
    EXPECT_EQ(handled->string("id"), "greet");
    const auto event = site().wait_for_report(
        [](const Report& r) { return r.string("kind") == "event"; }, 20s, mark);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->json.at("payload"), (nlohmann::json{{"id", "greet"}}));

    choose({"Greetings", "Loudly"});
    const auto checked = site().wait_for_report(
        [](const Report& r) { return r.string("kind") == "checked"; }, 20s, mark);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->json.at("checked"), true);
    // Reports travel as separate requests and may arrive in any order: the
    // item's own report is in before the key is pressed.
    ASSERT_TRUE(site().wait_for_report(
        [](const Report& r) { return r.string("kind") == "handler" && r.string("id") == "loud"; },
        20s, mark));

    // The accelerator the page gave, as a key press.
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell_->pid()), 10s);
    ASSERT_TRUE(window) << window.error();
    ASSERT_TRUE(x11().focus(window->id));
    const std::size_t before_key = site().report_count();
    ASSERT_TRUE(x11().key("ctrl+shift+g"));
    const auto by_key = site().wait_for_report(
        [](const Report& r) { return r.string("kind") == "handler"; }, 20s, before_key);
    ASSERT_TRUE(by_key);
    EXPECT_EQ(by_key->string("id"), "greet");
}

// The web view's context menu on a link offers no item that would do nothing
// here: no download, no new window.
TEST_F(Menu, TheContextMenuOfALinkOffersNoDownloadOrNewWindow) {
    start("/link.html", true);
    wait(page_report("ready"));
    menu_bar();
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell_->pid()), 10s);
    ASSERT_TRUE(window) << window.error();
    ASSERT_TRUE(x11().focus(window->id));
    // Inside the link, below the menu bar.
    ASSERT_TRUE(x11().click(window->id, 300, 250, 3));

    const std::vector<std::string> items = context_menu_items();
    const auto offers = [&](const std::string& part) {
        return std::ranges::any_of(
            items, [&](const std::string& item) { return item.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(offers("Link")) << ::testing::PrintToString(items);
    EXPECT_FALSE(offers("Window")) << ::testing::PrintToString(items);
    EXPECT_FALSE(offers("Download")) << ::testing::PrintToString(items);
}

// Matches a state report of state.html whose `key` is `value`.
std::function<bool(const Report&)> state_is(std::string key, nlohmann::json value) {
    return [key = std::move(key), value = std::move(value)](const Report& r) {
        return r.string("kind") == "state" && r.json.at("state").at(key) == value;
    };
}

// Under a window manager, Zoom maximizes the window and restores it, Toggle
// Full Screen does the same for full screen, and Minimize minimizes it, as
// the window commands then answer in the page.
TEST_F(Menu, ZoomFullScreenAndMinimizeActOnTheWindow) {
    start_window_manager();
    if (HasFatalFailure()) return;
    start("/state.html", true);
    wait(page_report("ready"));
    const Report first = wait(state_is("is_maximized", false));
    const nlohmann::json size = first.json.at("state").at("inner_size");
    menu_bar();

    struct Step {
        std::vector<std::string> item;
        std::string state;
        bool value;
    };
    const std::vector<Step> steps = {
        {{"Window", "Zoom"}, "is_maximized", true},
        {{"Window", "Zoom"}, "is_maximized", false},
        {{"View", "Toggle Full Screen"}, "is_fullscreen", true},
        {{"View", "Toggle Full Screen"}, "is_fullscreen", false},
        {{"Window", "Minimize"}, "is_minimized", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.item.back() + " " + step.state);
        const std::size_t mark = site().report_count();
        choose(step.item);
        // The window manager announces the new state and the new size in
        // separate messages: the page may see the one before the other.
        const bool resizes = step.state == "is_maximized" || step.state == "is_fullscreen";
        const auto state_and_size = [&,
                                     matches = state_is(step.state, step.value)](const Report& r) {
            if (!matches(r)) return false;
            if (!resizes) return true;
            const nlohmann::json& inner = r.json.at("state").at("inner_size");
            return step.value ? inner.at("width").get<int>() > size.at("width").get<int>()
                              : inner == size;
        };
        wait(state_and_size, 20s, mark);
    }
}

// Hide minimizes every window of the application (the shell has one).
TEST_F(Menu, HideMinimizesTheWindow) {
    start_window_manager();
    if (HasFatalFailure()) return;
    start("/state.html", true);
    wait(page_report("ready"));
    wait(state_is("is_minimized", false));
    menu_bar();
    const std::size_t mark = site().report_count();
    choose({"Vorpel Dovuva", "Hide Vorpel Dovuva"});
    wait(state_is("is_minimized", true), 20s, mark);
}

// In a page input: Select All selects its text, Cut takes it out (the page
// gets its cut event), Undo puts it back and Redo takes it out again.
TEST_F(Menu, SelectAllCutUndoAndRedoActInAPageInput) {
    start("/undo.html", true);
    const Report ready = wait(page_report("ready"));
    ASSERT_EQ(ready.string("focused"), "field");
    menu_bar();
    ASSERT_TRUE(x11().focus(main_window().id));
    ASSERT_TRUE(x11().type("hello world"));
    wait(page_report("input", "",
                     [](const nlohmann::json& j) { return j.at("value") == "hello world"; }),
         20s);

    const auto selection = [](int start, int end) {
        return page_report("selection", "", [start, end](const nlohmann::json& j) {
            return j.at("start") == start && j.at("end") == end;
        });
    };
    const auto edit = [](std::string type, std::string value) {
        return page_report("input", "", [type, value](const nlohmann::json& j) {
            return j.at("type") == type && j.at("value") == value;
        });
    };
    std::size_t mark = site().report_count();
    choose({"Edit", "Select All"});
    wait(selection(0, 11), 20s, mark);

    mark = site().report_count();
    choose({"Edit", "Cut"});
    wait(page_report("cut"), 20s, mark);
    wait(edit("deleteByCut", ""), 20s, mark);

    mark = site().report_count();
    choose({"Edit", "Undo"});
    wait(edit("historyUndo", "hello world"), 20s, mark);

    mark = site().report_count();
    choose({"Edit", "Redo"});
    wait(edit("historyRedo", ""), 20s, mark);
}

// The developer tools cannot be opened: the command answers and nothing
// opens, the inspector's keys do nothing, and the context menu offers no
// Inspect Element.
TEST_F(Menu, NoCommandKeyOrContextMenuItemOpensTheInspector) {
    start("/devtools.html", true);
    const Report ready = wait(page_report("ready"));
    EXPECT_EQ(ready.json.at("toggle"), (nlohmann::json::array({"ok", nullptr})));
    const nlohmann::json size = ready.json.at("size");
    menu_bar();
    const e2e::WindowInfo window = main_window();
    ASSERT_TRUE(x11().focus(window.id));
    for (const char* key : {"ctrl+shift+i", "ctrl+shift+c", "ctrl+shift+j", "F12"}) {
        ASSERT_TRUE(x11().key(key)) << key;
    }
    // Keys are handled in order: once the page has the last one, the others
    // have been dealt with.
    const std::size_t mark = site().report_count();
    ASSERT_TRUE(x11().key("x"));
    const Report after = wait(page_report("key"), 20s, mark);
    EXPECT_EQ(after.json.at("size"), size);
    EXPECT_EQ(x11().count_windows(shell_->pid()), 1);

    ASSERT_TRUE(x11().click(window.id, 300, 250, 3));
    const std::vector<std::string> items = context_menu_items();
    EXPECT_FALSE(std::ranges::any_of(items, [](const std::string& item) {
        return item.find("Inspect") != std::string::npos;
    })) << ::testing::PrintToString(items);
    EXPECT_EQ(x11().count_windows(shell_->pid()), 1);
}

// --- Keys reach the page before the menu -------------------------------------------

// A key press as the page's capture listener heard it.
std::function<bool(const Report&)> keydown(std::string key, bool ctrl = false, bool shift = false) {
    return page_report("keydown", "", [key = std::move(key), ctrl, shift](const nlohmann::json& j) {
        return j.at("key") == key && j.at("ctrl") == ctrl && j.at("shift") == shift;
    });
}

std::function<bool(const Report&)> field_is(std::string type, std::string value) {
    return page_report("input", "",
                       [type = std::move(type), value = std::move(value)](const nlohmann::json& j) {
                           return j.at("type") == type && j.at("value") == value;
                       });
}

class Keys : public Menu {
  protected:
    // Starts the shell on keys.html (under a window manager, unless told
    // otherwise), with the keyboard on its window and the page's input
    // focused.
    void start_keys(const std::string& prevent, bool window_manager = true) {
        if (window_manager) start_window_manager();
        if (HasFatalFailure()) return;
        start(prevent.empty() ? "/keys.html" : "/keys.html?prevent=" + prevent, false);
        const Report ready = wait(page_report("ready"));
        ASSERT_EQ(ready.string("focused"), "field");
        wait(state_is("is_minimized", false));
        window_ = main_window();
        ASSERT_TRUE(x11().focus(window_.id));
        ASSERT_TRUE(x11().wait_for_focus(window_.id, 10s));
    }

    // Presses `combination` and waits until the page has heard it.
    void press(const std::string& combination, const std::function<bool(const Report&)>& heard) {
        SCOPED_TRACE(combination);
        const std::size_t mark = site().report_count();
        ASSERT_TRUE(x11().key(combination));
        wait(heard, 20s, mark);
    }

    // Whether any report since `mark` matches.
    bool reported_since(std::size_t mark, const std::function<bool(const Report&)>& match) {
        const std::vector<Report> all = site().reports();
        return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())),
                           all.end(), match);
    }

    e2e::WindowInfo window_{};
};

// A page that does nothing with the keys hears each of the menu's shortcuts
// first, and then the menu acts as it always did: the editing keys edit the
// input (the page gets its copy, cut and paste events), F11 toggles full
// screen, F10 opens the menu bar (which then takes Escape), Ctrl+M
// minimizes.
TEST_F(Keys, APageThatLeavesTheKeysHearsThemAndTheMenuActs) {
    start_keys("");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(x11().type("hello world"));
    wait(field_is("insertText", "hello world"), 20s);

    std::size_t mark = site().report_count();
    press("ctrl+a", keydown("a", true));
    wait(page_report(
             "selection", "",
             [](const nlohmann::json& j) { return j.at("start") == 0 && j.at("end") == 11; }),
         20s, mark);
    mark = site().report_count();
    press("ctrl+c", keydown("c", true));
    wait(page_report("copy"), 20s, mark);
    mark = site().report_count();
    press("ctrl+x", keydown("x", true));
    wait(page_report("cut"), 20s, mark);
    wait(field_is("deleteByCut", ""), 20s, mark);
    mark = site().report_count();
    press("ctrl+z", keydown("z", true));
    wait(field_is("historyUndo", "hello world"), 20s, mark);
    mark = site().report_count();
    press("ctrl+shift+z", keydown("Z", true, true));
    wait(field_is("historyRedo", ""), 20s, mark);
    mark = site().report_count();
    press("ctrl+v", keydown("v", true));
    wait(page_report("paste"), 20s, mark);
    wait(field_is("insertFromPaste", "hello world"), 20s, mark);

    mark = site().report_count();
    press("F11", keydown("F11"));
    wait(state_is("is_fullscreen", true), 20s, mark);
    mark = site().report_count();
    press("F11", keydown("F11"));
    wait(state_is("is_fullscreen", false), 20s, mark);

    // F10 puts the menu bar in keyboard mode: Escape goes to it and closes
    // it, and the next key reaches the page again.
    mark = site().report_count();
    press("F10", keydown("F10"));
    ASSERT_TRUE(x11().key("Escape"));
    press("q", keydown("q"));
    EXPECT_FALSE(reported_since(mark, keydown("Escape")));

    mark = site().report_count();
    press("ctrl+m", keydown("m", true));
    wait(state_is("is_minimized", true), 20s, mark);
}

// A page that calls preventDefault() on the shortcuts hears each of them,
// and the menu does nothing more: no copy, cut or paste, no edit, no full
// screen, no menu bar in keyboard mode, the window neither minimized nor
// hidden.
TEST_F(Keys, APageThatPreventsTheDefaultKeepsTheMenuFromActing) {
    start_keys("shortcuts");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(x11().type("hello world"));
    wait(field_is("insertText", "hello world"), 20s);
    const std::size_t mark = site().report_count();

    struct Shortcut {
        std::string combination;
        std::string key;
        bool ctrl;
        bool shift;
    };
    const std::vector<Shortcut> shortcuts = {
        {"ctrl+a", "a", true, false},      {"ctrl+c", "c", true, false},
        {"ctrl+x", "x", true, false},      {"ctrl+z", "z", true, false},
        {"ctrl+shift+z", "Z", true, true}, {"ctrl+v", "v", true, false},
        {"F11", "F11", false, false},      {"ctrl+h", "h", true, false},
        {"ctrl+m", "m", true, false},      {"F10", "F10", false, false},
    };
    for (const Shortcut& shortcut : shortcuts) {
        press(shortcut.combination, keydown(shortcut.key, shortcut.ctrl, shortcut.shift));
    }
    // Had F10 opened the menu bar, it would have taken this key.
    press("q", keydown("q"));
    wait(field_is("insertText", "hello worldq"), 20s, mark);

    for (const char* kind : {"copy", "cut", "paste"}) {
        EXPECT_FALSE(reported_since(mark, page_report(kind))) << kind;
    }
    EXPECT_FALSE(reported_since(mark, page_report("input", "", [](const nlohmann::json& j) {
                                    return j.at("type") != "insertText";
                                })));
    EXPECT_FALSE(reported_since(mark, state_is("is_minimized", true)));
    EXPECT_FALSE(reported_since(mark, state_is("is_fullscreen", true)));
    const std::vector<Report> all = site().reports();
    const auto last_state = std::find_if(all.rbegin(), all.rend(), page_report("state"));
    ASSERT_NE(last_state, all.rend());
    EXPECT_EQ(last_state->json.at("state"),
              (nlohmann::json{{"is_minimized", false}, {"is_fullscreen", false}}));
    EXPECT_EQ(x11().count_windows(shell_->pid()), 1);
}

// Hide, by its key, when the page leaves the key: the page hears it and the
// window is minimized.
TEST_F(Keys, CtrlHHidesTheWindowAfterThePageHeardIt) {
    start_keys("");
    if (HasFatalFailure()) return;
    const std::size_t mark = site().report_count();
    press("ctrl+h", keydown("h", true));
    wait(state_is("is_minimized", true), 20s, mark);
}

// Quit and Close Window act before the page, as in browsers: a page that
// prevents the default of every key cannot keep the user from closing the
// window or quitting. The process ends with status 0.
class ReservedKeys : public Keys, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReservedKeys, ActEvenWhenThePagePreventsEveryKey) {
    start_keys("all", false);
    if (HasFatalFailure()) return;
    // The page holds back an ordinary key.
    const std::size_t mark = site().report_count();
    press("a", keydown("a"));
    ASSERT_TRUE(x11().key(GetParam()));
    const auto status = shell_->wait(20s);
    ASSERT_TRUE(status) << "still running after " << GetParam() << "\n" << shell_->errors();
    EXPECT_TRUE(status->success()) << *status << shell_->errors();
    EXPECT_FALSE(reported_since(mark, page_report("input")));
}

INSTANTIATE_TEST_SUITE_P(QuitAndCloseWindow, ReservedKeys, ::testing::Values("ctrl+q", "ctrl+w"),
                         [](const auto& info) {
                             return std::string(info.param[5] == 'q' ? "Quit" : "CloseWindow");
                         });

}  // namespace
