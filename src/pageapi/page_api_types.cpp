/*
 * Supplies the TypeScript types that the framework's command tables cannot express: a block of
 * shared declarations, the result type of each command and sharper types for some arguments.
 * page_api_files checks the identifiers and argument names in the two tables against the built-in
 * modules, then index_d_ts copies the type texts into index.d.ts. The type texts are plain strings
 * to the C++ side, so a misspelt type name passes the generator and shows up only when TypeScript
 * reads the declarations. All of it is constant data handed out as views, so no call order
 * matters.
 */
#include "pageapi/page_api_types.hpp"

#include <array>

namespace vorpel {
namespace {

// Goes unchanged into index.d.ts, right after the notice and before every other declaration. The
// generator uses some of these names in text of its own: ts_type writes Json, the framework event
// payloads use Position, and listen is declared with EventMessage. Renaming one therefore means
// changing page_api.cpp as well as the tables below. The order of the declarations is free, since
// TypeScript resolves types that refer to each other, as MenuOptions and MenuItemSpec do.
constexpr std::string_view shared_types = R"(/** Any JSON value. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** A function the shell calls with values (turned into a callback id on the way), or a
 * callback id made with `window.__ORRERY__.callback`. */
export type Callback<T> = ((value: T) => void) | number;

/** A size in physical pixels (logical pixels times the scale factor). */
export interface Size {
  width: number;
  height: number;
}

/** A position in physical pixels. */
export interface Position {
  x: number;
  y: number;
}

/** A position in logical pixels of a window's content. */
export interface LogicalPosition {
  x: number;
  y: number;
}

export interface Monitor {
  name: string;
  size: Size;
  position: Position;
  /** The part of the monitor that panels and docks leave free. */
  workArea: { size: Size; position: Position };
  scaleFactor: number;
}

export interface WebviewInfo {
  label: string;
  windowLabel: string;
}

/** What a listener made with `plugin:event|listen` receives. */
export interface EventMessage<T = Json> {
  event: string;
  id: number;
  payload: T;
}

export type MenuKind = 'Menu' | 'Submenu' | 'MenuItem' | 'Check' | 'Icon' | 'Predefined';

export type PredefinedMenuItem =
  | 'About' | 'Hide' | 'HideOthers' | 'ShowAll' | 'Quit' | 'CloseWindow' | 'Undo' | 'Redo'
  | 'Cut' | 'Copy' | 'Paste' | 'SelectAll' | 'Fullscreen' | 'Minimize' | 'Maximize'
  | 'BringAllToFront' | 'Services' | 'Separator';

export interface AboutMetadata {
  name?: string;
  version?: string;
  shortVersion?: string;
  authors?: string[];
  comments?: string;
  copyright?: string;
  license?: string;
  website?: string;
  websiteLabel?: string;
  credits?: string;
}

/** The options of a menu or item (which apply depends on its kind). */
export interface MenuOptions {
  /** Unique; made up when absent. */
  id?: string;
  text?: string;
  enabled?: boolean;
  /** For example "CmdOrCtrl+Shift+K". */
  accelerator?: string;
  /** Check items. */
  checked?: boolean;
  /** Icon items: an image resource id. */
  icon?: number;
  /** Menus and submenus. */
  items?: MenuItemSpec[];
  /** Predefined items. */
  item?: PredefinedMenuItem | { About: AboutMetadata };
}

/** An item given to a menu: the resource id of one made before (or [rid, kind]), or
 * the kind and options of a new one. */
export type MenuItemSpec = number | [number, MenuKind] | ({ kind: MenuKind } & MenuOptions);

/** A menu or item just made: [resource id, identifier]. */
export type MenuHandle = [rid: number, id: string];

/** A menu or item as a menu holds it: [resource id, identifier, kind]. */
export type MenuItemRef = [rid: number, id: string, kind: MenuKind];

/** A folder `plugin:path|resolve_directory` knows. */
export type BaseDirectory =
  | 'home' | 'desktop' | 'document' | 'download' | 'picture' | 'audio' | 'video' | 'public'
  | 'template' | 'config' | 'data' | 'localData' | 'cache' | 'state' | 'font' | 'executable'
  | 'runtime' | 'temp' | 'appConfig' | 'appData' | 'appLocalData' | 'appCache' | 'appLog'
  | 'resource';
)";

// Result of a command that has no value to give: its method is declared as Promise<null>, so
// awaiting it is typed as null, not undefined.
constexpr std::string_view null_result = "null";

// Keyed by the full identifier, spelled as page_api_files joins it: plugin:, module name, bar,
// command name. An entry for a command that no built-in module has stops the generation, and so
// does a granted command that has a handler but no entry here. An entry for a command the policy
// does not grant is accepted and leaves no trace in the output. For a repeated identifier the
// first entry wins. Example: if plugin:window|inner_size is granted, WindowCommands gets a method
// innerSize returning Promise<Size>.
constexpr auto result_types = std::to_array<ResultTypeEntry>({
    {"plugin:app|bundle_type", "string | null"},
    {"plugin:app|identifier", "string"},
    {"plugin:app|name", "string"},
    {"plugin:app|orrery_version", "string"},
    {"plugin:app|register_listener", "number"},
    {"plugin:app|remove_listener", null_result},
    {"plugin:app|supports_multiple_windows", "boolean"},
    {"plugin:app|version", "string"},
    {"plugin:event|emit", null_result},
    {"plugin:event|emit_to", null_result},
    {"plugin:event|listen", "number"},
    {"plugin:event|unlisten", null_result},
    {"plugin:image|from_bytes", "number"},
    {"plugin:image|from_path", "number"},
    {"plugin:image|new", "number"},
    {"plugin:image|rgba", "ArrayBuffer"},
    {"plugin:image|size", "Size"},
    {"plugin:menu|append", null_result},
    {"plugin:menu|create_default", "MenuHandle"},
    {"plugin:menu|get", "MenuItemRef | null"},
    {"plugin:menu|insert", null_result},
    {"plugin:menu|is_checked", "boolean"},
    {"plugin:menu|is_enabled", "boolean"},
    {"plugin:menu|items", "MenuItemRef[]"},
    {"plugin:menu|new", "MenuHandle"},
    {"plugin:menu|popup", null_result},
    {"plugin:menu|prepend", null_result},
    {"plugin:menu|remove", null_result},
    {"plugin:menu|remove_at", "MenuItemRef"},
    {"plugin:menu|set_accelerator", null_result},
    {"plugin:menu|set_as_app_menu", null_result},
    {"plugin:menu|set_as_help_menu_for_nsapp", null_result},
    {"plugin:menu|set_as_window_menu", null_result},
    {"plugin:menu|set_as_windows_menu_for_nsapp", null_result},
    {"plugin:menu|set_checked", null_result},
    {"plugin:menu|set_enabled", null_result},
    {"plugin:menu|set_icon", null_result},
    {"plugin:menu|set_text", null_result},
    {"plugin:menu|text", "string"},
    {"plugin:path|basename", "string"},
    {"plugin:path|dirname", "string"},
    {"plugin:path|extname", "string"},
    {"plugin:path|is_absolute", "boolean"},
    {"plugin:path|join", "string"},
    {"plugin:path|normalize", "string"},
    {"plugin:path|resolve", "string"},
    {"plugin:path|resolve_directory", "string"},
    {"plugin:resources|close", null_result},
    {"plugin:webview|get_all_webviews", "WebviewInfo[]"},
    {"plugin:webview|internal_toggle_devtools", null_result},
    {"plugin:webview|webview_position", "Position"},
    {"plugin:webview|webview_size", "Size"},
    // Mobile platforms only: every call here rejects with UnavailableError.
    {"plugin:window|activity_name", "never"},
    {"plugin:window|available_monitors", "Monitor[]"},
    {"plugin:window|current_monitor", "Monitor | null"},
    {"plugin:window|cursor_position", "Position"},
    {"plugin:window|get_all_windows", "string[]"},
    {"plugin:window|inner_position", "Position"},
    {"plugin:window|inner_size", "Size"},
    {"plugin:window|internal_toggle_maximize", null_result},
    {"plugin:window|is_always_on_top", "boolean"},
    {"plugin:window|is_closable", "boolean"},
    {"plugin:window|is_decorated", "boolean"},
    {"plugin:window|is_enabled", "boolean"},
    {"plugin:window|is_focused", "boolean"},
    {"plugin:window|is_fullscreen", "boolean"},
    {"plugin:window|is_maximizable", "boolean"},
    {"plugin:window|is_maximized", "boolean"},
    {"plugin:window|is_minimizable", "boolean"},
    {"plugin:window|is_minimized", "boolean"},
    {"plugin:window|is_resizable", "boolean"},
    {"plugin:window|is_visible", "boolean"},
    {"plugin:window|monitor_from_point", "Monitor | null"},
    {"plugin:window|outer_position", "Position"},
    {"plugin:window|outer_size", "Size"},
    {"plugin:window|primary_monitor", "Monitor | null"},
    {"plugin:window|scale_factor", "number"},
    {"plugin:window|scene_identifier", "never"},
    {"plugin:window|theme", "'light' | 'dark'"},
    {"plugin:window|title", "string"},
});

// Leaves out null on purpose: args_type appends it to an optional argument unless its declared
// type is Any.
constexpr std::string_view menu_items = "MenuItemSpec[]";
// The function must be the argument itself, because invoke in index.js turns only top-level
// functions of the arguments object into callback ids. Using the Callback alias also keeps an
// appended "| null" outside the function type; after a bare arrow type it would join the return
// type.
constexpr std::string_view menu_handler = "Callback<string>";

// Overrides the general type that ts_type derives from the declared argument type; for instance,
// an array argument would be Json[], while paths of plugin:path|join becomes string[]. A missing
// entry is no error here, the argument just keeps the general type, but an entry whose command or
// argument name does not exist stops the generation. Whether an argument may be left out still
// comes from the command table.
constexpr auto argument_types = std::to_array<ArgumentTypeEntry>({
    {"plugin:app|register_listener", "handler", "Callback<EventMessage>"},
    {"plugin:event|listen", "handler", "Callback<EventMessage>"},
    {"plugin:event|emit", "payload", "Json"},
    {"plugin:event|emit_to", "payload", "Json"},
    {"plugin:menu|append", "items", menu_items},
    {"plugin:menu|prepend", "items", menu_items},
    {"plugin:menu|insert", "items", menu_items},
    {"plugin:menu|new", "kind", "MenuKind"},
    {"plugin:menu|new", "options", "MenuOptions"},
    {"plugin:menu|new", "handler", menu_handler},
    {"plugin:menu|create_default", "handler", menu_handler},
    {"plugin:menu|popup", "at", "LogicalPosition"},
    {"plugin:path|join", "paths", "string[]"},
    {"plugin:path|resolve", "paths", "string[]"},
    {"plugin:path|resolve_directory", "directory", "BaseDirectory"},
});

}  // namespace

// The view stays valid for the whole run, as the array behind it is static; page_api_files copies
// the entries into a map on each call.
std::span<const ResultTypeEntry> page_api_result_types() { return result_types; }
// Looked up by identifier and argument name together, so two commands can give the same argument
// name different types.
std::span<const ArgumentTypeEntry> page_api_argument_types() { return argument_types; }
std::string_view page_api_shared_types() { return shared_types; }

}  // namespace vorpel
