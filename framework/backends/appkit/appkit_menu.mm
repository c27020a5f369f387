// The menu layer on AppKit (see appkit_menu.hpp).
//
// Written for macOS's AppKit without ARC, so that the same source also builds
// against GNUstep's AppKit with g++: references are retained and released by
// hand, and there are no blocks and no @[...]/@{...} literals. The few places
// where GNUstep lacks what macOS has are each behind one small function
// marked "GNUstep:".
#include "appkit/appkit_menu.hpp"

#import <AppKit/AppKit.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "orrery/utf8.hpp"

namespace {

// The model's texts may come from pages: ill-formed UTF-8 shows as U+FFFD,
// and a NUL byte does not cut the text short.
NSString* ns_string(const std::string& text) {
    const std::string shown = orrery::utf8::replace_ill_formed(text);
    return [[[NSString alloc] initWithBytes:shown.data()
                                     length:shown.size()
                                   encoding:NSUTF8StringEncoding] autorelease];
}

std::string std_string(NSString* text) {
    const char* bytes = [text UTF8String];
    return bytes != nullptr ? std::string(bytes) : std::string();
}

// --- Differences between macOS and GNUstep -------------------------------------

// GNUstep: there are no NSAboutPanelOption* constants; its About panel reads
// the same key strings that the constants hold on macOS.
NSString* about_key_name() {
#ifdef GNUSTEP
    return @"ApplicationName";
#else
    return NSAboutPanelOptionApplicationName;
#endif
}
NSString* about_key_version() {
#ifdef GNUSTEP
    return @"ApplicationVersion";
#else
    return NSAboutPanelOptionApplicationVersion;
#endif
}
NSString* about_key_short_version() {
#ifdef GNUSTEP
    return @"Version";
#else
    return NSAboutPanelOptionVersion;
#endif
}
NSString* about_key_credits() {
#ifdef GNUSTEP
    return @"Credits";
#else
    return NSAboutPanelOptionCredits;
#endif
}
NSString* about_key_icon() {
#ifdef GNUSTEP
    return @"ApplicationIcon";
#else
    return NSAboutPanelOptionApplicationIcon;
#endif
}
// AppKit has no constant for the copyright option on either system; the
// panel reads this key.
NSString* about_key_copyright() { return @"Copyright"; }

// GNUstep: NSApplication has no help-menu designation (and so no search field
// in the Help menu); the Help submenu is then an ordinary submenu.
void designate_help_menu(NSMenu* menu) {
#ifdef GNUSTEP
    (void)menu;
#else
    [NSApp setHelpMenu:menu];
#endif
}

// GNUstep: only the names of the state constants that macOS deprecated in
// 10.13 exist there.
NSInteger check_state(bool checked) {
#ifdef GNUSTEP
    return checked ? NSOnState : NSOffState;
#else
    return checked ? NSControlStateValueOn : NSControlStateValueOff;
#endif
}

// --- Values of the model as AppKit values ------------------------------------------

// An NSImage of `image`. NSBitmapImageRep's plain initialiser takes
// premultiplied alpha; the model's pixels are straight RGBA.
NSImage* ns_image(const orrery::Image& image) {
    const std::span<const std::uint8_t> rgba = image.rgba();
    if (image.width() == 0 || image.height() == 0 ||
        rgba.size() != static_cast<size_t>(image.width()) * image.height() * 4) {
        return nil;
    }
    NSBitmapImageRep* rep =
        [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                pixelsWide:static_cast<NSInteger>(image.width())
                                                pixelsHigh:static_cast<NSInteger>(image.height())
                                             bitsPerSample:8
                                           samplesPerPixel:4
                                                  hasAlpha:YES
                                                  isPlanar:NO
                                            colorSpaceName:NSDeviceRGBColorSpace
                                               bytesPerRow:static_cast<NSInteger>(image.width()) * 4
                                              bitsPerPixel:32];
    if (rep == nil) return nil;
    unsigned char* out = [rep bitmapData];
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const unsigned alpha = rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            out[i + c] = static_cast<unsigned char>((rgba[i + c] * alpha + 127) / 255);
        }
        out[i + 3] = static_cast<unsigned char>(alpha);
    }
    NSImage* made = [[NSImage alloc] initWithSize:NSMakeSize(image.width(), image.height())];
    [made addRepresentation:rep];
    [rep release];
    return [made autorelease];
}

