// The device identity record: what the shell tells the pages it hosts about
// the installation they run in, and the JSON text it is written as.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorpel {

// Ten UTF-8 texts, in the order of their keys in the JSON text.
struct DeviceIdentity {
    std::string platform;
    std::string install_id;
    std::string fingerprint;
    std::string model;
    std::string manufacturer;
    std::string brand;
    std::string device;
    std::string os_version;
    std::string app_version;
    std::string package_name;

    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// The application values the record carries.
struct AppIdentity {
    std::string_view identifier;  // reverse-domain application identifier
    std::string_view version;     // "0.1.0"
};

// Where a platform's record gets its names and its machine identifier.
struct DeviceProfile {
    std::string_view os_name;    // "macos", "linux"
    std::string_view arch_name;  // "aarch64", "x86_64"
    // Reads the install identifier for an application, or nothing when the
    // machine identifier cannot be read.
    std::function<std::optional<std::string>(std::string_view app_identifier)> read_install_id;
};

// macOS: the IOPlatformUUID that `ioreg -rd1 -c IOPlatformExpertDevice` prints,
// with "macos" and "aarch64". Runs on every host, so it can be tested anywhere.
const DeviceProfile& macos_device_profile();
// Linux: an application-specific identifier derived from /etc/machine-id, with
// "linux" and the build target's architecture.
const DeviceProfile& linux_device_profile();
// The profile of the platform this program was built for.
const DeviceProfile& host_device_profile();

// A fresh record for the built-in application identity on this platform.
DeviceIdentity collect_device_identity();
DeviceIdentity collect_device_identity(const DeviceProfile& profile, const AppIdentity& app);

// The seven texts the fingerprint is computed over, joined with "|".
std::string fingerprint_input(std::string_view install_id, std::string_view os_name,
                              std::string_view arch_name, std::string_view app_identifier);
// SHA-256 of `input` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view input);

// The record as compact JSON text, keys in field order.
std::string device_identity_json(const DeviceIdentity& identity);

// `text` as one JSON string literal, quotes included. Only the quotation
// mark, the reverse solidus and U+0000 to U+001F are escaped.
std::string json_string(std::string_view text);

}  // namespace vorpel
