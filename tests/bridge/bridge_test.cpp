// The command bridge's native side on the fake backend: what a page gets for
// each call, judged by the calling document, routed to modules, with
// arguments checked and every call answered once.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "bridge/wire.hpp"
#include "fake_backend.hpp"
#include "orrery/app.hpp"
#include "runtime/state.hpp"

namespace orrery {
namespace {

using detail::BuilderAccess;
using detail::Invocation;
using testing::FakeBackend;

// Plays pages calling the command bridge and checks what each of them gets back. The fixture
// builds an App from a probing module, an access policy and a fake backend; its `call` hands an
// invocation to a web view's on_invoke and returns a Reply that the answer callback fills in, at
// once or later. Answers given on another thread wait in the backend's task list until run_tasks
// runs them, so such a test has to call it before it reads the reply. Messages on channels collect
// in the fake web view. The BridgeWire and ResourceTable tests need no App and use those parts
// directly.
constexpr std::uint64_t document = 7;

// A module whose commands show what the bridge does around them.
class Probe final : public Module {
  public:
    // In an argument's row the boolean marks it as optional: "text" has false and leaving it out
    // is refused, while "flag" has true and may be missing. The handler comes last in each
    // command.
    Probe() {
        commands_ = {
            {"echo",
             "",
             {{"value", ArgType::Any, true, ""}},
             "",
             "",
             [](Call& call) {
                 // An argument that was left out gives "nothing", so tests can call this command
                 // without arguments and still recognise its answer.
                 call.responder.resolve(call.args.has("value") ? call.args.json("value")
                                                               : nlohmann::json("nothing"));
             }},
            {"typed",
             "",
             {{"text", ArgType::String, false, ""},
              {"flag", ArgType::Boolean, true, ""},
              {"count", ArgType::Number, true, ""},
              {"whole", ArgType::Integer, true, ""},
              {"rid", ArgType::Id, true, ""},
              {"data", ArgType::Bytes, true, ""},
              {"list", ArgType::Array, true, ""},
              {"object", ArgType::Object, true, ""}},
             "",
             "",
             [](Call& call) { call.responder.resolve(call.args.string("text")); }},
            {"reverse",
             "",
             {{"data", ArgType::Bytes, false, ""}},
             "",
             "",
             [](Call& call) {
                 // Reversing shows that the bytes were really read and sent back, and not just
                 // passed along: 1, 2, 3, 250 comes back as 250, 3, 2, 1.
                 Bytes bytes = call.args.bytes("data");
                 std::reverse(bytes.begin(), bytes.end());
                 call.responder.resolve(std::move(bytes));
             }},
            {"later",
             "",
             {},
             "",
             "",
             [](Call& call) {
                 // The thread takes its own copy of the responder. Joining inside the handler
                 // means the answer was given before the handler returns, so a test that finds it
                 // still undelivered does not depend on timing.
                 std::thread([responder = call.responder] {
                     responder.resolve("from a thread");
                 }).join();
             }},
            {"never", "", {}, "", "", [](Call&) {}},
            {"hold", "", {}, "", "", [this](Call& call) { held.push_back(call.responder); }},
            {"throws", "", {}, "", "", [](Call&) { throw std::runtime_error("broken"); }},
            {"twice",
             "",
             {},
             "",
             "",
             [](Call& call) {
                 // The first answer counts and the second must be dropped; the test expects 1.
                 call.responder.resolve(1);
                 call.responder.resolve(2);
             }},
            {"stream",
             "",
             {{"handler", ArgType::Id, false, ""}, {"size", ArgType::Integer, false, ""}},
             "",
             "",
             [](Call& call) {
                 // Sends one small message and one of the requested size, so a single call shows
                 // both ways a payload travels: inside the message, or as a token to fetch. Both
                 // go out before the call is answered.
                 const Channel channel = call.channel("handler");
                 channel.send("first");
                 channel.send(
                     std::string(static_cast<std::size_t>(call.args.integer("size")), 'x'));
                 call.responder.resolve(nullptr);
             }},
            {"make_resource",
             "",
             {},
             "",
             "",
             [](Call& call) {
                 // The resource is recorded under the calling document, and the answer is its id.
                 call.responder.resolve(
                     call.resources.add(std::make_shared<Resource>(), call.document));
             }},
        };
    }
    // This is the part between "plugin:" and the bar in identifiers such as "plugin:probe|echo".
    std::string_view name() const override { return "probe"; }
    // The span points into commands_, which the constructor fills and nothing changes afterwards,
    // so it stays valid as long as the module lives.
    std::span<const CommandSpec> commands() const override { return commands_; }

    // A copy kept here leaves its call pending after the handler has returned. The "never" command
    // keeps none, and its call ends with an error answer.
    std::vector<Responder> held;  // answers of "hold" calls, given when the test says

