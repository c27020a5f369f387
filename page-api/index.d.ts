// Declarations of the page API of the Vorpel Dovuva desktop shell.
// Made by `vorpel-page-api` from the access policy and the framework's command tables;
// a test checks that it is current. Do not edit.

/** Any JSON value. */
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

/** The codes of CommandError. */
export type ErrorCode =
  | 'FAILED'
  | 'NOT_ALLOWED'
  | 'MODULE_NOT_FOUND'
  | 'COMMAND_NOT_FOUND'
  | 'BAD_ARGUMENTS'
  | 'UNAVAILABLE'
  ;
export declare const ErrorCode: {
  readonly Failed: 'FAILED';
  readonly NotAllowed: 'NOT_ALLOWED';
  readonly ModuleNotFound: 'MODULE_NOT_FOUND';
  readonly CommandNotFound: 'COMMAND_NOT_FOUND';
  readonly BadArguments: 'BAD_ARGUMENTS';
  readonly Unavailable: 'UNAVAILABLE';
};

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

/** The command ran and failed; `message` says why. */
export declare class CommandFailedError extends CommandError {
  readonly code: 'FAILED';
  constructor(message: string, command: string);
}

/** The access policy does not grant the command to the calling page in its window. */
export declare class NotAllowedError extends CommandError {
  readonly code: 'NOT_ALLOWED';
  constructor(message: string, command: string);
}

/** No module of that name in this program (here: `tray`). */
export declare class ModuleNotFoundError extends CommandError {
  readonly code: 'MODULE_NOT_FOUND';
  constructor(message: string, command: string);
}

/** The module has no such command, or the identifier names no command at all. */
export declare class CommandNotFoundError extends CommandError {
  readonly code: 'COMMAND_NOT_FOUND';
  constructor(message: string, command: string);
}

/** An argument is missing or of the wrong type. */
export declare class BadArgumentsError extends CommandError {
  readonly code: 'BAD_ARGUMENTS';
  constructor(message: string, command: string);
}

/** The command cannot be carried out on this platform (or the page is not in the shell). */
export declare class UnavailableError extends CommandError {
  readonly code: 'UNAVAILABLE';
  constructor(message: string, command: string);
}

/** The framework's own events and their payloads. */
export interface FrameworkEvents {
  "orrery://drag-enter": { paths: string[]; position: Position };
  "orrery://drag-over": { position: Position };
  "orrery://drag-drop": { paths: string[]; position: Position };
  "orrery://drag-leave": null;
  "orrery://menu": { id: string };
  "orrery://exit": { code: number };
}

/** The names of the framework's own events. */
export declare const FrameworkEvent: {
  readonly DragEnter: "orrery://drag-enter";
  readonly DragOver: "orrery://drag-over";
  readonly DragDrop: "orrery://drag-drop";
  readonly DragLeave: "orrery://drag-leave";
  readonly Menu: "orrery://menu";
  readonly Exit: "orrery://exit";
};

/** The commands of plugin:app. */
export interface AppCommands {
  /**
   * `plugin:app|bundle_type`: How the running program was installed.
   *
   * @returns string ("deb" when run from the Debian package), or null when it runs from a build
   * tree
   */
  bundleType(): Promise<string | null>;
  /**
   * `plugin:app|identifier`: The reverse-domain application identifier.
   *
   * @returns string
   */
  identifier(): Promise<string>;
  /**
   * `plugin:app|name`: The product name.
   *
   * @returns string
   */
  name(): Promise<string>;
  /**
   * `plugin:app|orrery_version`: The version of the orrery framework the application runs on.
   *
   * @returns string
   */
  orreryVersion(): Promise<string>;
  /**
   * `plugin:app|register_listener`: Delivers application events (events the framework raises
   * for the whole application, aimed at no window) named `event` to the page's callback.
   *
   * @returns the listener's id (number)
   * @throws {CommandFailedError} invalid event name; more than 10000 listeners in the web view
   */
  registerListener(args: {
    /** the event name */
    event: string;
    /** a callback id made with `__ORRERY__.callback` */
    handler: Callback<EventMessage>;
  }): Promise<number>;
  /**
   * `plugin:app|remove_listener`: Removes a listener made with register_listener.
   *
   * @returns null
   * @throws {CommandFailedError} no such listener
   */
  removeListener(args: {
    /** the event name it listens to */
    event: string;
    /** the listener's id */
    id: number;
  }): Promise<null>;
  /**
   * `plugin:app|supports_multiple_windows`: Whether the platform can show several windows.
   *
   * @returns true
   */
  supportsMultipleWindows(): Promise<boolean>;
  /**
   * `plugin:app|version`: The application's version.
   *
   * @returns string, e.g. "0.1.0"
   */
  version(): Promise<string>;
}
export declare const app: AppCommands;

