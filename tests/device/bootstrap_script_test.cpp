/*
 * Checks the JavaScript that hands the device record to a page, first as text and then by running
 * it in JavaScriptCore. The text tests compare the script line by line with a record chosen for
 * its awkward characters. The page tests evaluate the same script in a context whose globals log
 * storage writes and events, then read the results back as strings. Several of them break one
 * global before the script runs, to show which later steps still happen, so the sabotage must
 * precede the run.
 */
#include "device/bootstrap_script.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "device/device_identity.hpp"

namespace vorpel {
namespace {

// A record whose values exercise every escape the JSON text can contain.
DeviceIdentity tricky_identity() {
    // The identifier mixes characters JSON must escape (quote, reverse solidus, line feed, tab,
    // 0x01, 0x1f) with ones it may carry raw (0x7f, the solidus, U+2028, é). Raw U+2028 matters
    // because the record is pasted into JavaScript source, where string literals accept it only
    // since ES2019.
    return DeviceIdentity{
        .platform = "macos",
        .install_id = "\"quoted\" \\ back\nline\ttab\x01\x1f\x7f / \xE2\x80\xA8 \xC3\xA9",
        .fingerprint = std::string(64, 'a'),
        .model = "aarch64",
        .manufacturer = "macos",
        .brand = "VorpelDovuva",
        .device = "desktop-macos",
        .os_version = "macos",
        .app_version = "0.1.0",
        .package_name = "com.vorpeldovuva.desktop",
    };
}

// Keeps empty pieces, so a final line feed would show up as an extra empty last element: "a\n"
// gives {"a", ""}.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        // On the last piece end is npos, and end - start is still at least the remaining length,
        // so substr stops at the end of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

TEST(BootstrapScript, IsTheTwelveLinesAroundTheRecord) {
    const std::string json = device_identity_json(tricky_identity());
    const std::string script = device_bootstrap_script(json);

    // The fixed text is 353 characters on twelve lines plus the 11 line feeds between them, which
    // makes 364. A change to the script's wording or indentation has to change this number too.
    EXPECT_EQ(script.size(), 364 + json.size());
    // This holds although the identifier contains a tab, because the JSON text spells it as a
    // reverse solidus and a t.
    EXPECT_EQ(script.find('\t'), std::string::npos);
    EXPECT_EQ(script.find('\r'), std::string::npos);
    EXPECT_EQ(script.find(" \n"), std::string::npos);
    EXPECT_NE(script.back(), '\n');
    const std::vector<std::string> expected = {
        "(function(){",
        "      try {",
        "        var data = " + json + ";",
        "        window.__VORPEL_DEVICE__ = data;",
        "        try {",
        "          localStorage.setItem('vorpel_device_fingerprint', JSON.stringify(data));",
        "        } catch (e) {}",
        "        try {",
        "          window.dispatchEvent(new CustomEvent('vorpel-device-ready', { detail: data }));",
        "        } catch (e) {}",
        "      } catch (e) {}",
        "    })();",
    };
    EXPECT_EQ(split_lines(script), expected);
}

TEST(BootstrapScript, CarriesAFreshRecordOfThisMachine) {
    const std::string script = device_bootstrap_script();
    // The record is collected twice, once inside the overload without arguments and once here, so
    // equality also needs collection to be repeatable on this machine.
    EXPECT_EQ(script, device_bootstrap_script(device_identity_json(collect_device_identity())));
}

// A JavaScriptCore context with small stand-ins for window, localStorage and
// CustomEvent that record what the script does.
class Page {
  public:
    Page() : context_(jsc_context_new()) {
        // window is the global object itself, so a property set on window is also a bare global,
        // as in a browser. The event keeps detail by reference, which lets the tests compare
        // object identity, and setItem turns values into strings as real storage does.
        run(R"JS(
            var window = globalThis;
            var storage = {};
            var events = [];
            globalThis.localStorage = { setItem: function (key, value) { storage[key] = String(value); } };
            function CustomEvent(type, init) {
                this.type = type;
                this.detail = init ? init.detail : undefined;
                this.bubbles = !!(init && init.bubbles);
                this.cancelable = !!(init && init.cancelable);
            }
            window.dispatchEvent = function (event) { events.push(event); return true; };
        )JS");
    }
    // The context reference is owned and dropped in the destructor; a copy would drop it twice.
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page() { g_object_unref(context_); }

    // Runs `code`; returns its completion value as text, and whether an
    // exception left it.
    std::string run(const std::string& code, bool* threw = nullptr) {
        JSCValue* value =
            jsc_context_evaluate(context_, code.data(), static_cast<gssize>(code.size()));
        // The exception belongs to the context and must not be unreferenced here. It is compared
        // with null before the clear, after which the pointer may dangle.
        JSCException* exception = jsc_context_get_exception(context_);
        if (threw) *threw = exception != nullptr;
        // The context holds on to an exception until it is cleared, so without this the next call
        // would report the failure of this one.
        jsc_context_clear_exception(context_);
        char* text = jsc_value_to_string(value);
        std::string result = text ? text : "";
        g_free(text);
        g_object_unref(value);
        return result;
    }

    // Drops the exception flag, so an expression that throws is noticed only because its text
    // differs from the expected one.
    std::string eval(const std::string& expression) { return run(expression); }