  private:
    std::vector<CommandSpec> commands_;
};

AccessPolicy policy() {
    AccessPolicy policy;
    // Called once for each command, so that every entry gets a list of its own.
    const auto grants = [] {
        std::vector<CommandGrant> list;
        list.push_back(CommandGrant{GrantContext::local(), {LabelPattern("main")}, {}, {}});
        list.push_back(
            CommandGrant{GrantContext::remote(*OriginPattern::compile("https://www.app.example/*")),
                         {LabelPattern("main")},
                         {},
                         {}});
        return list;
    };
    for (const char* id :
         {"plugin:probe|echo",         "plugin:probe|typed",         "plugin:probe|reverse",
          "plugin:probe|later",        "plugin:probe|never",         "plugin:probe|hold",
          "plugin:probe|throws",       "plugin:probe|twice",         "plugin:probe|stream",
          "plugin:probe|missing",      "plugin:probe|make_resource", "plugin:tray|new",
          "plugin:event|listen",       "plugin:event|unlisten",      "plugin:event|emit",
          "plugin:event|emit_to",      "plugin:app|version",         "plugin:app|bundle_type",
          "plugin:app|orrery_version", "plugin:resources|close"}) {
        policy.allowed_commands.emplace(id, grants());
    }
    return policy;
}

// The page address has the same origin as the frontend_dist set in SetUp, which is what makes
// pages from there count as local.
WindowConfig window(std::string label) {
    WindowConfig config;
    config.label = std::move(label);
    config.url = WindowUrl::external(*Url::parse("https://app.example/"));
    return config;
}

// What a page got for one call.
struct Reply {
    // Stays false until the callback runs, which tells a call without an answer from one answered
    // with a default Answer.
    bool answered = false;
    Answer answer;
    // JSON answers keep their quotes, so the string hi reads as "hi" with them, while an error
    // reads as bare text. A table can thus expect either kind in one string without mixing them
    // up.
    std::string text() const {
        return answer.kind == Answer::Kind::Error  ? answer.error
               : answer.kind == Answer::Kind::Json ? answer.json.dump()
                                                   : "<bytes>";
    }
};

class Bridge : public ::testing::Test {
  protected:
    // Runs anew for each test and each table row, so no pending call, listener or remembered
    // caller carries over from one to the next.
    void SetUp() override {
        Context context;
        context.config.identifier = "org.example.bridge";
        context.config.app.windows = {window("main"), window("second")};
        context.config.build.frontend_dist = *Url::parse("https://app.example/");
        context.config.bundle.bundle_type = "deb";
        context.package_info.version = *SemVer::parse("1.2.3");
        context.access_policy = policy();
        Builder builder;
        auto module = std::make_unique<Probe>();
        // The plain pointer has to be taken before the move, which leaves `module` empty.
        probe = module.get();
        builder.module(std::move(module));
        // The backend shares `log` with the fixture. Through it the tests see the launch key, the
        // windows and the waiting tasks.
        auto built = BuilderAccess::build(std::move(builder), std::move(context),
                                          std::make_unique<FakeBackend>(log));
        ASSERT_TRUE(built.has_value()) << built.error().message;
        app = std::move(*built);
        BuilderAccess::state(*app).ready();
    }

    // Makes a call as the extension would deliver it.
    std::shared_ptr<Reply> call(std::string identifier, std::string arguments = "{}",
                                std::string url = "https://app.example/page",
                                std::string origin = "https://app.example",
                                std::string label = "main", std::vector<Bytes> buffers = {},
                                std::optional<std::string> key = std::nullopt,
                                std::uint64_t from = document) {
        // Held jointly by the test and the callback, since an answer may come long after this
        // function has returned.
        auto reply = std::make_shared<Reply>();
        // Without a key of its own the call carries this launch's key. The other defaults describe
        // a local page in the window "main".
        Invocation invocation{key.value_or(log->launch_key),
                              std::move(identifier),
                              std::move(arguments),
                              std::move(buffers),
                              std::move(url),
                              std::move(origin),
                              from,
                              [reply](const Answer& answer) {
                                  // Checks every call made through the fixture, also in tests that
                                  // are about something else.
                                  EXPECT_FALSE(reply->answered) << "answered twice";
                                  reply->answered = true;
                                  reply->answer = answer;
                              }};
        log->windows.at(label).webview_events->on_invoke(std::move(invocation));
        return reply;
    }

    // Returns the live list, not a copy: a reference taken once also shows the messages that
    // arrive later.
    std::vector<testing::FakeWebView::ChannelMessage>& channel_messages(
        const std::string& label = "main") {
        return log->windows.at(label).window->view.channel_messages;
    }

    void run_tasks() {
        while (!log->tasks.empty()) {
            // The task is moved out and removed before it runs, so a task that adds another does
            // not disturb the list. The loop goes on until tasks added along the way have run too.
            auto task = std::move(log->tasks.front().second);
            log->tasks.pop_front();
            task();
        }
    }

    // The bridge inside the application, which shares its name with this fixture; tests use it to
    // read the counters and to lower the bounds.
    orrery::detail::Bridge& bridge() { return *BuilderAccess::state(*app).bridge; }