/** The commands of plugin:event. */
export interface EventCommands {
  /**
   * `plugin:event|emit`: Sends an event to every listener, native and in pages.
   *
   * @returns null
   * @throws {CommandFailedError} invalid event name; names beginning with orrery:// are the
   * framework's
   */
  emit(args: {
    /** the event name */
    event: string;
    /** any JSON value */
    payload?: Json;
  }): Promise<null>;
  /**
   * `plugin:event|emit_to`: Sends an event to the listeners aimed at `target`.
   *
   * @returns null
   * @throws {CommandFailedError} invalid event name; names beginning with orrery:// are the
   * framework's
   */
  emitTo(args: {
    /** a window or web view label */
    target: string;
    /** the event name */
    event: string;
    /** any JSON value */
    payload?: Json;
  }): Promise<null>;
  /**
   * `plugin:event|listen`: Delivers events named `event` to the page's callback as {event, id,
   * payload}: events aimed at no one, and events aimed at `target` (default: the calling web
   * view).
   *
   * @returns the listener's id (number)
   * @throws {CommandFailedError} invalid event name; more than 10000 listeners in the web view
   */
  listen(args: {
    /** the event name */
    event: string;
    /** a window or web view label */
    target?: string | null;
    /** a callback id made with `__ORRERY__.callback` */
    handler: Callback<EventMessage>;
  }): Promise<number>;
  /**
   * `plugin:event|unlisten`: Removes a listener made with listen.
   *
   * @returns null
   * @throws {CommandFailedError} no such listener
   */
  unlisten(args: {
    /** the event name it listens to */
    event: string;
    /** the listener's id */
    eventId: number;
  }): Promise<null>;
}
export declare const event: EventCommands;

/** The commands of plugin:image. */
export interface ImageCommands {
  /**
   * `plugin:image|from_bytes`: Decodes a PNG, JPEG, GIF (its first frame), BMP or ICO (its
   * largest picture) image.
   *
   * @returns the image's resource id (number)
   * @throws {CommandFailedError} another format; a damaged or cut-short image; more than 64
   * Mpx; ICO pictures that overlap; the bounds of the web view's images as for new; the web
   * view is decoding 16 images, or 256 MiB of them, already
   */
  fromBytes(args: {
    /** the encoded image, at most 256 MiB */
    bytes: ArrayBuffer | ArrayBufferView;
  }): Promise<number>;
  /**
   * `plugin:image|from_path`: Reads and decodes an image file (formats as for from_bytes). Only
   * regular files are opened: a directory, device or FIFO is refused, and the bytes of a file
   * that is not an image are never returned.
   *
   * @returns the image's resource id (number)
   * @throws {CommandFailedError} a relative path; a file that cannot be opened or is not a
   * regular file; the errors of from_bytes
   */
  fromPath(args: {
    /** an absolute path */
    path: string;
  }): Promise<number>;
  /**
   * `plugin:image|new`: Makes an image from RGBA bytes (8 bits per channel, rows top to bottom,
   * not premultiplied).
   *
   * @returns the image's resource id (number), released by plugin:resources|close or when the
   * page goes
   * @throws {CommandFailedError} zero or negative dimensions; more than 67108864 pixels (64
   * Mpx); a byte count other than width × height × 4; the web view's images would hold more
   * than 512 MiB, or it holds 100000 resources
   */
  'new'(args: {
    /** width × height × 4 bytes */
    rgba: ArrayBuffer | ArrayBufferView;
    /** pixels, at least 1 */
    width: number;
    /** pixels, at least 1 */
    height: number;
  }): Promise<number>;
  /**
   * `plugin:image|rgba`: The image's pixels.
   *
   * @returns an ArrayBuffer of width × height × 4 bytes, RGBA, rows top to bottom
   * @throws {CommandFailedError} no image with that resource id
   */
  rgba(args: {
    /** the image's resource id */
    rid: number;
  }): Promise<ArrayBuffer>;
  /**
   * `plugin:image|size`: The image's size.
   *
   * @returns {width, height} in pixels
   * @throws {CommandFailedError} no image with that resource id
   */
  size(args: {
    /** the image's resource id */
    rid: number;
  }): Promise<Size>;
}
export declare const image: ImageCommands;

