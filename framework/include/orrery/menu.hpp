// The application menu model. A menu bar is a list of submenus, each a list
// of items; the backend installs it for the whole application.
#pragma once

#include <string>
#include <vector>

namespace orrery {

struct MenuItem {
    std::string id;
    std::string title;
    bool separator = false;
    bool enabled = true;
};

struct Submenu {
    std::string id;
    std::string title;
    std::vector<MenuItem> items;
};

struct Menu {
    std::vector<Submenu> submenus;
};

}  // namespace orrery
