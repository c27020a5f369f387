// Writes the page API package (index.js, index.d.ts, package.json) into the
// folder given as argument.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pageapi/page_api.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorpel-page-api DIR\n");
        return 2;
    }
    // The whole package is built in memory before the folder is touched, so a failed build leaves
    // an existing package as it was.
    const auto files = vorpel::page_api_files();
    if (!files) {
        std::fprintf(stderr, "vorpel-page-api: %s\n", files.error().message.c_str());
        return 1;
    }
    const std::filesystem::path directory = argv[1];
    std::filesystem::create_directories(directory);
    for (const vorpel::PageApiFile& file : *files) {
        // Binary mode keeps the generated \n line ends on every platform.
        std::ofstream out(directory / file.name, std::ios::binary | std::ios::trunc);
        out << file.text;
        // A file that could not be opened fails this test too; files written earlier in the loop
        // stay in place.
        if (!out) {
            std::fprintf(stderr, "vorpel-page-api: cannot write %s\n", file.name.c_str());
            return 1;
        }
    }
    return 0;
}
