/*
 * Drives the application runtime on a fake backend that records what it is asked to do, so that
 * build, start-up, page loads, scripts, events and shutdown can be checked without a display. A
 * fixture test usually builds an App, runs its ready step on the test thread, then plays the
 * toolkit's part by calling the window and web view callbacks itself. Calls, windows, tasks and
 * exit codes are read back from a log shared with the backend. Posted tasks wait in that log until
 * a test runs them, so the state between posting and running can be checked too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "fake_backend.hpp"
#include "orrery/app.hpp"
#include "runtime/modules/page_listeners.hpp"
#include "runtime/state.hpp"
#include "runtime_fixture.hpp"

namespace orrery {
namespace {

using detail::BuilderAccess;
using testing::FakeBackend;
using testing::window;

// A context the build accepts as it stands. The build refuses an empty identifier or one with a
// slash, so a usable one is set here, and tests change single fields of the result to provoke one
// error at a time.
Context context_with(std::vector<WindowConfig> windows) {
    Context context;
    context.config.identifier = "org.example.test";
    context.config.app.windows = std::move(windows);
    context.config.build.frontend_dist = *Url::parse("https://app.example/");
    return context;
}

// Records the order of module notifications.
class RecordingModule final : public Module {
  public:
    // The vector belongs to the test and is held by reference, so it must be alive whenever
    // initialize, on_ready or allow_navigation is called. Destroying the module later does not
    // touch it.
    RecordingModule(std::vector<std::string>& log, bool refuse = false)
        : log_(log), refuse_(refuse) {}
    std::string_view name() const override { return "recording"; }
    void initialize(App&) override { log_.push_back("initialize"); }
    void on_ready(App&) override { log_.push_back("ready"); }
    // Logs before it answers, so a module that refuses still shows that it was asked.
    bool allow_navigation(std::string_view, const Url& target) override {
        log_.push_back("navigation " + target.href());
        return !refuse_;
    }

  private:
    std::vector<std::string>& log_;
    bool refuse_;
};

// Holds one application on a fake backend. The helpers stand in for the toolkit: they look a
// window up by its label in the log and call the callbacks the runtime registered for it.
class Runtime : public ::testing::Test {
  protected:
    // Builds the application on the fake backend and runs its ready step as
    // the event loop would, on this thread.
    App& start(Builder builder = {}, std::vector<WindowConfig> windows = {window("main")}) {
        auto built = BuilderAccess::build(std::move(builder), context_with(std::move(windows)),
                                          std::make_unique<FakeBackend>(log));
        // ASSERT_TRUE works only in functions that return void, so this is an EXPECT. Tests of
        // builds that are meant to fail call BuilderAccess::build themselves.
        EXPECT_TRUE(built.has_value());
        app = std::move(*built);
        // The ready step creates the configured windows and then calls the setup hook. The loop
        // itself is not run, so a start-up that fails leaves its code in log->exit_code and the
        // test process goes on.
        BuilderAccess::state(*app).ready();
        return *app;
    }

    // at() throws for a label that has no window, for instance after on_destroyed has released it,
    // so a wrong label fails the test instead of adding an empty entry.
    testing::CreatedWindow& created(const std::string& label) { return log->windows.at(label); }
    // Lists the scripts that reached the native view, in order. A script the runtime still holds
    // back is not in it, which is how the tests tell held from run.
    std::vector<std::string>& evaluated(const std::string& label) {
        return created(label).window->view.evaluated;
    }
    void commit(const std::string& label, std::string_view uri) {
        // Started stands for the commit of a page: it sets the committed address and releases the
        // scripts held until then.
        created(label).webview_events->on_load_changed(PageLoadEvent::Started, uri);
    }
    void finish(const std::string& label, std::string_view uri) {
        created(label).webview_events->on_load_changed(PageLoadEvent::Finished, uri);
    }
    void run_tasks() {
        // Runs tasks whatever their delay, so a timer of 30 s fires at once, and goes on to tasks
        // that the running ones post. It takes no lock, so no other thread may be posting at the
        // time.
        while (!log->tasks.empty()) {
            auto task = std::move(log->tasks.front().second);
            // The task is moved out and its entry removed before the call, because the task may
            // itself change the queue.
            log->tasks.pop_front();
            task();
        }
    }

    // Declared before app, so it is destroyed after it. Each fake backend built in a test shares
    // this log, so its contents carry over from one build to the next unless the test clears them.
    std::shared_ptr<FakeBackend::Log> log = std::make_shared<FakeBackend::Log>();
    std::unique_ptr<App> app;
};

TEST_F(Runtime, BuildOpensTheDisplayInstallsTheMenuAndRegistersModulesInOrder) {
    std::vector<std::string> module_log;
    Builder builder;
    builder.module(std::make_unique<RecordingModule>(module_log));
    start(std::move(builder));

    // Only the first four calls are compared, as the window creation done by the ready step
    // follows them in the same list.
    EXPECT_EQ(
        (std::vector<std::string>{log->calls.begin(), log->calls.begin() + 4}),
        (std::vector<std::string>{"init", "set_main_menu", "set_windows_menu orrery:window-menu",
                                  "set_help_menu orrery:help-menu"}));
    std::vector<std::string> names;
    for (const auto& module : BuilderAccess::state(*app).modules) {
        names.emplace_back(module->name());
    }
    // The built-in modules are registered first, in this order, and the application's own module
    // comes after them.
    EXPECT_EQ(names, (std::vector<std::string>{"path", "event", "window", "webview", "app",
                                               "resources", "image", "menu", "recording"}));
    // initialize belongs to the build and ready to the ready step, so this order also shows that
    // the build comes first.
    EXPECT_EQ(module_log, (std::vector<std::string>{"initialize", "ready"}));
}

TEST_F(Runtime, BuildReportsABackendThatCannotStart) {
    // The backend's own words must come back as the build error, unchanged.
    log->fail_init = "cannot open display :9";
    auto built = BuilderAccess::build(Builder{}, context_with({window("main")}),
                                      std::make_unique<FakeBackend>(log));
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message, "cannot open display :9");
}

TEST_F(Runtime, DefaultMenuIsBuiltFromThePackageAndTheNameThePlatformReports) {
    // This name has spaces around it and a doubled ampersand. The About item shows it as
    // "Demo&Co": the spaces are gone and the pair appears as a single ampersand.
    log->application_name = " Demo&&Co ";
    Context context = context_with({window("main")});
    context.package_info.name = "Product";
    auto built =
        BuilderAccess::build(Builder{}, std::move(context), std::make_unique<FakeBackend>(log));
    ASSERT_TRUE(built.has_value());

    // The first menu takes its title from the package name, while the About item inside it uses
    // the name the platform reports, so the two sources can differ.
    EXPECT_EQ(log->menu_titles,
              (std::vector<std::string>{"Product", "File", "Edit", "View", "Window", "Help"}));
    const std::optional<Menu>& menu = BuilderAccess::state(**built).menu;
    ASSERT_TRUE(menu.has_value());
    EXPECT_EQ((*menu->items()[0].items())[0].shown_text(), "About Demo&Co");
}

TEST_F(Runtime, TheBundleTypeComesFromTheInstallLocationUnlessTheConfigurationNamesOne) {
    struct Case {
        std::optional<std::string> configured;
        std::optional<std::string> installed;  // what the backend's install location says
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},  // a build tree
        {std::nullopt, "deb", "deb"},
        {"rpm", "deb", "rpm"},
        {"rpm", std::nullopt, "rpm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured.value_or("-") + " " + c.installed.value_or("-"));
        // Each round builds a new App on the same log, so the install location is set again before
        // the build, which is when it is read. It only fills a gap: with "rpm" configured and
        // "deb" installed the result stays "rpm".
        log->bundle_type = c.installed;
        Context context = context_with({window("main")});
        context.config.bundle.bundle_type = c.configured;
        auto built =
            BuilderAccess::build(Builder{}, std::move(context), std::make_unique<FakeBackend>(log));
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ((*built)->context().config.bundle.bundle_type, c.expected);
    }
}

TEST_F(Runtime, AnApplicationMenuReplacesTheDefaultAndNoMenuInstallsNothing) {
    Menu own;
    own.items().append(*MenuItem::submenu("Only", {}));
    Builder with_own;
    with_own.menu(std::move(own));
    // There are no windows and the ready step is not run, so the build's calls are the whole list
    // and can be compared in full.
    ASSERT_TRUE(BuilderAccess::build(std::move(with_own), context_with({}),
                                     std::make_unique<FakeBackend>(log))
                    .has_value());
    // Without the reserved submenus nothing is designated.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"init", "set_main_menu"}));
    EXPECT_EQ(log->menu_titles, (std::vector<std::string>{"Only"}));

    // The second build writes to the same log, so the calls of the first have to go before the
    // list is compared again.
    log->calls.clear();
    Builder without;
    without.enable_default_menu(false);
    ASSERT_TRUE(BuilderAccess::build(std::move(without), context_with({}),
                                     std::make_unique<FakeBackend>(log))
                    .has_value());
    EXPECT_EQ(log->calls, (std::vector<std::string>{"init"}));
}

TEST_F(Runtime, BuildFailsWhenTheMenuCannotBeInstalled) {
    // The help menu is designated last, after the main menu and the window menu are in place, so
    // this shows that even a late menu step fails the whole build.
    log->fail_help_menu = "no help menu here";
    auto built = BuilderAccess::build(Builder{}, context_with({window("main")}),
                                      std::make_unique<FakeBackend>(log));
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message, "no help menu here");
}

TEST_F(Runtime, ReadyStepCreatesConfiguredWindowsThenCallsTheSetupHookOnce) {
    int setup_calls = 0;
    Builder builder;
    builder.setup([&](App& a) -> std::expected<void, Error> {
        ++setup_calls;
        // The windows exist when the hook runs.
        EXPECT_NE(a.get_webview("main"), nullptr);
        EXPECT_NE(a.get_window("second"), nullptr);
        EXPECT_EQ(a.get_webview("hidden"), nullptr);
        EXPECT_TRUE(a.get_webview("main")->window().is_webview_window());
        return {};
    });
    start(std::move(builder), {window("main"), window("hidden", false), window("second")});

    EXPECT_EQ(setup_calls, 1);
    // The first four calls come from the build; what is left is the work of the ready step.
    // "hidden" is not there because its configuration has create set to false, and the others keep
    // the configured order.
    EXPECT_EQ((std::vector<std::string>{log->calls.begin() + 4, log->calls.end()}),
              (std::vector<std::string>{"create_window main", "create_window second"}));
    EXPECT_EQ(created("main").start_url, "https://app.example/");
}

TEST_F(Runtime, ScriptsHandedOverBeforeTheFirstCommitAreHeldAndRunInOrderAfterIt) {
    Builder builder;
    // The hook runs in the ready step, before a page has committed, so this script can only be
    // held at this point.
    builder.setup(
        [](App& a) -> std::expected<void, Error> { return a.get_webview("main")->eval("setup"); });
    std::vector<std::string> loads;
    builder.on_page_load([&](WebView& webview, const PageLoad& load) {
        loads.push_back((load.event == PageLoadEvent::Started ? "started " : "finished ") +
                        load.url.href());
        (void)webview.eval(load.event == PageLoadEvent::Started ? "on-start" : "on-finish");
    });
    start(std::move(builder));
    EXPECT_TRUE(evaluated("main").empty());

    commit("main", "https://app.example/");
    // The page-load hook evaluates its own script during the very event that releases the held
    // one. It must not overtake it: "setup" was handed over first and runs first.
    EXPECT_EQ(evaluated("main"), (std::vector<std::string>{"setup", "on-start"}));
    finish("main", "https://app.example/");
    commit("main", "https://app.example/next");
    finish("main", "https://app.example/next");

    // "setup" appears once. The held scripts are used up by the first commit, and the second page
    // gets only what the hook sends it.
    EXPECT_EQ(evaluated("main"), (std::vector<std::string>{"setup", "on-start", "on-finish",
                                                           "on-start", "on-finish"}));
    EXPECT_EQ(loads, (std::vector<std::string>{
                         "started https://app.example/", "finished https://app.example/",
                         "started https://app.example/next", "finished https://app.example/next"}));
}

TEST_F(Runtime, AnAddressThatDoesNotParseReachesNoHookButReleasesHeldScripts) {
    int hook_calls = 0;
    Builder builder;
    builder.on_page_load([&](WebView&, const PageLoad&) { ++hook_calls; });
    start(std::move(builder));
    ASSERT_TRUE(app->get_webview("main")->eval("held").has_value());

    // Neither string parses: this one is empty, and the next has an IPv6 bracket that is never
    // closed. A document has still arrived, so the unguarded script may run, but there is no Url
    // to give to a hook or to report as committed.
    commit("main", "");
    finish("main", "http://[::1");

    EXPECT_EQ(hook_calls, 0);
    EXPECT_EQ(evaluated("main"), std::vector<std::string>{"held"});
    EXPECT_FALSE(app->get_webview("main")->committed_url().has_value());
}

TEST_F(Runtime, AGuardedScriptRunsOnlyOnPagesItsGuardAdmitsAtTheMomentItRuns) {
    start();
    WebView& webview = *app->get_webview("main");
    std::vector<std::string> guarded;
    const ScriptGuard trusted = [&](const Url& page) {
        guarded.push_back(page.href());
        return page.hostname() == "app.example";
    };

    // Held before the first commit, judged against the page that commits.
    ASSERT_TRUE(webview.eval("held", trusted).has_value());
    // The held script is judged on this commit and dropped when the guard refuses. It is not kept
    // for a later page: the commit to app.example below does not bring it back, as the final list
    // shows.
    commit("main", "https://elsewhere.example/");
    EXPECT_TRUE(evaluated("main").empty());
    EXPECT_EQ(guarded, std::vector<std::string>{"https://elsewhere.example/"});

    // After the first commit, judged at once against the committed page.
    commit("main", "https://app.example/page");
    ASSERT_TRUE(webview.eval("trusted", trusted).has_value());
    commit("main", "https://elsewhere.example/again");
    ASSERT_TRUE(webview.eval("refused", trusted).has_value());
    // A page whose address does not parse is never admitted.
    commit("main", "");
    ASSERT_TRUE(webview.eval("unknown page", trusted).has_value());

    // Four scripts were handed over and eval accepted each of them, yet one ran. A guard's refusal
    // is silent, so a successful eval does not mean that the script has run or will run.
    EXPECT_EQ(evaluated("main"), std::vector<std::string>{"trusted"});
}

TEST_F(Runtime, AnotherThreadReachesAWebViewByPostingAndLookingItUpByLabel) {
    start({}, {window("main"), window("second")});
    commit("main", "https://app.example/");
    // The worker carries the App pointer and a label, not a WebView pointer, since the web view
    // may be destroyed before the task runs on the main thread.
    App* application = app.get();
    // The thread is joined at once, so both tasks are queued and neither has run when "second" is
    // destroyed below. That puts the destruction between posting and running.
    std::thread([application] {
        application->post([application] {
            if (WebView* webview = application->get_webview("main")) {
                (void)webview->eval("from a worker");
            }
        });
        // The web view is gone by the time this task runs: the look-up
        // finds nothing and nothing is touched.
        application->post(
            [application] { EXPECT_EQ(application->get_webview("second"), nullptr); });
    }).join();
    created("second").window_events->on_destroyed();
    // Posting only queues the work; the script is evaluated when this thread runs the task.
    EXPECT_TRUE(evaluated("main").empty());
    run_tasks();
    EXPECT_EQ(evaluated("main"), std::vector<std::string>{"from a worker"});
}

TEST_F(Runtime, TasksPostedFromManyThreadsAllRunOnTheMainThread) {
    start();
    constexpr int threads = 4;
    constexpr int tasks_each = 500;
    int ran = 0;  // touched by the tasks, on this thread only
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < tasks_each; ++i) app->post([&] { ++ran; });
        });
    }
    // Drain while the workers still post, as the main loop would.
    const auto drain = [&] {
        for (;;) {
            std::function<void()> task;
            {
                // The lock covers only taking a task off the queue and is released before the task
                // runs, so the workers can go on posting meanwhile and a task could post without
                // locking the mutex twice.
                const std::lock_guard lock(log->tasks_mutex);
                if (log->tasks.empty()) return;
                task = std::move(log->tasks.front().second);
                log->tasks.pop_front();
            }
            task();
        }
    };
    while (ran < threads * tasks_each / 2) drain();
    // The loop above ends once at least 1000 tasks, half of 4 times 500, have run, so that
    // draining can overlap with the posting.
    for (auto& worker : workers) worker.join();
    // After the joins no worker posts any more, so one last drain empties the queue and the count
    // is exactly 2000.
    drain();
    EXPECT_EQ(ran, threads * tasks_each);
}

TEST_F(Runtime, ModulesDocumentScriptsGoToEveryWebViewInModuleOrder) {
    struct Scripted final : Module {
        // The name doubles as the script text, so the module "first" contributes "first();" and
        // each script can be traced to its module.
        explicit Scripted(std::string text) : text_(std::move(text)) {}
        std::string_view name() const override { return text_; }
        std::vector<std::string> document_scripts() const override { return {text_ + "();"}; }
        std::string text_;
    };
    Builder builder;
    builder.module(std::make_unique<Scripted>("first"));
    builder.module(std::make_unique<Scripted>("second"));
    start(std::move(builder), {window("main"), window("other")});
    // The built-in modules' scripts (the webview module's) come first.
    for (const char* label : {"main", "other"}) {
        // Only the last two scripts are pinned down, so the built-in modules can add scripts of
        // their own without changing this test. The comparison with "main" then covers the whole
        // list.
        const auto& scripts = created(label).document_scripts;
        ASSERT_GE(scripts.size(), 2u) << label;
        EXPECT_EQ(std::vector<std::string>(scripts.end() - 2, scripts.end()),
                  (std::vector<std::string>{"first();", "second();"}))
            << label;
        EXPECT_EQ(scripts, created("main").document_scripts) << label;
    }
}

TEST_F(Runtime, ModulesAndHooksSeeTheOneAppThatBuildReturns) {
    App* initialised = nullptr;
    App* in_setup = nullptr;
    struct Keeper final : Module {
        // Keeps a reference to the test's pointer, through which initialize reports the address of
        // the App it was given.
        explicit Keeper(App*& seen) : seen_(seen) {}
        std::string_view name() const override { return "keeper"; }
        void initialize(App& a) override { seen_ = &a; }
        App*& seen_;
    };
    Builder builder;
    builder.module(std::make_unique<Keeper>(initialised));
    builder.setup([&](App& a) -> std::expected<void, Error> {
        in_setup = &a;
        return {};
    });
    App& started = start(std::move(builder));
    // initialize runs inside the build, before the caller has the App. The equal addresses show
    // that the object does not move afterwards, so a module may keep the pointer it gets there.
    EXPECT_EQ(initialised, &started);
    EXPECT_EQ(in_setup, &started);
    EXPECT_EQ(&started.get_webview("main")->app(), &started);
}

TEST_F(Runtime, UnsupportedSettingsAreRefusedByTheBuildByName) {
    struct Case {
        const char* name;
        std::function<void(Context&)> change;
        const char* error;
    };
    const Case cases[] = {
        {"identifier with a slash", [](Context& c) { c.config.identifier = "a/b"; },
         "invalid application identifier \"a/b\""},
        {"empty identifier", [](Context& c) { c.config.identifier.clear(); },
         "invalid application identifier \"\""},
        {"global API", [](Context& c) { c.config.app.with_global_api = true; },
         "the global page API is not supported"},
        {"tray icon", [](Context& c) { c.config.app.tray_icon.emplace(); },
         "a tray icon is not supported"},
        {"content security policy",
         [](Context& c) { c.config.security.csp = "default-src 'self'"; },
         "a content security policy is not supported"},
        {"isolation", [](Context& c) { c.config.security.pattern = BridgePattern::Isolation; },
         "the isolation bridge pattern is not supported"},
        {"a window option of the platform",
         [](Context& c) { c.config.app.windows[0].theme = Theme::Dark; },
         "window \"main\": no themes here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context context = context_with({window("main")});
        // Each case makes one change to a context that would build, so the error can only come
        // from that change. The ready step is not needed: even the window option is refused by the
        // build, with the window's label in the message.
        c.change(context);
        auto built =
            BuilderAccess::build(Builder{}, std::move(context), std::make_unique<FakeBackend>(log));
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().message, c.error);
    }
    EXPECT_TRUE(log->calls.empty());  // refused before the backend was touched
}

TEST_F(Runtime, WindowSizesAreCheckedBeforeTheBackendIsAsked) {
    WindowConfig tiny = window("main");
    // Zero is just below the smallest width allowed; the height is left at its default, so the
    // width alone causes the refusal.
    tiny.width = 0;
    ::testing::internal::CaptureStderr();
    // The build itself succeeds, as start() checks. The size is judged in the ready step, so the
    // failure appears as a message on stderr and an exit code, not as a build error.
    start({}, {tiny});
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "Failed to setup app: window \"main\": the inner size must be at least 1 by 1 pixel\n");
    EXPECT_EQ(log->exit_code, 101);
    // The refusal came before a native window was made, so the log has no entry for the label.
    EXPECT_EQ(log->windows.count("main"), 0u);
}

// Hooks, modules and listeners run inside the toolkit's C callbacks, where an
// exception would end the process: each is contained and answered safely.
TEST_F(Runtime, ExceptionsFromApplicationCodeStopAtTheRuntimesBoundary) {
    struct Thrower final : Module {
        std::string_view name() const override { return "thrower"; }
        bool allow_navigation(std::string_view, const Url&) override {
            throw std::runtime_error("navigation check failed");
        }
    };
    Builder builder;
    builder.module(std::make_unique<Thrower>());
    int hook_calls = 0;
    builder.on_page_load([&](WebView&, const PageLoad&) {
        ++hook_calls;
        throw std::runtime_error("hook failed");
    });
    ::testing::internal::CaptureStderr();
    start(std::move(builder));
    auto* events = created("main").webview_events;
    // An int is not a std::exception and has no what(), so the report below can only say that
    // much. This covers the case that a handler for std::exception alone would miss.
    app->events().listen(std::string(event_names::drag_drop), [](const Event&) { throw 42; });

    // A check that throws counts as no objection, so the navigation goes ahead.
    EXPECT_TRUE(events->on_navigation("https://app.example/next"));  // allowed
    events->on_load_changed(PageLoadEvent::Started, "https://app.example/next");
    events->on_load_changed(PageLoadEvent::Finished, "https://app.example/next");
    events->on_drag({detail::DragPhase::Drop, {"/tmp/x"}, 1, 2});
    app->post([] { throw std::logic_error("task failed"); });
    run_tasks();
    const std::string err = ::testing::internal::GetCapturedStderr();

    // One call for Started and one for Finished: a hook that throws stays registered, and the
    // address is committed all the same.
    EXPECT_EQ(hook_calls, 2);
    EXPECT_EQ(app->get_webview("main")->committed_url()->href(), "https://app.example/next");
    for (const char* text :
         {"orrery: a module's navigation check threw: navigation check failed",
          "orrery: the page-load hook threw: hook failed",
          "orrery: a drag event listener threw: an exception that is not a std::exception",
          "orrery: a posted task threw: task failed"}) {
        EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
    }
}

// What the backend calls in the runtime runs inside the toolkit's C
// callbacks, which an exception cannot unwind through.
template <typename T>
T& any() noexcept;
// The noexcept operator examines the expression without running it, so any() needs no definition
// and no object is made. Argument conversions belong to the expression and have to be noexcept as
// well. any() is noexcept itself so that it does not decide the result.
static_assert(noexcept(any<detail::WebViewEvents>().on_load_changed(PageLoadEvent::Started, "")));
static_assert(noexcept(any<detail::WebViewEvents>().on_load_failed("", "", {})));
static_assert(noexcept(any<detail::WebViewEvents>().on_retry_requested()));
static_assert(noexcept(any<detail::WebViewEvents>().on_network_available()));
static_assert(noexcept(any<detail::WebViewEvents>().on_navigation("")));
static_assert(noexcept(any<detail::WebViewEvents>().on_web_process_terminated()));
static_assert(noexcept(any<detail::WebViewEvents>().on_drag({})));
static_assert(noexcept(any<detail::WebViewEvents>().on_invoke(std::declval<detail::Invocation>())));
static_assert(noexcept(any<detail::WebViewEvents>().on_documents_gone({})));
static_assert(noexcept(any<detail::WindowEvents>().on_close_requested()));
static_assert(noexcept(any<detail::WindowEvents>().on_destroyed()));
static_assert(noexcept(any<detail::MenuEvents>().on_menu_item_chosen("")));
static_assert(noexcept(any<detail::MenuEvents>().on_quit_requested()));

TEST_F(Runtime, ASetupHookThatThrowsStopsStartUpLikeOneThatFails) {
    Builder builder;
    builder.setup([](App&) -> std::expected<void, Error> { throw std::runtime_error("boom"); });
    ::testing::internal::CaptureStderr();
    start(std::move(builder));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Two lines are expected: the first carries the exception's own text, the second reports the
    // failed start-up in the form used for a hook that returns an error.
    EXPECT_NE(err.find("orrery: the setup hook threw: boom\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to setup app: the setup hook threw an exception\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(log->exit_code, 101);
}

TEST_F(Runtime, AModuleThatThrowsWhileInitialisingFailsTheBuild) {
    struct Broken final : Module {
        std::string_view name() const override { return "broken"; }
        void initialize(App&) override { throw std::runtime_error("no"); }
    };
    Builder builder;
    builder.module(std::make_unique<Broken>());
    ::testing::internal::CaptureStderr();
    // The exception must come back as an error value and not leave build(). The stderr text is
    // captured only to keep it out of the test output; the test judges the error alone.
    auto built = BuilderAccess::build(std::move(builder), context_with({window("main")}),
                                      std::make_unique<FakeBackend>(log));
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(built.has_value());
    // The error names the module but leaves out the exception's text, which here is "no".
    EXPECT_EQ(built.error().message, "module \"broken\" failed to initialise");
}

// A load that fails is reported as failed, never as a page: the page-load
// hook hears nothing of it, and a guarded script finds no page to admit.
TEST_F(Runtime, AFailedLoadReachesNoHookAndNoGuardedScript) {
    std::vector<std::string> loads;
    Builder builder;
    builder.on_page_load([&](WebView&, const PageLoad& load) { loads.push_back(load.url.href()); });
    start(std::move(builder));
    WebView& webview = *app->get_webview("main");
    const ScriptGuard trusted = [](const Url& page) { return page.hostname() == "app.example"; };
    auto* events = created("main").webview_events;

    // Before the first commit: the held script stays held through a failure.
    ASSERT_TRUE(webview.eval("held", trusted).has_value());
    // The first address is the one that failed and the second the one asked for; they are equal
    // when no redirect took place.
    events->on_load_failed("https://app.example/", "https://app.example/",
                           detail::LoadFailure::Refused);
    EXPECT_TRUE(evaluated("main").empty());
    commit("main", "https://app.example/");
    EXPECT_EQ(evaluated("main"), std::vector<std::string>{"held"});

    // After a failure the page on screen is not the trusted one any more.
    events->on_load_failed("https://app.example/closed", "https://app.example/closed",
                           detail::LoadFailure::Other);
    // eval accepts the script, but there is no longer a committed page for the guard to admit, so
    // it does not run.
    ASSERT_TRUE(webview.eval("after failure", trusted).has_value());
    EXPECT_EQ(evaluated("main"), std::vector<std::string>{"held"});
    // The failure clears the committed address, although the last page that did commit was one the
    // guard admits. Keeping the old address would let the guard approve a page that is no longer
    // on screen.
    EXPECT_FALSE(webview.committed_url().has_value());
    EXPECT_EQ(loads, std::vector<std::string>{"https://app.example/"});
}

TEST_F(Runtime, WindowCreationFailureStopsStartUpBeforeTheSetupHook) {
    log->fail_window = "main";
    bool setup_called = false;
    Builder builder;
    builder.setup([&](App&) -> std::expected<void, Error> {
        setup_called = true;
        return {};
    });
    ::testing::internal::CaptureStderr();
    start(std::move(builder));
    const std::string err = ::testing::internal::GetCapturedStderr();

    // The setup hook may rely on the configured windows, so when one cannot be created start-up
    // ends before the hook is called.
    EXPECT_FALSE(setup_called);
    EXPECT_EQ(log->exit_code, 101);
    EXPECT_EQ(err, "Failed to setup app: window \"main\": no window today\n");
}

TEST_F(Runtime, ASetupHookErrorStopsStartUp) {
    Builder builder;
    builder.setup(
        [](App&) -> std::expected<void, Error> { return std::unexpected(Error{"nope"}); });
    ::testing::internal::CaptureStderr();
    start(std::move(builder));
    // The hook's error gets the same prefix and the same exit code as a window that cannot be
    // created, so both kinds of failed start-up look alike from outside.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to setup app: nope\n");
    EXPECT_EQ(log->exit_code, 101);
}

TEST_F(Runtime, TwoWindowsWithOneLabelAreRefused) {
    ::testing::internal::CaptureStderr();
    // The build takes both windows; the clash is found when the ready step creates the second.
    // Windows and web views are looked up by label, so the second must not take the place of the
    // first.
    start({}, {window("main"), window("main")});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to setup app: a window labelled \"main\" already exists\n");
    EXPECT_EQ(log->exit_code, 101);
}

TEST_F(Runtime, ClosingTheLastWindowEndsTheLoopWithZero) {
    start({}, {window("main"), window("second")});
    // This callback only answers whether the window may close. The window stays until its
    // destruction is reported through on_destroyed.
    EXPECT_TRUE(created("main").window_events->on_close_requested());

    created("second").window_events->on_destroyed();
    // Here -1 means that no exit has been asked for: one window is gone but "main" is still open.
    EXPECT_EQ(log->exit_code, -1);
    EXPECT_EQ(app->get_window("second"), nullptr);
    EXPECT_EQ(log->windows.count("second"), 0u);  // its native window was released

    created("main").window_events->on_destroyed();
    EXPECT_EQ(log->exit_code, 0);
    EXPECT_EQ(app->get_webview("main"), nullptr);
}

TEST_F(Runtime, AnEndedContentProcessReloadsThePageWithBackOff) {
    start();
    commit("main", "https://app.example/");
    auto* events = created("main").webview_events;

    events->on_web_process_terminated();
    events->on_web_process_terminated();  // a second report before the reload: one reload
    ASSERT_EQ(log->tasks.size(), 1u);
    // This is the first time the content process ends, so there is no earlier reload to compare
    // with and the delay is zero.
    EXPECT_EQ(log->tasks.front().first, std::chrono::milliseconds{0});
    run_tasks();
    EXPECT_EQ(created("main").window->view.reloads, 1);

    // Ending again right after the reload waits before the next one.
    events->on_web_process_terminated();
    ASSERT_EQ(log->tasks.size(), 1u);
    // The process ended less than ten seconds after the last reload, so the back-off starts at 1
    // s. run_tasks does not wait for the delay to pass.
    EXPECT_EQ(log->tasks.front().first, std::chrono::milliseconds{1000});
    run_tasks();
    EXPECT_EQ(created("main").window->view.reloads, 2);
}

TEST_F(Runtime, AReloadForAWebViewThatIsGoneDoesNothing) {
    start({}, {window("main"), window("second")});
    // The reload is posted even with a delay of zero, so the window can be destroyed before it
    // runs. The task has to find out at that moment whether the web view still exists.
    created("second").webview_events->on_web_process_terminated();
    created("second").window_events->on_destroyed();
    run_tasks();  // must not touch the destroyed web view
    EXPECT_EQ(app->get_webview("second"), nullptr);
}

TEST_F(Runtime, NavigationsAskEveryModuleInOrderUntilOneRefuses) {
    // One log per module, because the entries do not say which module wrote them.
    std::vector<std::string> first_log, second_log, third_log;
    Builder builder;
    builder.module(std::make_unique<RecordingModule>(first_log));
    builder.module(std::make_unique<RecordingModule>(second_log, /*refuse=*/true));
    builder.module(std::make_unique<RecordingModule>(third_log));
    start(std::move(builder));
    auto* events = created("main").webview_events;

    EXPECT_FALSE(events->on_navigation("https://anywhere.example/x"));
    EXPECT_EQ(first_log.back(), "navigation https://anywhere.example/x");
    EXPECT_EQ(second_log.back(), "navigation https://anywhere.example/x");
    EXPECT_EQ(third_log.back(), "ready");  // never asked
    // An address that does not parse is allowed without asking.
    EXPECT_TRUE(events->on_navigation("not a url"));
    // The last entry is unchanged, so the module was not asked about the second address; a module
    // takes a Url, and none can be made from that text.
    EXPECT_EQ(first_log.back(), "navigation https://anywhere.example/x");
}