unichar named_key_character(orrery::NamedKey key) {
    using orrery::NamedKey;
    if (key >= NamedKey::F1 && key <= NamedKey::F24) {
        return static_cast<unichar>(NSF1FunctionKey +
                                    (static_cast<int>(key) - static_cast<int>(NamedKey::F1)));
    }
    switch (key) {
        case NamedKey::Space: return ' ';
        case NamedKey::Tab: return NSTabCharacter;
        case NamedKey::Enter: return NSCarriageReturnCharacter;
        case NamedKey::Escape: return 0x1B;
        // The key that deletes backwards types DEL on macOS keyboards.
        case NamedKey::Backspace: return NSDeleteCharacter;
        case NamedKey::Delete: return NSDeleteFunctionKey;
        case NamedKey::Insert: return NSInsertFunctionKey;
        case NamedKey::Home: return NSHomeFunctionKey;
        case NamedKey::End: return NSEndFunctionKey;
        case NamedKey::PageUp: return NSPageUpFunctionKey;
        case NamedKey::PageDown: return NSPageDownFunctionKey;
        case NamedKey::Up: return NSUpArrowFunctionKey;
        case NamedKey::Down: return NSDownArrowFunctionKey;
        case NamedKey::Left: return NSLeftArrowFunctionKey;
        case NamedKey::Right: return NSRightArrowFunctionKey;
        default: return 0;
    }
}

// The key equivalent string of `key`: the model keeps letters in lowercase,
// which is how AppKit wants them (an uppercase letter would add Shift).
NSString* key_equivalent_string(const std::optional<orrery::KeyEquivalent>& key) {
    if (!key) return @"";
    unichar character = 0;
    if (const char32_t* c = std::get_if<char32_t>(&key->key)) {
        if (*c > 0xFFFF) return @"";
        character = static_cast<unichar>(*c);
    } else {
        character = named_key_character(std::get<orrery::NamedKey>(key->key));
    }
    if (character == 0) return @"";
    return [NSString stringWithCharacters:&character length:1];
}

NSUInteger key_equivalent_mask(const std::optional<orrery::KeyEquivalent>& key) {
    // The model's bits are AppKit's modifier flags.
    return key ? static_cast<NSUInteger>(key->modifiers) : 0;
}

}  // namespace

// --- Items that are their own target --------------------------------------------------
//
// Their C++ state hangs off a void* ivar: g++ cannot write the Objective-C
// type encoding of most C++ types (a std::function, a reference), which
// ivars and method parameters need.

namespace {

// What an item of the application's own does when chosen.
struct ItemAction {
    std::string id;
    orrery::detail::MenuItemChosen chosen;
};

}  // namespace

// The About item: opens the standard About panel with what its AboutInfo
// holds.
@interface OrreryAboutMenuItem : NSMenuItem {
    void* about_;  // owned orrery::AboutInfo; null for the plain panel
}
// Takes ownership of `about`, a new orrery::AboutInfo, or null.
- (void)adoptAboutInfo:(void*)about;
- (void)showAboutPanel:(id)sender;
@end

@implementation OrreryAboutMenuItem
- (void)dealloc {
    delete static_cast<orrery::AboutInfo*>(about_);
    [super dealloc];
}

- (void)adoptAboutInfo:(void*)about {
    delete static_cast<orrery::AboutInfo*>(about_);
    about_ = about;
}

- (void)showAboutPanel:(id)sender {
    (void)sender;
    if (about_ == nullptr) {
        [NSApp orderFrontStandardAboutPanel:self];
        return;
    }
    // Only the fields that are present, in this order. Authors, comments,
    // license and the website are not shown by AppKit's panel.
    const orrery::AboutInfo& info = *static_cast<const orrery::AboutInfo*>(about_);
    NSMutableDictionary* options = [NSMutableDictionary dictionary];
    if (info.name) [options setObject:ns_string(*info.name) forKey:about_key_name()];
    if (info.version) [options setObject:ns_string(*info.version) forKey:about_key_version()];
    if (info.short_version) {
        [options setObject:ns_string(*info.short_version) forKey:about_key_short_version()];
    }
    if (info.copyright) {
        [options setObject:ns_string(*info.copyright) forKey:about_key_copyright()];
    }
    if (info.icon) {
        if (NSImage* icon = ns_image(*info.icon)) [options setObject:icon forKey:about_key_icon()];
    }
    if (info.credits) {
        NSAttributedString* credits =
            [[NSAttributedString alloc] initWithString:ns_string(*info.credits)];
        [options setObject:credits forKey:about_key_credits()];
        [credits release];
    }
    [NSApp orderFrontStandardAboutPanelWithOptions:options];
}
@end

