// The package icon files the configuration lists: present, and each of the
// kind and size its name promises.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/app_context.hpp"

namespace {

std::vector<uint8_t> read_file(const std::string& relative) {
    std::ifstream in(std::string(VORPEL_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t big_endian(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 |
           b.at(at + 3);
}

uint32_t little_endian16(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8;
}

// Width, height and colour type of a PNG file's header chunk.
void expect_rgba_png(const std::vector<uint8_t>& file, uint32_t size) {
    const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(file.size(), 33u);
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), file.begin()));
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "IHDR");
    EXPECT_EQ(big_endian(file, 16), size);
    EXPECT_EQ(big_endian(file, 20), size);
    EXPECT_EQ(file[24], 8);  // bits per channel
    EXPECT_EQ(file[25], 6);  // RGBA
}

TEST(PackageIcons, PngFiles) {
    const std::pair<const char*, uint32_t> files[] = {
        {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
    for (const auto& [name, size] : files) {
        SCOPED_TRACE(name);
        expect_rgba_png(read_file(name), size);
    }
}

// An icns file is a sequence of (type, length, data) elements whose lengths
// add up to the file; here every element is a PNG image.
TEST(PackageIcons, IcnsFile) {
    const std::vector<uint8_t> file = read_file("icons/icon.icns");
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "icns");
    EXPECT_EQ(big_endian(file, 4), file.size());
    size_t at = 8;
    std::vector<std::string> types;
    while (at < file.size()) {
        const uint32_t length = big_endian(file, at + 4);
        ASSERT_GE(length, 8u);
        ASSERT_LE(at + length, file.size());
        types.emplace_back(file.begin() + at, file.begin() + at + 4);
        EXPECT_EQ(file.at(at + 9), 'P') << types.back();
        at += length;
    }
    EXPECT_EQ(at, file.size());
    EXPECT_NE(std::find(types.begin(), types.end(), "ic10"), types.end()) << "no 1024 image";
}

// An ico file's directory points at images that lie inside the file.
TEST(PackageIcons, IcoFile) {
    const std::vector<uint8_t> file = read_file("icons/icon.ico");
    ASSERT_GE(file.size(), 6u);
    EXPECT_EQ(little_endian16(file, 0), 0u);
    EXPECT_EQ(little_endian16(file, 2), 1u);  // icon, not cursor
    const uint32_t count = little_endian16(file, 4);
    EXPECT_GE(count, 1u);
    bool has_256 = false;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * i;
        const uint32_t bytes = little_endian16(file, entry + 8) | little_endian16(file, entry + 10)
                                                                      << 16;
        const uint32_t offset =
            little_endian16(file, entry + 12) | little_endian16(file, entry + 14) << 16;
        EXPECT_LE(size_t{offset} + bytes, file.size());
        has_256 = has_256 || file.at(entry) == 0;
    }
    EXPECT_TRUE(has_256);
}

TEST(PackageIcons, ConfigurationListsTheFilesThatExist) {
    for (std::string_view name : vorpel::bundle_icons) {
        EXPECT_FALSE(read_file(std::string(name)).empty()) << name;
    }
}

}  // namespace
