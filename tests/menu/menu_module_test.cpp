// plugin:menu on the fake backend: menus that pages build, install, show
// and hear chosen, and the errors bad input gets.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "orrery/app.hpp"
#include "runtime/modules/image_resource.hpp"
#include "runtime/state.hpp"
#include "runtime_fixture.hpp"

namespace orrery {
namespace {

using detail::BuilderAccess;
using nlohmann::json;
using testing::Caller;
using testing::FakeBackend;
using testing::grant_all;
using testing::invoke;
using testing::window;

// The document that calls come from unless a test says otherwise. It is a constant beside
// caller_document so that a test can switch to another document and back.
constexpr std::uint64_t document = 3;

// The commands of plugin:menu.
const std::vector<std::string> menu_commands = {"new",
                                                "append",
                                                "prepend",
                                                "insert",
                                                "remove",
                                                "remove_at",
                                                "items",
                                                "get",
                                                "text",
                                                "set_text",
                                                "is_enabled",
                                                "set_enabled",
                                                "is_checked",
                                                "set_checked",
                                                "set_accelerator",
                                                "set_icon",
                                                "popup",
                                                "create_default",
                                                "set_as_app_menu",
                                                "set_as_window_menu",
                                                "set_as_windows_menu_for_nsapp",
                                                "set_as_help_menu_for_nsapp"};

// Runs the real module in an App with two windows, "main" and "second". Tests act as the page
// through call() and make(), act as the platform through the callbacks in log, and then compare
// what the backend was asked to do with what the runtime holds in its state.
class MenuModule : public ::testing::Test {
  protected:
    void SetUp() override {
        // This name turns up in item texts such as "Quit Example" and "About Example", while the
        // package name "Example App" below becomes the title of the first default menu.
        log->application_name = "Example";
        Context context;
        context.config.identifier = "org.example.menu";
        context.config.app.windows = {window("main"), window("second")};
        // The calls made by call() carry a page URL under this address.
        context.config.build.frontend_dist = *Url::parse("https://app.example/");
        context.package_info.name = "Example App";
        context.package_info.version = *SemVer::parse("2.0.1");
        context.access_policy = grant_all();
        // The backend is given away here, but it shares log with the fixture, and that is how the
        // tests see what reached it and send it events.
        auto built =
            BuilderAccess::build(Builder{}, std::move(context), std::make_unique<FakeBackend>(log));
        // A fatal assertion in SetUp keeps the test body from running, so no test dereferences an
        // app that was not built.
        ASSERT_TRUE(built.has_value()) << built.error().message;
        app = std::move(*built);
        BuilderAccess::state(*app).ready();
        // Listens before a test starts, so bus holds the payload of each menu event of the test in
        // order.
        app->events().listen(std::string(event_names::menu),
                             [this](const Event& event) { bus.push_back(event.payload); });
    }

    // Calls plugin:menu|<command> from the page of `label`; the answer's JSON,
    // or the error text as a JSON string under "error".
    json call(std::string command, json args = json::object(), std::string label = "main") {
        // A name with a colon is taken as complete: "items" becomes "plugin:menu|items", while
        // "plugin:resources|close" is sent as it is.
        const std::string identifier =
            command.find(':') == std::string::npos ? "plugin:menu|" + command : command;
        // caller_document is read at each call, so assigning to it is enough to make the following
        // calls come from another document.
        const Answer answer = invoke(*log,
                                     Caller{.label = std::move(label),
                                            .url = "https://app.example/page",
                                            .document = caller_document},
                                     identifier, args.dump());
        // An error becomes an object with the key "error". Commands with nothing to report answer
        // null, which is why many tests compare the answer with nullptr.
        if (answer.kind == Answer::Kind::Error) return json{{"error", answer.error}};
        return answer.json;
    }

    // Makes a menu or item; its resource id.
    std::uint32_t make(const std::string& kind, json options = json::object(),
                       std::optional<std::uint32_t> handler = std::nullopt) {
        json args{{"kind", kind}, {"options", std::move(options)}};
        // Without a handler the key is left out altogether rather than sent as null.
        if (handler) args["handler"] = *handler;
        // Goes through call() with its default label, so what is made belongs to "main" and to the
        // document in caller_document at that moment.
        const json made = call("new", args);
        EXPECT_TRUE(made.is_array()) << made.dump();
        // The answer is an array with the resource id first. If it is an error, the expectation
        // above has already failed the test, and 0 lets the helper return something.
        return made.is_array() ? made[0].get<std::uint32_t>() : 0;
    }

    // Gives texts as they are shown, not as the page wrote them: "Say &Hello" comes back as "Say
    // Hello" and a separator as an empty string. The item must be a submenu, since items() is
    // dereferenced unchecked.
    std::vector<std::string> installed_titles(const MenuItem& submenu) const {
        std::vector<std::string> titles;
        for (const MenuItem& item : *submenu.items()) titles.push_back(item.shown_text());
        return titles;
    }

    // Reads the runtime's state afresh at each call, so use it again after a command instead of
    // keeping the reference. A menu must be installed by then.
    const Menu& installed() { return *BuilderAccess::state(*app).menu; }

    // The documents of web view `label` are gone, as the backend reports it.
    void documents_gone(std::vector<std::uint64_t> documents, const std::string& label = "main") {
        log->windows.at(label).webview_events->on_documents_gone(documents);
    }

    // Counts what the web view holds for its documents together, not for one of them.
    std::size_t resources(const std::string& label = "main") {
        return BuilderAccess::state(*app).find_webview(label)->resources.size();
    }

    std::uint64_t caller_document = document;  // the document calls come from

