#include "device/bootstrap_script.hpp"

#include "device/device_identity.hpp"

namespace vorpel {
namespace {

// The text around the record. Pages rely on this exact shape (not strict mode,
// so a read-only global is kept without an exception), so it is written out
// byte for byte, with no line feed after the last line.
constexpr std::string_view script_head =
    "(function(){\n"
    "      try {\n"
    "        var data = ";
constexpr std::string_view script_tail =
    ";\n"
    "        window.__VORPEL_DEVICE__ = data;\n"
    "        try {\n"
    "          localStorage.setItem('vorpel_device_fingerprint', JSON.stringify(data));\n"
    "        } catch (e) {}\n"
    "        try {\n"
    "          window.dispatchEvent(new CustomEvent('vorpel-device-ready', { detail: data }));\n"
    "        } catch (e) {}\n"
    "      } catch (e) {}\n"
    "    })();";

}  // namespace

std::string device_bootstrap_script(std::string_view identity_json) {
    std::string script;
    script.reserve(script_head.size() + identity_json.size() + script_tail.size());
    script.append(script_head).append(identity_json).append(script_tail);
    return script;
}

std::string device_bootstrap_script() {
    return device_bootstrap_script(device_identity_json(collect_device_identity()));
}

}  // namespace vorpel
