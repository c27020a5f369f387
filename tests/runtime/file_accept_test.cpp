#include "runtime/file_accept.hpp"

#include <gtest/gtest.h>

namespace orrery::detail {
namespace {

TEST(FileAccept, ReadsMimeTypesAndExtensionsAndSkipsTheRest) {
    struct Case {
        std::string_view accept;
        std::vector<std::string> mime_types;
        std::vector<std::string> extensions;
    };
    const Case cases[] = {
        {"", {}, {}},
        {" , ,", {}, {}},
        {"image/*", {"image/*"}, {}},
        {"Image/PNG, .PDF ,.tar.gz", {"image/png"}, {".PDF", ".tar.gz"}},
        {"audio/*,video/*,image/*", {"audio/*", "video/*", "image/*"}, {}},
        // Neither a type nor an extension: a bare word, a lone dot, a type
        // with parameters or two slashes, a slash at an end.
        {"pdf, ., text/plain;charset=utf-8, a/b/c, image/, /png", {}, {}},
        {"\t.txt\n", {}, {".txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept);
        const FileAccept parsed = parse_file_accept(c.accept);
        EXPECT_EQ(parsed.mime_types, c.mime_types);
        EXPECT_EQ(parsed.extensions, c.extensions);
        EXPECT_EQ(parsed.empty(), c.mime_types.empty() && c.extensions.empty());
    }
}

TEST(FileAccept, ExtensionGlobsIgnoreCaseAndQuoteMetacharacters) {
    EXPECT_EQ(extension_glob(".pdf"), "*.[pP][dD][fF]");
    EXPECT_EQ(extension_glob(".Tar.GZ"), "*.[tT][aA][rR].[gG][zZ]");
    EXPECT_EQ(extension_glob(".v2"), "*.[vV]2");
    EXPECT_EQ(extension_glob(".a*b?[c]"), "*.[aA][*][bB][?][[][cC][]]");
}

}  // namespace
}  // namespace orrery::detail