    std::shared_ptr<FakeBackend::Log> log = std::make_shared<FakeBackend::Log>();
    std::unique_ptr<App> app;
    // Payloads heard on the event bus, such as {"id": "greet"}, oldest first.
    std::vector<json> bus;
};

TEST(MenuCommands, TheBuiltInMenuModuleHandlesEachOfItsTwentyTwoCommands) {
    std::vector<std::string> names;
    for (const auto& module : builtin_modules()) {
        if (module->name() != "menu") continue;
        for (const CommandSpec& command : module->commands()) {
            // A command may be listed without a handler, so the names alone would not show that it
            // can be called.
            EXPECT_TRUE(command.handler) << command.name;
            names.emplace_back(command.name);
        }
    }
    // Both lists are sorted because the order of the module's list does not matter; a missing,
    // extra or doubled name still makes them differ.
    std::ranges::sort(names);
    std::vector<std::string> expected = menu_commands;
    std::ranges::sort(expected);
    EXPECT_EQ(names, expected);
}

TEST_F(MenuModule, APageBuildsAMenuBarAndInstallsItAsTheApplicationMenu) {
    // The "&" is part of the text the page reads back, but not of the title that is shown; both
    // are checked below.
    const auto greet =
        make("MenuItem", {{"id", "greet"}, {"text", "Say &Hello"}, {"accelerator", "Ctrl+G"}});
    const auto loud = make("Check", {{"id", "loud"}, {"text", "Loudly"}, {"checked", true}});
    // A list of items may mix resource ids of items made earlier with objects that describe an
    // item in place, here the separator.
    const auto greetings = make(
        "Submenu",
        {{"text", "Greetings"},
         {"items", json::array({greet, json{{"kind", "Predefined"}, {"item", "Separator"}}})}});
    // The submenu exists already, so this item lands behind the two it was made with and is the
    // third one below.
    EXPECT_EQ(call("append", {{"rid", greetings}, {"items", {loud}}}), nullptr);
    // The second submenu and its Copy item are described in place, one inside the other, and need
    // no calls of their own.
    const auto bar =
        make("Menu",
             {{"items",
               json::array({greetings, json{{"kind", "Submenu"},
                                            {"text", "Edit"},
                                            {"items", json::array({json{{"kind", "Predefined"},
                                                                        {"item", "Copy"}}})}}})}});
    EXPECT_EQ(call("set_as_app_menu", {{"rid", bar}}), nullptr);

    EXPECT_EQ(log->menu_titles, (std::vector<std::string>{"Greetings", "Edit"}));
    // The separator has no text, hence the empty string in the middle.
    EXPECT_EQ(installed_titles(installed().items()[0]),
              (std::vector<std::string>{"Say Hello", "", "Loudly"}));
    const MenuItem& said = installed().items()[0].items()->operator[](0);
    EXPECT_EQ(said.id(), "greet");
    // "Ctrl+G" is read as the lower-case letter g with the control modifier.
    EXPECT_EQ(said.key_equivalent(), (KeyEquivalent{U'g', modifiers::control}));
    EXPECT_EQ(installed().items()[1].items()->operator[](0).standard_item(), StandardItem::Copy);

    // Each entry of the answer is an array of resource id, identifier and kind.
    const json items = call("items", {{"rid", greetings}});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], json::array({greet, "greet", "MenuItem"}));
    // The separator was made in place without an identifier, so its kind is the one part the test
    // knows beforehand.
    EXPECT_EQ(items[1][2], "Predefined");
    EXPECT_EQ(items[2], json::array({loud, "loud", "Check"}));
    // The check item is not in the bar itself but in "Greetings", so the search has to go down
    // into submenus.
    EXPECT_EQ(call("get", {{"rid", bar}, {"id", "loud"}}), json::array({loud, "loud", "Check"}));
    // An identifier that is not found is answered with null and not with an error.
    EXPECT_EQ(call("get", {{"rid", bar}, {"id", "nothing"}}), nullptr);
    EXPECT_EQ(call("text", {{"rid", greet}}), "Say &Hello");
    EXPECT_EQ(call("is_checked", {{"rid", loud}}), true);
    EXPECT_EQ(call("is_enabled", {{"rid", greet}}), true);
}

// A change to an item shows in the installed menu that holds it; a change to
// an item of no installed menu installs nothing.
TEST_F(MenuModule, ChangesToAnInstalledMenuAreShownAgain) {
    const auto greet = make("MenuItem", {{"text", "Hello"}});
    const auto sub = make("Submenu", {{"text", "Greetings"}, {"items", {greet}}});
    const auto bar = make("Menu", {{"items", {sub}}});
    call("set_as_app_menu", {{"rid", bar}});
    // Counts the installations so far; each one leaves the entry "set_main_menu" in the log.
    const auto installs = [&] { return std::ranges::count(log->calls, "set_main_menu"); };
    // Installing the bar above has been logged already, so the cases count from here.
    const auto before = installs();

    struct Case {
        std::string command;
        json args;
        std::function<void()> check;
    };
    // The cases run in order and build on each other: the text "Bye" set by the first is still
    // expected after prepend and insert, and remove takes that same item out at the end.
    const std::vector<Case> cases = {
        {"set_text",
         {{"rid", greet}, {"text", "Bye"}},
         [&] {
             EXPECT_EQ(installed_titles(installed().items()[0]), (std::vector<std::string>{"Bye"}));
         }},
        {"set_enabled",
         {{"rid", greet}, {"enabled", false}},
         [&] { EXPECT_FALSE(installed().items()[0].items()->operator[](0).enabled()); }},
        {"set_accelerator",
         {{"rid", greet}, {"accelerator", "Alt+F4"}},
         [&] {
             // The Alt of an accelerator is the option modifier here, and F4 is a named key, not a
             // character.
             EXPECT_EQ(installed().items()[0].items()->operator[](0).key_equivalent(),
                       (KeyEquivalent{NamedKey::F4, modifiers::option}));
         }},
        {"prepend",
         {{"rid", sub}, {"items", json::array({json{{"kind", "Predefined"}, {"item", "Quit"}}})}},
         [&] {
             // The Quit item was given no text; the title it shows is completed with the
             // application's name.
             EXPECT_EQ(installed_titles(installed().items()[0]),
                       (std::vector<std::string>{"Quit Example", "Bye"}));
         }},
        {"insert",
         {{"rid", sub}, {"position", 1}, {"items", json::array({json{{"text", "Middle"}}})}},
         [&] {
             // Position 1 means in front of the item that had index 1: "Quit Example", "Bye"
             // becomes "Quit Example", "Middle", "Bye".
             EXPECT_EQ(installed_titles(installed().items()[0]),
                       (std::vector<std::string>{"Quit Example", "Middle", "Bye"}));
         }},
        {"remove",
         {{"rid", sub}, {"item", greet}},
         [&] {
             // The item is named by its resource id here; remove_at below takes a position
             // instead.
             EXPECT_EQ(installed_titles(installed().items()[0]),
                       (std::vector<std::string>{"Quit Example", "Middle"}));
         }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].command);
        EXPECT_EQ(call(cases[i].command, cases[i].args), nullptr);
        // One change causes exactly one installation: the first case expects before + 1 and the
        // sixth before + 6. The cast is there because std::ranges::count gives a signed number.
        EXPECT_EQ(installs(), before + static_cast<long>(i) + 1);
        cases[i].check();
    }
    // Stands outside the table because its answer is not null but the entry of the item taken out.
    const json removed = call("remove_at", {{"rid", sub}, {"position", 0}});
    EXPECT_EQ(removed[2], "Predefined");
    EXPECT_EQ(installed_titles(installed().items()[0]), (std::vector<std::string>{"Middle"}));

    // This item is in no menu, so changing it must leave the count of installations as it is.
    const auto elsewhere = make("MenuItem", {{"text", "Not shown"}});
    const auto count = installs();
    call("set_text", {{"rid", elsewhere}, {"text", "Still not shown"}});
    EXPECT_EQ(installs(), count);
}