/** The commands of plugin:menu. */
export interface MenuCommands {
  /**
   * `plugin:menu|append`: Adds items at the end of a menu or submenu.
   *
   * @returns null
   * @throws {CommandFailedError} not a menu or submenu; an item that would contain its menu;
   * unknown resource id; more than 1000 items or 32 levels; an installed menu showing more than
   * 2000 items
   */
  append(args: {
    /** the menu's or item's resource id */
    rid: number;
    /** a list of items: resource ids (or [rid, kind] pairs) of items made before, or objects {kind, ...options} that make new ones */
    items: MenuItemSpec[];
  }): Promise<null>;
  /**
   * `plugin:menu|create_default`: Makes the framework's default application menu, as the
   * application gets it when it gives none.
   *
   * @returns [rid, id]
   */
  createDefault(args?: {
    /** a callback id made with `__ORRERY__.callback` */
    handler?: Callback<string> | null;
  }): Promise<MenuHandle>;
  /**
   * `plugin:menu|get`: The item with identifier `id` in a menu or any submenu below it.
   *
   * @returns [rid, id, kind], or null when there is none
   * @throws {CommandFailedError} unknown resource id
   */
  get(args: {
    /** the menu's or item's resource id */
    rid: number;
    /** the item's identifier */
    id: string;
  }): Promise<MenuItemRef | null>;
  /**
   * `plugin:menu|insert`: Adds items at `position` (0 to the number of items) of a menu or
   * submenu.
   *
   * @returns null
   * @throws {CommandFailedError} position out of range; not a menu or submenu; unknown resource
   * id; the bounds of append
   */
  insert(args: {
    /** the menu's or item's resource id */
    rid: number;
    /** a list of items: resource ids (or [rid, kind] pairs) of items made before, or objects {kind, ...options} that make new ones */
    items: MenuItemSpec[];
    /** where the first item goes */
    position: number;
  }): Promise<null>;
  /**
   * `plugin:menu|is_checked`: Whether a check item is checked.
   *
   * @returns boolean
   * @throws {CommandFailedError} not a check item
   */
  isChecked(args: {
    /** the menu's or item's resource id */
    rid: number;
  }): Promise<boolean>;
  /**
   * `plugin:menu|is_enabled`: Whether an item is enabled.
   *
   * @returns boolean
   * @throws {CommandFailedError} a menu has no enabled state
   */
  isEnabled(args: {
    /** the menu's or item's resource id */
    rid: number;
  }): Promise<boolean>;
  /**
   * `plugin:menu|items`: The items of a menu or submenu.
   *
   * @returns a list of [rid, id, kind]
   * @throws {CommandFailedError} not a menu or submenu; unknown resource id
   */
  items(args: {
    /** the menu's or item's resource id */
    rid: number;
  }): Promise<MenuItemRef[]>;
  /**
   * `plugin:menu|new`: Makes a menu or an item, a resource of the calling page: it goes, and
   * its id is free again, when the page goes (a navigation, a reload). Kinds: Menu, Submenu,
   * MenuItem, Check, Icon, Predefined. Options: id (unique; automatic when absent), text,
   * enabled, accelerator (e.g. "CmdOrCtrl+Shift+K"), checked (Check), icon (Icon: an image
   * resource id), items (Menu, Submenu: as for append), item (Predefined: About, Hide,
   * HideOthers, ShowAll, Quit, CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll,
   * Fullscreen, Minimize, Maximize, BringAllToFront, Services, Separator; or {"About": {name,
   * version, shortVersion, authors, comments, copyright, license, website, websiteLabel,
   * credits}}). When a MenuItem, Check or Icon item made here (or inline with it) is chosen,
   * its id is sent to `handler`, and the event orrery://menu {id} is raised for every listener.
   *
   * @returns [rid, id]
   * @throws {CommandFailedError} unknown kind; an option of the wrong type or with a NUL; an
   * identifier in use or reserved; an accelerator that does not parse; an unknown or
   * out-of-range resource id among the items; more than 1000 items or 32 levels of submenus;
   * the web view holds 100000 resources
   */
  'new'(args: {
    /** the kind */
    kind: MenuKind;
    /** the options */
    options?: MenuOptions | null;
    /** a callback id made with `__ORRERY__.callback` */
    handler?: Callback<string> | null;
  }): Promise<MenuHandle>;
  /**
   * `plugin:menu|popup`: Opens a menu or submenu as a pop-up menu in a window, at a position of
   * its content or at the pointer.
   *
   * @returns null
   * @throws {CommandFailedError} not a menu or submenu; no such window; a window not shown; a
   * position past ±32767; more than 2000 items shown
   */
  popup(args: {
    /** the menu's or item's resource id */
    rid: number;
    /** the window's label (default: the caller's) */
    window?: string | null;
    /** {x, y} in logical pixels of the content */
    at?: LogicalPosition | null;
  }): Promise<null>;
  /**
   * `plugin:menu|prepend`: Adds items at the start of a menu or submenu.
   *
   * @returns null
   * @throws {CommandFailedError} not a menu or submenu; an item that would contain its menu;
   * unknown resource id; more than 1000 items or 32 levels; an installed menu showing more than
   * 2000 items
   */
  prepend(args: {
    /** the menu's or item's resource id */
    rid: number;
    /** a list of items: resource ids (or [rid, kind] pairs) of items made before, or objects {kind, ...options} that make new ones */
    items: MenuItemSpec[];
  }): Promise<null>;
  /**
   * `plugin:menu|remove`: Takes an item out of a menu or submenu.
   *
   * @returns null
   * @throws {CommandFailedError} the menu does not hold the item; unknown resource id
   */
  remove(args: {
    /** the menu's or item's resource id */
    rid: number;
    /** the item's resource id */
    item: number;
  }): Promise<null>;
  /**
   * `plugin:menu|remove_at`: Takes out the item at `position` of a menu or submenu.
   *
   * @returns [rid, id, kind] of the item taken out
   * @throws {CommandFailedError} position out of range; unknown resource id
   */
  removeAt(args: {
    /** the menu's or item's resource id */
    rid: number;
    /** the item's position, from 0 */
    position: number;
  }): Promise<MenuItemRef>;
  /**
   * `plugin:menu|set_accelerator`: Sets or removes (null) the key that chooses a plain, check
   * or icon item.
   *
   * @returns null
   * @throws {CommandFailedError} an accelerator that does not parse; an item that takes none
   */
  setAccelerator(args: {
    /** the menu's or item's resource id */
    rid: number;
    /** e.g. "CmdOrCtrl+K"; null removes it */
    accelerator?: string | null;
  }): Promise<null>;
  /**
   * `plugin:menu|set_as_app_menu`: Installs a menu as the application menu (on Linux: the menu
   * bar of every window without a menu of its own).
   *
   * @returns null
   * @throws {CommandFailedError} not a menu
   */
  setAsAppMenu(args: {
    /** the menu's or item's resource id */
    rid: number;
  }): Promise<null>;
  /**
   * `plugin:menu|set_as_help_menu_for_nsapp`: macOS: makes a submenu the help menu. Elsewhere
   * it succeeds and changes nothing.
   *
   * @returns null
   * @throws {CommandFailedError} not a submenu
   */
  setAsHelpMenuForNsapp(args: {
    /** the menu's or item's resource id */
    rid: number;
  }): Promise<null>;
  /**
   * `plugin:menu|set_as_window_menu`: Shows a menu as the menu bar of one window, in place of
   * the application menu.
   *
   * @returns null
   * @throws {CommandFailedError} not a menu; no such window
   */
  setAsWindowMenu(args: {
    /** the menu's or item's resource id */
    rid: number;
    /** the window's label (default: the caller's) */
    window?: string | null;
  }): Promise<null>;
  /**
   * `plugin:menu|set_as_windows_menu_for_nsapp`: macOS: makes a submenu the menu that lists the
   * open windows. Elsewhere it succeeds and changes nothing.
   *
   * @returns null
   * @throws {CommandFailedError} not a submenu
   */
  setAsWindowsMenuForNsapp(args: {
    /** the menu's or item's resource id */
    rid: number;
  }): Promise<null>;
  /**
   * `plugin:menu|set_checked`: Checks or unchecks a check item.
   *
   * @returns null
   * @throws {CommandFailedError} not a check item
   */
  setChecked(args: {
    /** the menu's or item's resource id */
    rid: number;
    checked: boolean;
  }): Promise<null>;
  /**
   * `plugin:menu|set_enabled`: Enables or disables an item.
   *
   * @returns null
   * @throws {CommandFailedError} a menu has no enabled state
   */
  setEnabled(args: {
    /** the menu's or item's resource id */
    rid: number;
    enabled: boolean;
  }): Promise<null>;
  /**
   * `plugin:menu|set_icon`: Sets or removes (null) the image of an icon item.
   *
   * @returns null
   * @throws {CommandFailedError} not an icon item; unknown image
   */
  setIcon(args: {
    /** the menu's or item's resource id */
    rid: number;
    /** an image resource id; null removes it */
    icon?: number | null;
  }): Promise<null>;
  /**
   * `plugin:menu|set_text`: Changes an item's title.
   *
   * @returns null
   * @throws {CommandFailedError} a menu or separator has no text
   */
  setText(args: {
    /** the menu's or item's resource id */
    rid: number;
    /** the new title */
    text: string;
  }): Promise<null>;
  /**
   * `plugin:menu|text`: An item's title as stored (mnemonic markers included).
   *
   * @returns string
   * @throws {CommandFailedError} a menu or separator has no text
   */
  text(args: {
    /** the menu's or item's resource id */
    rid: number;
  }): Promise<string>;
}
export declare const menu: MenuCommands;

