/*
 * Tests running a program found through PATH and collecting its standard output. Small scripts act
 * as the program, and each test looks at the result or at what the call leaves behind, such as
 * open descriptors and unreaped children. The descriptor baseline is taken after the fixtures are
 * set up, so that only the call itself can change it.
 */
#include "device/program_output.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "device/fake_ioreg.hpp"

namespace vorpel {
namespace {

using testing::FakeIoreg;
using testing::ScopedPath;
using testing::TempDir;

// /dev/fd lists the calling process's descriptors on Linux (a link to
// /proc/self/fd) and on macOS alike.
int open_descriptor_count() {
    // Includes the entries . and .. and the descriptor opendir uses, so the number means something
    // only in comparison with another call.
    int count = 0;
    if (DIR* dir = ::opendir("/dev/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    } else {
        ADD_FAILURE() << "cannot list /dev/fd";
    }
    return count;
}

bool has_unreaped_child() {
    // waitpid fails with ECHILD when this process has no child at all.
    return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

TEST(RunForOutput, ReadsStandardOutputOnlyReapsTheChildAndLeaksNothing) {
    // The status 7 shows that a failing exit does not discard the output.
    FakeIoreg ioreg("line one\nline two\n", 7);
    ScopedPath path(ioreg.dir() + ":" + std::getenv("PATH"));
    const int descriptors_before = open_descriptor_count();

    static constexpr const char* args[] = {"-rd1", "-c", "IOPlatformExpertDevice"};
    const auto output = run_for_output("ioreg", args);

    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(*output, "line one\nline two\n");  // no "noise on stderr"
    EXPECT_EQ(ioreg.recorded_args(), "-rd1\n-c\nIOPlatformExpertDevice\n");
    EXPECT_EQ(open_descriptor_count(), descriptors_before);
    EXPECT_FALSE(has_unreaped_child());
}

TEST(RunForOutput, OutputLargerThanThePipeIsReadToItsEnd) {
    // 1,048,576 bytes, well beyond the usual 64 KiB pipe on Linux. The child blocks until someone
    // reads, so waiting for its exit before draining the pipe would hang.
    const std::string big(1 << 20, 'u');
    FakeIoreg ioreg(big, 0);
    ScopedPath path(ioreg.dir() + ":" + std::getenv("PATH"));
    static constexpr const char* args[] = {"x"};
    const auto output = run_for_output("ioreg", args);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->size(), big.size());
}

TEST(RunForOutput, MissingProgramIsNothingAndLeavesNoChild) {
    TempDir empty;
    ScopedPath path(empty.path().string());
    const int descriptors_before = open_descriptor_count();

    EXPECT_FALSE(run_for_output("ioreg", {}).has_value());
    EXPECT_EQ(open_descriptor_count(), descriptors_before);
    EXPECT_FALSE(has_unreaped_child());
}

TEST(RunForOutput, ChildInheritsNoStrayDescriptor) {
    // A descriptor opened without close-on-exec must not reach the child; the
    // stand-in lists its own descriptors.
    TempDir dir;
    const auto program = dir.write("ioreg", "#!/bin/sh\nls /dev/fd/\n");
    ::chmod(program.c_str(), 0755);
    ScopedPath path(dir.path().string() + ":" + std::getenv("PATH"));
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    // Far above the numbers normally in use, since dup2 would silently close whatever was open
    // there.
    constexpr int stray = 100;
    ASSERT_EQ(::dup2(null_fd, stray), stray);  // dup2 clears close-on-exec
    ::close(null_fd);

    const auto output = run_for_output("ioreg", {});
    ::close(stray);

    ASSERT_TRUE(output.has_value());
    // ls writes one name per line when its output is not a terminal, so an inherited descriptor
    // would appear as this line.
    EXPECT_EQ(output->find("100\n"), std::string::npos) << *output;
    // Proves that the listing worked; empty output would pass the previous check as well.
    EXPECT_NE(output->find("0\n1\n2\n"), std::string::npos) << *output;
}

}  // namespace
}  // namespace vorpel
