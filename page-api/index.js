// The page API of the Vorpel Dovuva desktop shell: one function per native command,
// grouped by module, over window.__ORRERY__. Rejections are CommandError instances.
// Made by `vorpel-page-api` from the access policy and the framework's command tables;
// a test checks that it is current. Do not edit.

/** The codes of CommandError. */
export const ErrorCode = Object.freeze({
  Failed: 'FAILED',
  NotAllowed: 'NOT_ALLOWED',
  ModuleNotFound: 'MODULE_NOT_FOUND',
  CommandNotFound: 'COMMAND_NOT_FOUND',
  BadArguments: 'BAD_ARGUMENTS',
  Unavailable: 'UNAVAILABLE',
});

export class CommandError extends Error {
  constructor(message, command, code = 'FAILED') {
    super(message);
    this.name = 'CommandError';
    this.code = code;
    this.command = command;
  }
}

/** The command ran and failed; `message` says why. */
export class CommandFailedError extends CommandError {
  constructor(message, command) {
    super(message, command, 'FAILED');
    this.name = 'CommandFailedError';
  }
}

/** The access policy does not grant the command to the calling page in its window. */
export class NotAllowedError extends CommandError {
  constructor(message, command) {
    super(message, command, 'NOT_ALLOWED');
    this.name = 'NotAllowedError';
  }
}

/** No module of that name in this program (here: `tray`). */
export class ModuleNotFoundError extends CommandError {
  constructor(message, command) {
    super(message, command, 'MODULE_NOT_FOUND');
    this.name = 'ModuleNotFoundError';
  }
}

/** The module has no such command, or the identifier names no command at all. */
export class CommandNotFoundError extends CommandError {
  constructor(message, command) {
    super(message, command, 'COMMAND_NOT_FOUND');
    this.name = 'CommandNotFoundError';
  }
}

/** An argument is missing or of the wrong type. */
export class BadArgumentsError extends CommandError {
  constructor(message, command) {
    super(message, command, 'BAD_ARGUMENTS');
    this.name = 'BadArgumentsError';
  }
}

/** The command cannot be carried out on this platform (or the page is not in the shell). */
export class UnavailableError extends CommandError {
  constructor(message, command) {
    super(message, command, 'UNAVAILABLE');
    this.name = 'UnavailableError';
  }
}

// The shell's error texts, by the class they mean; any other text is a
// CommandFailedError.
const texts = [
  [/^Command [\s\S]+ not allowed by ACL$/, NotAllowedError],
  [/^plugin [\s\S]+ not found$/, ModuleNotFoundError],
  [/^Command [\s\S]+ not found$/, CommandNotFoundError],
  [/^missing argument "[\s\S]+" of command "[\s\S]+"$/, BadArgumentsError],
  [/^the arguments of command "[\s\S]+" must be an object$/, BadArgumentsError],
  [/^invalid argument "[\s\S]+" of command "[\s\S]+": expected a string$/, BadArgumentsError],
  [/^invalid argument "[\s\S]+" of command "[\s\S]+": expected true or false$/, BadArgumentsError],
  [/^invalid argument "[\s\S]+" of command "[\s\S]+": expected a finite number$/, BadArgumentsError],
  [/^invalid argument "[\s\S]+" of command "[\s\S]+": expected a whole number from -2\^53 to 2\^53$/, BadArgumentsError],
  [/^invalid argument "[\s\S]+" of command "[\s\S]+": expected a whole number from 0 to 4294967295$/, BadArgumentsError],
  [/^invalid argument "[\s\S]+" of command "[\s\S]+": expected an ArrayBuffer or a typed array$/, BadArgumentsError],
  [/^invalid argument "[\s\S]+" of command "[\s\S]+": expected an object$/, BadArgumentsError],
  [/^invalid argument "[\s\S]+" of command "[\s\S]+": expected an array$/, BadArgumentsError],
  [/^invalid argument "[\s\S]+" of command "[\s\S]+": the text contains a NUL character$/, BadArgumentsError],
  [/^[\s\S]+ is not supported on this platform$/, UnavailableError],
];