/** The commands of plugin:path. */
export interface PathCommands {
  /**
   * `plugin:path|basename`: The last component of a path; trailing separators are ignored.
   *
   * @returns string: "/a/b.txt" → "b.txt", "/a/b/" → "b", "/" and "" → ""
   */
  basename(args: {
    /** a path */
    path: string;
  }): Promise<string>;
  /**
   * `plugin:path|dirname`: Everything before a path's last component; repeated separators count
   * as one.
   *
   * @returns string: "a/b" → "a", "a" → ".", "/a" and "/" → "/", "" → "."
   */
  dirname(args: {
    /** a path */
    path: string;
  }): Promise<string>;
  /**
   * `plugin:path|extname`: The extension of a path's last component, from its last dot.
   *
   * @returns string: "a.b.c" → ".c", "a." → "."; "" when there is none ("a", ".bashrc",
   * "..")
   */
  extname(args: {
    /** a path */
    path: string;
  }): Promise<string>;
  /**
   * `plugin:path|is_absolute`: Whether a path begins with "/".
   *
   * @returns boolean
   */
  isAbsolute(args: {
    /** a path */
    path: string;
  }): Promise<boolean>;
  /**
   * `plugin:path|join`: Joins paths with "/" and normalizes the result; empty parts are
   * skipped.
   *
   * @returns string; no parts → "."
   * @throws {CommandFailedError} a part that is not a string
   */
  join(args: {
    /** an array of path strings */
    paths: string[];
  }): Promise<string>;
  /**
   * `plugin:path|normalize`: A path with "." components and repeated separators removed and
   * ".." folded into the component before it; "/.." is "/", a relative path keeps its leading
   * "..", a trailing separator stays.
   *
   * @returns string; "" → "."
   */
  normalize(args: {
    /** a path */
    path: string;
  }): Promise<string>;
  /**
   * `plugin:path|resolve`: The absolute path that paths name, taken from right to left until
   * one is absolute; relative ones are relative to the program's working folder.
   *
   * @returns string, normalized, without a trailing separator (except "/")
   * @throws {CommandFailedError} a part that is not a string
   */
  resolve(args: {
    /** an array of path strings */
    paths: string[];
  }): Promise<string>;
  /**
   * `plugin:path|resolve_directory`: A folder of the user or of the application, with `path`
   * appended. User folders (desktop, document, download, picture, audio, video, public,
   * template) come from the user's user-dirs.dirs, then the XDG_*_DIR variables; base folders
   * from XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR or
   * their defaults under the home folder; the app* folders are named by the application
   * identifier (appLog is <state>/<identifier>/logs); `resource` is the folder of the program's
   * executable; `temp` is TMPDIR or /tmp. Nothing is created or checked on disk.
   *
   * @returns string, an absolute path
   * @throws {CommandFailedError} unknown directory; a folder the system does not define (a user
   * folder not set, or set to the home folder; XDG_RUNTIME_DIR unset); an absolute path; a path
   * that leaves the folder
   */
  resolveDirectory(args: {
    /** one of `home`, `desktop`, `document`, `download`, `picture`, `audio`, `video`, `public`, `template`, `config`, `data`, `localData`, `cache`, `state`, `font`, `executable`, `runtime`, `temp`, `appConfig`, `appData`, `appLocalData`, `appCache`, `appLog`, `resource` */
    directory: BaseDirectory;
    /** a relative path inside the folder; it may not leave it */
    path?: string | null;
  }): Promise<string>;
}
export declare const path: PathCommands;