  private:
    JSCContext* context_;
};

class BootstrapScriptInPage : public ::testing::Test {
  protected:
    void run_script() {
        // Starts as true so that the check fails unless run() really reports a clean finish.
        bool threw = true;
        page.run(script, &threw);
        EXPECT_FALSE(threw) << "an exception left the script";
    }

    // Members are initialised in declaration order and script is built from json, so json has to
    // stay first.
    const std::string json = device_identity_json(tricky_identity());
    const std::string script = device_bootstrap_script(json);
    Page page;
};

TEST_F(BootstrapScriptInPage, SetsTheGlobalStoresTheRecordAndAnnouncesIt) {
    run_script();

    EXPECT_EQ(page.eval("JSON.stringify(window.__VORPEL_DEVICE__)"), json);
    EXPECT_EQ(page.eval("Object.keys(window.__VORPEL_DEVICE__).join()"),
              "platform,installId,fingerprint,model,manufacturer,brand,device,osVersion,"
              "appVersion,packageName");
    // Compares the decoded value with the original bytes, which shows that the escapes are undone
    // correctly and not merely written consistently.
    EXPECT_EQ(page.eval("window.__VORPEL_DEVICE__.installId"), tricky_identity().install_id);
    // JSON.stringify of the object is the record's JSON text, character for character.
    EXPECT_EQ(page.eval("storage['vorpel_device_fingerprint']"), json);
    EXPECT_EQ(page.eval("events.length"), "1");
    EXPECT_EQ(page.eval("events[0].type"), "vorpel-device-ready");
    EXPECT_EQ(page.eval("events[0].detail === window.__VORPEL_DEVICE__"), "true");
    EXPECT_EQ(page.eval("events[0].bubbles || events[0].cancelable"), "false");
}

TEST_F(BootstrapScriptInPage, EveryRunBuildsANewObject) {
    run_script();
    run_script();
    EXPECT_EQ(page.eval("events.length"), "2");
    // The record is an object literal inside the function, so a second run evaluates it again and
    // a listener holding the first object does not see it replaced.
    EXPECT_EQ(page.eval("events[0].detail !== events[1].detail"), "true");
    EXPECT_EQ(page.eval("events[1].detail === window.__VORPEL_DEVICE__"), "true");
}

TEST_F(BootstrapScriptInPage, ThrowingStorageStillGetsTheGlobalAndTheEvent) {
    // Two ways for storage to fail: the write throws, or merely reading the localStorage property
    // throws. Both happen inside the script's inner try block, so the dispatch after it still
    // runs.
    for (const char* storage_fault :
         {"localStorage.setItem = function () { throw new Error('QuotaExceededError'); };",
          "delete globalThis.localStorage;"
          "Object.defineProperty(globalThis, 'localStorage', "
          "{ get: function () { throw new Error('SecurityError'); } });"}) {
        // A new page for each fault, since the first one leaves its context altered.
        Page faulty;
        bool threw = true;
        faulty.run(storage_fault, &threw);
        ASSERT_FALSE(threw) << storage_fault;
        faulty.run(script, &threw);
        EXPECT_FALSE(threw) << storage_fault;
        EXPECT_EQ(faulty.eval("JSON.stringify(window.__VORPEL_DEVICE__)"), json) << storage_fault;
        EXPECT_EQ(faulty.eval("Object.keys(storage).length"), "0") << storage_fault;
        EXPECT_EQ(
            faulty.eval("events.length === 1 && events[0].detail === window.__VORPEL_DEVICE__"),
            "true")
            << storage_fault;
    }
}

TEST_F(BootstrapScriptInPage, ReadOnlyGlobalKeepsItsValueWithoutAnException) {
    // The script is not in strict mode, so assigning to a read-only property is silently ignored;
    // in strict mode it would throw and skip the rest.
    page.run(
        "Object.defineProperty(window, '__VORPEL_DEVICE__', { value: 'mine', writable: false });");
    run_script();

    EXPECT_EQ(page.eval("window.__VORPEL_DEVICE__"), "mine");
    // Storage and event use the local variable data rather than the global, and therefore carry
    // the record even though the global still holds 'mine'.
    EXPECT_EQ(page.eval("storage['vorpel_device_fingerprint']"), json);
    EXPECT_EQ(page.eval("events.length"), "1");
    EXPECT_EQ(page.eval("JSON.stringify(events[0].detail)"), json);
}

TEST_F(BootstrapScriptInPage, ThrowingSetterYieldsNeitherStorageNorEvent) {
    // The assignment stands in the outer try block ahead of both inner ones. When the setter
    // throws, control goes straight to the outer catch, so neither storage nor dispatch is
    // reached.
    page.run(
        "Object.defineProperty(window, '__VORPEL_DEVICE__', "
        "{ set: function () { throw new Error('no'); }, get: function () { return 7; } });");
    run_script();

    EXPECT_EQ(page.eval("Object.keys(storage).length"), "0");
    EXPECT_EQ(page.eval("events.length"), "0");
    EXPECT_EQ(page.eval("window.__VORPEL_DEVICE__"), "7");
}

TEST_F(BootstrapScriptInPage, ThrowingDispatchIsContained) {
    page.run("window.dispatchEvent = function () { throw new Error('dispatch'); };");
    run_script();
    // Both values are written before the dispatch, so its failure cannot take them away.
    EXPECT_EQ(page.eval("JSON.stringify(window.__VORPEL_DEVICE__)"), json);
    EXPECT_EQ(page.eval("storage['vorpel_device_fingerprint']"), json);
}

}  // namespace
}  // namespace vorpel