    std::shared_ptr<FakeBackend::Log> log = std::make_shared<FakeBackend::Log>();
    std::unique_ptr<App> app;
    // Not owned here. It points at the module handed to the builder, so tests can reach the
    // responders it holds.
    Probe* probe = nullptr;
};

struct Route {
    const char* name;
    const char* identifier;
    const char* url;
    const char* origin;
    const char* window;
    const char* expected;  // the answer's JSON text or error text
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct. It has to stay in the namespace of Route.
void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class BridgeRoutes : public Bridge, public ::testing::WithParamInterface<Route> {};

TEST_P(BridgeRoutes, AnswerTheCallAsTheCallingDocumentDeserves) {
    const Route& route = GetParam();
    // All rows send the same argument. Commands that declare no such argument, such as
    // "plugin:app|version", answer all the same.
    auto reply = call(route.identifier, R"({"value":"hi"})", route.url, route.origin, route.window);
    ASSERT_TRUE(reply->answered);
    EXPECT_EQ(reply->text(), route.expected);
}

// The error tells how far a call came. Access is judged first: "not allowed by ACL" is all that a
// refused caller learns. A granted call can still fail with "plugin tray not found" and then with
// "Command missing not found". The identifier "x" has no grant, yet a local page gets "not found"
// and a remote page the refusal. Port 443 written out is still the https default, so that page
// stays local, while 8443 makes it another origin.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeRoutes,
    ::testing::Values(
        Route{"LocalPage", "plugin:probe|echo", "https://app.example/deep/page?q#f",
              "https://app.example", "main", R"("hi")"},
        Route{"LocalPageExplicitPort", "plugin:probe|echo", "https://app.example:443/",
              "https://app.example", "main", R"("hi")"},
        Route{"RemoteGrant", "plugin:probe|echo", "https://www.app.example/x",
              "https://www.app.example", "main", R"("hi")"},
        Route{"ForeignHost", "plugin:probe|echo", "https://elsewhere.example/",
              "https://elsewhere.example", "main", "Command plugin:probe|echo not allowed by ACL"},
        Route{"PlainHttp", "plugin:probe|echo", "http://app.example/", "http://app.example", "main",
              "Command plugin:probe|echo not allowed by ACL"},
        Route{"OtherPort", "plugin:probe|echo", "https://app.example:8443/",
              "https://app.example:8443", "main", "Command plugin:probe|echo not allowed by ACL"},
        Route{"DeeperSubdomain", "plugin:probe|echo", "https://a.www.app.example/",
              "https://a.www.app.example", "main", "Command plugin:probe|echo not allowed by ACL"},
        // A sandboxed frame keeps its URL but has an opaque origin.
        Route{"OpaqueOrigin", "plugin:probe|echo", "https://app.example/", "null", "main",
              "Command plugin:probe|echo not allowed by ACL"},
        Route{"SrcdocFrame", "plugin:probe|echo", "about:srcdoc", "https://app.example", "main",
              "Command plugin:probe|echo not allowed by ACL"},
        Route{"OtherWindow", "plugin:probe|echo", "https://app.example/", "https://app.example",
              "second", "Command plugin:probe|echo not allowed by ACL"},
        Route{"CaseMatters", "plugin:Probe|echo", "https://app.example/", "https://app.example",
              "main", "Command plugin:Probe|echo not allowed by ACL"},
        Route{"NotGranted", "plugin:probe|never_granted", "https://app.example/",
              "https://app.example", "main",
              "Command plugin:probe|never_granted not allowed by ACL"},
        Route{"GrantedWithoutModule", "plugin:tray|new", "https://app.example/",
              "https://app.example", "main", "plugin tray not found"},
        Route{"GrantedWithoutCommand", "plugin:probe|missing", "https://app.example/",
              "https://app.example", "main", "Command missing not found"},
        Route{"AppCommandFromLocal", "x", "https://app.example/", "https://app.example", "main",
              "Command x not found"},
        Route{"AppCommandFromRemote", "x", "https://www.app.example/", "https://www.app.example",
              "main", "Command x not allowed by ACL"},
        Route{"FrameworkApp", "plugin:app|version", "https://app.example/", "https://app.example",
              "main", R"("1.2.3")"},
        Route{"BundleType", "plugin:app|bundle_type", "https://app.example/", "https://app.example",
              "main", R"("deb")"},
        Route{"FrameworkVersion", "plugin:app|orrery_version", "https://app.example/",
              "https://app.example", "main", R"("0.1.0")"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bridge keeps what it made of the last caller's URL. Calls in a row
// whose URLs and origins repeat or change are judged each as it would be
// alone: the same URL with an opaque origin, another host, then the first
// one again.
TEST_F(Bridge, CallsInARowAreJudgedEachByItsOwnDocument) {
    // Neighbouring rows change one thing at a time, or go back to an earlier caller, so a
    // judgement wrongly carried over from the row before would give a different answer.
    const Route row[] = {
        {"Local", "plugin:probe|echo", "https://app.example/", "https://app.example", "main",
         R"("hi")"},
        {"SameUrlOpaque", "plugin:probe|echo", "https://app.example/", "null", "main",
         "Command plugin:probe|echo not allowed by ACL"},
        {"SameUrlAgain", "plugin:probe|echo", "https://app.example/", "https://app.example", "main",
         R"("hi")"},
        {"Foreign", "plugin:probe|echo", "https://elsewhere.example/", "https://elsewhere.example",
         "main", "Command plugin:probe|echo not allowed by ACL"},
        {"ForeignAppCommand", "x", "https://elsewhere.example/", "https://elsewhere.example",
         "main", "Command x not allowed by ACL"},
        {"RemoteGrant", "plugin:probe|echo", "https://www.app.example/x", "https://www.app.example",
         "main", R"("hi")"},
        {"RemoteAppCommand", "x", "https://www.app.example/x", "https://www.app.example", "main",
         "Command x not allowed by ACL"},
        {"LocalAppCommand", "x", "https://app.example/", "https://app.example", "main",
         "Command x not found"},
        {"Unparsable", "plugin:probe|echo", "not a url", "https://app.example", "main",
         "Command plugin:probe|echo not allowed by ACL"},
    };
    // The second pass starts right after the URL that could not be parsed, so a good caller also
    // has to be judged rightly after that one.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Route& route : row) {
            auto reply =
                call(route.identifier, R"({"value":"hi"})", route.url, route.origin, route.window);
            ASSERT_TRUE(reply->answered) << route.name;
            EXPECT_EQ(reply->text(), route.expected) << route.name << ", pass " << pass;
        }
    }
}

TEST_F(Bridge, ACallWithoutThisLaunchsKeyGetsNoAnswerAtAll) {
    for (const char* key : {"", "00000000000000000000000000000000", "wrong"}) {
        auto reply = call("plugin:probe|echo", "{}", "https://app.example/", "https://app.example",
                          "main", {}, std::string(key));
        EXPECT_FALSE(reply->answered) << key;
    }
    run_tasks();
    EXPECT_EQ(log->launch_key.size(), 32u);
}

struct BadArgs {
    const char* name;
    // A std::string and not a plain pointer, because the "TooDeep" row puts its text together at
    // run time.
    std::string arguments;
    const char* expected;
};

void PrintTo(const BadArgs& args, std::ostream* out) { *out << args.name; }

class BridgeArguments : public Bridge, public ::testing::WithParamInterface<BadArgs> {};

// Uses the "typed" command, whose arguments cover the types the bridge checks. Its handler would
// answer with "text", so an error text shows that the call was refused.
TEST_P(BridgeArguments, AreRefusedWithAnErrorNamingThem) {
    auto reply = call("plugin:probe|typed", GetParam().arguments);
    ASSERT_TRUE(reply->answered);
    EXPECT_EQ(reply->text(), GetParam().expected);
}

// Rows that test another argument include a valid "text", so the error is about the one they name.
// A null counts as missing. Whole numbers end at 2^53, which is 9007199254740992; the rows one
// past it would round back to that value as doubles, so they have to be judged before such a
// conversion. Ids end at 4294967295. A list of numbers is not accepted as bytes, and 300 nested
// arrays are too deep.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeArguments,
    ::testing::Values(
        BadArgs{"Missing", "{}", R"(missing argument "text" of command "typed")"},
        BadArgs{"Null", R"({"text":null})", R"(missing argument "text" of command "typed")"},
        BadArgs{"NotAString", R"({"text":5})",
                R"(invalid argument "text" of command "typed": expected a string)"},
        BadArgs{"NotABoolean", R"({"text":"","flag":"yes"})",
                R"(invalid argument "flag" of command "typed": expected true or false)"},
        BadArgs{"NotANumber", R"({"text":"","count":"1"})",
                R"(invalid argument "count" of command "typed": expected a finite number)"},
        BadArgs{
            "Fraction", R"({"text":"","whole":1.5})",
            R"(invalid argument "whole" of command "typed": expected a whole number from -2^53 to 2^53)"},
        BadArgs{
            "TooLarge", R"({"text":"","whole":1e300})",
            R"(invalid argument "whole" of command "typed": expected a whole number from -2^53 to 2^53)"},
        BadArgs{
            "JustPastTwoTo53", R"({"text":"","whole":9007199254740993})",
            R"(invalid argument "whole" of command "typed": expected a whole number from -2^53 to 2^53)"},
        BadArgs{
            "JustBelowMinusTwoTo53", R"({"text":"","whole":-9007199254740993})",
            R"(invalid argument "whole" of command "typed": expected a whole number from -2^53 to 2^53)"},
        BadArgs{
            "NegativeId", R"({"text":"","rid":-1})",
            R"(invalid argument "rid" of command "typed": expected a whole number from 0 to 4294967295)"},
        BadArgs{
            "IdOutOfRange", R"({"text":"","rid":4294967296})",
            R"(invalid argument "rid" of command "typed": expected a whole number from 0 to 4294967295)"},
        BadArgs{
            "NumbersAreNotBytes", R"({"text":"","data":[1,2,3]})",
            R"(invalid argument "data" of command "typed": expected an ArrayBuffer or a typed array)"},
        BadArgs{"NotAnArray", R"({"text":"","list":{}})",
                R"(invalid argument "list" of command "typed": expected an array)"},
        BadArgs{"NotAnObject", R"({"text":"","object":[]})",
                R"(invalid argument "object" of command "typed": expected an object)"},
        BadArgs{"ArgumentsNotAnObject", R"([1])",
                R"(the arguments of command "typed" must be an object)"},
        BadArgs{"NotJson", R"({"text":)", "the arguments are not valid JSON"},
        BadArgs{"PlaceholderWithoutBytes", R"({"text":"","data":{"__orrery_bytes__":0}})",
                "the arguments name bytes that were not sent"},
        BadArgs{"TooDeep",
                "{\"text\":\"\",\"list\":" + std::string(300, '[') + std::string(300, ']') + "}",
                "the arguments are nested too deeply"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bridge, BytesTravelAsBytesBothWays) {
    // The placeholder's number is an index into the buffers sent beside the JSON: 0 names the
    // first, the only one here. The "PlaceholderWithoutBytes" row sends the same placeholder with
    // no buffer and is refused.
    auto reply = call("plugin:probe|reverse", R"({"data":{"__orrery_bytes__":0}})",
                      "https://app.example/", "https://app.example", "main", {Bytes{1, 2, 3, 250}});
    ASSERT_TRUE(reply->answered);
    ASSERT_EQ(reply->answer.kind, Answer::Kind::Bytes);
    EXPECT_EQ(reply->answer.bytes, (Bytes{250, 3, 2, 1}));
}

// Four handlers that answer late, not at all, by throwing, and twice. In each case the page must
// end up with exactly one answer.
TEST_F(Bridge, EveryCallIsAnsweredOnceWhateverTheHandlerDoes) {
    ::testing::internal::CaptureStderr();
    auto later = call("plugin:probe|later");
    auto never = call("plugin:probe|never");
    auto throws = call("plugin:probe|throws");
    auto twice = call("plugin:probe|twice");
    // Capturing ends here, before the answers are checked, because `err` must already hold what
    // the throwing handler made the bridge print.
    const std::string err = ::testing::internal::GetCapturedStderr();

    // An answer from another thread waits for the main thread.
    EXPECT_FALSE(later->answered);
    run_tasks();
    EXPECT_EQ(later->text(), R"("from a thread")");
    EXPECT_EQ(never->text(), "the command ended without an answer");
    // The page learns only that the command failed. The exception's own text, "broken", goes to
    // standard error.
    EXPECT_EQ(throws->text(), "command throws failed");
    EXPECT_NE(err.find(R"(orrery: command "throws" threw: broken)"), std::string::npos) << err;
    // Had the second answer come through, the fixture's callback would have reported it as
    // answered twice.
    EXPECT_EQ(twice->text(), "1");
}

// Follows a payload too large to travel inside its message. The message carries a token instead,
// and the page exchanges it for the data with a call of its own.
TEST_F(Bridge, ChannelsSendInOrderAndLargePayloadsAreFetchedByTheirDocumentOnly) {
    auto reply = call("plugin:probe|stream", R"({"handler":3,"size":100000})");
    ASSERT_EQ(reply->text(), "null");
    auto& messages = channel_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].document, document);
    EXPECT_EQ(messages[0].channel, 3u);
    // A message that is not fetched carries its value as JSON text, so the string arrives with its
    // quotes.
    EXPECT_EQ(messages[0].payload, R"("first")");
    EXPECT_FALSE(messages[0].fetch);
    ASSERT_TRUE(messages[1].fetch);
    // With `fetch` set, the payload is not data but the token to ask for.
    const std::string fetch_args = nlohmann::json{{"token", messages[1].payload}}.dump();

