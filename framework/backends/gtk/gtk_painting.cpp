/*
 * Looks for a GPU render node this process can use and, finding none, sets WebKit's CPU painting
 * variable unless it is already set.
 */
#include "gtk/gtk_painting.hpp"

#include <glib.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace orrery::gtk {
namespace {

constexpr const char* cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

}  // namespace

bool has_usable_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    // A missing or unreadable directory sets `error`, which ends the loop and counts as no node.
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!std::string_view(name).starts_with("renderD")) continue;
        if (::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

bool paint_on_cpu(bool user_chose, bool render_node) { return !user_chose && !render_node; }

void choose_painting(const std::filesystem::path& dri) {
    // An empty value also counts as chosen, so overwriting never replaces one.
    if (paint_on_cpu(g_getenv(cpu_painting) != nullptr, has_usable_render_node(dri))) {
        g_setenv(cpu_painting, "1", TRUE);
    }
}

}  // namespace orrery::gtk
