/*
 * Expects a plain build_app_context call, with no fault injected, to fail without a context. The
 * report must name a location in this file and end with the development-address message.
 */
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "config/app_context.hpp"

namespace vx::config {
namespace {

TEST(FailingContext, EveryBuildEndsWithoutAContext) {
  ::testing::internal::CaptureStderr();
  auto ctx = build_app_context(compiled_assets(), {}, command_names());
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ctx);
  EXPECT_TRUE(report.starts_with("thread 'context_thread' failed at ")) << report;
  // The location is the caller's, so it names this test file rather than the context code.
  EXPECT_NE(report.find("failing_context_test.cpp:"), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("the development address does not parse: invalid port number\n"))
      << report;
}

}  // namespace
}  // namespace vx::config