// An item of the application's own: tells the framework its identifier when
// chosen.
@interface OrreryActionMenuItem : NSMenuItem {
    void* action_;  // owned ItemAction
}
// Takes ownership of `action`, a new ItemAction.
- (void)adoptAction:(void*)action;
- (void)itemChosen:(id)sender;
@end

@implementation OrreryActionMenuItem
- (void)dealloc {
    delete static_cast<ItemAction*>(action_);
    [super dealloc];
}

- (void)adoptAction:(void*)action {
    delete static_cast<ItemAction*>(action_);
    action_ = action;
}

- (void)itemChosen:(id)sender {
    (void)sender;
    const ItemAction* action = static_cast<const ItemAction*>(action_);
    if (action == nullptr || !action->chosen) return;
    // AppKit's frames are no place for a C++ exception; choosing an item is
    // best effort.
    try {
        action->chosen(action->id);
    } catch (...) {
    }
}
@end

// --- Building ---------------------------------------------------------------------------

namespace orrery::detail {

struct AppKitMenuInstaller::Native {
    // The NSMenu of each direct submenu of the installed bar, by identifier,
    // for the designations that follow set_main_menu. Retained.
    std::map<std::string, NSMenu*> submenus;

    void clear() {
        for (auto& entry : submenus) [entry.second release];
        submenus.clear();
    }
    ~Native() { clear(); }