/** The commands of plugin:resources. */
export interface ResourcesCommands {
  /**
   * `plugin:resources|close`: Releases a resource (an image or a menu) that a page of the
   * calling web view made.
   *
   * @returns null
   * @throws {CommandFailedError} unknown resource id
   */
  close(args: {
    /** the resource's id */
    rid: number;
  }): Promise<null>;
}
export declare const resources: ResourcesCommands;

/** The commands of plugin:tray. */
export interface TrayCommands {
  /** `plugin:tray|get_by_id`. There is no tray module in this program: every call rejects with ModuleNotFoundError. */
  getById(args?: { [key: string]: unknown }): Promise<never>;
  /** `plugin:tray|new`. There is no tray module in this program: every call rejects with ModuleNotFoundError. */
  'new'(args?: { [key: string]: unknown }): Promise<never>;
  /** `plugin:tray|remove_by_id`. There is no tray module in this program: every call rejects with ModuleNotFoundError. */
  removeById(args?: { [key: string]: unknown }): Promise<never>;
  /** `plugin:tray|set_icon`. There is no tray module in this program: every call rejects with ModuleNotFoundError. */
  setIcon(args?: { [key: string]: unknown }): Promise<never>;
  /** `plugin:tray|set_icon_as_template`. There is no tray module in this program: every call rejects with ModuleNotFoundError. */
  setIconAsTemplate(args?: { [key: string]: unknown }): Promise<never>;
  /** `plugin:tray|set_icon_with_as_template`. There is no tray module in this program: every call rejects with ModuleNotFoundError. */
  setIconWithAsTemplate(args?: { [key: string]: unknown }): Promise<never>;
  /** `plugin:tray|set_menu`. There is no tray module in this program: every call rejects with ModuleNotFoundError. */
  setMenu(args?: { [key: string]: unknown }): Promise<never>;
  /** `plugin:tray|set_show_menu_on_left_click`. There is no tray module in this program: every call rejects with ModuleNotFoundError. */
  setShowMenuOnLeftClick(args?: { [key: string]: unknown }): Promise<never>;
  /** `plugin:tray|set_temp_dir_path`. There is no tray module in this program: every call rejects with ModuleNotFoundError. */
  setTempDirPath(args?: { [key: string]: unknown }): Promise<never>;
  /** `plugin:tray|set_title`. There is no tray module in this program: every call rejects with ModuleNotFoundError. */
  setTitle(args?: { [key: string]: unknown }): Promise<never>;
  /** `plugin:tray|set_tooltip`. There is no tray module in this program: every call rejects with ModuleNotFoundError. */
  setTooltip(args?: { [key: string]: unknown }): Promise<never>;
  /** `plugin:tray|set_visible`. There is no tray module in this program: every call rejects with ModuleNotFoundError. */
  setVisible(args?: { [key: string]: unknown }): Promise<never>;
}
export declare const tray: TrayCommands;