// Choosing an item the page made reaches the callback it gave and the event
// bus; a check item changes its state; the Quit item ends the loop with 0.
TEST_F(MenuModule, AChosenItemReachesThePagesCallbackAndTheBus) {
    // The last argument is the callback's channel. Both items use channel 9, so the page tells
    // them apart by the identifier in the payload.
    const auto greet = make("MenuItem", {{"id", "greet"}, {"text", "Hello"}}, 9);
    const auto loud = make("Check", {{"id", "loud"}, {"text", "Loud"}}, 9);
    const auto bar = make(
        "Menu",
        {{"items", json::array({json{
                       {"kind", "Submenu"}, {"text", "Greetings"}, {"items", {greet, loud}}}})}});
    call("set_as_app_menu", {{"rid", bar}});
    // Fatal, since the pointer is dereferenced on the next lines.
    ASSERT_NE(log->menu_events, nullptr);

    log->menu_events->on_menu_item_chosen("greet");
    log->menu_events->on_menu_item_chosen("loud");
    const auto& messages = log->windows.at("main").window->view.channel_messages;
    // Fatal as well, because the entries are indexed below.
    ASSERT_EQ(messages.size(), 2u);
    // The message is addressed to the document that made the item, not just to its web view.
    EXPECT_EQ(messages[0].document, document);
    EXPECT_EQ(messages[0].channel, 9u);
    // The payload is JSON text, so the identifier arrives with its quotes; the event bus gets an
    // object with the key "id" instead.
    EXPECT_EQ(messages[0].payload, "\"greet\"");
    EXPECT_EQ(messages[1].payload, "\"loud\"");
    EXPECT_EQ(bus, (std::vector<json>{{{"id", "greet"}}, {{"id", "loud"}}}));
    // The item was made without a checked state given, and choosing it once turned it on. The
    // page's own item and the installed menu below must agree on that.
    EXPECT_EQ(call("is_checked", {{"rid", loud}}), true);
    EXPECT_TRUE(*installed().items()[0].items()->operator[](1).checked());

    log->menu_events->on_quit_requested();
    EXPECT_EQ(log->exit_code, 0);
}

TEST_F(MenuModule, CreateDefaultBuildsTheFrameworksDefaultMenu) {
    const json made = call("create_default");
    ASSERT_TRUE(made.is_array()) << made.dump();
    // The default menu is an ordinary resource to the page, so the same commands list it and read
    // its texts.
    const json menus = call("items", {{"rid", made[0]}});
    std::vector<std::string> ids;
    for (const json& menu : menus) {
        EXPECT_EQ(menu[2], "Submenu");
        ids.push_back(menu[1]);
    }
    // Fatal because of the indexes that follow: the windows and help menus are the last two of
    // six.
    ASSERT_EQ(ids.size(), 6u);
    // The framework's own submenus carry the reserved identifiers, although an identifier with
    // that prefix is refused when a page asks for it.
    EXPECT_EQ(ids[4], menu_ids::window_submenu);
    EXPECT_EQ(ids[5], menu_ids::help_submenu);
    // The first menu is titled with the package's name, while the About item in it uses the
    // application's name.
    EXPECT_EQ(call("text", {{"rid", menus[0][0]}}), "Example App");
    // The first element of an entry is a resource id that can be used in further calls, here to
    // look into the first submenu.
    const json app_items = call("items", {{"rid", menus[0][0]}});
    EXPECT_EQ(call("text", {{"rid", app_items[0][0]}}), "About Example");

    // Drops what was logged before, so that the comparison below covers this one installation: the
    // main menu, then the two designations.
    log->calls.clear();
    EXPECT_EQ(call("set_as_app_menu", {{"rid", made[0]}}), nullptr);
    EXPECT_EQ(log->menu_titles,
              (std::vector<std::string>{"Example App", "File", "Edit", "View", "Window", "Help"}));
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"set_main_menu", "set_windows_menu orrery:window-menu",
                                        "set_help_menu orrery:help-menu"}));
}

TEST_F(MenuModule, PopupsWindowMenusAndDesignationsReachTheBackend) {
    const auto sub =
        make("Submenu", {{"text", "Tools"}, {"items", json::array({json{{"text", "Hammer"}}})}});
    const auto bar = make("Menu", {{"items", {sub}}});
    const auto plain = make("MenuItem", {{"text", "Alone"}});

    // A menu that is popped up shows the items it holds, so the title seen is "Tools". Popping up
    // the submenu itself shows what is in it, "Hammer".
    EXPECT_EQ(call("popup", {{"rid", bar}, {"at", {{"x", 10}, {"y", 20.5}}}}), nullptr);
    EXPECT_EQ(log->popup_titles, (std::vector<std::string>{"Tools"}));
    ASSERT_TRUE(log->popup_position);
    // The fraction reaches the backend unrounded.
    EXPECT_EQ(log->popup_position->y, 20.5);
    EXPECT_EQ(call("popup", {{"rid", sub}, {"window", "second"}}), nullptr);
    EXPECT_EQ(log->popup_titles, (std::vector<std::string>{"Hammer"}));
    // Without "at" the backend is given no position; the one from the first popup must not linger.
    EXPECT_FALSE(log->popup_position);

    EXPECT_EQ(call("set_as_window_menu", {{"rid", bar}, {"window", "second"}}), nullptr);
    EXPECT_EQ(log->window_menu_titles.at("second"), (std::vector<std::string>{"Tools"}));
    // The call came from "main" but named "second", so the argument decides which window gets the
    // menu.
    EXPECT_FALSE(log->window_menu_titles.contains("main"));

    // The bar has not been installed as the application menu in this test; a submenu can be
    // designated all the same.
    EXPECT_EQ(call("set_as_windows_menu_for_nsapp", {{"rid", sub}}), nullptr);
    EXPECT_EQ(call("set_as_help_menu_for_nsapp", {{"rid", sub}}), nullptr);
    // The submenu was made without an identifier, so the test reads the one it was given from the
    // bar's list: first entry, second element.
    EXPECT_EQ(log->calls.back(),
              "set_help_menu " + call("items", {{"rid", bar}})[0][1].get<std::string>());
    EXPECT_TRUE(call("set_as_help_menu_for_nsapp", {{"rid", plain}}).contains("error"));
}

// Icon items take images that pages made, by resource id.
TEST_F(MenuModule, IconItemsShowImagesOfTheCallingWebView) {
    // One pixel, thus four bytes of RGBA.
    auto image = Image::from_rgba(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4});
    ASSERT_TRUE(image.has_value());
    // Puts the image straight into the web view's table under the calling document's number, as
    // though that page had made it.
    const auto picture = BuilderAccess::state(*app).find_webview("main")->resources.add(
        std::make_shared<detail::ImageResource>(*image), document);
    const auto icon = make("Icon", {{"text", "Picture"}, {"icon", picture}});
    const auto bar = make("Menu", {{"items", {icon}}});
    call("set_as_app_menu", {{"rid", bar}});
    ASSERT_TRUE(installed().items()[0].icon().has_value());
    EXPECT_EQ(installed().items()[0].icon()->shared_rgba(), image->shared_rgba());

    // Leaving out "icon" takes the image away and is not an error.
    EXPECT_EQ(call("set_icon", {{"rid", icon}}), nullptr);
    EXPECT_FALSE(installed().items()[0].icon().has_value());
    // Refused because no image has that id; the answer names the id that was asked for.
    EXPECT_EQ(call("set_icon", {{"rid", icon}, {"icon", 77}}),
              (json{{"error", "no image with resource id 77"}}));
    // Another web view's images are not this one's.
    EXPECT_EQ(call("new", {{"kind", "Icon"}, {"options", {{"icon", picture}}}}, "second"),
              (json{{"error", "no image with resource id " + std::to_string(picture)}}));
}

