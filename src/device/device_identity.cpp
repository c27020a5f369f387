/*
 * Gathers the texts that describe this installation and writes them as JSON. A profile supplies
 * the system name, the architecture and a reader for the install identifier;
 * collect_device_identity runs the reader, falls back to a fixed text if it yields nothing, and
 * hashes the result together with the other names. The fingerprint therefore depends on the
 * install identifier and must be computed after it is settled. Nothing is cached, so each
 * collection reads the identifier again.
 */
#include "device/device_identity.hpp"

#include "config/identity.hpp"
#include "device/digest.hpp"
#include "device/install_id.hpp"
#include "device/program_output.hpp"

namespace vorpel {
namespace {

constexpr std::string_view brand = "VorpelDovuva";
constexpr std::string_view device_prefix = "desktop-";
constexpr std::string_view fallback_prefix = "desktop-fallback-";

// Chosen by the preprocessor, so it names the architecture the program was built for, not the one
// found at run time. Targets outside the list, such as big-endian powerpc64, give "unknown". The
// text enters the fingerprint, so changing a name changes the fingerprint on that architecture.
constexpr std::string_view target_arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "powerpc64le";
#elif defined(__s390x__)
    return "s390x";
#else
    return "unknown";
#endif
}

// The parameter is there only to fit the reader's signature in DeviceProfile; the platform UUID
// does not vary with the application.
std::optional<std::string> read_ioreg_platform_uuid(std::string_view /*app_identifier*/) {
    static constexpr const char* args[] = {"-rd1", "-c", "IOPlatformExpertDevice"};
    const auto output = run_for_output("ioreg", args);
    if (!output) {
        return std::nullopt;
    }
    return extract_platform_uuid(*output);
}

std::optional<std::string> read_machine_id(std::string_view app_identifier) {
    return read_linux_install_id("/etc/machine-id", app_identifier);
}

}  // namespace

const DeviceProfile& macos_device_profile() {
    // The architecture is a literal and not target_arch_name(), so this profile reports the same
    // names whichever host it runs on.
    static const DeviceProfile profile{"macos", "aarch64", read_ioreg_platform_uuid};
    return profile;
}

const DeviceProfile& linux_device_profile() {
    static const DeviceProfile profile{"linux", target_arch_name(), read_machine_id};
    return profile;
}

const DeviceProfile& host_device_profile() {
#if defined(__APPLE__)
    return macos_device_profile();
#else
    // Any target other than Apple's takes the Linux profile.
    return linux_device_profile();
#endif
}

// Order and separators are part of the fingerprint, so any change here gives existing
// installations a new one. With install id ID, "linux", "x86_64" and application identifier APP
// the text is "ID|linux|x86_64|VorpelDovuva|desktop-linux|linux|APP".
std::string fingerprint_input(std::string_view install_id, std::string_view os_name,
                              std::string_view arch_name, std::string_view app_identifier) {
    std::string input;
    // The system name occurs three times, once behind the device prefix, and seven parts need six
    // separators.
    input.reserve(install_id.size() + 3 * os_name.size() + arch_name.size() + brand.size() +
                  device_prefix.size() + app_identifier.size() + 6);
    for (std::string_view part : {install_id, os_name, arch_name, brand}) {
        input.append(part).push_back('|');
    }
    input.append(device_prefix).append(os_name).push_back('|');
    input.append(os_name).push_back('|');
    input.append(app_identifier);
    return input;
}

std::string sha256_hex(std::string_view input) {
    // SHA-256 over a short buffer in memory fails only when the crypto library
    // cannot run at all; the record then carries an all-zero fingerprint.
    const Sha256Digest digest = sha256(bytes_of(input)).value_or(Sha256Digest{});
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        // Byte i fills digits 2i and 2i+1, high half first: 0xA3 becomes "a3".
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    return hex;
}

DeviceIdentity collect_device_identity() {
    return collect_device_identity(host_device_profile(),
                                   AppIdentity{identity::app_identifier, identity::version});
}

DeviceIdentity collect_device_identity(const DeviceProfile& profile, const AppIdentity& app) {
    const std::string os(profile.os_name);
    std::string install_id;
    // A profile without a reader is treated like a reader that returns nothing. An empty string
    // counts as a value and does not lead to the fallback.
    if (auto read =
            profile.read_install_id ? profile.read_install_id(app.identifier) : std::nullopt) {
        install_id = std::move(*read);
    } else {
        // Gives, for example, "desktop-fallback-linux". It holds nothing specific to the machine,
        // so installations that end up here with the same architecture and application identifier
        // share a fingerprint.
        install_id = std::string(fallback_prefix) + os;
    }
    // Must come before the record is built, because install_id is moved from there.
    std::string fingerprint =
        sha256_hex(fingerprint_input(install_id, os, profile.arch_name, app.identifier));
    return DeviceIdentity{
        .platform = os,
        .install_id = std::move(install_id),
        .fingerprint = std::move(fingerprint),
        .model = std::string(profile.arch_name),
        .manufacturer = os,
        .brand = std::string(brand),
        .device = std::string(device_prefix) + os,
        .os_version = os,
        .app_version = std::string(app.version),
        .package_name = std::string(app.identifier),
    };
}

// Copies stretches of ordinary bytes in one go and stops only at a byte that needs an escape. For
// a"b it appends a at index 1, then the escaped quote, and the closing append adds b.
std::string json_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(128);
    out.push_back('"');
    size_t run = 0;  // start of the current run of bytes copied unchanged
    for (size_t i = 0; i < text.size(); ++i) {
        // Without the unsigned type, bytes of multi-byte characters could be negative and would be
        // taken for control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0x0F]);
        }
    }
    out.append(text.substr(run));
    out.push_back('"');
    return out;
}

std::string device_identity_json(const DeviceIdentity& identity) {
    // The pointers refer to the caller's record, which saves copying the texts. The order of this
    // table is the order of the keys.
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"platform", &identity.platform},
        {"installId", &identity.install_id},
        {"fingerprint", &identity.fingerprint},
        {"model", &identity.model},
        {"manufacturer", &identity.manufacturer},
        {"brand", &identity.brand},
        {"device", &identity.device},
        {"osVersion", &identity.os_version},
        {"appVersion", &identity.app_version},
        {"packageName", &identity.package_name},
    };
    std::string json;
    json.reserve(512);
    json.push_back('{');
    for (const auto& [key, value] : fields) {
        // Only the opening brace is there before the first field, so a length above 1 means a
        // field precedes this one.
        if (json.size() > 1) json.push_back(',');
        json.push_back('"');
        json.append(key);
        json.append("\":");
        json.append(json_string(*value));
    }
    json.push_back('}');
    return json;
}

}  // namespace vorpel