    // Hands the NSMenu made for `submenu` to `apply`, one of AppKit's
    // designations; `what` names it in an error.
    std::expected<void, Error> designate(const MenuItem& submenu, const char* what,
                                         void (*apply)(NSMenu*));
};

namespace {

NSMenu* new_menu(const MenuItems& items, NSString* title, const MenuItemChosen& chosen);

NSMenuItem* new_standard_item(const MenuItem& item) {
    const StandardItem kind = *item.standard_item();
    if (kind == StandardItem::Separator) return [[NSMenuItem separatorItem] retain];

    NSString* title = ns_string(item.shown_text());
    NSString* key = key_equivalent_string(item.key_equivalent());
    NSMenuItem* made = nil;
    if (kind == StandardItem::About) {
        OrreryAboutMenuItem* about =
            [[OrreryAboutMenuItem alloc] initWithTitle:title
                                                action:@selector(showAboutPanel:)
                                         keyEquivalent:key];
        [about setTarget:about];
        if (item.about_info()) [about adoptAboutInfo:new AboutInfo(*item.about_info())];
        made = about;
    } else {
        const std::string selector(item.selector());
        SEL action = selector.empty() ? nullptr : NSSelectorFromString(ns_string(selector));
        made = [[NSMenuItem alloc] initWithTitle:title action:action keyEquivalent:key];
    }
    [made setKeyEquivalentModifierMask:key_equivalent_mask(item.key_equivalent())];
    [made setEnabled:item.enabled() ? YES : NO];
    if (kind == StandardItem::Services) {
        // The system fills the services menu.
        NSMenu* services = [[NSMenu alloc] initWithTitle:title];
        [made setSubmenu:services];
        [NSApp setServicesMenu:services];
        [services release];
    }
    return made;
}

NSMenuItem* new_own_item(const MenuItem& item, const MenuItemChosen& chosen) {
    OrreryActionMenuItem* made =
        [[OrreryActionMenuItem alloc] initWithTitle:ns_string(item.shown_text())
                                             action:@selector(itemChosen:)
                                      keyEquivalent:key_equivalent_string(item.key_equivalent())];
    [made setTarget:made];
    [made adoptAction:new ItemAction{item.id(), chosen}];
    [made setKeyEquivalentModifierMask:key_equivalent_mask(item.key_equivalent())];
    [made setEnabled:item.enabled() ? YES : NO];
    if (item.kind() == MenuItemKind::Check) {
        [made setState:check_state(item.checked().value_or(false))];
    }
    if (item.kind() == MenuItemKind::Icon && item.icon()) {
        if (NSImage* icon = ns_image(*item.icon())) [made setImage:icon];
    }
    return made;
}

NSMenuItem* new_submenu_item(const MenuItem& item, const MenuItemChosen& chosen) {
    NSString* title = ns_string(item.shown_text());
    NSMenuItem* made = [[NSMenuItem alloc] initWithTitle:title action:nullptr keyEquivalent:@""];
    NSMenu* submenu = new_menu(*item.items(), title, chosen);
    [made setSubmenu:submenu];
    [submenu release];
    [made setEnabled:item.enabled() ? YES : NO];
    return made;
}

NSMenuItem* new_item(const MenuItem& item, const MenuItemChosen& chosen) {
    switch (item.kind()) {
        case MenuItemKind::Standard: return new_standard_item(item);
        case MenuItemKind::Submenu: return new_submenu_item(item, chosen);
        case MenuItemKind::Plain:
        case MenuItemKind::Check:
        case MenuItemKind::Icon: return new_own_item(item, chosen);
    }
    return nil;
}

// A retained menu holding `items` in order, automatic enabling off. The menu
// bar has no title (nil).
NSMenu* new_menu(const MenuItems& items, NSString* title, const MenuItemChosen& chosen) {
    NSMenu* menu = [NSMenu new];
    [menu setAutoenablesItems:NO];
    if (title != nil) [menu setTitle:title];
    for (const MenuItem& item : items) {
        NSMenuItem* made = new_item(item, chosen);
        [menu addItem:made];
        [made release];
    }
    return menu;
}

std::expected<void, Error> check_main_thread() {
    if (![NSThread isMainThread]) {
        return std::unexpected(Error{"AppKit menus can only be changed on the main thread"});
    }
    if (NSApp == nil) {
        return std::unexpected(Error{"AppKit menus need the shared NSApplication first"});
    }
    return {};
}

Error appkit_error(NSException* exception, const char* doing) {
    return Error{std::string("AppKit failed ") + doing + ": " + std_string([exception name]) +
                 ": " + std_string([exception reason])};
}

}  // namespace

std::expected<void, Error> AppKitMenuInstaller::Native::designate(const MenuItem& submenu,
                                                                  const char* what,
                                                                  void (*apply)(NSMenu*)) {
    if (auto checked = check_main_thread(); !checked) return checked;
    const auto found = submenus.find(submenu.id());
    if (found == submenus.end()) {
        return std::unexpected(
            Error{"menu \"" + submenu.id() + "\" is not a submenu of the installed menu bar"});
    }
    NSAutoreleasePool* pool = [NSAutoreleasePool new];
    std::expected<void, Error> result;
    @try {
        apply(found->second);
    } @catch (NSException* exception) {
        result = std::unexpected(appkit_error(exception, what));
    }
    [pool drain];
    return result;
}

std::optional<std::string> appkit_application_name() {
    NSAutoreleasePool* pool = [NSAutoreleasePool new];
    NSString* name = [[NSRunningApplication currentApplication] localizedName];
    std::optional<std::string> result;
    if (name != nil) result = std_string(name);
    [pool drain];
    return result;
}

AppKitMenuInstaller::AppKitMenuInstaller(MenuItemChosen chosen)
    : chosen_(std::move(chosen)), native_(std::make_unique<Native>()) {}

AppKitMenuInstaller::~AppKitMenuInstaller() = default;

std::expected<void, Error> AppKitMenuInstaller::set_main_menu(const Menu& menu) {
    if (auto checked = check_main_thread(); !checked) return checked;
    NSAutoreleasePool* pool = [NSAutoreleasePool new];
    std::expected<void, Error> result;
    @try {
        NSMenu* bar = new_menu(menu.items(), nil, chosen_);
        native_->clear();
        const MenuItems& items = menu.items();
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i].is_submenu()) continue;
            NSMenu* submenu = [[bar itemAtIndex:static_cast<NSInteger>(i)] submenu];
            native_->submenus.emplace(items[i].id(), [submenu retain]);
        }
        [NSApp setMainMenu:bar];
        [bar release];
    } @catch (NSException* exception) {
        result = std::unexpected(appkit_error(exception, "to install the menu bar"));
    }
    [pool drain];
    return result;
}

std::expected<void, Error> AppKitMenuInstaller::set_windows_menu(const MenuItem& submenu) {
    return native_->designate(submenu, "to designate the windows menu",
                              [](NSMenu* menu) { [NSApp setWindowsMenu:menu]; });
}

std::expected<void, Error> AppKitMenuInstaller::set_help_menu(const MenuItem& submenu) {
    return native_->designate(submenu, "to designate the help menu", designate_help_menu);
}

}  // namespace orrery::detail
