// The messages between the web-process extension and the backend. Shared by
// both sides; changing any of them changes `protocol_version`, which the
// backend hands the extension at start-up and the extension checks.
#pragma once

namespace orrery::gtk::protocol {

inline constexpr const char* version = "orrery-bridge-3";

// Initialisation data of the extension: (version, launch key).
inline constexpr const char* init_type = "(ss)";

// Page → backend, one call: key, identifier, JSON arguments, byte buffers
// (handles into the message's fd list, sealed memfds), the calling document's
// URL, its serialised origin, its effective domain (document.domain), its id.
inline constexpr const char* invoke_name = "orrery.invoke";
inline constexpr const char* invoke_type = "(sssahssst)";

// Backend → page, the reply to a call: answered, text (JSON, or the error),
// byte result (a handle, or nothing). A call that is dropped is never
// replied to with this name.
inline constexpr const char* reply_name = "orrery.reply";
inline constexpr const char* reply_type = "(bsmh)";

// Backend → page, one channel message: document id, channel id, payload
// (JSON text, or a token to fetch it with), whether it is a token. The reply
// says whether the document was still there: (b).
inline constexpr const char* channel_name = "orrery.channel";
inline constexpr const char* channel_type = "(tusb)";
inline constexpr const char* channel_reply_type = "(b)";

// Backend → page, a script to run in the main frame's document, in the
// page's own world, its result ignored: the script's bytes (UTF-8). Scripts
// go this way rather than through webkit_web_view_evaluate_javascript, which
// starts a JavaScript engine in the UI process for the result (about 6 MiB).
inline constexpr const char* evaluate_name = "orrery.evaluate";
inline constexpr const char* evaluate_type = "(ay)";

// Page → backend, documents that are gone: their ids.
inline constexpr const char* gone_name = "orrery.documents-gone";
inline constexpr const char* gone_type = "(at)";

}  // namespace orrery::gtk::protocol
