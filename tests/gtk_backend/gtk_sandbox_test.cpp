// Whether the web-process sandbox is switched on: the judgement on each set
// of system facts, and the facts the backend reads from a bwrap file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtk/gtk_sandbox.hpp"

namespace orrery::gtk {
namespace {

struct JudgementCase {
    const char* label;
    SandboxFacts facts;
    SandboxVerdict verdict;
};

void PrintTo(const JudgementCase& c, std::ostream* out) { *out << c.label; }

class SandboxJudgement : public ::testing::TestWithParam<JudgementCase> {};

TEST_P(SandboxJudgement, FollowsTheFacts) {
    EXPECT_EQ(judge_sandbox(GetParam().facts), GetParam().verdict);
}

using enum NamespaceTrial;
using enum SandboxVerdict;

INSTANTIATE_TEST_SUITE_P(
    Facts, SandboxJudgement,
    ::testing::Values(
        // No bwrap to run: nothing else matters.
        JudgementCase{"Missing", {false, false, not_tried}, unusable},
        JudgementCase{"MissingWhateverTheNamespaces", {false, false, made}, unusable},
        // Set-user-ID root: bwrap has privileges of its own.
        JudgementCase{"SetuidRoot", {true, true, not_tried}, usable},
        JudgementCase{"SetuidRootWhereWeAreRefused", {true, true, refused}, usable},
        // Otherwise bwrap can do what this process's child could.
        JudgementCase{"NamespacesMade", {true, false, made}, usable},
        JudgementCase{"NamespacesRefused", {true, false, refused}, unusable},
        // A user namespace without powers inside, or an unknown failure:
        // bwrap itself is asked.
        JudgementCase{"RestrictedInside", {true, false, restricted}, run_bwrap},
        JudgementCase{"TrialFailed", {true, false, failed}, run_bwrap},
        JudgementCase{"NotTried", {true, false, not_tried}, run_bwrap}),
    [](const auto& info) { return std::string(info.param.label); });

class SandboxFactsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sandbox-facts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string file(const char* name, mode_t mode) {
        const std::filesystem::path path = folder_ / name;
        std::ofstream(path) << "#!/bin/sh\n";
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path.string();
    }

    std::filesystem::path folder_;
};

// A path that is no runnable file is settled without any namespace trial.
TEST_F(SandboxFactsTest, NoRunnableFileMeansNoSandbox) {
    struct Case {
        const char* label;
        std::string path;
    };
    for (const Case& c :
         {Case{"missing", (folder_ / "bwrap").string()}, Case{"a folder", folder_.string()},
          Case{"not executable", file("plain", 0644)}}) {
        SCOPED_TRACE(c.label);
        const SandboxFacts facts = observe_sandbox_facts(c.path.c_str());
        EXPECT_FALSE(facts.bwrap_executable);
        EXPECT_EQ(facts.namespaces, NamespaceTrial::not_tried);
        EXPECT_EQ(judge_sandbox(facts), SandboxVerdict::unusable);
    }
}

// An ordinary executable is judged by the namespace trial, which settles the
// answer here one way or the other.
TEST_F(SandboxFactsTest, AnOrdinaryExecutableIsJudgedByTheNamespaceTrial) {
    const SandboxFacts facts = observe_sandbox_facts(file("runnable", 0755).c_str());
    EXPECT_TRUE(facts.bwrap_executable);
    EXPECT_FALSE(facts.bwrap_setuid_root);
    EXPECT_NE(facts.namespaces, NamespaceTrial::not_tried);
}

// A set-user-ID root file needs no trial, unless its file system ignores the
// bit.
TEST_F(SandboxFactsTest, ASetuidRootFileNeedsNoTrial) {
    if (getuid() != 0) GTEST_SKIP() << "only root can make a set-user-ID root file";
    const std::string path = file("setuid", 04755);
    struct statvfs mounted {};
    ASSERT_EQ(statvfs(path.c_str(), &mounted), 0);
    if ((mounted.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << "/tmp ignores set-user-ID bits here";
    const SandboxFacts facts = observe_sandbox_facts(path.c_str());
    EXPECT_TRUE(facts.bwrap_executable);
    EXPECT_TRUE(facts.bwrap_setuid_root);
    EXPECT_EQ(facts.namespaces, NamespaceTrial::not_tried);
    EXPECT_EQ(judge_sandbox(facts), SandboxVerdict::usable);
}

}  // namespace
}  // namespace orrery::gtk
