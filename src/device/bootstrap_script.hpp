// The script that hands the device identity record to a page.
#pragma once

#include <string>
#include <string_view>

namespace vorpel {

// The bootstrap script around a fresh device identity record.
std::string device_bootstrap_script();

// The bootstrap script around the given record JSON text: it sets
// window.__VORPEL_DEVICE__, stores the text under "vorpel_device_fingerprint" in
// localStorage and dispatches "vorpel-device-ready" on window, containing every
// exception the page may throw at it.
std::string device_bootstrap_script(std::string_view identity_json);

}  // namespace vorpel
