#include "export/job_state.hpp"
#include "proxy/job_state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vx {
namespace {

TEST(JobState, StartsEmpty) {
  ExportProc proc;
  auto r = proc.with([](ExportState& s) { return !s.child && !s.canceled; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  ProxyProcs procs;
  EXPECT_TRUE(*procs.with([](ProxyState& s) { return s.jobs.empty(); }));
}

TEST(JobState, AHolderThatFailsPoisonsTheLockWithTheStatesText) {
  ExportProc proc;
  EXPECT_THROW((void)proc.with([](ExportState&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  auto r = proc.with([](ExportState& s) { s.canceled = true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "export state poisoned");

  ProxyProcs procs;
  EXPECT_THROW((void)procs.with([](ProxyState&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(procs.with([](ProxyState&) {}).error(), "proxy state poisoned");
}

}  // namespace
}  // namespace vx