// Icon items hold their image's pixels, not copies of them, and the web
// view's bound on image bytes counts the image once however many items show
// it.
TEST_F(MenuModule, IconItemsShareTheirImagesPixels) {
    // 1024 * 1024 * 4 is 4194304 bytes, so a second copy of the pixels would show plainly in the
    // byte count.
    constexpr std::uint32_t side = 1024;
    Image image = *Image::from_rgba(side, side, Image::Pixels(side * side * 4, 9));
    auto& table = BuilderAccess::state(*app).find_webview("main")->resources;
    // The resource gets its own Image object, but the pixels behind it stay the same storage, as
    // the address comparison further down confirms.
    const auto picture = table.add(std::make_shared<detail::ImageResource>(image), document);
    ASSERT_EQ(table.held_bytes(), std::uint64_t{side} * side * 4);

    json icons = json::array();
    // Six items get the image when they are made; the seventh below gets it through set_icon, so
    // both ways are covered.
    for (int i = 0; i < 6; ++i) icons.push_back(make("Icon", {{"text", "I"}, {"icon", picture}}));
    const auto extra = make("Icon", {{"text", "Set later"}});
    EXPECT_EQ(call("set_icon", {{"rid", extra}, {"icon", picture}}), nullptr);
    icons.push_back(extra);
    const auto sub = make("Submenu", {{"text", "Icons"}, {"items", icons}});
    // The first icon item is held twice, by the submenu and by the bar itself, which makes eight
    // places that show the image.
    const auto bar = make("Menu", {{"items", {sub, icons[0]}}});
    call("set_as_app_menu", {{"rid", bar}});

    // Still the size of one image, after seven items and an installed menu have taken it.
    EXPECT_EQ(table.held_bytes(), std::uint64_t{side} * side * 4);
    const MenuItems& shown = *installed().items()[0].items();
    ASSERT_EQ(shown.size(), 7u);
    // Gathers the eight places: the bar's own icon item first, then the seven in the submenu.
    std::vector<const MenuItem*> items = {&installed().items()[1]};
    for (const MenuItem& item : shown) items.push_back(&item);
    for (const MenuItem* item : items) {
        ASSERT_TRUE(item->icon().has_value()) << item->shown_text();
        // Compares addresses, not contents: copies would have equal bytes and pass a comparison of
        // values.
        EXPECT_EQ(item->icon()->rgba().data(), image.rgba().data()) << item->shown_text();
    }
    EXPECT_EQ(table.get<detail::ImageResource>(picture)->image.rgba().data(), image.rgba().data());

    // Closing the image leaves its pixels with the items that show them:
    // they stay counted against the web view until nothing shows them.
    const std::uint8_t* pixels = image.rgba().data();
    // Lets go of the test's own hold on the pixels, so that from here the runtime alone keeps
    // them. The address was saved first, for comparison.
    image = Image{};
    EXPECT_EQ(call("plugin:resources|close", {{"rid", picture}}), nullptr);
    EXPECT_EQ(table.held_bytes(), std::uint64_t{side} * side * 4);
    EXPECT_EQ(installed().items()[1].icon()->rgba().data(), pixels);
    // Asks about one byte more than what is left: 4194304 held plus max_held_bytes - 4194304 + 1
    // comes to one past the bound.
    EXPECT_TRUE(
        table.room(orrery::ResourceTable::max_held_bytes - std::uint64_t{side} * side * 4 + 1));

    // The pixels have several holders, and each has to go before the count can drop. Installing
    // another menu releases the one that was shown; the closings below release the items, the
    // submenu and the bar.
    call("set_as_app_menu", {{"rid", make("Menu", {{"text", "Other"}})}});
    for (const auto& rid : icons)
        EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}), nullptr);
    EXPECT_EQ(call("plugin:resources|close", {{"rid", sub}}), nullptr);
    EXPECT_EQ(call("plugin:resources|close", {{"rid", bar}}), nullptr);
    // Reaches zero with the last holder gone; a forgotten reference anywhere would keep the image
    // counted.
    EXPECT_EQ(table.held_bytes(), 0u);
}

// The application installs a menu from another thread: the request runs on
// the main loop and the caller gets its result; a page's menu installed
// before is not put back by a later change to it.
TEST_F(MenuModule, TheApplicationInstallsAMenuFromAnotherThread) {
    const auto greet = make("MenuItem", {{"text", "Hello"}});
    const auto bar = make("Menu", {{"items", {greet}}});
    call("set_as_app_menu", {{"rid", bar}});
    ASSERT_EQ(log->menu_titles, (std::vector<std::string>{"Hello"}));

    // std::launch::async makes this run on a thread of its own. set_menu waits there for its
    // result, so this thread must play the loop meanwhile, or neither would get any further.
    auto result = std::async(std::launch::async, [&] {
        Menu own;
        own.items().append(*MenuItem::plain("Own"));
        return app->set_menu(std::move(own));
    });
    // Play the main loop until the request has run.
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        // Declared outside the locked block so that the task outlives the lock and can be run
        // after it.
        std::function<void()> task;
        {
            // The other thread puts its request into the same queue, so the queue is touched under
            // its mutex.
            const std::lock_guard lock(log->tasks_mutex);
            // Nothing queued yet: this leaves the block, gives up the lock and waits another
            // millisecond.
            if (log->tasks.empty()) continue;
            task = std::move(log->tasks.front().second);
            log->tasks.pop_front();
        }
        // Runs with the mutex released, so that more tasks can be queued while this one is at
        // work.
        task();
    }
    EXPECT_TRUE(result.get().has_value());
    EXPECT_EQ(log->menu_titles, (std::vector<std::string>{"Own"}));

    // The item is still a live resource, so the call succeeds; but the bar that holds it is no
    // longer the installed menu, and "Own" stays.
    EXPECT_EQ(call("set_text", {{"rid", greet}, {"text", "Changed"}}), nullptr);
    EXPECT_EQ(log->menu_titles, (std::vector<std::string>{"Own"}));
}