    // The fetch is admitted whatever the check says, but only the document
    // the payload was sent to gets it, once.
    auto other = call("orrery:fetch-channel-data", fetch_args, "https://elsewhere.example/",
                      "https://elsewhere.example", "main", {}, std::nullopt, document + 1);
    // The attempt from the wrong document must not use the token up: the next call, from the right
    // document, still gets the data.
    EXPECT_EQ(other->text(), "no channel data for this token");
    auto fetched = call("orrery:fetch-channel-data", fetch_args, "https://elsewhere.example/",
                        "https://elsewhere.example");
    // This succeeds although the URL belongs to a host without any grant, because the document
    // number is the one the payload was sent to.
    EXPECT_EQ(fetched->answer.json, std::string(100000, 'x'));
    EXPECT_EQ(call("orrery:fetch-channel-data", fetch_args)->text(),
              "no channel data for this token");
}

TEST_F(Bridge, APayloadForADocumentThatIsGoneIsForgotten) {
    // At 70000 characters the payload is again sent as a token, which the rest of this test needs.
    call("plugin:probe|stream", R"({"handler":1,"size":70000})");
    const std::string token = channel_messages().back().payload;
    const std::uint64_t gone[] = {document};
    log->windows.at("main").webview_events->on_documents_gone(gone);
    EXPECT_EQ(call("orrery:fetch-channel-data", nlohmann::json{{"token", token}}.dump())->text(),
              "no channel data for this token");
}

// Fills one web view up to its bound, then frees places in the two possible ways: by an answer and
// by the document going away. The counter is compared after each step.
TEST_F(Bridge, PendingCallsAreBoundedPerWebViewAndReleasedWhenAnsweredOrTheirDocumentGoes) {
    // Calls answered at once never count.
    EXPECT_EQ(call("plugin:probe|echo")->text(), R"("nothing")");
    EXPECT_EQ(bridge().pending_calls("main"), 0u);

    const std::size_t bound = bridge().bounds().pending_calls;
    ASSERT_EQ(bound, 100000u);
    for (std::size_t i = 0; i < bound; ++i) call("plugin:probe|hold");
    EXPECT_EQ(bridge().pending_calls("main"), bound);
    // The call past the bound is answered at once with an error and does not reach the handler, so
    // the number of held responders below stays at the bound.
    auto refused = call("plugin:probe|hold");
    ASSERT_TRUE(refused->answered);
    EXPECT_EQ(refused->text(),
              "the pages of this web view already wait for 100000 answers: let some calls "
              "finish first");
    EXPECT_EQ(probe->held.size(), bound);

    // One answer, from another thread too, makes room for one call.
    std::thread([responder = probe->held.back()] { responder.resolve(1); }).join();
    EXPECT_EQ(bridge().pending_calls("main"), bound);  // not before it reaches the main thread
    run_tasks();
    EXPECT_EQ(bridge().pending_calls("main"), bound - 1);
    // The one free place is taken by this call, so the next one is refused straight away.
    EXPECT_FALSE(call("plugin:probe|hold")->answered);
    EXPECT_TRUE(call("plugin:probe|hold")->answered);

    // The document going releases its calls; their late answers release
    // nothing more.
    const std::uint64_t gone[] = {document};
    log->windows.at("main").webview_events->on_documents_gone(gone);
    EXPECT_EQ(bridge().pending_calls("main"), 0u);
    EXPECT_FALSE(call("plugin:probe|hold")->answered);
    // Answers every held call except the newest, the one made after the document went. One of
    // these had already been answered, and the others were released with the document, so none may
    // lower the count of the one call still waiting.
    for (std::size_t i = 0; i + 1 < probe->held.size(); ++i) probe->held[i].resolve(nullptr);
    EXPECT_EQ(bridge().pending_calls("main"), 1u);
    // Drops the remaining responders while the application and its bridge still exist, not during
    // teardown.
    probe->held.clear();
}

TEST_F(Bridge, ChannelDataKeptForFetchingIsBoundedPerWebViewAndReleasedWhenFetchedOrGone) {
    // The default bound is a whole number of MiB and is printed as such. The bound of 300000 set
    // below is printed in bytes.
    EXPECT_EQ(orrery::detail::channel_bytes_text(bridge().bounds().channel_bytes),
              "channel data dropped: what the pages of this web view have not fetched would "
              "pass 256 MiB");
    // Small enough that the third payload of 100000 characters passes it.
    bridge().set_bounds({.pending_calls = 100000, .channel_bytes = 300000});
    // Returns what the newest message carries: a token, or the word "dropped" if the data was not
    // kept. Either way the message is marked as one to fetch.
    const auto send = [&](int size) {
        call("plugin:probe|stream", nlohmann::json{{"handler", 1}, {"size", size}}.dump());
        const auto& sent = channel_messages().back();
        EXPECT_TRUE(sent.fetch);
        return sent.payload;
    };
    const auto fetch = [&](const std::string& token) {
        return call("orrery:fetch-channel-data", nlohmann::json{{"token", token}}.dump());
    };
    const std::string dropped_text =
        "channel data dropped: what the pages of this web view have not fetched would pass "
        "300000 bytes";

    // Each payload counts its JSON text: 100,000 characters and two quotes.
    const std::string first = send(100000);
    const std::string second = send(100000);
    EXPECT_EQ(bridge().channel_bytes("main"), 200004u);
    // Would bring the total to 300006, six bytes past the bound, so it is dropped and the count
    // stays at 200004.
    const std::string third = send(100000);
    EXPECT_EQ(third, "dropped");
    // Asking for "dropped" as if it were a token gives the page the reason, so a lost message does
    // not go unnoticed.
    EXPECT_EQ(fetch(third)->text(), dropped_text);
    EXPECT_EQ(bridge().channel_bytes("main"), 200004u);
    // What still fits is kept.
    const std::string small = send(70000);
    EXPECT_NE(small, "dropped");
    EXPECT_EQ(bridge().channel_bytes("main"), 270006u);

    // A fetch releases its payload's bytes.
    EXPECT_EQ(fetch(first)->answer.json, std::string(100000, 'x'));
    EXPECT_EQ(bridge().channel_bytes("main"), 170004u);
    // 170004 and 100002 make 270006, so a payload of the size refused before now fits.
    const std::string fourth = send(100000);
    EXPECT_NE(fourth, "dropped");

    // The document going releases what it never fetched.
    const std::uint64_t gone[] = {document};
    log->windows.at("main").webview_events->on_documents_gone(gone);
    EXPECT_EQ(bridge().channel_bytes("main"), 0u);
    EXPECT_EQ(fetch(second)->text(), "no channel data for this token");
}

// Three listeners and three sources of events: a plain emit, an emit aimed at a target, and a drop
// reported by the backend. Afterwards listeners leave in two ways, by unlisten and with their
// document.
TEST_F(Bridge, EventsReachPageListenersAimedAtThemAndDieWithTheirDocument) {
    const auto listen = [&](std::string args, std::string label, std::uint64_t from) {
        return call("plugin:event|listen", std::move(args), "https://app.example/",
                    "https://app.example", label, {}, std::nullopt, from);
    };
    // Web view "second" is not granted anything; listeners there come from
    // the native side in this test's world, so only "main" listens.
    auto mine = listen(R"({"event":"tick","handler":1})", "main", document);
    auto aimed = listen(R"({"event":"tick","handler":2,"target":"elsewhere"})", "main", document);
    // Belongs to another document than the other two, so the message it gets must carry that
    // document's number.
    auto drops = listen(R"({"event":"orrery://drag-drop","handler":3})", "main", document + 1);
    // The answer to listen is the listener's id, counted from 1. It is what unlisten takes as
    // eventId; the handler number is only the channel to send on.
    ASSERT_EQ(mine->text(), "1");
    ASSERT_EQ(aimed->text(), "2");
    ASSERT_EQ(drops->text(), "3");

    // An emit without a target reaches both "tick" listeners, the aimed one included, and gives
    // the first two messages.
    EXPECT_EQ(call("plugin:event|emit", R"({"event":"tick","payload":{"n":1}})")->text(), "null");
    // Reaches only the listener aimed at "elsewhere". No payload was given, so the third message
    // has null.
    EXPECT_EQ(call("plugin:event|emit_to", R"({"target":"elsewhere","event":"tick"})")->text(),
              "null");
    log->windows.at("main").webview_events->on_drag(
        {detail::DragPhase::Drop, {"/tmp/a.txt"}, 5, 6});
    auto& messages = channel_messages();
    // Two from the emit, one from the aimed emit and one from the drop.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].payload, R"({"event":"tick","id":1,"payload":{"n":1}})");
    EXPECT_EQ(messages[1].payload, R"({"event":"tick","id":2,"payload":{"n":1}})");
    EXPECT_EQ(messages[2].payload, R"({"event":"tick","id":2,"payload":null})");
    EXPECT_EQ(messages[3].channel, 3u);
    EXPECT_EQ(messages[3].document, document + 1);
    EXPECT_EQ(
        messages[3].payload,
        R"({"event":"orrery://drag-drop","id":3,"payload":{"paths":["/tmp/a.txt"],"position":{"x":5.0,"y":6.0}}})");

    // Unlisten, and a document that is gone: nothing more arrives.
    EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"tick","eventId":2})")->text(), "null");
    // The listener went with the first call, so repeating it is an error and not a silent success.
    EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"tick","eventId":2})")->text(),
              "no such listener");
    const std::uint64_t gone[] = {document};
    log->windows.at("main").webview_events->on_documents_gone(gone);
    // Listener 2 was removed and listener 1 went with its document. The drop listener is still
    // there but waits for another event, so the count stays at four.
    call("plugin:event|emit", R"({"event":"tick"})");
    EXPECT_EQ(messages.size(), 4u);
}