TEST_F(Runtime, DraggedFilesBecomeFrameworkEvents) {
    start();
    std::vector<Event> seen;
    // One listener body serves all four events, so their order in the vector is the order of
    // delivery.
    for (auto name : {event_names::drag_enter, event_names::drag_over, event_names::drag_drop,
                      event_names::drag_leave}) {
        app->events().listen(std::string(name), [&](const Event& e) { seen.push_back(e); });
    }
    auto* events = created("main").webview_events;
    events->on_drag({detail::DragPhase::Enter, {"/tmp/a b.txt", "/tmp/c"}, 10, 20});
    events->on_drag({detail::DragPhase::Over, {}, 11.5, 21});
    events->on_drag({detail::DragPhase::Drop, {"/tmp/a b.txt"}, 12, 22});
    events->on_drag({detail::DragPhase::Leave, {}, 0, 0});

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].name, "orrery://drag-enter");
    EXPECT_EQ(seen[0].target, "main");
    // Comparing the dumped text fixes the form as well as the values: positions are floating-point
    // numbers, so 10 appears as 10.0, and nlohmann::json writes object keys in sorted order.
    EXPECT_EQ(seen[0].payload.dump(),
              R"({"paths":["/tmp/a b.txt","/tmp/c"],"position":{"x":10.0,"y":20.0}})");
    // A move over the window has no "paths" key at all, rather than an empty list.
    EXPECT_EQ(seen[1].payload.dump(), R"({"position":{"x":11.5,"y":21.0}})");
    EXPECT_EQ(seen[2].payload.dump(),
              R"({"paths":["/tmp/a b.txt"],"position":{"x":12.0,"y":22.0}})");
    EXPECT_TRUE(seen[3].payload.is_null());
}

