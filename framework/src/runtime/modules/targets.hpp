// How a command finds the window or web view it is about: the optional
// argument "label", else the calling page's.
#pragma once

#include <string>

#include "orrery/command.hpp"
#include "orrery/native.hpp"

namespace orrery::detail {

// The native window of the window the call names; else null, with the
// error text in `error`.
NativeWindow* target_window(Call& call, std::string& error);
// The native web view the call names; else null, with the error text in
// `error`.
NativeWebView* target_webview(Call& call, std::string& error);

}  // namespace orrery::detail