TEST_F(MenuModule, ARequestFromAnotherThreadFailsWhenTheLoopEndsFirst) {
    // The request is queued from the other thread as in the test above, but here this thread drops
    // it instead of running it.
    auto result = std::async(std::launch::async, [&] { return app->set_menu(Menu{}); });
    // The loop ends: its queued tasks are dropped unrun.
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        const std::lock_guard lock(log->tasks_mutex);
        // Repeated until the caller has its answer, because the request may be queued only after
        // an earlier round has cleared the list. Dropping the task must wake the caller with an
        // error; otherwise this loop would not end.
        log->tasks.clear();
    }
    const auto outcome = result.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "the event loop ended before the menu was installed");
}

// A menu that a page closed stays installed; the page can no longer reach it.
TEST_F(MenuModule, ClosingTheResourceOfAnInstalledMenuKeepsItInstalled) {
    const auto greet = make("MenuItem", {{"id", "greet"}, {"text", "Hello"}}, 4);
    const auto bar = make("Menu", {{"items", {greet}}});
    call("set_as_app_menu", {{"rid", bar}});
    // Both the bar and its item are closed, so the installed menu has to keep the item alive by
    // itself.
    EXPECT_EQ(call("plugin:resources|close", {{"rid", bar}}), nullptr);
    EXPECT_EQ(call("plugin:resources|close", {{"rid", greet}}), nullptr);
    // A closed id gets the same answer as one that was never given out.
    EXPECT_EQ(call("items", {{"rid", bar}}),
              (json{{"error", "no menu or menu item with resource id " + std::to_string(bar)}}));
    // The document that gave the callback is still there, so a choice goes on reaching it even
    // though the page has closed the item.
    log->menu_events->on_menu_item_chosen("greet");
    EXPECT_EQ(log->windows.at("main").window->view.channel_messages.size(), 1u);
    EXPECT_EQ(log->menu_titles, (std::vector<std::string>{"Hello"}));
}

// Menus and items belong to the document that made them: when it goes, their
// resource ids and identifiers go too, and those of other documents stay.
TEST_F(MenuModule, TheMenusOfAGoneDocumentAreReleasedAndTheirIdentifiersFree) {
    const auto greet = make("MenuItem", {{"id", "greet"}, {"text", "Hello"}});
    const auto bar = make("Menu", {{"id", "bar"}, {"items", {greet}}});
    // Adds one to the count of resources below, although the default menu has many items.
    call("create_default");
    // Refused while the first "greet" lives; the failed call leaves no resource behind, which the
    // count below relies on.
    EXPECT_EQ(call("new", {{"kind", "MenuItem"}, {"options", {{"id", "greet"}}}}),
              (json{{"error", "menu identifier \"greet\" is already in use"}}));
    // Another document of the same web view (a frame) and a document of
    // another web view that happens to have the same number.
    caller_document = 5;
    const auto framed = make("MenuItem", {{"id", "framed"}, {"text", "Framed"}});
    caller_document = document;
    const json elsewhere =
        call("new", {{"kind", "MenuItem"}, {"options", {{"id", "elsewhere"}}}}, "second");
    ASSERT_TRUE(elsewhere.is_array()) << elsewhere.dump();
    // Four in "main": greet, bar, the default menu and framed. The item made from "second" is in
    // that web view's own table.
    EXPECT_EQ(resources(), 4u);

    // Takes away the three that document 3 made in "main", which leaves framed from document 5.
    documents_gone({document});
    EXPECT_EQ(resources(), 1u);
    // The item in "second" also belongs to a document numbered 3, so a release by number alone,
    // without the web view, would lose it.
    EXPECT_EQ(resources("second"), 1u);
    // A call the gone document made before it went, arriving after: it is
    // answered, and what it made goes at once.
    const json late = call("new", {{"kind", "MenuItem"}, {"options", {{"id", "late"}}}});
    // caller_document still names the document that is gone, so this is the late call: the answer
    // has the usual form, yet the count below stays at 1.
    EXPECT_TRUE(late.is_array()) << late.dump();
    EXPECT_EQ(resources(), 1u);
    // From here the calls come from the page that takes the old one's place.
    caller_document = 4;
    for (const auto rid : {greet, bar}) {
        EXPECT_EQ(
            call("items", {{"rid", rid}}),
            (json{{"error", "no menu or menu item with resource id " + std::to_string(rid)}}));
    }
    // The new document makes the same identifiers again, the default menu's
    // included; those of live documents stay taken.
    for (const char* id : {"greet", "late"}) {
        // "greet" was freed when its document went and "late" as soon as it was made, so both can
        // be taken again.
        EXPECT_TRUE(call("new", {{"kind", "MenuItem"}, {"options", {{"id", id}}}}).is_array())
            << id;
    }
    EXPECT_TRUE(call("new", {{"kind", "Menu"}, {"options", {{"id", "bar"}}}}).is_array());
    EXPECT_TRUE(call("create_default").is_array());
    // Document 5 is still alive and keeps its identifier from the new document in the same web
    // view.
    EXPECT_EQ(call("new", {{"kind", "MenuItem"}, {"options", {{"id", "framed"}}}}),
              (json{{"error", "menu identifier \"framed\" is already in use"}}));
    // Identifiers are taken across web views: this one belongs to an item of "second" and is
    // refused in "main".
    EXPECT_EQ(call("new", {{"kind", "MenuItem"}, {"options", {{"id", "elsewhere"}}}}),
              (json{{"error", "menu identifier \"elsewhere\" is already in use"}}));
    EXPECT_EQ(call("text", {{"rid", framed}}), "Framed");
    // Asked from "second", because a resource id counts in the web view it was made in. The item
    // was made without a text, so the answer is empty.
    EXPECT_EQ(call("text", {{"rid", elsewhere[0]}}, "second"), "");

    // The content process ended: every document of the web view is gone.
    log->windows.at("main").webview_events->on_web_process_terminated();
    // Takes the items of documents 4 and 5 together, with no list of documents given; "second"
    // keeps its own.
    EXPECT_EQ(resources(), 0u);
    EXPECT_EQ(resources("second"), 1u);
    EXPECT_TRUE(call("new", {{"kind", "MenuItem"}, {"options", {{"id", "framed"}}}}).is_array());
}

