// A stand-in `ioreg` placed first on PATH for the duration of a test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vorpel::testing {

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a modifiable
        // string of our own.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorpel-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // The destructor deletes the directory, so a copy would remove it while the other object still
    // uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::string& name, std::string_view bytes) const {
        const auto file = path_ / name;
        // The temporary stream is closed at the end of this statement, so the whole content is in
        // the file before its path is returned.
        std::ofstream(file, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

  private:
    std::filesystem::path path_;
};

// Replaces PATH for its lifetime.
class ScopedPath {
  public:
    explicit ScopedPath(const std::string& value) {
        // Copied before setenv runs, because that call may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("PATH")) saved_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;
    ~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }
    const std::string& saved() const { return saved_; }

  private:
    std::string saved_;
};

// An `ioreg` that records its arguments, prints `output` byte for byte, writes
// noise to standard error and exits with `status`.
class FakeIoreg {
  public:
    FakeIoreg(std::string_view output, int status) {
        // The output goes through a file and cat, not through the script's text, so quotes,
        // invalid UTF-8 and missing line feeds arrive unchanged.
        const auto fixture = dir_.write("fixture.bin", output);
        const auto args = dir_.path() / "args.txt";
        const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() +
                                   "'\necho 'noise on stderr' >&2\ncat '" + fixture.string() +
                                   "'\nexit " + std::to_string(status) + "\n";
        const auto program = dir_.write("ioreg", script);
        ::chmod(program.c_str(), 0755);
    }
    std::string dir() const { return dir_.path().string(); }
    std::string recorded_args() const {
        // If the program has not run there is no file, and the result is empty.
        std::ifstream in(dir_.path() / "args.txt");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    TempDir dir_;
};

}  // namespace vorpel::testing