// An event's payload is stored once and shared, while each listener's message adds a small
// envelope with its own id. The bytes are freed when the last message has been fetched.
TEST_F(Bridge, OneLargeEventIsKeptOnceForAllItsListenersUntilEachHasFetchedIt) {
    // Ten copies would pass this bound; the one shared payload does not.
    bridge().set_bounds({.pending_calls = 100000, .channel_bytes = 150000});
    for (int handler = 1; handler <= 10; ++handler) {
        ASSERT_EQ(call("plugin:event|listen",
                       nlohmann::json{{"event", "big"}, {"handler", handler}}.dump())
                      ->text(),
                  std::to_string(handler));
    }
    const std::string payload(100000, 'y');
    ASSERT_EQ(
        call("plugin:event|emit", nlohmann::json{{"event", "big"}, {"payload", payload}}.dump())
            ->text(),
        "null");
    const auto messages = channel_messages();
    ASSERT_EQ(messages.size(), 10u);
    const std::uint64_t held = bridge().channel_bytes("main");
    EXPECT_GT(held, payload.size());
    // Leaves at most 64 bytes on average for each envelope, far too little for a second copy of
    // the payload.
    EXPECT_LT(held, payload.size() + 10 * 64);  // the payload once, and ten small envelopes

    for (std::uint32_t i = 0; i < messages.size(); ++i) {
        ASSERT_TRUE(messages[i].fetch);
        ASSERT_NE(messages[i].payload, "dropped");
        auto fetched = call("orrery:fetch-channel-data",
                            nlohmann::json{{"token", messages[i].payload}}.dump());
        // The page gets the whole event put together again, with the id of the listener this
        // message was meant for.
        EXPECT_EQ(fetched->answer.json,
                  (nlohmann::json{{"event", "big"}, {"id", i + 1}, {"payload", payload}}));
        // The shared payload stays counted until its last message is fetched.
        if (i + 1 < messages.size()) {
            EXPECT_GT(bridge().channel_bytes("main"), payload.size());
        }
    }
    EXPECT_EQ(bridge().channel_bytes("main"), 0u);
}

