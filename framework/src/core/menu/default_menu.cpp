/*
 * Builds the default menu bar as one value: submenus are created empty, filled through their own
 * item lists and then moved into the bar. Titles and shortcuts come from MenuItem::standard, so
 * this code only picks the kinds and their order. Window and Help come from the factories with
 * fixed identifiers, which install_menu looks up among the direct items of the bar.
 */
#include "menu/default_menu.hpp"

#include <initializer_list>
#include <utility>
#include <vector>

namespace orrery::detail {

namespace {

// Appends standard items of the given kinds to `submenu`, in order. Only
// About, Hide and Quit use the application name.
void append(MenuItem& submenu, std::initializer_list<StandardItem> kinds,
            const std::optional<std::string>& app_name = std::nullopt) {
    StandardItemOptions options;
    options.app_name = app_name;
    for (const StandardItem kind : kinds) {
        // items() is null for anything but a submenu, so the item passed in must be one. The
        // options are copied for each item, which keeps the name for the next.
        submenu.items()->append(MenuItem::standard(kind, options));
    }
}

// A submenu with an automatic identifier, which cannot be refused.
MenuItem submenu(std::string title) { return *MenuItem::submenu(std::move(title), {}); }

}  // namespace

Menu default_menu(const PackageInfo& package, const BundleConfig& bundle,
                  const std::optional<std::string>& app_name) {
    using enum StandardItem;

    AboutInfo about;
    about.name = package.name;
    about.version = package.version.to_string();
    if (bundle.publisher) {
        about.authors = std::vector<std::string>{*bundle.publisher};
    }
    about.copyright = bundle.copyright;

    MenuItem window = MenuItem::window_submenu("Window", {});
    append(window, {Minimize, Zoom, Separator, CloseWindow});

    MenuItem help = MenuItem::help_submenu("Help", {});

    MenuItem application = submenu(package.name);
    StandardItemOptions about_options;
    about_options.app_name = app_name;
    about_options.about = std::move(about);
    application.items()->append(MenuItem::standard(About, std::move(about_options)));
    append(application, {Separator, Services, Separator, Hide, HideOthers, Separator, Quit},
           app_name);

    MenuItem file = submenu("File");
    append(file, {CloseWindow});
    MenuItem edit = submenu("Edit");
    append(edit, {Undo, Redo, Separator, Cut, Copy, Paste, SelectAll});
    MenuItem view = submenu("View");
    append(view, {ToggleFullScreen});

    Menu bar;
    // The list holds pointers because elements of an initializer list are const and could not be
    // moved from. Its order is the order of the bar.
    for (MenuItem* item : {&application, &file, &edit, &view, &window, &help}) {
        bar.items().append(std::move(*item));
    }
    return bar;
}

}  // namespace orrery::detail
