// The ways start-up ends the process without a window: the context thread's failure and a
// display that cannot be opened, both with status 101 and their reports; the context thread's
// own stack.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "support/temp_dir.hpp"

namespace vx {
namespace {

// Splits on line feeds with no trailing empty entry. For example, "a\nb\n" gives "a" and "b",
// while "a\n\nb" keeps the empty middle line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

platform::Completed run_without_display(const std::string& program, const test::TempDir& home) {
  // env removes both display variables and points HOME and the XDG folders into the temporary
  // home. The child therefore has no display and writes nothing outside the test folder.
  platform::CommandLine cmd{"/usr/bin/env",
                            {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                             "HOME=" + home.path().string(),
                             "XDG_DATA_HOME=" + (home / "data").string(),
                             "XDG_CACHE_HOME=" + (home / "cache").string(), program}};
  auto done = platform::run_child_to_completion(cmd);
  EXPECT_TRUE(done) << (done ? "" : done.error());
  // When the child could not run, an empty Completed is returned, so the caller's expectations
  // fail as well.
  return done ? *done : platform::Completed{};
}

TEST(Startup, ContextThatCannotBeBuiltEndsWithStatus101AfterTheThreadsReport) {
  test::TempDir home;
  const auto done = run_without_display(VX_FAILING_CONTEXT_PROGRAM, home);
  EXPECT_EQ(done.code, 101);
  const auto err = lines(done.stderr_text);
  // Exactly three lines: the thread's failure with its location, the cause, and the final report.
  ASSERT_EQ(err.size(), 3u) << done.stderr_text;
  EXPECT_TRUE(err[0].starts_with("thread 'context_thread' failed at ")) << err[0];
  EXPECT_NE(err[0].find("startup.cpp:"), std::string::npos) << "names where start-up asked";
  EXPECT_TRUE(err[1].starts_with("the development address does not parse: ")) << err[1];
  EXPECT_EQ(err[2], "the generated application context failed during its creation");
  EXPECT_EQ(done.stdout_text, "");
}

TEST(Startup, DisplayThatCannotBeOpenedEndsWithStatus101) {
  test::TempDir home;
  const auto done = run_without_display(VX_PROGRAM, home);
  EXPECT_EQ(done.code, 101);
  const auto err = lines(done.stderr_text);
  ASSERT_FALSE(err.empty());
  // The last line is checked exactly; earlier lines may vary.
  EXPECT_EQ(err.back(), "error while running VX Studio desktop: cannot open the display");
  for (const auto& l : err)
    EXPECT_FALSE(l.starts_with("updater unavailable")) << "the setup hook needs the window first";
}

TEST(ContextThread, RunsOnAThreadWithTheStackAskedFor) {
  // A frame of 6 MiB fits in the 8 MiB thread and would not in many platforms' defaults.
  bool ran = false;
  auto r = platform::run_on_thread_with_stack("context_thread", std::size_t{8} << 20, [&] {
    // volatile and the writes to the first and last bytes keep the 6 MiB array from being
    // optimized away, so the whole frame is really used.
    volatile char big[6 << 20];
    big[0] = 1;
    big[sizeof big - 1] = 1;
    ran = big[0] == 1;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(ran);
}

TEST(ContextThread, AThreadThatCannotBeCreatedGivesTheSystemsText) {
  bool ran = false;
  // A stack of a sixteenth of the address space cannot be given, so thread creation must fail
  // before the body runs.
  auto r = platform::run_on_thread_with_stack("context_thread", ~std::size_t{0} >> 4,
                                              [&] { ran = true; });
  ASSERT_FALSE(r);
  EXPECT_FALSE(ran);
  // The error must carry the system's code in the " (os error N)" form.
  EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
}

}  // namespace
}  // namespace vx