// A menu installed by a document that is gone keeps showing until another
// one replaces it; its items then do nothing, and the page that comes next
// installs its own menu with the same identifiers.
TEST_F(MenuModule, AnInstalledMenuOfAGoneDocumentStaysSafe) {
    struct Case {
        std::string install;  // set_as_app_menu or set_as_window_menu
        // Reads the titles at the moment it is called, so the same check serves before and after
        // the document goes.
        std::function<std::vector<std::string>()> shown;
    };
    const std::vector<Case> cases = {
        {"set_as_app_menu", [&] { return log->menu_titles; }},
        {"set_as_window_menu", [&] { return log->window_menu_titles["main"]; }},
    };
    // Each load gets a number not used before: 10, 11 and 12 for the first case's loads and 13 for
    // the replacement, then 14 to 17 for the second case.
    std::uint64_t next = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.install);
        // Three loads of the same page, each building and installing the
        // same menu.
        for (int load = 0; load < 3; ++load) {
            caller_document = next++;
            // The same identifiers in each load: from the second load on this works only because
            // the last document's were released, even though its menu is still shown.
            const auto greet = make("MenuItem", {{"id", "greet"}, {"text", "Hello"}}, 7);
            const auto loud = make("Check", {{"id", "loud"}, {"text", "Loud"}}, 7);
            const auto bar = make("Menu", {{"id", "bar"}, {"items", {greet, loud}}});
            EXPECT_EQ(call(c.install, {{"rid", bar}}), nullptr);
            EXPECT_EQ(c.shown(), (std::vector<std::string>{"Hello", "Loud"}));
            // Taken after the installation, so that a further call to the backend when the
            // document goes would show as a difference.
            const std::size_t calls = log->calls.size();
            auto& messages = log->windows.at("main").window->view.channel_messages;
            // Clears what earlier loads received, so the counts below concern this load alone.
            messages.clear();
            log->menu_events->on_menu_item_chosen("greet");
            ASSERT_EQ(messages.size(), 1u);
            // The choice must reach the document just loaded, not the one before it that used the
            // same identifier and the same channel.
            EXPECT_EQ(messages[0].document, caller_document);

            documents_gone({caller_document});
            // The installed menu outlives the resources: nothing is left in the table while the
            // titles stay on screen.
            EXPECT_EQ(resources(), 0u);
            // Still shown, nothing installed again; its items reach nothing.
            EXPECT_EQ(c.shown(), (std::vector<std::string>{"Hello", "Loud"}));
            EXPECT_EQ(log->calls.size(), calls);
            log->menu_events->on_menu_item_chosen("greet");
            log->menu_events->on_menu_item_chosen("loud");
            // Still the one message from before the document went; neither choice added another.
            EXPECT_EQ(messages.size(), 1u);
        }
        // Something else replaces it.
        caller_document = next++;
        const auto other = make("MenuItem", {{"id", "other"}, {"text", "Other"}});
        EXPECT_EQ(call(c.install, {{"rid", make("Menu", {{"items", {other}}})}}), nullptr);
        EXPECT_EQ(c.shown(), (std::vector<std::string>{"Other"}));
        // Leaves the web view without resources, which the next case needs when it expects a count
        // of 0 after its first load.
        documents_gone({caller_document});
    }
}

TEST_F(MenuModule, BadInputIsAnErrorThatSaysWhatIsWrong) {
    // These five are shared by the cases below: they supply an identifier that is taken, an empty
    // submenu, a submenu inside another, a bar and an item without text.
    const auto plain = make("MenuItem", {{"id", "taken"}, {"text", "Plain"}});
    const auto sub = make("Submenu", {{"text", "Sub"}});
    const auto outer = make("Submenu", {{"text", "Outer"}, {"items", {sub}}});
    const auto bar = make("Menu");
    const auto separator = make("Predefined", {{"item", "Separator"}});
    struct Case {
        std::string command;
        json args;
        std::string error;  // a part of the error text
    };
    // Bounds follow from the items above: sub is empty, so position 2 lies beyond its end, and
    // outer holds one item, so 0 is the one position remove_at accepts. Appending outer to sub
    // would close a loop because outer holds sub. Strings with a NUL are built with an explicit
    // length, for instance 6 for "main", the NUL and "x"; without it they would end at the NUL.
    // The last id, 2^32 + 1, is 4294967297.
    const std::vector<Case> cases = {
        {"text", {{"rid", 999}}, "no menu or menu item with resource id 999"},
        {"new", {{"kind", "Window"}}, "unknown menu kind \"Window\""},
        {"new",
         {{"kind", "MenuItem"}, {"options", {{"text", 5}}}},
         "option \"text\" must be a string"},
        {"new",
         {{"kind", "MenuItem"}, {"options", {{"id", "taken"}}}},
         "\"taken\" is already in use"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"id", "orrery:7"}}}}, "orrery:"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"accelerator", "Ctrl+Nope"}}}}, "Ctrl+Nope"},
        {"new",
         {{"kind", "Predefined"}, {"options", {{"item", "Teleport"}}}},
         "unknown predefined item \"Teleport\""},
        {"new",
         {{"kind", "Predefined"}, {"options", {{"item", {{"Copy", json::object()}}}}}},
         "only the About item takes information"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"items", json::array()}}}}, "holds no items"},
        {"set_checked", {{"rid", plain}, {"checked", true}}, "has no checked state"},
        {"set_icon", {{"rid", plain}, {"icon", 1}}, "has no icon"},
        {"set_text", {{"rid", separator}, {"text", "x"}}, "separator"},
        {"text", {{"rid", bar}}, "is a menu, which has no text"},
        {"set_accelerator", {{"rid", plain}, {"accelerator", "Shift+"}}, "Shift+"},
        {"append", {{"rid", plain}, {"items", {sub}}}, "holds no items"},
        {"append", {{"rid", sub}, {"items", {outer}}}, "would contain itself"},
        {"append", {{"rid", sub}, {"items", {sub}}}, "would contain itself"},
        {"append", {{"rid", sub}, {"items", {bar}}}, "cannot be an item; use a Submenu"},
        {"append", {{"rid", sub}, {"items", {"text"}}}, "must be a resource id or an object"},
        {"insert",
         {{"rid", sub}, {"items", {plain}}, {"position", 2}},
         "position 2 is out of range"},
        {"remove_at", {{"rid", outer}, {"position", 1}}, "position 1 is out of range"},
        {"remove_at", {{"rid", outer}, {"position", -1}}, "position -1 is out of range"},
        {"remove", {{"rid", sub}, {"item", plain}}, "does not hold item \"taken\""},
        {"set_as_app_menu", {{"rid", sub}}, "is not a menu"},
        {"set_as_window_menu", {{"rid", bar}, {"window", "third"}}, "no window labelled \"third\""},
        {"popup", {{"rid", plain}}, "holds no items to show"},
        {"popup", {{"rid", bar}, {"at", {{"x", 1}}}}, "\"at\" must be {x, y}"},
        // Positions past what a window coordinate holds.
        {"popup",
         {{"rid", sub}, {"at", {{"x", 0}, {"y", 2147483647}}}},
         "two numbers from -32767 to 32767"},
        {"popup", {{"rid", sub}, {"at", {{"x", -40000}, {"y", 0}}}}, "from -32767 to 32767"},
        // A NUL would cut a text short where it becomes a C string.
        {"set_text",
         {{"rid", plain}, {"text", std::string("main\0x", 6)}},
         "invalid argument \"text\" of command \"set_text\": the text contains a NUL character"},
        {"popup",
         {{"rid", sub}, {"window", std::string("main\0x", 6)}},
         "invalid argument \"window\" of command \"popup\": the text contains a NUL"},
        {"set_accelerator",
         {{"rid", plain}, {"accelerator", std::string("Ctrl+K\0", 7)}},
         "argument \"accelerator\" of command \"set_accelerator\": the text contains a NUL"},
        {"new",
         {{"kind", "MenuItem"}, {"options", {{"text", std::string("a\0b", 3)}}}},
         "option \"text\" must not contain a NUL character"},
        {"new",
         {{"kind", "MenuItem"}, {"options", {{"id", std::string("a\0b", 3)}}}},
         "option \"id\" must not contain a NUL character"},
        {"new",
         {{"kind", "MenuItem"}, {"options", {{"accelerator", std::string("Ctrl+K\0x", 8)}}}},
         "option \"accelerator\" must not contain a NUL character"},
        {"new",
         {{"kind", "Predefined"},
          {"options", {{"item", {{"About", {{"authors", {std::string("a\0b", 3)}}}}}}}}},
         "option \"authors\" must be a list of strings without NUL characters"},
        {"append",
         {{"rid", sub}, {"items", {json{{"text", std::string("x\0", 2)}}}}},
         "option \"text\" must not contain a NUL character"},
        // Ids are 32 bits: a larger number is refused, not cut to a real id.
        {"append",
         {{"rid", sub}, {"items", {(std::uint64_t{1} << 32) + plain}}},
         "menu item resource id " + std::to_string((std::uint64_t{1} << 32) + plain) +
             " is out of range"},
        {"append",
         {{"rid", sub}, {"items", {json::array({(std::uint64_t{1} << 32) + plain, "MenuItem"})}}},
         "is out of range"},
        {"new",
         {{"kind", "Icon"}, {"options", {{"icon", (std::uint64_t{1} << 32) + 1}}}},
         "image resource id 4294967297 is out of range (at most 4294967295)"},
    };
    for (const Case& c : cases) {
        // Names the command and its arguments in a failure, since the cases have no labels.
        SCOPED_TRACE(c.command + " " + c.args.dump());
        const json answer = call(c.command, c.args);
        // Fatal, because the next line reads the "error" text.
        ASSERT_TRUE(answer.is_object() && answer.contains("error")) << answer.dump();
        // Looks for a part of the text, so a case pins down the reason and not the whole wording.
        EXPECT_NE(answer["error"].get<std::string>().find(c.error), std::string::npos)
            << answer["error"];
    }
    // Nothing above changed the menus.
    EXPECT_EQ(call("items", {{"rid", sub}}), json::array());
    // Together with the line above this shows that the refused append, insert and remove calls
    // left nothing half done: sub is still empty and outer still holds sub alone.
    EXPECT_EQ(call("items", {{"rid", outer}}).size(), 1u);
}