TEST(EventBus, ListenersMayRemoveThemselvesWhileAnEventIsDelivered) {
    EventBus bus;
    std::vector<int> calls;
    // The id exists only once listen() has returned, while the callback has to be written before
    // that. Capturing the variable by reference lets the callback read the id when the event is
    // delivered.
    ListenerId first = 0;
    first = bus.listen("e", [&](const Event&) {
        calls.push_back(1);
        bus.unlisten(first);
    });
    bus.listen("e", [&](const Event&) { calls.push_back(2); });
    bus.listen("other", [&](const Event&) { calls.push_back(3); });
    bus.emit(Event{"e", "", nullptr});
    bus.emit(Event{"e", "", nullptr});
    // The first event reaches both listeners although the first removes itself during the
    // delivery; the second event finds only the other one. The listener for "other" hears neither.
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
}

// Page listeners of one event share one bus subscription, which ends with
// the last of them; a web view's pages keep at most max_page_listeners.
TEST(PageListeners, ShareASubscriptionPerEventAndAreBoundedPerWebView) {
    // Declared before the PageListeners that subscribe to it, so the bus is destroyed after them.
    EventBus bus;
    std::vector<std::pair<std::string, std::uint32_t>> sent;   // web view, listener id
    // Shared pointers are ordered by address, so the set counts separate payload objects, not
    // equal contents. Holding them also keeps them alive, so an address cannot be used again and
    // counted as the same one.
    std::set<std::shared_ptr<const nlohmann::json>> payloads;  // the payloads sent
    const auto channel = [&](std::string webview) {
        return Channel(webview, 1, 1,
                       [&sent, &payloads, webview](std::uint32_t, ChannelMessage message) {
                           // The message value carries the id of the listener, while the event's
                           // payload travels beside it as a shared pointer.
                           sent.emplace_back(webview, message.value.at("id").get<std::uint32_t>());
                           payloads.insert(message.payload);
                       });
    };
    detail::PageListeners listeners(bus);
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < detail::max_page_listeners; ++i) {
        // Indexes alternate between the two events, so with a bound of 10000 each event gets 5000
        // listeners. ids keeps the same order: an odd index holds the id of an "odd" listener.
        auto added = listeners.add(i % 2 ? "odd" : "even", std::nullopt, channel("main"));
        ASSERT_TRUE(added) << added.error().message;
        ids.push_back(*added);
    }
    // The bound counts the listeners of all events together: "even" has only 5000, but the web
    // view has its 10000.
    auto refused = listeners.add("even", std::nullopt, channel("main"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "the pages of this web view already have 10000 listeners: remove some first");
    // Another web view has a bound of its own.
    EXPECT_TRUE(listeners.add("even", std::nullopt, channel("other")));

    // Every odd listener but the last removed, then an odd event: one delivery.
    for (std::size_t i = 1; i + 2 < ids.size(); i += 2) {
        // With 10000 ids, i takes the values 1, 3 and so on up to 9997. At 9999 the condition
        // fails, so the last "odd" listener stays and keeps the shared subscription in use.
        ASSERT_TRUE(listeners.remove("odd", ids[i]));
    }
    // An id counts only together with its own event. This removal fails and leaves the listener in
    // place, as the delivery below shows.
    EXPECT_FALSE(listeners.remove("even", ids.back()));  // an odd one
    bus.emit(Event{"odd", "", nullptr});
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::uint32_t>>{{"main", ids.back()}}));
    ASSERT_TRUE(listeners.remove("odd", ids.back()));
    sent.clear();
    bus.emit(Event{"odd", "", nullptr});
    EXPECT_TRUE(sent.empty());
    // Room again for the main web view.
    EXPECT_TRUE(listeners.add("odd", std::nullopt, channel("main")));
    // Ends the "even" listener that was added for "other"; it would otherwise receive a message
    // too and make the count below 5001.
    listeners.documents_gone("other", {});
    // One payload, shared by the messages to all 5000 listeners.
    payloads.clear();
    bus.emit(Event{"even", "", nlohmann::json{{"text", std::string(1000, 'z')}}});
    EXPECT_EQ(sent.size(), detail::max_page_listeners / 2);
    ASSERT_EQ(payloads.size(), 1u);
    // If the messages carried no payload the set would also have one element, a null pointer, so
    // that is ruled out before it is dereferenced.
    ASSERT_NE(*payloads.begin(), nullptr);
    EXPECT_EQ((*payloads.begin())->at("text"), std::string(1000, 'z'));
}

