// How WebKit paints pages on this machine.
//
// WebKit paints through GL (Skia on the GPU) by default. Without a GPU that
// this process may use, GL is Mesa's software rasteriser: the same painting
// done on the CPU by way of a compiled GL pipeline, which loads LLVM into the
// web process and costs it memory and time for nothing. There, pages are
// painted by Skia on the CPU instead (WebKit's
// WEBKIT_SKIA_ENABLE_CPU_RENDERING). Composition, 3D transforms and WebGL
// stay as they are; nothing a page can query changes.
#pragma once

#include <filesystem>

namespace orrery::gtk {

// Whether `dri` holds a DRM render node (renderD*) that this process may open
// for reading and writing, as Mesa does to reach a GPU.
bool has_usable_render_node(const std::filesystem::path& dri);

// What the web processes are told, given whether the user has already chosen
// (the variable is set, to any value) and whether a GPU can be reached: true
// when they should paint on the CPU.
bool paint_on_cpu(bool user_chose, bool render_node);

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 for this process and the web
// processes it starts when paint_on_cpu says so. Called before the toolkit
// starts and before any other thread runs: it changes the environment.
void choose_painting(const std::filesystem::path& dri = "/dev/dri");

}  // namespace orrery::gtk
