// Reading the install identifier from the machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorpel {

// The IOPlatformUUID value from `ioreg` output: the first line that mentions
// IOPlatformUUID, the text after its last "=", with double quotes and
// Unicode white space stripped from both ends. Nothing when no line has it.
std::optional<std::string> extract_platform_uuid(std::string_view ioreg_output);

// An identifier of this machine for one application, derived from the
// machine id (32 hexadecimal digits, as in /etc/machine-id) with
// HMAC-SHA256 keyed by the machine id over the application identifier, and
// written as a version 4 UUID. The raw machine id never leaves this function.
// Nothing when `machine_id_text` is not a valid machine id.
std::optional<std::string> app_specific_machine_id(std::string_view machine_id_text,
                                                   std::string_view app_identifier);

// Reads `path` (normally /etc/machine-id) and derives the app-specific id.
std::optional<std::string> read_linux_install_id(const char* path, std::string_view app_identifier);

}  // namespace vorpel