// Submenus nest at most 32 levels deep, counted through every menu that holds
// them, whichever end of a chain grows; taking an item out makes room again.
TEST_F(MenuModule, SubmenusNestAtMostThirtyTwoLevels) {
    // chain[0] is the innermost submenu and each later one holds the one before it, so
    // chain.back() is the outermost.
    std::vector<std::uint32_t> chain{make("Submenu", {{"text", "0"}})};
    // Ends with 32 submenus, chain[31] holding chain[30] and so on down to chain[0]. That is
    // exactly the bound, so making them succeeds and one more level at either end must fail.
    for (int i = 1; i < 32; ++i) {
        chain.push_back(make("Submenu", {{"text", std::to_string(i)}, {"items", {chain.back()}}}));
    }
    // Looks for this error's own words, so a call that fails for another reason does not count as
    // refused.
    const auto refused = [](const json& answer) {
        return answer.is_object() && answer.contains("error") &&
               answer["error"].get<std::string>().find("submenus more than 32 levels deep") !=
                   std::string::npos;
    };
    // Growing at the top: a menu or submenu above the 32nd level.
    EXPECT_TRUE(refused(call("new", {{"kind", "Menu"}, {"options", {{"items", {chain.back()}}}}})));
    const auto top = make("Submenu", {{"text", "top"}});
    // The submenu on top would make 33 levels. It was made empty, and it stays so for the next
    // steps.
    EXPECT_TRUE(refused(call("append", {{"rid", top}, {"items", {chain.back()}}})));
    // Growing at the bottom: a submenu below the first level, made inline or
    // before; plain items add no level.
    EXPECT_TRUE(refused(call("append", {{"rid", chain[0]}, {"items", {top}}})));
    EXPECT_TRUE(refused(call(
        "append", {{"rid", chain[0]}, {"items", {json{{"kind", "Submenu"}, {"text", "x"}}}}})));
    // The leaf is no submenu, so it may join the innermost one although the chain is at its limit.
    EXPECT_EQ(call("append", {{"rid", chain[0]}, {"items", {json{{"text", "leaf"}}}}}), nullptr);
    // Inline nesting is held to the same bound.
    json nested = json{{"kind", "Submenu"}, {"text", "in"}};
    // Wraps the first object 40 times, which gives 41 submenus in a single request.
    for (int i = 0; i < 40; ++i) nested = json{{"kind", "Submenu"}, {"items", {nested}}};
    EXPECT_TRUE(refused(call("new", {{"kind", "Menu"}, {"options", {{"items", {nested}}}}})));

    // A search through the whole chain, then one level fewer makes room.
    EXPECT_EQ(call("get", {{"rid", chain.back()}, {"id", "nothing"}}), nullptr);
    // Takes chain[30] out of chain[31], which leaves 31 levels from chain[30] down to chain[0].
    // The answer starts with the id of the item taken out.
    EXPECT_EQ(call("remove_at", {{"rid", chain.back()}, {"position", 0}})[0], chain[30]);
    // The same append that was refused above now fits: 31 levels plus this one make 32.
    EXPECT_EQ(call("append", {{"rid", chain[0]}, {"items", {top}}}), nullptr);
    // Released from the top, one resource at a time.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // Goes from the outermost to the innermost, so each submenu is closed after the one that
        // held it.
        EXPECT_EQ(call("plugin:resources|close", {{"rid", *it}}), nullptr);
    }
}