TEST_F(Bridge, PagesCannotSpeakForTheFramework) {
    EXPECT_EQ(call("plugin:event|emit", R"({"event":"orrery://drag-drop"})")->text(),
              "event names beginning with orrery:// are the framework's");
    EXPECT_EQ(call("plugin:event|emit", R"({"event":"has space"})")->text(),
              R"(invalid event name: use letters, digits, "-", "/", ":" and "_" (at most 256))");
}

TEST_F(Bridge, ResourcesBelongToTheirWebViewAndCloseOnce) {
    // The answer is a JSON number, so its text can be put straight into the arguments of the close
    // call below.
    const std::string rid = call("plugin:probe|make_resource")->text();
    EXPECT_EQ(BuilderAccess::state(*app).find_webview("main")->resources.size(), 1u);
    const std::string close = R"({"rid":)" + rid + "}";
    EXPECT_EQ(call("plugin:resources|close", close)->text(), "null");
    // The id is not valid any more after the first close, and the error names it.
    EXPECT_EQ(call("plugin:resources|close", close)->text(), "unknown resource id " + rid);
}

// An identifier without a second bar is still a plugin identifier, with an empty command; without
// the "plugin:" prefix it is none at all, which the helper shows as "-". Whatever follows the next
// bar is left out, so "plugin:window|title|extra" gives the command "title".
TEST(BridgeWire, SplitsPluginIdentifiersAtTheFirstBarAndEndsTheCommandAtTheNext) {
    const auto split = [](std::string_view id) {
        auto parts = bridge::split_plugin_identifier(id);
        return parts ? std::string(parts->module) + "/" + std::string(parts->command) : "-";
    };
    EXPECT_EQ(split("plugin:window|title"), "window/title");
    EXPECT_EQ(split("plugin:window|title|extra"), "window/title");
    EXPECT_EQ(split("plugin:window"), "window/");
    EXPECT_EQ(split("plugin:|x"), "/x");
    EXPECT_EQ(split("window|title"), "-");
}

TEST(BridgeWire, LaunchKeysAreFreshAndComparedWhole) {
    const auto a = bridge::new_launch_key();
    const auto b = bridge::new_launch_key();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(bridge::same_key(*a, *a));
    EXPECT_FALSE(bridge::same_key(*a, *b));
    // A key cut short by one character must not match, although all the characters it does have
    // are right.
    EXPECT_FALSE(bridge::same_key(*a, a->substr(0, 31)));
}

// A document whose document.domain differs from its origin's host relaxed
// it: pages of sibling hosts or other ports may be scripting it.
TEST(BridgeWire, ADomainOtherThanTheOriginsHostIsRelaxed) {
    struct Case {
        const char* origin;
        const char* domain;
        bool relaxed;
    };
    // An IPv6 host counts as the same with or without its brackets, and the port plays no part.
    // The comparison is exact otherwise: another case or an empty domain counts as relaxed, and so
    // does an origin that cannot be read. The opaque origin "null" with an empty domain does not.
    const Case cases[] = {
        {"https://app.example", "app.example", false},
        {"https://www.app.example", "www.app.example", false},
        {"https://app.example:8443", "app.example", false},
        {"https://[::1]:8443", "::1", false},
        {"https://[::1]", "[::1]", false},
        {"null", "", false},
        {"https://www.app.example", "app.example", true},
        {"https://evil.app.example", "app.example", true},
        {"https://app.example", "example", true},
        {"https://app.example", "", true},
        {"https://app.example", "APP.example", true},
        {"not an origin", "app.example", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bridge::domain_relaxed(c.origin, c.domain), c.relaxed)
            << c.origin << " " << c.domain;
    }
}

// A web view's resources are bounded in number and in the memory they hold;
// closing one makes room again.
TEST(ResourceTable, BoundsTheCountAndTheHeldBytes) {
    // Reports a size without allocating it, so the test can reach the bound of 512 MiB cheaply.
    struct Heavy final : Resource {
        explicit Heavy(std::uint64_t bytes) : bytes(bytes) {}
        std::uint64_t held_bytes() const override { return bytes; }
        std::uint64_t bytes;
    };
    ResourceTable table;
    // room gives the text of the refusal, or nothing when the resource fits. EXPECT_FALSE
    // therefore means that there is room.
    EXPECT_FALSE(table.room(ResourceTable::max_held_bytes));
    EXPECT_EQ(table.room(ResourceTable::max_held_bytes + 1),
              "the images of this web view would hold more than 512 MiB: close some first");
    const auto big = table.add(std::make_shared<Heavy>(ResourceTable::max_held_bytes - 10), 1);
    // Ten bytes are left: asking for exactly ten fits, eleven do not.
    EXPECT_FALSE(table.room(10));
    EXPECT_TRUE(table.room(11));
    // Added to the bytes already held, this largest 64-bit value would wrap around to a small sum
    // that seems to fit. The check has to refuse it all the same.
    EXPECT_TRUE(table.room(~std::uint64_t{0}));
    EXPECT_TRUE(table.close(big));
    EXPECT_EQ(table.held_bytes(), 0u);

    std::vector<ResourceTable::Id> ids;
    // Plain resources fill the table by number, apart from the bound on bytes.
    for (std::size_t i = 0; i < ResourceTable::max_count; ++i) {
        ids.push_back(table.add(std::make_shared<Resource>(), 1));
    }
    EXPECT_EQ(table.room(),
              "the pages of this web view already hold 100000 resources: close "
              "some first");
    EXPECT_TRUE(table.close(ids.front()));
    EXPECT_FALSE(table.room());
}

// A released resource whose buffer something else still holds (an image
// shown by menu items) stays counted until the last holder lets go, whether
// it was closed or went with its document; a buffer nothing holds is not.
TEST(ResourceTable, ABufferStillHeldAfterItsResourceWentStaysCounted) {
    // Besides its size it names the buffer it holds. That lets the table find out whether
    // something else still holds the buffer once the resource itself is gone.
    struct Shared final : Resource {
        explicit Shared(std::shared_ptr<const std::vector<int>> buffer)
            : buffer(std::move(buffer)) {}
        std::uint64_t held_bytes() const override { return 100; }
        std::shared_ptr<const void> held_buffer() const override { return buffer; }
        std::shared_ptr<const std::vector<int>> buffer;
    };
    for (const bool by_document : {false, true}) {
        SCOPED_TRACE(by_document ? "its document went" : "closed");
        ResourceTable table;
        // Stands for the menu item: a second holder of the buffer of `shown`. The buffer of
        // `alone` has no other holder.
        auto kept = std::make_shared<const std::vector<int>>(1);
        const auto shown = table.add(std::make_shared<Shared>(kept), 1);
        const auto alone =
            table.add(std::make_shared<Shared>(std::make_shared<const std::vector<int>>(1)), 1);
        table.add(std::make_shared<Shared>(std::make_shared<const std::vector<int>>(1)), 2);
        EXPECT_EQ(table.held_bytes(), 300u);
        if (by_document) {
            const std::uint64_t gone[] = {1};
            // Counts the resources removed, both those of document 1, even though the buffer of
            // one of them lives on.
            EXPECT_EQ(table.release_documents(gone), 2u);
        } else {
            EXPECT_TRUE(table.close(shown));
            EXPECT_TRUE(table.close(alone));
        }
        EXPECT_EQ(table.size(), 1u);
        // 100 for the resource of document 2 and 100 for the buffer that `kept` still holds. The
        // size above counts just the one resource that is left.
        EXPECT_EQ(table.held_bytes(), 200u);
        // The lingering buffer uses up room like any other: with 200 bytes held, the bound less
        // 199 is one byte too many, while the bound less 200 fits exactly.
        EXPECT_TRUE(table.room(ResourceTable::max_held_bytes - 199));
        EXPECT_FALSE(table.room(ResourceTable::max_held_bytes - 200));
        // Nothing tells the table that the last holder let go; it has to notice by the next time
        // it is asked.
        kept.reset();
        EXPECT_EQ(table.held_bytes(), 100u);
    }
}

// Resources go with the document that made them; an empty list of documents
// is all of them. The others stay, with their ids and their bytes.
TEST(ResourceTable, ReleasesTheResourcesOfGoneDocuments) {
    struct Heavy final : Resource {
        explicit Heavy(std::uint64_t bytes) : bytes(bytes) {}
        std::uint64_t held_bytes() const override { return bytes; }
        std::uint64_t bytes;
    };
    struct Case {
        std::vector<std::uint64_t> gone;
        std::size_t released;
        std::vector<std::uint64_t> kept;  // the documents whose resources are left
        std::uint64_t held;
    };
    // Document 1 holds 10 and 100 bytes, document 2 holds 200 and document 3 holds 300, 610 in
    // all. Releasing document 1 leaves 500, releasing 2 and 3 leaves 110, and an unknown document
    // changes nothing.
    const std::vector<Case> cases = {
        {{1}, 2, {2, 3}, 200 + 300},
        {{2, 3}, 2, {1, 1}, 110},
        {{4}, 0, {1, 1, 2, 3}, 610},
        {{}, 4, {}, 0},
    };
    for (const Case& c : cases) {
        ResourceTable table;
        // Ordered by id, so the documents are listed in the order their resources were added as
        // long as ids grow. The expected lists in the cases depend on that order.
        std::map<ResourceTable::Id, std::uint64_t> made;  // id -> document
        made[table.add(std::make_shared<Heavy>(10), 1)] = 1;
        made[table.add(std::make_shared<Heavy>(100), 1)] = 1;
        made[table.add(std::make_shared<Heavy>(200), 2)] = 2;
        made[table.add(std::make_shared<Heavy>(300), 3)] = 3;

        EXPECT_EQ(table.release_documents(c.gone), c.released);
        EXPECT_EQ(table.size(), c.kept.size());
        EXPECT_EQ(table.held_bytes(), c.held);
        std::vector<std::uint64_t> kept;
        for (const auto& [id, document] : made) {
            // Looking up a released id gives nothing, so just the documents whose resources are
            // left are collected.
            if (table.get<Heavy>(id)) kept.push_back(document);
        }
        EXPECT_EQ(kept, c.kept);
        // A released id does not come back for a new resource.
        const auto next = table.add(std::make_shared<Heavy>(1), 5);
        // Checked after the table was emptied too: a page that kept an old id must not reach a
        // newer resource with it.
        EXPECT_FALSE(made.contains(next));
    }
}

}  // namespace
}  // namespace orrery
