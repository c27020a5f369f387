#include "reference/command_reference.hpp"

#include <map>
#include <memory>
#include <sstream>

#include <orrery/module.hpp>

#include "config/access_policy.hpp"

namespace vorpel {
namespace {

const char* type_name(orrery::ArgType type) {
    using orrery::ArgType;
    switch (type) {
        case ArgType::String: return "string";
        case ArgType::Boolean: return "boolean";
        case ArgType::Number: return "number";
        case ArgType::Integer: return "integer";
        case ArgType::Id: return "id (0 to 4294967295)";
        case ArgType::Bytes: return "ArrayBuffer or typed array";
        case ArgType::Object: return "object";
        case ArgType::Array: return "array";
        case ArgType::Any: return "any JSON value";
    }
    return "value";
}

constexpr const char* preamble = R"(# Native commands

Pages call native commands through the framework's bridge:

```js
const version = await window.__ORRERY__.invoke('plugin:app|version');
const unlisten = await window.__ORRERY__.listen('orrery://drag-drop', (event) => {
  console.log(event.payload.paths, event.payload.position);
});
```

`invoke(identifier, args = {})` returns a promise. It resolves with the
command's JSON result, or with an `ArrayBuffer` when the command answers with
bytes; `ArrayBuffer` and typed-array values inside `args` travel as bytes. It
rejects with a plain string. These are every string a call can be rejected
with before its command runs, or around it; what a command itself rejects
with is listed under its heading below (`Errors`).

| when | the string |
|---|---|
| the calling page, its window or the identifier is not granted | `Command <identifier> not allowed by ACL` |
| no module of that name (here: `tray`) | `plugin <module> not found` |
| the module has no such command | `Command <command> not found` |
| an identifier without `plugin:` (the shell registers none) | `Command <identifier> not found` |
| an identifier that cannot be read as text | `the command identifier could not be read as text` |
| the identifier or the arguments' text reached the program cut short or not UTF-8 | `the command identifier or its arguments are not whole text` |
| `args` is not an object (nor left out, nor null) | `the arguments of command "<command>" must be an object` |
| a missing argument | `missing argument "<name>" of command "<command>"` |
| an argument of the wrong type | `invalid argument "<name>" of command "<command>": expected <type>` |
| a text argument holding a NUL character | `invalid argument "<name>" of command "<command>": the text contains a NUL character` |
| text with a lone surrogate anywhere in an argument (a member's name included), or as an argument's name | `invalid argument "<name>" of command "<command>": text with a lone surrogate is not Unicode` |
| `args` is itself such a text, or an array that holds one | `the arguments hold text with a lone surrogate, which is not Unicode` |
| reading `args` threw (a getter, a `toJSON`) | the text of what was thrown, or `the arguments could not be read` when that has none |
| the JSON text of `args` is longer than 64 MiB | `the arguments are too large` |
| arrays and objects in `args` nested more than 256 deep | `the arguments are nested too deeply` |
| an object in `args` whose only member is `__orrery_bytes__` (the bridge's own mark for a byte value) and whose number names no byte value sent with the call | `the arguments name bytes that were not sent` |
| the JSON text of `args` could not be parsed | `the arguments are not valid JSON` |
| the byte values of `args` could not be handed to the program, or read there | `the argument's bytes could not be handed over`, `the argument's bytes could not be read` |
| a call through the bridge of a frame that was removed | `the calling document's frame was removed` |
| a call through the bridge of a frame that shows another document now | `the calling document is no longer shown in its frame` |
| the pages of the web view already wait for the answers of 100000 calls | `the pages of this web view already wait for 100000 answers: let some calls finish first` |
| the command ran into an unexpected fault (an exception inside the program) | `command <command> failed` |
| the bridge itself ran into an unexpected fault before the command ran | `the command bridge failed` |
| a result in bytes could not be handed to the page, or read there | `the result could not be handed over`, `the result's bytes could not be read` |
| the program's answer did not have the bridge's form | `malformed reply` |

An identifier is compared byte for byte: one holding a NUL or a lone
surrogate is refused with `Command <identifier> not allowed by ACL`, naming
it as sent.

Who may call: each of the identifiers below is granted in the window `main`
to the application's own pages (the production host over https on the
default port) and to pages of its `www.` and `api.` hosts. A call is judged
by the URL of the document that made it: a frame of another origin inside a
production page is refused; a sandboxed frame (opaque origin) is refused.

`listen(event, handler, { target })`, `emit(event, payload)` and
`emitTo(target, event, payload)` are `plugin:event|listen`, `emit` and
`emit_to` with the handler registered as a callback; they too return
promises that reject with these strings. The framework's own
events are `orrery://drag-enter`, `orrery://drag-over`, `orrery://drag-drop`
(payload `{paths, position: {x, y}}`, `paths` only on enter and drop),
`orrery://drag-leave` and `orrery://exit` (payload `{code}`).
An event whose JSON text passes 64 KiB is kept until the page's script
fetches it, once for all its listeners; while the unfetched ones of a web
view would pass 256 MiB, further ones are dropped: their handlers are not
called, the page's console gets a warning for each (`a value sent on
channel N was not delivered: ` and the reason), and later values still come
in the order they were sent.

Sizes and positions of windows, web views and monitors are physical pixels
(logical pixels times the scale factor). Images and menus are resources of
the page that made them: `plugin:resources|close` releases one, and all go
when their page goes (a navigation, a reload, its frame removed, its web
view closed), the ids of its menus and items then free again. A menu a page
installed keeps showing after the page has gone, until another menu is
installed; choosing one of its items raises orrery://menu {id} as any item
does, and reaches only an item of that id that a live page made. An
image's pixels count against its web view's 512 MiB for as long as an image
resource or a menu item (shown or not) holds them, also after the image
itself was closed.
`window.print()` calls `plugin:webview|print`,
which is not granted: it returns a promise that rejects with the refusal
text, and no print dialog opens.

On Wayland the compositor places windows (the window `main` is not centred
by the program) and tells an application neither where its windows are on
the screen nor where the pointer is, nor whether a window is minimized: the
commands that would answer those fail with an error that says so, as each
one below notes. Sizes, the scale factor, the maximized and full-screen
states, the focus and the monitors are the compositor's own answers.
)";

}  // namespace

std::string command_reference() {
    auto setup = build_access_policy();
    std::map<std::string, const orrery::CommandSpec*> specs;  // by identifier
    std::map<std::string, bool> modules;                      // name -> has commands
    const auto builtins = orrery::builtin_modules();
    for (const auto& module : builtins) {
        modules[std::string(module->name())] = !module->commands().empty();
        for (const orrery::CommandSpec& spec : module->commands()) {
            specs["plugin:" + std::string(module->name()) + "|" + std::string(spec.name)] = &spec;
        }
    }

    std::ostringstream out;
    out << "<!-- Made by `vorpel-command-reference` from the access policy and the framework's\n"
           "     command tables; a test checks that it is current. -->\n\n"
        << preamble;
    if (!setup) {
        out << "\nThe access policy could not be built: " << setup.error().message << "\n";
        return out.str();
    }
    std::string current_module;
    for (const auto& [identifier, grants] : setup->policy.allowed_commands) {
        const std::string module = identifier.substr(7, identifier.find('|') - 7);
        if (module != current_module) {
            current_module = module;
            out << "\n## " << module << "\n";
        }
        out << "\n### `" << identifier << "`\n\n";
        const auto found = specs.find(identifier);
        if (found == specs.end()) {
            if (!modules.contains(module)) {
                out << "There is no `" << module << "` module in this program: every call fails "
                    << "with `plugin " << module << " not found`.\n";
            } else {
                out << "Not carried out on this platform: every call fails with `Command "
                    << identifier.substr(identifier.find('|') + 1) << " not found`.\n";
            }
            continue;
        }
        const orrery::CommandSpec& spec = *found->second;
        out << spec.summary << "\n\n";
        if (spec.args.empty()) {
            out << "- Arguments: none\n";
        } else {
            out << "- Arguments:\n";
            for (const orrery::ArgSpec& arg : spec.args) {
                out << "  - `" << arg.name << "` (" << type_name(arg.type)
                    << (arg.optional ? ", optional" : "") << ")";
                if (!arg.doc.empty()) out << ": " << arg.doc;
                out << "\n";
            }
        }
        out << "- Result: " << spec.result << "\n";
        if (!spec.errors.empty()) out << "- Errors: " << spec.errors << "\n";
    }
    return out.str();
}

}  // namespace vorpel
