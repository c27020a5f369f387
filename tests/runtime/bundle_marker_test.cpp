// The bundle-type file an installed program's library folder may hold.
#include "runtime/bundle_marker.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace orrery::detail {
namespace {

// Gives each test a new, empty folder in place of the installed program's library folder, and
// removes it afterwards with whatever the test put there.
class BundleMarker : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bundle-marker-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer, and
        // directory_ can be set only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    // Opening the file truncates it, so each case replaces the one before. The temporary stream
    // closes at the end of the statement, so the text is on disk before it is read.
    void write(std::string_view text) {
        std::ofstream(directory_ / bundle_marker_file, std::ios::binary) << text;
    }

    std::filesystem::path directory_;
};

TEST_F(BundleMarker, AMissingFileOrFolderNamesNothing) {
    EXPECT_EQ(read_bundle_marker(directory_), std::nullopt);
    EXPECT_EQ(read_bundle_marker(directory_ / "absent"), std::nullopt);
    // A folder where the file should be is not a marker either.
    std::filesystem::create_directory(directory_ / bundle_marker_file);
    EXPECT_EQ(read_bundle_marker(directory_), std::nullopt);
}

TEST_F(BundleMarker, TheFirstLineIsTheTypeWhenItIsAShortName) {
    struct Case {
        std::string_view text;
        std::optional<std::string> expected;
    };
    // A name of 32 characters is accepted and one of 33 is not. The final newline is optional, but
    // a carriage return, space, capital, leading hyphen or NUL makes the line no name.
    const Case cases[] = {
        {"deb\n", "deb"},
        {"deb", "deb"},
        {"deb\nrpm\n", "deb"},
        {"app-image2\n", "app-image2"},
        {std::string_view("0123456789abcdef0123456789abcdef\n"),
         "0123456789abcdef0123456789abcdef"},
        {"0123456789abcdef0123456789abcdef0\n", std::nullopt},  // longer than a name may be
        {"", std::nullopt},
        {"\ndeb\n", std::nullopt},
        {"deb\r\n", std::nullopt},
        {" deb\n", std::nullopt},
        {"Deb\n", std::nullopt},
        {"-deb\n", std::nullopt},
        {"../deb\n", std::nullopt},
        {std::string_view("de\0b\n", 5), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        write(c.text);
        EXPECT_EQ(read_bundle_marker(directory_), c.expected);
    }
}

}  // namespace
}  // namespace orrery::detail