TEST(StartUrl, ExternalAddressesLoadUnchangedAndAppPathsUseTheContentOrigin) {
    WindowConfig external = window("main");
    EXPECT_EQ(detail::start_url(external), "https://app.example/");
    WindowConfig local;
    local.url = WindowUrl::app("/pages/index.html");
    // The path keeps its one leading slash and follows directly after the content origin.
    EXPECT_EQ(detail::start_url(local), "orrery://localhost/pages/index.html");
}

using RuntimeDeathTest = Runtime;

#if !defined(NDEBUG) || defined(ORRERY_CHECK_THREADS)
// GoogleTest runs suites whose names end in DeathTest before the others, which is why the fixture
// has this second name. The check on the calling thread is expected only under the condition
// above, so the test is compiled under it too.
TEST_F(RuntimeDeathTest, ACallOffTheMainThreadAborts) {
    start();
    WebView* webview = app->get_webview("main");
    // The statement runs in a child process, so the abort ends the child and not the test program.
    // The thread is started inside the statement so that the wrong-thread call happens in that
    // child.
    EXPECT_DEATH(std::thread([webview] { (void)webview->eval("x"); }).join(),
                 "orrery: WebView::eval called off the main thread");
}
#endif

TEST_F(RuntimeDeathTest, RunExitsWithZeroWhenTheLastWindowCloses) {
    // run() ends the process with the exit code, so it has to run in a child process. The
    // during_run callback plays the part of a user who closes the only window while the loop is
    // running.
    EXPECT_EXIT(
        {
            auto built = BuilderAccess::build(Builder{}, context_with({window("main")}),
                                              std::make_unique<FakeBackend>(log));
            log->during_run = [this] { created("main").window_events->on_destroyed(); };
            (*built)->run();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RuntimeDeathTest, RunExitsWith101WhenAWindowCannotBeCreated) {
    // Earlier tests read 101 from the log after calling the ready step directly. Here run() has to
    // turn it into the exit status of the process, with the same message on stderr.
    EXPECT_EXIT(
        {
            log->fail_window = "main";
            auto built = BuilderAccess::build(Builder{}, context_with({window("main")}),
                                              std::make_unique<FakeBackend>(log));
            (*built)->run();
        },
        ::testing::ExitedWithCode(101), "Failed to setup app: window \"main\": no window today");
}

// A failed main-frame load puts up the failure view; it retries the address
// that failed on the growing schedule, at once on Retry or when the network
// comes back, and goes away when a page commits.
TEST_F(Runtime, AFailedLoadShowsTheFailureViewAndRetriesTheAddressThatFailed) {
    start();
    commit("main", "https://app.example/");
    auto* events = created("main").webview_events;
    testing::FakeWebView& view = created("main").window->view;
    // Drops what start-up may have posted, so the queue sizes below count only the retry timers.
    log->tasks.clear();

    events->on_load_failed("https://app.example/account", "https://app.example/account",
                           detail::LoadFailure::Refused);
    ASSERT_TRUE(view.failure.has_value());
    EXPECT_EQ(view.failure->title, "The site is not answering");
    ASSERT_EQ(log->tasks.size(), 1u);
    EXPECT_EQ(log->tasks.front().first, std::chrono::milliseconds{1000});
    run_tasks();
    // The timer loads the address that failed, not the page that was committed before it.
    EXPECT_EQ(view.loads, std::vector<std::string>{"https://app.example/account"});

    // It fails again: the next wait is twice as long.
    events->on_load_failed("https://app.example/account", "https://app.example/account",
                           detail::LoadFailure::Refused);
    ASSERT_EQ(log->tasks.size(), 1u);
    EXPECT_EQ(log->tasks.front().first, std::chrono::milliseconds{2000});
    // Retry pressed before the timer: one load now, and the timer does nothing.
    events->on_retry_requested();
    // Retry has already used up this failure, so its timer finds nothing left to do. The two loads
    // are one from the first timer and one from Retry.
    run_tasks();
    EXPECT_EQ(view.loads.size(), 2u);

    events->on_load_failed("https://app.example/account", "https://app.example/account",
                           detail::LoadFailure::Offline);
    events->on_network_available();
    // The network coming back starts the load at once, without waiting for the timer that this
    // failure has set.
    EXPECT_EQ(view.loads.size(), 3u);
    run_tasks();
    EXPECT_EQ(view.loads.size(), 3u);  // the timer of that failure is void

    // The commit of a page is what takes the failure view down and starts the schedule over; the
    // loads started above did not need to report success in another way.
    commit("main", "https://app.example/account");
    EXPECT_FALSE(view.failure.has_value());
    events->on_network_available();  // nothing failed: nothing to load
    EXPECT_EQ(view.loads.size(), 3u);
    // The schedule starts over for the next failure.
    events->on_load_failed("https://app.example/", "https://app.example/",
                           detail::LoadFailure::Other);
    ASSERT_EQ(log->tasks.size(), 1u);
    // After the delays for three failures, 1 s, 2 s and 4 s, the next would be 8 s if the commit
    // had not reset the schedule.
    EXPECT_EQ(log->tasks.front().first, std::chrono::milliseconds{1000});
}

// A refused certificate is never retried by itself and gives no way past;
// an address the web view does not show leaves the page without a view.
TEST_F(Runtime, AnInsecureConnectionIsNotRetriedByItselfAndUnshownAddressesShowNoView) {
    start();
    commit("main", "https://app.example/");
    auto* events = created("main").webview_events;
    testing::FakeWebView& view = created("main").window->view;
    log->tasks.clear();

    // An address the web view does not show is no failure of the page on screen, so there is
    // neither a view nor a timer.
    events->on_load_failed("mailto:someone@app.example", "mailto:someone@app.example",
                           detail::LoadFailure::NotShown);
    EXPECT_FALSE(view.failure.has_value());
    EXPECT_TRUE(log->tasks.empty());

    events->on_load_failed("https://app.example/", "https://app.example/",
                           detail::LoadFailure::Insecure);
    ASSERT_TRUE(view.failure.has_value());
    EXPECT_EQ(view.failure->title, "The connection is not secure");
    // An insecure connection gets a view but no timer: only the user can ask for it again.
    EXPECT_TRUE(log->tasks.empty());
    // A network that comes back says nothing about the certificate, so it must not start a load
    // for this failure either.
    events->on_network_available();
    EXPECT_TRUE(view.loads.empty());
    // Retry asks again, with the same check; it is not a way past it.
    events->on_retry_requested();
    EXPECT_EQ(view.loads, std::vector<std::string>{"https://app.example/"});
}

// A navigation redirected to an address that fails is retried from the
// address that was asked for; the view names the host that failed.
TEST_F(Runtime, ARetryLoadsTheAddressAskedForBeforeAnyRedirect) {
    start();
    auto* events = created("main").webview_events;
    testing::FakeWebView& view = created("main").window->view;
    // The first address is where the redirect led and the load failed; the second is the one asked
    // for. No page has committed yet, so the failure view must also work for the very first load.
    events->on_load_failed("https://cdn.example/app", "https://app.example/",
                           detail::LoadFailure::Insecure);
    ASSERT_TRUE(view.failure.has_value());
    EXPECT_NE(view.failure->message.find("cdn.example"), std::string::npos);
    events->on_retry_requested();
    // Retrying the address asked for goes through the redirect again, so the site can lead
    // somewhere else the next time.
    EXPECT_EQ(view.loads, std::vector<std::string>{"https://app.example/"});
}

}  // namespace
}  // namespace orrery