/** The names of the framework's own events. */
export const FrameworkEvent = Object.freeze({
  DragEnter: "orrery://drag-enter",
  DragOver: "orrery://drag-over",
  DragDrop: "orrery://drag-drop",
  DragLeave: "orrery://drag-leave",
  Menu: "orrery://menu",
  Exit: "orrery://exit",
});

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

/** plugin:app */
export const app = Object.freeze({
  bundleType: (args) => invoke("plugin:app|bundle_type", args),
  identifier: (args) => invoke("plugin:app|identifier", args),
  name: (args) => invoke("plugin:app|name", args),
  orreryVersion: (args) => invoke("plugin:app|orrery_version", args),
  registerListener: (args) => invoke("plugin:app|register_listener", args),
  removeListener: (args) => invoke("plugin:app|remove_listener", args),
  supportsMultipleWindows: (args) => invoke("plugin:app|supports_multiple_windows", args),
  version: (args) => invoke("plugin:app|version", args),
});

/** plugin:event */
export const event = Object.freeze({
  emit: (args) => invoke("plugin:event|emit", args),
  emitTo: (args) => invoke("plugin:event|emit_to", args),
  listen: (args) => invoke("plugin:event|listen", args),
  unlisten: (args) => invoke("plugin:event|unlisten", args),
});

/** plugin:image */
export const image = Object.freeze({
  fromBytes: (args) => invoke("plugin:image|from_bytes", args),
  fromPath: (args) => invoke("plugin:image|from_path", args),
  new: (args) => invoke("plugin:image|new", args),
  rgba: (args) => invoke("plugin:image|rgba", args),
  size: (args) => invoke("plugin:image|size", args),
});

/** plugin:menu */
export const menu = Object.freeze({
  append: (args) => invoke("plugin:menu|append", args),
  createDefault: (args) => invoke("plugin:menu|create_default", args),
  get: (args) => invoke("plugin:menu|get", args),
  insert: (args) => invoke("plugin:menu|insert", args),
  isChecked: (args) => invoke("plugin:menu|is_checked", args),
  isEnabled: (args) => invoke("plugin:menu|is_enabled", args),
  items: (args) => invoke("plugin:menu|items", args),
  new: (args) => invoke("plugin:menu|new", args),
  popup: (args) => invoke("plugin:menu|popup", args),
  prepend: (args) => invoke("plugin:menu|prepend", args),
  remove: (args) => invoke("plugin:menu|remove", args),
  removeAt: (args) => invoke("plugin:menu|remove_at", args),
  setAccelerator: (args) => invoke("plugin:menu|set_accelerator", args),
  setAsAppMenu: (args) => invoke("plugin:menu|set_as_app_menu", args),
  setAsHelpMenuForNsapp: (args) => invoke("plugin:menu|set_as_help_menu_for_nsapp", args),
  setAsWindowMenu: (args) => invoke("plugin:menu|set_as_window_menu", args),
  setAsWindowsMenuForNsapp: (args) => invoke("plugin:menu|set_as_windows_menu_for_nsapp", args),
  setChecked: (args) => invoke("plugin:menu|set_checked", args),
  setEnabled: (args) => invoke("plugin:menu|set_enabled", args),
  setIcon: (args) => invoke("plugin:menu|set_icon", args),
  setText: (args) => invoke("plugin:menu|set_text", args),
  text: (args) => invoke("plugin:menu|text", args),
});

/** plugin:path */
export const path = Object.freeze({
  basename: (args) => invoke("plugin:path|basename", args),
  dirname: (args) => invoke("plugin:path|dirname", args),
  extname: (args) => invoke("plugin:path|extname", args),
  isAbsolute: (args) => invoke("plugin:path|is_absolute", args),
  join: (args) => invoke("plugin:path|join", args),
  normalize: (args) => invoke("plugin:path|normalize", args),
  resolve: (args) => invoke("plugin:path|resolve", args),
  resolveDirectory: (args) => invoke("plugin:path|resolve_directory", args),
});