/** The commands of plugin:webview. */
export interface WebviewCommands {
  /**
   * `plugin:webview|get_all_webviews`: The application's web views, in the order their windows
   * were created.
   *
   * @returns array of {label, windowLabel}
   */
  getAllWebviews(): Promise<WebviewInfo[]>;
  /**
   * `plugin:webview|internal_toggle_devtools`: Would open or close the developer tools. This
   * program contains no web inspector: the call succeeds and nothing opens.
   *
   * @returns null
   * @throws {CommandFailedError} web view not found
   */
  internalToggleDevtools(args?: {
    /** a web view label (default: the calling web view) */
    label?: string | null;
  }): Promise<null>;
  /**
   * `plugin:webview|webview_position`: Where the web view sits in its window's client area
   * (below a menu bar, if the window shows one).
   *
   * @returns {x, y} in physical pixels from the client area's top-left corner
   * @throws {CommandFailedError} web view not found
   */
  webviewPosition(args?: {
    /** a web view label (default: the calling web view) */
    label?: string | null;
  }): Promise<Position>;
  /**
   * `plugin:webview|webview_size`: The size of the web view.
   *
   * @returns {width, height} in physical pixels
   * @throws {CommandFailedError} web view not found
   */
  webviewSize(args?: {
    /** a web view label (default: the calling web view) */
    label?: string | null;
  }): Promise<Size>;
}
export declare const webview: WebviewCommands;

