/*
 * Tests how the device record is collected, fingerprinted and written as JSON. The macOS cases put
 * a scripted ioreg first on PATH, so the macOS profile can be exercised on another host, and
 * compare the extracted identifier and its fingerprint with values assembled here. Tests of the
 * real host can assert only shape and consistency, since its identifier is not known in advance.
 * The JSON cases then fix the escaping rules and the order of the keys.
 */
#include "device/device_identity.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "device/digest.hpp"
#include "device/fake_ioreg.hpp"

namespace vorpel {
namespace {

using testing::FakeIoreg;
using testing::ScopedPath;
using testing::TempDir;

// Shared by the collection tests; the identifier enters the fingerprint, the version does not.
constexpr AppIdentity app{"com.vorpeldovuva.desktop", "0.1.0"};

// SHA-256 in hexadecimal, written here rather than by sha256_hex; the digest
// itself is held to known answers in digest_test.cpp.
std::string reference_sha256(const std::string& input) {
    const auto digest = sha256(bytes_of(input));
    std::string hex;
    for (std::uint8_t byte : digest.value()) {
        // Two digits and the terminating null. The 02 in the format keeps the leading zero, so
        // 0x0a gives "0a" and 32 bytes give 64 characters.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

// The input is seven fields joined by six bars, with the identifier first. Changing a field, its
// place or the separator gives existing installations a different fingerprint.
std::string macos_fingerprint_of(const std::string& install_id) {
    return reference_sha256(
        install_id + "|macos|aarch64|VorpelDovuva|desktop-macos|macos|com.vorpeldovuva.desktop");
}

struct IoregCase {
    // Becomes part of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::string output;
    // Exit status of the scripted program, which collection is expected to disregard.
    int status;
    std::string expected_install_id;
};

class MacosInstallId : public ::testing::TestWithParam<IoregCase> {};

TEST_P(MacosInstallId, ExtractsTheIdentifierAndFingerprintsIt) {
    const IoregCase& c = GetParam();
    FakeIoreg ioreg(c.output, c.status);
    // The old PATH stays behind the scripted directory because the script itself needs cat.
    // Declared after ioreg, this object is destroyed first, so PATH is restored before the
    // directory disappears.
    ScopedPath path(ioreg.dir() + ":" + std::getenv("PATH"));

    const DeviceIdentity identity = collect_device_identity(macos_device_profile(), app);

    EXPECT_EQ(identity.install_id, c.expected_install_id);
    EXPECT_EQ(identity.fingerprint, macos_fingerprint_of(c.expected_install_id));
    // One argument per line, exactly as the program received them.
    EXPECT_EQ(ioreg.recorded_args(), "-rd1\n-c\nIOPlatformExpertDevice\n");
}

// The serial number line comes before the UUID line, so taking the first quoted value would pick
// the wrong one.
const std::string ioreg_sample =
    "+-o J316sAP  <class IOPlatformExpertDevice, id 0x100000248, registered>\n"
    "    {\n"
    "      \"IOPlatformSerialNumber\" = \"C02XK1ABCDEF\"\n"
    "      \"IOPlatformUUID\" = \"5D3A2E6C-8F4B-4C1E-9A7D-2B6F0E1C3D4A\"\n"
    "      \"IOPolledInterface\" = \"AppleARMPMUPowerSource is not serializable\"\n"
    "    }\n";

// The value is what follows the last equals sign, stripped of quotes and white space at both ends:
// in "a=b" = "ID=42" that leaves 42", and then 42. Invalid UTF-8 is replaced before stripping, and
// U+FFFD is not strippable. So the cut-off E2 80 ahead of "ID" becomes one U+FFFD that shields the
// quote after it, while the closing quote still goes. The fallback is for output without a UUID
// line; a line with an empty value yields an empty identifier instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacosInstallId,
    ::testing::Values(
        IoregCase{"RealOutput", ioreg_sample, 0, "5D3A2E6C-8F4B-4C1E-9A7D-2B6F0E1C3D4A"},
        IoregCase{"FirstOfSeveralLinesCounts",
                  "\"IOPlatformUUID\" = \"FIRST\"\n\"IOPlatformUUID\" = \"SECOND\"\n", 0, "FIRST"},
        IoregCase{"TextAfterTheLastEquals", "  \"IOPlatformUUID\" = \"a=b\" = \"ID=42\"\n", 0,
                  "42"},
        IoregCase{"SpaceQuoteIdQuoteCarriageReturn", "\"IOPlatformUUID\" = \"ABCD\"\r\n", 0,
                  "ABCD"},
        IoregCase{"QuotesAndSpacesInAnyMix", "IOPlatformUUID= \t\" \"\"X Y\"\" \" \v\f\n", 0,
                  "X Y"},
        IoregCase{"InnerQuotesAndSpacesStay", "IOPlatformUUID = \"A \"B\" C\"\n", 0, "A \"B\" C"},
        IoregCase{"UnicodeWhiteSpaceAtBothEnds",
                  "IOPlatformUUID = \xC2\xA0\xE3\x80\x80\"ID\"\xE2\x80\xA8\xC2\x85\n", 0, "ID"},
        IoregCase{"ZeroWidthSpaceIsNotWhiteSpace", "IOPlatformUUID = \xE2\x80\x8BID\n", 0,
                  "\xE2\x80\x8BID"},
        IoregCase{"EmptyQuotedValueIsKept", "\"IOPlatformUUID\" = \"\"\n", 0, ""},
        IoregCase{"LineWithoutEqualsIsUsedWhole", "  IOPlatformUUID ABC  \n", 0,
                  "IOPlatformUUID ABC"},
        IoregCase{"InvalidUtf8BecomesReplacementCharacter",
                  "\"IOPlatformUUID\" = \"AB\xFF\xC3(CD\"\n", 0, "AB\xEF\xBF\xBD\xEF\xBF\xBD(CD"},
        IoregCase{"InvalidUtf8AtTheEdgeIsNotStripped", "IOPlatformUUID = \xE2\x80\"ID\"\n", 0,
                  "\xEF\xBF\xBD\"ID"},
        IoregCase{"LastLineWithoutLineFeed", "x\n\"IOPlatformUUID\" = \"TAIL\"", 0, "TAIL"},
        IoregCase{"NonZeroExitStatusIsIgnored", "\"IOPlatformUUID\" = \"STILL-USED\"\n", 3,
                  "STILL-USED"},
        IoregCase{"NoUuidLineFallsBack", "\"IOPlatformSerialNumber\" = \"X\"\n", 0,
                  "desktop-fallback-macos"},
        IoregCase{"EmptyOutputFallsBack", "", 1, "desktop-fallback-macos"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MacosDeviceIdentity, MissingIoregFallsBack) {
    TempDir empty;
    // PATH names nothing but an empty directory, so the program is not found even on a Mac that
    // has the real one.
    ScopedPath path(empty.path().string());

    const DeviceIdentity identity = collect_device_identity(macos_device_profile(), app);

    EXPECT_EQ(identity.install_id, "desktop-fallback-macos");
    // Known answer: printf '%s'
    // 'desktop-fallback-macos|macos|aarch64|VorpelDovuva|desktop-macos|macos|com.vorpeldovuva.desktop'
    // | sha256sum
    EXPECT_EQ(identity.fingerprint,
              "ad7067977ec9123b4192bb2a117d2c517605a26336a6ff480f8a4129e66961a2");
}

TEST(MacosDeviceIdentity, EmptyIdentifierStartsTheFingerprintInputWithTheSeparator) {
    // Four of the seven fields are arguments; the function supplies the other three itself. An
    // empty identifier must not swallow its separator, or the remaining fields would shift.
    EXPECT_EQ(fingerprint_input("", "macos", "aarch64", "com.vorpeldovuva.desktop"),
              "|macos|aarch64|VorpelDovuva|desktop-macos|macos|com.vorpeldovuva.desktop");
}

TEST(MacosDeviceIdentity, RecordFieldsInOrder) {
    FakeIoreg ioreg(ioreg_sample, 0);
    ScopedPath path(ioreg.dir() + ":" + std::getenv("PATH"));

    const DeviceIdentity identity = collect_device_identity(macos_device_profile(), app);

    // The fingerprint is spliced in from the record because other tests check its value; this one
    // is about key names, their order and the absence of white space.
    EXPECT_EQ(device_identity_json(identity),
              "{\"platform\":\"macos\",\"installId\":\"5D3A2E6C-8F4B-4C1E-9A7D-2B6F0E1C3D4A\","
              "\"fingerprint\":\"" +
                  identity.fingerprint +
                  "\",\"model\":\"aarch64\",\"manufacturer\":\"macos\",\"brand\":\"VorpelDovuva\","
                  "\"device\":\"desktop-macos\",\"osVersion\":\"macos\",\"appVersion\":\"0.1.0\","
                  "\"packageName\":\"com.vorpeldovuva.desktop\"}");
    // The application version is not part of the fingerprint.
    const AppIdentity next_version{app.identifier, "9.9.9"};
    // The scripted ioreg is still first on PATH, so both calls see the same identifier and the
    // version is the one input that differs.
    EXPECT_EQ(collect_device_identity(macos_device_profile(), next_version).fingerprint,
              identity.fingerprint);
}

// Runs against the real machine, where the identifier may be a real one or a fallback. The digest
// is recomputed from the record's own fields, so the check holds in either case.
TEST(HostDeviceIdentity, TwoCallsGiveTheSameRecord) {
    const DeviceIdentity first = collect_device_identity();
    const DeviceIdentity second = collect_device_identity();
    EXPECT_EQ(first, second);
    // 32 digest bytes at two hexadecimal digits each.
    EXPECT_EQ(first.fingerprint.size(), 64u);
    EXPECT_EQ(first.fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(first.fingerprint,
              reference_sha256(fingerprint_input(first.install_id, first.platform, first.model,
                                                 first.package_name)));
}

// The identifier is left unchecked because it depends on the host. The model follows the
// architecture the test was compiled for, and on architectures other than these two it is not
// compared.
TEST(LinuxDeviceIdentity, UsesTheLinuxNamesAndTheBuildArchitecture) {
    const DeviceIdentity identity = collect_device_identity(linux_device_profile(), app);
    EXPECT_EQ(identity.platform, "linux");
    EXPECT_EQ(identity.manufacturer, "linux");
    EXPECT_EQ(identity.os_version, "linux");
    EXPECT_EQ(identity.device, "desktop-linux");
#if defined(__x86_64__)
    EXPECT_EQ(identity.model, "x86_64");
#elif defined(__aarch64__)
    EXPECT_EQ(identity.model, "aarch64");
#endif
}

struct JsonCase {
    const char* name;
    // A std::string rather than a character pointer, so that a case can contain a null byte; such
    // a case must pass its length, as in std::string("x\0y", 3).
    std::string text;
    std::string json;
};

class JsonString : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonString, EscapesOnlyWhatJsonNeeds) {
    EXPECT_EQ(json_string(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonString,
    ::testing::Values(
        JsonCase{"Empty", "", "\"\""},
        JsonCase{"QuoteReverseSolidusLineFeed", "a\"b\\c\nd", "\"a\\\"b\\\\c\\nd\""},
        JsonCase{"ShortEscapes", "\b\t\f\r", "\"\\b\\t\\f\\r\""},
        JsonCase{"U0001", "\x01", "\"\\u0001\""}, JsonCase{"U001F", "\x1F", "\"\\u001f\""},
        JsonCase{"U0000", std::string("x\0y", 3), "\"x\\u0000y\""},
        JsonCase{"DeleteSolidusAndLineSeparatorPassUnchanged", "\x7F/\xE2\x80\xA8\xE2\x80\xA9",
                 "\"\x7F/\xE2\x80\xA8\xE2\x80\xA9\""},
        JsonCase{"NonAsciiUnchanged", "\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        JsonCase{"LongTextBeyondTheReserve", std::string(300, 'x') + "\"",
                 "\"" + std::string(300, 'x') + "\\\"\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceIdentityJson, EscapesValuesAndAddsNoWhiteSpace) {
    // Initialised by position, so the order of the members matters here. The values all differ,
    // which makes two swapped fields visible in the output.
    DeviceIdentity identity{"p", "id \"with\" quotes\n", "f", "m", "ma", "b", "d", "o", "a", "n"};
    EXPECT_EQ(
        device_identity_json(identity),
        "{\"platform\":\"p\",\"installId\":\"id \\\"with\\\" quotes\\n\",\"fingerprint\":\"f\","
        "\"model\":\"m\",\"manufacturer\":\"ma\",\"brand\":\"b\",\"device\":\"d\","
        "\"osVersion\":\"o\",\"appVersion\":\"a\",\"packageName\":\"n\"}");
}

}  // namespace
}  // namespace vorpel