/** plugin:resources */
export const resources = Object.freeze({
  close: (args) => invoke("plugin:resources|close", args),
});

/** plugin:tray */
export const tray = Object.freeze({
  getById: (args) => invoke("plugin:tray|get_by_id", args),
  new: (args) => invoke("plugin:tray|new", args),
  removeById: (args) => invoke("plugin:tray|remove_by_id", args),
  setIcon: (args) => invoke("plugin:tray|set_icon", args),
  setIconAsTemplate: (args) => invoke("plugin:tray|set_icon_as_template", args),
  setIconWithAsTemplate: (args) => invoke("plugin:tray|set_icon_with_as_template", args),
  setMenu: (args) => invoke("plugin:tray|set_menu", args),
  setShowMenuOnLeftClick: (args) => invoke("plugin:tray|set_show_menu_on_left_click", args),
  setTempDirPath: (args) => invoke("plugin:tray|set_temp_dir_path", args),
  setTitle: (args) => invoke("plugin:tray|set_title", args),
  setTooltip: (args) => invoke("plugin:tray|set_tooltip", args),
  setVisible: (args) => invoke("plugin:tray|set_visible", args),
});

/** plugin:webview */
export const webview = Object.freeze({
  getAllWebviews: (args) => invoke("plugin:webview|get_all_webviews", args),
  internalToggleDevtools: (args) => invoke("plugin:webview|internal_toggle_devtools", args),
  webviewPosition: (args) => invoke("plugin:webview|webview_position", args),
  webviewSize: (args) => invoke("plugin:webview|webview_size", args),
});

/** plugin:window */
export const window = Object.freeze({
  activityName: (args) => invoke("plugin:window|activity_name", args),
  availableMonitors: (args) => invoke("plugin:window|available_monitors", args),
  currentMonitor: (args) => invoke("plugin:window|current_monitor", args),
  cursorPosition: (args) => invoke("plugin:window|cursor_position", args),
  getAllWindows: (args) => invoke("plugin:window|get_all_windows", args),
  innerPosition: (args) => invoke("plugin:window|inner_position", args),
  innerSize: (args) => invoke("plugin:window|inner_size", args),
  internalToggleMaximize: (args) => invoke("plugin:window|internal_toggle_maximize", args),
  isAlwaysOnTop: (args) => invoke("plugin:window|is_always_on_top", args),
  isClosable: (args) => invoke("plugin:window|is_closable", args),
  isDecorated: (args) => invoke("plugin:window|is_decorated", args),
  isEnabled: (args) => invoke("plugin:window|is_enabled", args),
  isFocused: (args) => invoke("plugin:window|is_focused", args),
  isFullscreen: (args) => invoke("plugin:window|is_fullscreen", args),
  isMaximizable: (args) => invoke("plugin:window|is_maximizable", args),
  isMaximized: (args) => invoke("plugin:window|is_maximized", args),
  isMinimizable: (args) => invoke("plugin:window|is_minimizable", args),
  isMinimized: (args) => invoke("plugin:window|is_minimized", args),
  isResizable: (args) => invoke("plugin:window|is_resizable", args),
  isVisible: (args) => invoke("plugin:window|is_visible", args),
  monitorFromPoint: (args) => invoke("plugin:window|monitor_from_point", args),
  outerPosition: (args) => invoke("plugin:window|outer_position", args),
  outerSize: (args) => invoke("plugin:window|outer_size", args),
  primaryMonitor: (args) => invoke("plugin:window|primary_monitor", args),
  scaleFactor: (args) => invoke("plugin:window|scale_factor", args),
  sceneIdentifier: (args) => invoke("plugin:window|scene_identifier", args),
  theme: (args) => invoke("plugin:window|theme", args),
  title: (args) => invoke("plugin:window|title", args),
});
