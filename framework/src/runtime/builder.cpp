/*
 * Gathers an application's hooks, menu and modules in a Builder, then turns them into an App in a
 * single build. The setters only store into Registrations; BuilderAccess::build takes that struct
 * away, checks the context and its windows, and fills one AppState owned by the App. The bridge
 * comes first, then the backend, the menu bar and the modules, since later steps use what earlier
 * ones put into the state. A step that reports failure ends the build with an Error, and the
 * partly filled App is destroyed on return.
 */
#include <memory>

#include "bridge/wire.hpp"
#include "menu/default_menu.hpp"
#include "menu/install.hpp"
#include "orrery/app.hpp"
#include "runtime/boundary.hpp"
#include "runtime/config_check.hpp"
#include "runtime/state.hpp"

namespace orrery {

struct Builder::Registrations {
    SetupHook setup;
    PageLoadHook page_load;
    std::optional<Menu> menu;
    bool default_menu = true;
    std::vector<std::unique_ptr<Module>> modules;
};

Builder::Builder() : registrations_(std::make_unique<Registrations>()) {}
// Defaulted here, where Registrations is a complete type, because destroying it through the
// unique_ptr needs that. A builder that was moved from holds no registrations, so building it is
// refused.
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::setup(SetupHook hook) {
    registrations_->setup = std::move(hook);
    return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
    registrations_->page_load = std::move(hook);
    return *this;
}

Builder& Builder::menu(Menu menu) {
    registrations_->menu = std::move(menu);
    return *this;
}

Builder& Builder::enable_default_menu(bool enabled) {
    registrations_->default_menu = enabled;
    return *this;
}

Builder& Builder::module(std::unique_ptr<Module> module) {
    registrations_->modules.push_back(std::move(module));
    return *this;
}

App::App(std::unique_ptr<detail::AppState> state) : state_(std::move(state)) {}
App::~App() = default;

namespace detail {

std::expected<std::unique_ptr<App>, Error> BuilderAccess::build(Builder&& builder, Context context,
                                                                std::unique_ptr<Backend> backend) {
    // Taking the pointer empties the builder, which is how a second build is noticed.
    const std::unique_ptr<Builder::Registrations> registrations = std::move(builder.registrations_);
    if (!registrations) {
        return std::unexpected(Error{"the builder was already used"});
    }
    if (auto checked = check_context(context); !checked) {
        return std::unexpected(checked.error());
    }
    for (const WindowConfig& window : context.config.app.windows) {
        if (auto supported = backend->check_window_config(window); !supported) {
            return std::unexpected(
                Error{"window \"" + window.label + "\": " + supported.error().message});
        }
    }

    // The App owns its state; the state points back at the App, so both
    // addresses are fixed from here on.
    std::unique_ptr<App> app(new App(nullptr));
    app->state_ = std::make_unique<AppState>(*app);
    AppState& state = *app->state_;
    state.main_thread = std::this_thread::get_id();
    // `context` is moved from after this line, so later steps read state.context.
    state.context = std::move(context);
    state.local_origins.base_url = state.context.config.build.frontend_dist;
    state.setup_hook = std::move(registrations->setup);
    state.page_load_hook = std::move(registrations->page_load);

    // The bridge keeps the launch key and the backend is given that same key, so the bridge must
    // exist before init runs.
    auto key = bridge::new_launch_key();
    if (!key) return std::unexpected(key.error());
    state.bridge = std::make_unique<Bridge>(state, std::move(*key));
    if (auto opened = backend->init(state.context, state.bridge->launch_key()); !opened) {
        return std::unexpected(opened.error());
    }
    state.backend = std::move(backend);
    // A bundle type the configuration names stands; otherwise the program's
    // install location says how it was installed.
    if (!state.context.config.bundle.bundle_type) {
        state.context.config.bundle.bundle_type = state.backend->bundle_type();
    }
    state.backend->menus().set_menu_events(state);

    // A menu the application gave wins over the default one; with none given and the default
    // turned off, no menu is installed.
    std::optional<Menu> bar = std::move(registrations->menu);
    if (!bar && registrations->default_menu) {
        bar = default_menu(state.context.package_info, state.context.config.bundle,
                           state.backend->application_name());
    }
    if (bar) {
        if (auto installed = state.install_app_menu(std::move(*bar)); !installed) {
            return std::unexpected(installed.error());
        }
    }

    state.modules = orrery::builtin_modules();
    for (auto& module : registrations->modules) {
        state.modules.push_back(std::move(module));
    }
    // Runs after the last module is added, as a module missing from the list would have no
    // commands in the index.
    state.bridge->index(state.modules);
    for (const auto& module : state.modules) {
        for (std::string& script : module->document_scripts()) {
            state.document_scripts.push_back(std::move(script));
        }
    }
    // Built-in modules initialise before the application's own, and after every module's scripts
    // are collected. The first failure stops the loop, so later modules are never initialised.
    for (auto& module : state.modules) {
        const std::string where =
            "the initialisation of module \"" + std::string(module->name()) + "\"";
        if (!contain(where, [&] { module->initialize(*app); })) {
            return std::unexpected(
                Error{"module \"" + std::string(module->name()) + "\" failed to initialise"});
        }
    }
    return app;
}

}  // namespace detail
}  // namespace orrery
