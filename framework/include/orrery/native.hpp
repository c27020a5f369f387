// What the platform shows and knows: windows and web views on screen, the
// monitors of the desktop, the pointer, the colour scheme, image decoding.
// A platform backend implements these interfaces; modules reach them through
// the module host (orrery/module_host.hpp). Every call is made on the main
// thread, and reading asks nothing of the user.
//
// Sizes and positions are in physical pixels: the toolkit's logical pixels
// times the scale factor. Positions are on the virtual screen that holds
// every monitor, from its top-left corner.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/config.hpp"
#include "orrery/error.hpp"

namespace orrery {

struct PhysicalPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
    friend bool operator==(const PhysicalPoint&, const PhysicalPoint&) = default;
};

struct PhysicalSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalRect {
    PhysicalPoint position;
    PhysicalSize size;
    bool contains(PhysicalPoint point) const {
        return point.x >= position.x && point.y >= position.y &&
               point.x < position.x + size.width && point.y < position.y + size.height;
    }
    friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

struct MonitorInfo {
    std::string name;        // as the system names it (a connector such as "DP-1"), may be empty
    PhysicalRect bounds;     // the whole monitor
    PhysicalRect work_area;  // less panels and docks
    double scale_factor = 1;
};

// What a window is now, as the toolkit keeps it: reading it asks nothing of
// the display server.
struct WindowStatus {
    std::string title;
    double scale_factor = 1;
    bool focused = false;
    bool visible = false;
    bool decorated = false;
    bool resizable = false;
    bool closable = false;
    bool minimizable = false;
    bool maximizable = false;
    bool maximized = false;
    bool minimized = false;
    // Why `minimized` is not known (Wayland tells a client nothing of it);
    // empty when it is.
    std::string minimized_unknown;
    bool fullscreen = false;
    bool enabled = false;
    bool always_on_top = false;
};

// Where a window is and how large, as the display server says now.
struct WindowGeometry {
    PhysicalPoint inner_position;  // the client area, without the frame
    PhysicalSize inner_size;
    PhysicalPoint outer_position;  // with the window manager's frame
    PhysicalSize outer_size;
    // Why the two positions are not known (a Wayland compositor tells a
    // client nothing of where its windows are); empty when they are.
    std::string position_unknown;
};

// Where a pop-up menu opens in a window: logical pixels from the top-left
// corner of the window's content.
struct MenuPosition {
    double x = 0;
    double y = 0;
};

// One native window.
class NativeWindow {
  public:
    virtual ~NativeWindow() = default;
    virtual WindowStatus status() = 0;
    virtual WindowGeometry geometry() = 0;
    // The monitor that holds most of the window, if any.
    virtual std::optional<MonitorInfo> current_monitor() = 0;
    virtual void set_maximized(bool maximized) = 0;
};

// One native web view.
class NativeWebView {
  public:
    virtual ~NativeWebView() = default;
    // Where the web view sits in its window's client area, and its size.
    virtual PhysicalRect bounds() = 0;
};

// The desktop the windows are on.
class Desktop {
  public:
    virtual ~Desktop() = default;
    // In the system's order; empty when there is no display.
    virtual std::vector<MonitorInfo> monitors() = 0;
    virtual std::optional<MonitorInfo> primary_monitor() = 0;
    // The pointer on the virtual screen, or why it is not known (no
    // pointer, or a system that does not tell clients where it is).
    virtual std::expected<PhysicalPoint, Error> cursor_position() = 0;
    // The colour scheme the user chose for applications.
    virtual Theme theme() = 0;
};

// The platform's image decoder. decode_image is called off the main thread
// (the image module's decoding thread), one image at a time; it touches no
// toolkit state but its own.
class ImageDecoder {
  public:
    virtual ~ImageDecoder() = default;
    // Decodes an encoded image of the format `format` ("png", "jpeg", "gif",
    // "bmp", "ico") whose header promised `expected_pixels` pixels, into
    // RGBA. Decoding anything larger, or another format, is refused.
    virtual std::expected<Image, Error> decode_image(std::span<const std::uint8_t> bytes,
                                                     std::string_view format,
                                                     std::uint64_t expected_pixels) = 0;
};

}  // namespace orrery
