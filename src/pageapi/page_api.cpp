#include "pageapi/page_api.hpp"

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include <orrery/access.hpp>
#include <orrery/command.hpp>
#include <orrery/events.hpp>
#include <orrery/module.hpp>

#include "config/access_policy.hpp"
#include "config/identity.hpp"
#include "pageapi/page_api_types.hpp"

namespace vorpel {
namespace {

// Stands for the variable parts (identifiers, names) of the framework's texts.
constexpr std::string_view mark = "\x1f";

struct ErrorKind {
    std::string_view code;
    std::string_view js_class;
    std::string_view doc;
    std::vector<std::string> patterns;  // regular expressions, ECMAScript syntax
};

std::string escape_regex(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}/").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// A pattern matching `text` with every mark standing for some text.
std::string pattern_of(std::string_view text) {
    std::string out = "^";
    std::size_t from = 0;
    for (std::size_t at = text.find(mark); at != std::string_view::npos;
         at = text.find(mark, from)) {
        out += escape_regex(text.substr(from, at - from)) + "[\\s\\S]+";
        from = at + mark.size();
    }
    return out + escape_regex(text.substr(from)) + "$";
}

// The error texts of the bridge and the framework, by the code the page API
// gives them, made by the framework's own functions with marks for the
// variable parts. Every other text is FAILED: the command ran and failed.
std::vector<ErrorKind> error_kinds() {
    std::vector<ErrorKind> kinds = {
        {"NOT_ALLOWED",
         "NotAllowedError",
         "The access policy does not grant the command to the calling page in its window.",
         {pattern_of(orrery::refusal_text(mark))}},
        {"MODULE_NOT_FOUND",
         "ModuleNotFoundError",
         "No module of that name in this program (here: `tray`).",
         {pattern_of(orrery::plugin_not_found_text(mark))}},
        {"COMMAND_NOT_FOUND",
         "CommandNotFoundError",
         "The module has no such command, or the identifier names no command at all.",
         {pattern_of(orrery::command_not_found_text(mark))}},
        {"BAD_ARGUMENTS", "BadArgumentsError", "An argument is missing or of the wrong type.", {}},
        {"UNAVAILABLE",
         "UnavailableError",
         "The command cannot be carried out on this platform (or the page is not in the "
         "shell).",
         {pattern_of(orrery::unsupported_on_platform_text(mark))}},
    };
    std::vector<std::string>& arguments = kinds[3].patterns;
    const std::string name(mark);
    const auto add = [&arguments](const std::expected<void, orrery::Error>& checked) {
        if (checked) return;
        std::string pattern = pattern_of(checked.error().message);
        if (std::ranges::find(arguments, pattern) == arguments.end()) {
            arguments.push_back(std::move(pattern));
        }
    };
    using orrery::ArgType;
    const std::vector<orrery::ArgSpec> required = {{name, ArgType::String, false, ""}};
    add(orrery::check_arguments(mark, required, nlohmann::json::object()));
    add(orrery::check_arguments(mark, required, nlohmann::json::array()));
    for (const ArgType type : {ArgType::String, ArgType::Boolean, ArgType::Number, ArgType::Integer,
                               ArgType::Id, ArgType::Bytes, ArgType::Object, ArgType::Array}) {
        const std::vector<orrery::ArgSpec> spec = {{name, type, false, ""}};
        const nlohmann::json wrong =
            type == ArgType::Object ? nlohmann::json::array() : nlohmann::json::object();
        add(orrery::check_arguments(mark, spec, {{name, wrong}}));
    }
    // A text that a C string would cut short is refused whole.
    add(orrery::check_arguments(mark, required, {{name, std::string("a\0b", 3)}}));
    return kinds;
}

std::string camel_case(std::string_view name) {
    std::string out;
    bool upper = false;
    for (const char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

std::string ts_type(orrery::ArgType type) {
    using orrery::ArgType;
    switch (type) {
        case ArgType::String: return "string";
        case ArgType::Boolean: return "boolean";
        case ArgType::Number: return "number";
        case ArgType::Integer: return "number";
        case ArgType::Id: return "number";
        case ArgType::Bytes: return "ArrayBuffer | ArrayBufferView";
        case ArgType::Object: return "{ [key: string]: Json }";
        case ArgType::Array: return "Json[]";
        case ArgType::Any: return "Json";
    }
    return "unknown";
}

// Text for inside a /** */ comment.
std::string comment_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') {
            out += "*\\/";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Wraps a comment's words at 96 columns, each line starting with `lead`.
std::string wrapped(std::string_view text, std::string_view lead) {
    std::string out;
    std::string line(lead);
    std::istringstream words{comment_text(text)};
    std::string word;
    bool empty = true;
    while (words >> word) {
        if (!empty && line.size() + 1 + word.size() > 96) {
            out += line + "\n";
            line = std::string(lead);
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    if (!empty) out += line + "\n";
    return out;
}

struct Command {
    std::string identifier;
    std::string module;
    std::string name;
    const orrery::CommandSpec* spec = nullptr;  // null: no handler in this program
    bool module_exists = false;
};

using Modules = std::map<std::string, std::vector<Command>>;

constexpr std::string_view generated_notice =
    "Made by `vorpel-page-api` from the access policy and the framework's command tables;\n"
    "// a test checks that it is current. Do not edit.";

struct FrameworkEvent {
    std::string_view constant;
    std::string_view name;
    std::string_view payload;
};

std::vector<FrameworkEvent> framework_events() {
    namespace names = orrery::event_names;
    return {
        {"DragEnter", names::drag_enter, "{ paths: string[]; position: Position }"},
        {"DragOver", names::drag_over, "{ position: Position }"},
        {"DragDrop", names::drag_drop, "{ paths: string[]; position: Position }"},
        {"DragLeave", names::drag_leave, "null"},
        {"Menu", names::menu, "{ id: string }"},
        {"Exit", names::exit, "{ code: number }"},
    };
}

std::string js_string(std::string_view text) { return nlohmann::json(text).dump(); }

constexpr std::string_view js_runtime = R"(
// The bridge the shell's page script defines, frozen, before any script of the page runs.
function bridge(command) {
  const found = globalThis.__ORRERY__;
  if (!found) {
    throw new UnavailableError('window.__ORRERY__ is missing: the page is not in the shell', command);
  }
  return found;
}

/** The error a rejection text means, as an instance of its class. */
export function commandError(text, command) {
  const message = typeof text === 'string' ? text : String(text);
  for (const [pattern, Kind] of texts) {
    if (pattern.test(message)) return new Kind(message, command);
  }
  return new CommandFailedError(message, command);
}

/** Calls a command by its identifier; rejects with a CommandError. Arguments that are
 * functions become callback ids. */
export async function invoke(identifier, args) {
  const orrery = bridge(identifier);
  const callbacks = [];
  let sent = args ?? {};
  if (typeof sent === 'object' && !Array.isArray(sent)) {
    for (const key of Object.keys(sent)) {
      if (typeof sent[key] === 'function') {
        if (sent === args) sent = { ...args };
        sent[key] = orrery.callback(sent[key]);
        callbacks.push(sent[key]);
      }
    }
  }
  try {
    return await orrery.invoke(identifier, sent);
  } catch (error) {
    for (const id of callbacks) orrery.unregisterCallback(id);
    throw commandError(error, identifier);
  }
}

/** Delivers the events named `event` to `handler` until the returned function is called. */
export async function listen(event, handler, options) {
  const orrery = bridge('plugin:event|listen');
  let unlisten;
  try {
    unlisten = await orrery.listen(event, handler, options);
  } catch (error) {
    throw commandError(error, 'plugin:event|listen');
  }
  return async () => {
    try {
      await unlisten();
    } catch (error) {
      throw commandError(error, 'plugin:event|unlisten');
    }
  };
}

/** Sends an event to every listener, native and in pages. */
export async function emit(event, payload) {
  const orrery = bridge('plugin:event|emit');
  try {
    await orrery.emit(event, payload);
  } catch (error) {
    throw commandError(error, 'plugin:event|emit');
  }
}

/** Sends an event to the listeners aimed at a window or web view label. */
export async function emitTo(target, event, payload) {
  const orrery = bridge('plugin:event|emit_to');
  try {
    await orrery.emitTo(target, event, payload);
  } catch (error) {
    throw commandError(error, 'plugin:event|emit_to');
  }
}
)";

constexpr std::string_view ts_runtime = R"(
/** Every rejection of the page API is a CommandError: `message` is the shell's exact text,
 * `code` says what kind of error it is, `command` is the identifier that was called. */
export declare class CommandError extends Error {
  readonly code: ErrorCode;
  readonly command: string;
  constructor(message: string, command: string, code?: ErrorCode);
}

/** The error a rejection text means, as an instance of its class. */
export declare function commandError(text: unknown, command: string): CommandError;

/** Calls a command by its identifier; rejects with a CommandError. Arguments that are
 * functions become callback ids. */
export declare function invoke<T = Json | ArrayBuffer>(
  identifier: string,
  args?: { [key: string]: unknown },
): Promise<T>;

export interface ListenOptions {
  /** A window or web view label (default: the calling web view). */
  target?: string;
}

/** Removes a listener. */
export type UnlistenFn = () => Promise<void>;

/** Delivers the events named `event` to `handler` until the returned function is called. */
export declare function listen<E extends keyof FrameworkEvents>(
  event: E,
  handler: (event: EventMessage<FrameworkEvents[E]>) => void,
  options?: ListenOptions,
): Promise<UnlistenFn>;
export declare function listen<T = Json>(
  event: string,
  handler: (event: EventMessage<T>) => void,
  options?: ListenOptions,
): Promise<UnlistenFn>;

/** Sends an event to every listener, native and in pages. Names beginning with orrery://
 * are the framework's and are refused. */
export declare function emit(event: string, payload?: Json): Promise<void>;

/** Sends an event to the listeners aimed at `target`, a window or web view label. */
export declare function emitTo(target: string, event: string, payload?: Json): Promise<void>;
)";

std::string package_json() {
    nlohmann::ordered_json package = {
        {"name", "vorpel-dovuva-page-api"},
        {"version", std::string(identity::version)},
        {"description",
         "Typed calls from the site's pages to the native commands of the Vorpel Dovuva "
         "desktop shell"},
        {"private", true},
        {"type", "module"},
        {"main", "./index.js"},
        {"types", "./index.d.ts"},
        {"exports", {{".", {{"types", "./index.d.ts"}, {"default", "./index.js"}}}}},
        {"files", {"index.js", "index.d.ts"}},
        {"sideEffects", false},
    };
    return package.dump(2) + "\n";
}

std::string index_js(const Modules& modules, const std::vector<ErrorKind>& kinds) {
    std::ostringstream out;
    out << "// The page API of the Vorpel Dovuva desktop shell: one function per native command,\n"
           "// grouped by module, over window.__ORRERY__. Rejections are CommandError instances.\n"
           "// "
        << generated_notice << "\n\n";
    out << "/** The codes of CommandError. */\nexport const ErrorCode = Object.freeze({\n";
    out << "  Failed: 'FAILED',\n";
    for (const ErrorKind& kind : kinds) {
        const std::string key(kind.js_class.substr(0, kind.js_class.size() - 5));
        out << "  " << key << ": '" << kind.code << "',\n";
    }
    out << "});\n\n";
    out << "export class CommandError extends Error {\n"
           "  constructor(message, command, code = 'FAILED') {\n"
           "    super(message);\n"
           "    this.name = 'CommandError';\n"
           "    this.code = code;\n"
           "    this.command = command;\n"
           "  }\n"
           "}\n\n";
    out << "/** The command ran and failed; `message` says why. */\n"
           "export class CommandFailedError extends CommandError {\n"
           "  constructor(message, command) {\n"
           "    super(message, command, 'FAILED');\n"
           "    this.name = 'CommandFailedError';\n"
           "  }\n"
           "}\n";
    for (const ErrorKind& kind : kinds) {
        out << "\n/** " << kind.doc << " */\n"
            << "export class " << kind.js_class << " extends CommandError {\n"
            << "  constructor(message, command) {\n"
            << "    super(message, command, '" << kind.code << "');\n"
            << "    this.name = '" << kind.js_class << "';\n"
            << "  }\n"
            << "}\n";
    }
    out << "\n// The shell's error texts, by the class they mean; any other text is a\n"
           "// CommandFailedError.\nconst texts = [\n";
    for (const ErrorKind& kind : kinds) {
        for (const std::string& pattern : kind.patterns) {
            out << "  [/" << pattern << "/, " << kind.js_class << "],\n";
        }
    }
    out << "];\n\n";
    out << "/** The names of the framework's own events. */\nexport const FrameworkEvent = "
           "Object.freeze({\n";
    for (const FrameworkEvent& event : framework_events()) {
        out << "  " << event.constant << ": " << js_string(event.name) << ",\n";
    }
    out << "});\n";
    out << js_runtime;
    for (const auto& [module, commands] : modules) {
        out << "\n/** plugin:" << module << " */\nexport const " << module
            << " = Object.freeze({\n";
        for (const Command& command : commands) {
            out << "  " << camel_case(command.name) << ": (args) => invoke("
                << js_string(command.identifier) << ", args),\n";
        }
        out << "});\n";
    }
    return out.str();
}

std::string args_type(const Command& command,
                      const std::map<std::pair<std::string, std::string>, std::string>& refined) {
    const auto& args = command.spec->args;
    std::ostringstream out;
    const bool all_optional =
        std::ranges::all_of(args, [](const orrery::ArgSpec& arg) { return arg.optional; });
    out << "args" << (all_optional ? "?" : "") << ": {\n";
    for (const orrery::ArgSpec& arg : args) {
        if (!arg.doc.empty()) out << "    /** " << comment_text(arg.doc) << " */\n";
        const auto found = refined.find({command.identifier, std::string(arg.name)});
        std::string type = found != refined.end() ? found->second : ts_type(arg.type);
        if (arg.optional && arg.type != orrery::ArgType::Any) type += " | null";
        out << "    " << arg.name << (arg.optional ? "?" : "") << ": " << type << ";\n";
    }
    out << "  }";
    return out.str();
}

std::string index_d_ts(const Modules& modules, const std::vector<ErrorKind>& kinds,
                       const std::map<std::string, std::string>& results,
                       const std::map<std::pair<std::string, std::string>, std::string>& refined) {
    std::ostringstream out;
    out << "// Declarations of the page API of the Vorpel Dovuva desktop shell.\n// "
        << generated_notice << "\n\n";
    out << page_api_shared_types();
    out << "\n/** The codes of CommandError. */\nexport type ErrorCode =\n  | 'FAILED'\n";
    for (const ErrorKind& kind : kinds) out << "  | '" << kind.code << "'\n";
    out << "  ;\nexport declare const ErrorCode: {\n  readonly Failed: 'FAILED';\n";
    for (const ErrorKind& kind : kinds) {
        const std::string key = std::string(kind.js_class.substr(0, kind.js_class.size() - 5));
        out << "  readonly " << key << ": '" << kind.code << "';\n";
    }
    out << "};\n";
    out << ts_runtime;
    out << "\n/** The command ran and failed; `message` says why. */\n"
           "export declare class CommandFailedError extends CommandError {\n"
           "  readonly code: 'FAILED';\n"
           "  constructor(message: string, command: string);\n}\n";
    for (const ErrorKind& kind : kinds) {
        out << "\n/** " << kind.doc << " */\n"
            << "export declare class " << kind.js_class << " extends CommandError {\n"
            << "  readonly code: '" << kind.code << "';\n"
            << "  constructor(message: string, command: string);\n}\n";
    }
    out << "\n/** The framework's own events and their payloads. */\n"
           "export interface FrameworkEvents {\n";
    for (const FrameworkEvent& event : framework_events()) {
        out << "  " << js_string(event.name) << ": " << event.payload << ";\n";
    }
    out << "}\n\n/** The names of the framework's own events. */\n"
           "export declare const FrameworkEvent: {\n";
    for (const FrameworkEvent& event : framework_events()) {
        out << "  readonly " << event.constant << ": " << js_string(event.name) << ";\n";
    }
    out << "};\n";

    for (const auto& [module, commands] : modules) {
        std::string interface_name = camel_case("_" + module) + "Commands";
        out << "\n/** The commands of plugin:" << module << ". */\nexport interface "
            << interface_name << " {\n";
        for (const Command& command : commands) {
            const std::string name = camel_case(command.name);
            const std::string key = name == "new" ? "'new'" : name;
            if (command.spec == nullptr) {
                const std::string why =
                    command.module_exists
                        ? "Not carried out on this platform: every call rejects with "
                          "CommandNotFoundError."
                        : "There is no " + module +
                              " module in this program: every call rejects with "
                              "ModuleNotFoundError.";
                out << "  /** `" << command.identifier << "`. " << why << " */\n"
                    << "  " << key << "(args?: { [key: string]: unknown }): Promise<never>;\n";
                continue;
            }
            const orrery::CommandSpec& spec = *command.spec;
            out << "  /**\n"
                << wrapped("`" + command.identifier + "`: " + std::string(spec.summary), "   * ")
                << "   *\n";
            out << wrapped("@returns " + std::string(spec.result), "   * ");
            if (!spec.errors.empty()) {
                out << wrapped("@throws {CommandFailedError} " + std::string(spec.errors), "   * ");
            }
            out << "   */\n  " << key << "(";
            if (!spec.args.empty()) out << args_type(command, refined);
            out << "): Promise<" << results.at(command.identifier) << ">;\n";
        }
        out << "}\nexport declare const " << module << ": " << interface_name << ";\n";
    }
    return out.str();
}

}  // namespace

std::string page_api_error_code(std::string_view text) {
    const std::string subject(text);
    for (const ErrorKind& kind : error_kinds()) {
        for (const std::string& pattern : kind.patterns) {
            if (std::regex_search(subject, std::regex(pattern, std::regex::ECMAScript))) {
                return std::string(kind.code);
            }
        }
    }
    return "FAILED";
}

std::expected<std::vector<PageApiFile>, orrery::Error> page_api_files() {
    auto setup = build_access_policy();
    if (!setup)
        return std::unexpected<orrery::Error>("the access policy could not be built: " +
                                              setup.error().message);

    const auto builtins = orrery::builtin_modules();
    std::map<std::string, const orrery::CommandSpec*> specs;
    std::set<std::string> module_names;
    for (const auto& module : builtins) {
        module_names.emplace(module->name());
        for (const orrery::CommandSpec& spec : module->commands()) {
            specs["plugin:" + std::string(module->name()) + "|" + std::string(spec.name)] = &spec;
        }
    }

    std::map<std::string, std::string> results;
    for (const ResultTypeEntry& entry : page_api_result_types()) {
        if (!specs.contains(std::string(entry.identifier))) {
            return std::unexpected<orrery::Error>("the result type table names " +
                                                  std::string(entry.identifier) +
                                                  ", which the program does not have");
        }
        results.emplace(entry.identifier, entry.type);
    }
    std::map<std::pair<std::string, std::string>, std::string> refined;
    for (const ArgumentTypeEntry& entry : page_api_argument_types()) {
        const auto spec = specs.find(std::string(entry.identifier));
        const bool declared =
            spec != specs.end() && std::ranges::any_of(spec->second->args, [&](const auto& arg) {
                return arg.name == entry.argument;
            });
        if (!declared) {
            return std::unexpected<orrery::Error>(
                "the argument type table names argument \"" + std::string(entry.argument) +
                "\" of " + std::string(entry.identifier) + ", which the program does not have");
        }
        refined.emplace(std::pair{std::string(entry.identifier), std::string(entry.argument)},
                        entry.type);
    }

    Modules modules;
    for (const auto& [identifier, grants] : setup->policy.allowed_commands) {
        Command command;
        command.identifier = identifier;
        const auto bar = identifier.find('|');
        command.module = identifier.substr(7, bar - 7);
        command.name = identifier.substr(bar + 1);
        command.module_exists = module_names.contains(command.module);
        if (const auto found = specs.find(identifier); found != specs.end()) {
            command.spec = found->second;
            if (!results.contains(identifier)) {
                return std::unexpected<orrery::Error>("no TypeScript result type for " +
                                                      identifier +
                                                      ": add it to src/pageapi/page_api_types.cpp");
            }
        }
        modules[command.module].push_back(std::move(command));
    }

    const std::vector<ErrorKind> kinds = error_kinds();
    return std::vector<PageApiFile>{
        {"package.json", package_json()},
        {"index.js", index_js(modules, kinds)},
        {"index.d.ts", index_d_ts(modules, kinds, results, refined)},
    };
}

}  // namespace vorpel
