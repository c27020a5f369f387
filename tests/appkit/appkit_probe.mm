// AppKit side of the probe (see appkit_probe.hpp). Manual reference counting,
// no literals, so that g++ builds it against GNUstep.
#include "appkit/appkit_probe.hpp"

#import <AppKit/AppKit.h>

namespace {

// GNUstep has only the older names of these event constants, which macOS
// deprecated in 10.12.
#ifdef GNUSTEP
constexpr NSEventType key_down = NSKeyDown;
constexpr NSUInteger key_down_mask = NSKeyDownMask;
constexpr NSUInteger shift_flag = NSShiftKeyMask;
#else
constexpr NSEventType key_down = NSEventTypeKeyDown;
constexpr NSEventMask key_down_mask = NSEventMaskKeyDown;
constexpr NSUInteger shift_flag = NSEventModifierFlagShift;
#endif

// The whole text, NUL characters included.
std::string std_string(NSString* text) {
    NSData* bytes = text != nil ? [text dataUsingEncoding:NSUTF8StringEncoding] : nil;
    if (bytes == nil) return std::string();
    return std::string(static_cast<const char*>([bytes bytes]), [bytes length]);
}

std::vector<appkit_probe::Sent>& sent() {
    static std::vector<appkit_probe::Sent> list;
    return list;
}

std::vector<std::string>& handled() {
    static std::vector<std::string> list;
    return list;
}

std::optional<std::map<std::string, std::string>>& about_options() {
    static std::optional<std::map<std::string, std::string>> options;
    return options;
}

}  // namespace

// The shared application of the test, and the target that the responder
// chain ends at.
@interface ProbeApplication : NSApplication
@end

@implementation ProbeApplication
- (BOOL)sendAction:(SEL)action to:(id)target from:(id)sender {
    appkit_probe::Sent record;
    record.action = std_string(NSStringFromSelector(action));
    record.to_first_responder = target == nil;
    if ([sender isKindOfClass:[NSMenuItem class]]) record.sender_title = std_string([sender title]);
    sent().push_back(record);
    return [super sendAction:action to:target from:sender];
}

- (void)terminate:(id)sender {
    (void)sender;
    handled().push_back("terminate:");
}

- (void)hide:(id)sender {
    (void)sender;
    handled().push_back("hide:");
}

- (void)hideOtherApplications:(id)sender {
    (void)sender;
    handled().push_back("hideOtherApplications:");
}

- (void)undo:(id)sender {
    (void)sender;
    handled().push_back("undo:");
}

- (void)redo:(id)sender {
    (void)sender;
    handled().push_back("redo:");
}

- (void)toggleFullScreen:(id)sender {
    (void)sender;
    handled().push_back("toggleFullScreen:");
}

- (void)orderFrontStandardAboutPanelWithOptions:(NSDictionary*)options {
    std::map<std::string, std::string> read;
    NSEnumerator* keys = [options keyEnumerator];
    for (id key = [keys nextObject]; key != nil; key = [keys nextObject]) {
        id value = [options objectForKey:key];
        std::string text;
        if ([value isKindOfClass:[NSString class]]) {
            text = std_string(value);
        } else if ([value isKindOfClass:[NSAttributedString class]]) {
            text = "attributed:" + std_string([value string]);
        } else if ([value isKindOfClass:[NSImage class]]) {
            NSSize size = [value size];
            text = "image:" + std::to_string(static_cast<int>(size.width)) + "x" +
                   std::to_string(static_cast<int>(size.height));
        } else {
            text = "other:" + std_string([value description]);
        }
        read[std_string(key)] = text;
    }
    about_options() = read;
    [super orderFrontStandardAboutPanelWithOptions:options];
}
@end