// A submenu held twice by the next one, k times over, is 2^k items when
// shown: searching the graph visits each submenu once, and no more than 2000
// items are installed or popped up; an addition past that is undone.
TEST_F(MenuModule, SharedSubmenusAreWalkedOnceAndShownWithinABound) {
    // The first submenu holds a single leaf; each later one holds its predecessor twice. When
    // shown, submenu n has 2 * (1 + the items of submenu n - 1): 1, 4, 10, 22 and so on.
    std::vector<std::uint32_t> shared{
        make("Submenu", {{"text", "0"}, {"items", {json{{"id", "leaf"}}}}})};
    // Thirty rounds need 31 submenus as resources, yet stand for billions of items if each path
    // were followed.
    for (int i = 1; i <= 30; ++i) {
        shared.push_back(make(
            "Submenu", {{"text", std::to_string(i)}, {"items", {shared.back(), shared.back()}}}));
    }
    // 2^30 paths lead to the leaf, and none to a missing id.
    const json leaf = call("get", {{"rid", shared.back()}, {"id", "leaf"}});
    // Getting an answer at all shows that the search did not follow each path on its own.
    ASSERT_TRUE(leaf.is_array()) << leaf.dump();
    EXPECT_EQ(leaf[1], "leaf");
    // A missing identifier is the harder case: the search cannot stop early and has to cover the
    // whole graph.
    EXPECT_EQ(call("get", {{"rid", shared.back()}, {"id", "missing"}}), nullptr);
    // "would contain itself" is decided by one walk as well.
    EXPECT_TRUE(call("append", {{"rid", shared[0]}, {"items", {shared.back()}}}).contains("error"));

    // Submenu 9 shows 1534 items, submenu 10 3070.
    const auto refused = [](const json& answer) {
        return answer.is_object() && answer.contains("error") &&
               answer["error"].get<std::string>().find("would show more than 2000 items") !=
                   std::string::npos;
    };
    // Making such menus is allowed; the bound applies once they are to be shown. This one would
    // show 1 + 3070 items.
    const auto big = make("Menu", {{"items", {shared[10]}}});
    const auto huge = make("Menu", {{"items", {shared[30]}}});
    EXPECT_TRUE(refused(call("set_as_app_menu", {{"rid", big}})));
    EXPECT_TRUE(refused(call("set_as_window_menu", {{"rid", huge}})));
    EXPECT_TRUE(refused(call("popup", {{"rid", shared[30]}})));
    // Designating a submenu is held to the same bound as installing or popping up a menu.
    EXPECT_TRUE(refused(call("set_as_help_menu_for_nsapp", {{"rid", shared[12]}})));

    // 1 + 1534 is 1535 items, which is within the bound; as this bar is then installed, later
    // changes below it are checked against the bound too.
    const auto bar = make("Menu", {{"items", {shared[9]}}});
    EXPECT_EQ(call("set_as_app_menu", {{"rid", bar}}), nullptr);
    EXPECT_EQ(call("popup", {{"rid", shared[9]}}), nullptr);
    // Taken before the refused additions, so that the comparison further down also shows that they
    // installed nothing.
    const auto installs = std::ranges::count(log->calls, "set_main_menu");
    // A second copy would make 2 * 1535 = 3070 items.
    EXPECT_TRUE(refused(call("append", {{"rid", bar}, {"items", {shared[9]}}})));
    // The change is to a submenu inside the installed bar, yet the bar's total counts: 1535 plus 2
    // * (1 + 766) is 3069.
    EXPECT_TRUE(refused(
        call("insert", {{"rid", shared[9]}, {"items", {shared[8], shared[8]}}, {"position", 1}})));
    // The refused additions were taken back: the bar holds its one submenu, and that submenu its
    // two entries.
    EXPECT_EQ(call("items", {{"rid", bar}}).size(), 1u);
    EXPECT_EQ(call("items", {{"rid", shared[9]}}).size(), 2u);
    // What stays within the bound is added and installed.
    EXPECT_EQ(call("insert", {{"rid", shared[9]}, {"items", {shared[7]}}, {"position", 1}}),
              nullptr);
    // One more than before the two refusals, so the accepted insertion alone was installed.
    EXPECT_EQ(std::ranges::count(log->calls, "set_main_menu"), installs + 1);
    EXPECT_EQ(call("remove_at", {{"rid", shared[9]}, {"position", 1}})[0], shared[7]);
    // A menu that is not installed may hold it.
    EXPECT_EQ(call("append", {{"rid", huge}, {"items", {shared[9]}}}), nullptr);
}

// One menu holds at most 1000 items, and one list adds at most as many.
TEST_F(MenuModule, AMenuHoldsAtMostAThousandItems) {
    const auto bar = make("Menu");
    json items = json::array();
    // One short of the limit, so that the next single item fills the menu exactly.
    for (int i = 0; i < 999; ++i) items.push_back(json{{"text", std::to_string(i)}});
    EXPECT_EQ(call("append", {{"rid", bar}, {"items", items}}), nullptr);
    const auto one = make("MenuItem", {{"text", "one"}});
    // The thousandth item; it is accepted, so the limit itself is allowed.
    EXPECT_EQ(call("prepend", {{"rid", bar}, {"items", {one}}}), nullptr);
    // The same item again still counts as one more, so holding it twice does not get round the
    // limit.
    const json full = call("append", {{"rid", bar}, {"items", {one}}});
    ASSERT_TRUE(full.contains("error")) << full.dump();
    EXPECT_NE(full["error"].get<std::string>().find("would hold more than 1000 items"),
              std::string::npos);
    // The list grows from 999 to 1001 entries, past what one list may name, even for a new and
    // empty submenu.
    items.push_back(json{{"text", "a"}});
    items.push_back(json{{"text", "b"}});
    EXPECT_EQ(call("new", {{"kind", "Submenu"}, {"options", {{"items", items}}}}),
              (json{{"error", "\"items\" lists more than 1000 items"}}));
    // The refused append left the full menu as it was.
    EXPECT_EQ(call("items", {{"rid", bar}}).size(), 1000u);
}

// An application's own menu given to the builder: the runtime keeps the
// checked state of its check items in step with the screen.
TEST(MenuRuntime, TheInstalledMenuFollowsACheckItemChosenOnScreen) {
    auto log = std::make_shared<FakeBackend::Log>();
    Menu bar;
    std::vector<MenuItem> items;
    // Starts unchecked; the test looks for this state to turn over after one choice.
    items.push_back(*MenuItem::check("Wrap", false, ItemOptions{"wrap", true, std::nullopt}));
    bar.items().append(*MenuItem::submenu("View", std::move(items)));
    Builder builder;
    // The menu goes to the builder by move and no page takes part, so what follows is the
    // runtime's own doing.
    builder.menu(std::move(bar));
    Context context;
    context.config.identifier = "org.example.menu";
    auto built = BuilderAccess::build(std::move(builder), std::move(context),
                                      std::make_unique<FakeBackend>(log));
    ASSERT_TRUE(built.has_value()) << built.error().message;
    std::vector<json> heard;
    (*built)->events().listen(std::string(event_names::menu),
                              [&](const Event& event) { heard.push_back(event.payload); });
    // Plays the platform reporting the choice. No callback channel was given for this item, so the
    // event bus is where it is heard.
    log->menu_events->on_menu_item_chosen("wrap");
    // Looks at the runtime's menu and not at bar, which was moved away.
    const Menu& installed = *BuilderAccess::state(**built).menu;
    // The outer dereference reads the optional-like result of checked(); the item went from false
    // to true.
    EXPECT_TRUE(*installed.items()[0].items()->operator[](0).checked());
    // The event for the application's own item has the same form as the one for an item made by a
    // page.
    EXPECT_EQ(heard, (std::vector<json>{{{"id", "wrap"}}}));
}

}  // namespace
}  // namespace orrery
