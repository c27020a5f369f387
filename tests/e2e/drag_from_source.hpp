// Drags from the drag_source program (drag_source.cpp) onto a point of the
// screen, paced by what drag_source says: its drag has begun, and the window
// under the pointer has answered that it takes the drop.
#pragma once

#include <e2e/display.hpp>
#include <e2e/process.hpp>

#include <string>
#include <string_view>

namespace e2e {

// Whether the program has written `line` as a whole line so far.
inline bool has_said(const Process& program, std::string_view line) {
    const std::string output = "\n" + program.output();
    return output.find("\n" + std::string(line) + "\n") != std::string::npos;
}

// From the middle of drag_source's window `from` to `to`.
inline bool drag_from_source(X11& x11, const Process& source, const WindowInfo& from, Point to,
                             Duration timeout = 20s) {
    return x11.drag(centre(from.geometry), to,
                    {.started = [&] { return has_said(source, "started"); },
                     .accepted = [&] { return has_said(source, "accepted"); },
                     .timeout = timeout});
}

}  // namespace e2e
