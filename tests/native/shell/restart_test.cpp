// Starting the program anew for a restart: a start that fails says why, so the running program can
// report it and keep running.

#include "shell/web_app.h"
#include "wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace ostrel::shell {
namespace {

TEST(Restart, AProgramThatCannotBeStartedIsAnError) {
  auto missing = start_detached({"zemlor-ostrel", "--flag"}, "/nonexistent/zemlor-ostrel");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::HasSubstr("/nonexistent/zemlor-ostrel"));
  auto unknown = start_detached({}, "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "the program's own file is not known");
}

TEST(Restart, TheNewProcessGetsTheArgumentsWithTheProgramFirst) {
  auto out = std::filesystem::temp_directory_path() / ("ostrel-restart-" + std::to_string(::getpid()));
  std::filesystem::remove(out);
  // "ignored" is not a program: the start works only because the program takes its place.
  auto started = start_detached({"ignored", "-c", "printf '%s|' \"$0\" > \"$0\"", out.string()}, "/bin/sh");
  ASSERT_TRUE(started) << started.error();
  std::string seen;
  EXPECT_TRUE(testing::waited_for(
      "the new process to write its arguments",
      [&] {
        std::ifstream in(out);
        std::getline(in, seen);
        return !seen.empty();
      },
      std::chrono::seconds(5)));
  EXPECT_EQ(seen, out.string() + "|");
  std::filesystem::remove(out);
}

TEST(Restart, TheRunningProgramIsThisExecutable) {
  EXPECT_EQ(running_program(), std::filesystem::read_symlink("/proc/self/exe").string());
}

}  // namespace
}  // namespace ostrel::shell
