// vorpel-package-files OUT-DIR PROGRAM RELEASE-TIME: writes the files the
// Debian package installs besides the program, made from the identity built
// into this tool (see package_files.hpp): OUT-DIR/share/ is installed under
// the prefix as it is; OUT-DIR/cpack-settings.cmake holds the package's
// control values and OUT-DIR/bundle-type the marker only the package
// installs. PROGRAM is the installed program's file name; RELEASE-TIME the
// release's time in seconds since 1970 (UTC).
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "package/package_files.hpp"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "vorpel-package-files: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: vorpel-package-files OUT-DIR PROGRAM RELEASE-TIME\n";
        return 2;
    }
    const std::string_view time_text = argv[3];
    long long seconds = 0;
    const auto parsed =
        std::from_chars(time_text.data(), time_text.data() + time_text.size(), seconds);
    if (parsed.ec != std::errc{} || parsed.ptr != time_text.data() + time_text.size() ||
        seconds < 0) {
        std::cerr << "vorpel-package-files: \"" << time_text << "\" is not a time in seconds\n";
        return 2;
    }
    using namespace vorpel::package;
    const PackageIdentity identity = built_identity(argv[2], static_cast<std::time_t>(seconds));
    if (auto valid = check(identity); !valid) {
        std::cerr << "vorpel-package-files: " << valid.error().message << "\n";
        return 1;
    }
    // OUT-DIR/share/ is the tree installed under the prefix; it is made anew
    // so that nothing of an earlier identity stays in it.
    const std::filesystem::path out = argv[1];
    const std::filesystem::path share = out / "share";
    const std::filesystem::path folders[] = {
        share / "applications",
        share / "metainfo",
        share / "man" / "man1",
        share / "doc" / identity.package_name,
    };
    std::error_code error;
    std::filesystem::remove_all(share, error);
    for (const auto& folder : folders) {
        if (!error) std::filesystem::create_directories(folder, error);
    }
    if (error) {
        std::cerr << "vorpel-package-files: cannot make " << share << ": " << error.message()
                  << "\n";
        return 1;
    }
    const bool written = write(folders[0] / desktop_file_name(identity), desktop_entry(identity)) &&
                         write(folders[1] / metainfo_file_name(identity), metainfo(identity)) &&
                         write(folders[2] / (identity.program + ".1"), manual_page(identity)) &&
                         write(folders[3] / "changelog", debian_changelog(identity)) &&
                         write(folders[3] / "copyright", debian_copyright(identity)) &&
                         write(out / "cpack-settings.cmake", cpack_settings(identity)) &&
                         write(out / "bundle-type", "deb\n");
    return written ? 0 : 1;
}