/** The commands of plugin:window. */
export interface WindowCommands {
  /**
   * `plugin:window|activity_name`: The name of the window's Android activity.
   *
   * @returns none: every call is rejected
   * @throws {CommandFailedError} always: "<command> is not supported on this platform"
   */
  activityName(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<never>;
  /**
   * `plugin:window|available_monitors`: Every monitor of the display.
   *
   * @returns an array of monitors (see current_monitor)
   * @throws {CommandFailedError} window not found
   */
  availableMonitors(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<Monitor[]>;
  /**
   * `plugin:window|current_monitor`: The monitor that holds most of the window. On Wayland the
   * output the compositor shows the window on; null until it is shown.
   *
   * @returns a monitor {name, size: {width, height}, position: {x, y}, workArea: {size,
   * position}, scaleFactor} (physical pixels; the work area leaves out panels), or null
   * @throws {CommandFailedError} window not found
   */
  currentMonitor(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<Monitor | null>;
  /**
   * `plugin:window|cursor_position`: Where the mouse pointer is on the screen. Wayland does not
   * let an application know this.
   *
   * @returns {x, y} in physical pixels
   * @throws {CommandFailedError} window not found; "the pointer's position is not known" (no
   * pointer); on Wayland always: "Wayland does not let an application know where the pointer is
   * on the screen"
   */
  cursorPosition(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<Position>;
  /**
   * `plugin:window|get_all_windows`: The labels of the application's windows, in the order they
   * were created.
   *
   * @returns array of strings
   */
  getAllWindows(): Promise<string[]>;
  /**
   * `plugin:window|inner_position`: Where the window's client area is on the screen (its
   * top-left corner). Wayland does not let an application know this.
   *
   * @returns {x, y} in physical pixels
   * @throws {CommandFailedError} window not found; on Wayland always: "Wayland does not let an
   * application know where its window is on the screen"
   */
  innerPosition(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<Position>;
  /**
   * `plugin:window|inner_size`: The size of the window's client area, without its frame. The
   * same on Wayland, where the compositor sets it.
   *
   * @returns {width, height} in physical pixels
   * @throws {CommandFailedError} window not found
   */
  innerSize(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<Size>;
  /**
   * `plugin:window|internal_toggle_maximize`: Maximizes the window, or restores a maximized
   * one, as a double click on a title bar does. A window that is not both resizable and
   * maximizable is left as it is.
   *
   * @returns null
   * @throws {CommandFailedError} window not found
   */
  internalToggleMaximize(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<null>;
  /**
   * `plugin:window|is_always_on_top`: Whether the window is kept above other windows. Always
   * false on Wayland, where an application cannot ask for it.
   *
   * @returns boolean
   * @throws {CommandFailedError} window not found
   */
  isAlwaysOnTop(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<boolean>;
  /**
   * `plugin:window|is_closable`: Whether the window offers a close button.
   *
   * @returns boolean
   * @throws {CommandFailedError} window not found
   */
  isClosable(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<boolean>;
  /**
   * `plugin:window|is_decorated`: Whether the window has its frame and title bar (drawn by the
   * window manager, or on Wayland by GTK itself).
   *
   * @returns boolean
   * @throws {CommandFailedError} window not found
   */
  isDecorated(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<boolean>;
  /**
   * `plugin:window|is_enabled`: Whether the window accepts input.
   *
   * @returns boolean
   * @throws {CommandFailedError} window not found
   */
  isEnabled(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<boolean>;
  /**
   * `plugin:window|is_focused`: Whether the window has the keyboard focus. On Wayland: whether
   * the compositor has made it the active window.
   *
   * @returns boolean
   * @throws {CommandFailedError} window not found
   */
  isFocused(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<boolean>;
  /**
   * `plugin:window|is_fullscreen`: Whether the window fills its monitor.
   *
   * @returns boolean
   * @throws {CommandFailedError} window not found
   */
  isFullscreen(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<boolean>;
  /**
   * `plugin:window|is_maximizable`: Whether the window may be maximized.
   *
   * @returns boolean
   * @throws {CommandFailedError} window not found
   */
  isMaximizable(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<boolean>;
  /**
   * `plugin:window|is_maximized`: Whether the window is maximized.
   *
   * @returns boolean
   * @throws {CommandFailedError} window not found
   */
  isMaximized(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<boolean>;
  /**
   * `plugin:window|is_minimizable`: Whether the window may be minimized.
   *
   * @returns boolean
   * @throws {CommandFailedError} window not found
   */
  isMinimizable(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<boolean>;
  /**
   * `plugin:window|is_minimized`: Whether the window is minimized (iconified). Wayland does not
   * tell an application this.
   *
   * @returns boolean
   * @throws {CommandFailedError} window not found; on Wayland always: "Wayland does not tell an
   * application whether its window is minimized"
   */
  isMinimized(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<boolean>;
  /**
   * `plugin:window|is_resizable`: Whether the user may resize the window.
   *
   * @returns boolean
   * @throws {CommandFailedError} window not found
   */
  isResizable(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<boolean>;
  /**
   * `plugin:window|is_visible`: Whether the window is shown (a minimized window is).
   *
   * @returns boolean
   * @throws {CommandFailedError} window not found
   */
  isVisible(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<boolean>;
  /**
   * `plugin:window|monitor_from_point`: The monitor that holds a point of the screen.
   *
   * @returns a monitor (see current_monitor), or null when no monitor holds the point
   * @throws {CommandFailedError} window not found
   */
  monitorFromPoint(args: {
    /** physical pixels from the screen's left edge */
    x: number;
    /** physical pixels from the screen's top edge */
    y: number;
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<Monitor | null>;
  /**
   * `plugin:window|outer_position`: Where the window's frame is on the screen (its top-left
   * corner). Wayland does not let an application know this.
   *
   * @returns {x, y} in physical pixels
   * @throws {CommandFailedError} window not found; on Wayland always the error of
   * inner_position
   */
  outerPosition(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<Position>;
  /**
   * `plugin:window|outer_size`: The size of the window with the frame the window manager draws.
   * On Wayland the frame is the title bar GTK draws itself (client-side decorations), without
   * its shadow.
   *
   * @returns {width, height} in physical pixels
   * @throws {CommandFailedError} window not found
   */
  outerSize(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<Size>;
  /**
   * `plugin:window|primary_monitor`: The monitor the system calls primary. Wayland names none:
   * null there.
   *
   * @returns a monitor (see current_monitor), or null when the system names none
   * @throws {CommandFailedError} window not found
   */
  primaryMonitor(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<Monitor | null>;
  /**
   * `plugin:window|scale_factor`: How many physical pixels make one logical pixel in the
   * window. On Wayland the scale of the output the compositor shows it on.
   *
   * @returns number, e.g. 1 or 2
   * @throws {CommandFailedError} window not found
   */
  scaleFactor(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<number>;
  /**
   * `plugin:window|scene_identifier`: The identifier of the window's iOS scene.
   *
   * @returns none: every call is rejected
   * @throws {CommandFailedError} always: "<command> is not supported on this platform"
   */
  sceneIdentifier(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<never>;
  /**
   * `plugin:window|theme`: The colour scheme the user chose for applications (GTK's dark-theme
   * preference, or a theme whose name ends in "-dark" or ":dark").
   *
   * @returns "light" or "dark"
   * @throws {CommandFailedError} window not found
   */
  theme(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<'light' | 'dark'>;
  /**
   * `plugin:window|title`: The window's title.
   *
   * @returns string
   * @throws {CommandFailedError} window not found
   */
  title(args?: {
    /** a window label (default: the calling page's window) */
    label?: string | null;
  }): Promise<string>;
}
export declare const window: WindowCommands;
