/*
 * Tests turning a Linux machine id into an identifier bound to one application, first from text
 * and then from a file. The same machine and application must give the same UUID however the id is
 * spelled, while malformed text or an absent file gives no value.
 */
#include "device/install_id.hpp"

#include <gtest/gtest.h>

#include <string>

#include "device/fake_ioreg.hpp"

namespace vorpel {
namespace {

using testing::TempDir;

TEST(AppSpecificMachineId, DerivesAVersion4UuidWithoutRevealingTheMachineId) {
    const std::string machine_id = "0123456789abcdef0123456789abcdef";
    const auto id = app_specific_machine_id(machine_id + "\n", "com.vorpeldovuva.desktop");
    ASSERT_TRUE(id.has_value());
    // Known answer: HMAC-SHA256(key = the 16 bytes of the machine id,
    // message = the application identifier), first 16 bytes, version 4 and
    // RFC 4122 variant bits set (computed with Python's hmac module).
    EXPECT_EQ(*id, "3D35A331-393F-4338-8175-EF0B85324CB0");
    // One trailing line feed, as in the file, makes no difference.
    EXPECT_EQ(app_specific_machine_id(machine_id, "com.vorpeldovuva.desktop"), id);
    EXPECT_NE(app_specific_machine_id(machine_id, "com.example.other"), id);
    // Upper-case digits decode to the same 16 key bytes, so the result is unchanged.
    EXPECT_EQ(
        app_specific_machine_id("0123456789ABCDEF0123456789ABCDEF", "com.vorpeldovuva.desktop"),
        id);
}

TEST(AppSpecificMachineId, RefusesWhatIsNotAMachineId) {
    // Among these are too few digits, one too many, a g in the last place, and two line feeds
    // where one is the limit.
    for (const char* bad :
         {"", "uninitialized\n", "0123456789abcdef", "00000000000000000000000000000000\n",
          "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdef0\n",
          "0123456789abcdef0123456789abcdef\n\n"}) {
        EXPECT_FALSE(app_specific_machine_id(bad, "com.vorpeldovuva.desktop").has_value()) << bad;
    }
}

TEST(ReadLinuxInstallId, ReadsTheFileOrGivesNothing) {
    TempDir dir;
    const auto good = dir.write("machine-id", "0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(read_linux_install_id(good.c_str(), "com.vorpeldovuva.desktop"),
              "3D35A331-393F-4338-8175-EF0B85324CB0");
    EXPECT_FALSE(read_linux_install_id((dir.path() / "absent").c_str(), "a.b").has_value());
    // The letter a is a valid hexadecimal digit, so it is the length of 100 that gets this
    // refused.
    const auto junk = dir.write("junk", std::string(100, 'a'));
    EXPECT_FALSE(read_linux_install_id(junk.c_str(), "a.b").has_value());
}

}  // namespace
}  // namespace vorpel