namespace appkit_probe {

namespace {

void collect_texts(NSView* view, std::vector<std::string>& out) {
    if ([view isKindOfClass:[NSTextField class]]) {
        out.push_back(std_string([(NSTextField*)view stringValue]));
    }
    NSArray* children = [view subviews];
    for (NSUInteger i = 0; i < [children count]; ++i) {
        collect_texts([children objectAtIndex:i], out);
    }
}

Item read_item(NSMenuItem* item) {
    Item read;
    read.separator = [item isSeparatorItem] ? true : false;
    read.title = std_string([item title]);
    SEL action = [item action];
    if (action != nullptr) read.action = std_string(NSStringFromSelector(action));
    read.has_target = [item target] != nil;
    read.target_is_item = [item target] == item;
    read.target_is_menu = [[item target] isKindOfClass:[NSMenu class]] ? true : false;
    read.key = std_string([item keyEquivalent]);
    read.mask = [item keyEquivalentModifierMask];
    read.enabled = [item isEnabled] ? true : false;
    read.state = static_cast<int>([item state]);
    read.has_image = [item image] != nil;
    NSMenu* submenu = [item submenu];
    if (submenu != nil) {
        read.has_submenu = true;
        read.submenu_title = std_string([submenu title]);
        read.submenu_autoenables = [submenu autoenablesItems] ? true : false;
        read.submenu_is_windows_menu = submenu == [NSApp windowsMenu];
        read.submenu_is_services_menu = submenu == [NSApp servicesMenu];
        for (NSInteger i = 0; i < [submenu numberOfItems]; ++i) {
            read.submenu.push_back(read_item([submenu itemAtIndex:i]));
        }
    }
    return read;
}

}  // namespace

void start_application() {
    // The outer pool of the test process, which AppKit's own start-up and
    // the tests' calls outside a pool of their own drain into; it lives
    // until exit.
    [NSAutoreleasePool new];
    [ProbeApplication sharedApplication];
    [NSApp finishLaunching];
}

Bar read_main_menu() {
    NSAutoreleasePool* pool = [NSAutoreleasePool new];
    Bar bar;
    NSMenu* menu = [NSApp mainMenu];
    if (menu != nil) {
        bar.installed = true;
        bar.autoenables = [menu autoenablesItems] ? true : false;
        for (NSInteger i = 0; i < [menu numberOfItems]; ++i) {
            bar.items.push_back(read_item([menu itemAtIndex:i]));
        }
    }
    [pool drain];
    return bar;
}

void perform_item(size_t bar_item, size_t item) {
    NSAutoreleasePool* pool = [NSAutoreleasePool new];
    NSMenu* submenu = [[[NSApp mainMenu] itemAtIndex:static_cast<NSInteger>(bar_item)] submenu];
    [submenu performActionForItemAtIndex:static_cast<NSInteger>(item)];
    [pool drain];
}

std::optional<std::map<std::string, std::string>> last_about_options() { return about_options(); }

std::vector<std::string> about_panel_texts() {
    NSAutoreleasePool* pool = [NSAutoreleasePool new];
    std::vector<std::string> texts;
    NSArray* windows = [NSApp windows];
    for (NSUInteger i = 0; i < [windows count]; ++i) {
        NSWindow* window = [windows objectAtIndex:i];
        if ([window isVisible] && [window isKindOfClass:[NSPanel class]] &&
            ![[window className] hasPrefix:@"NSMenu"]) {
            collect_texts([window contentView], texts);
        }
    }
    [pool drain];
    return texts;
}

std::vector<Sent> take_sent() {
    std::vector<Sent> taken;
    taken.swap(sent());
    return taken;
}

std::vector<std::string> take_handled() {
    std::vector<std::string> taken;
    taken.swap(handled());
    return taken;
}

void press_key(const std::string& characters, uint64_t modifier_flags) {
    NSAutoreleasePool* pool = [NSAutoreleasePool new];
    NSString* ignoring = [NSString stringWithUTF8String:characters.c_str()];
    // Shift changes the characters a letter key types, as on a keyboard.
    NSString* keys = (modifier_flags & shift_flag) != 0 ? [ignoring uppercaseString] : ignoring;
    NSEvent* event = [NSEvent keyEventWithType:key_down
                                      location:NSMakePoint(0, 0)
                                 modifierFlags:static_cast<NSUInteger>(modifier_flags)
                                     timestamp:0
                                  windowNumber:0
                                       context:nil
                                    characters:keys
                   charactersIgnoringModifiers:ignoring
                                     isARepeat:NO
                                       keyCode:0];
    [NSApp postEvent:event atStart:NO];
    NSEvent* next = [NSApp nextEventMatchingMask:key_down_mask
                                       untilDate:[NSDate dateWithTimeIntervalSinceNow:5]
                                          inMode:NSDefaultRunLoopMode
                                         dequeue:YES];
    if (next != nil) [NSApp sendEvent:next];
    [pool drain];
}

}  // namespace appkit_probe
