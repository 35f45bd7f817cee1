// The program's own start-up work ahead of the boot page's first paint: building the
// application context, and serving the boot page with its completed policy.
#include <benchmark/benchmark.h>

#include "app/command_table.hpp"
#include "config/app_context.hpp"
#include "config/assets.hpp"
#include "framework/page_api.hpp"

namespace {

void BM_BuildAppContext(benchmark::State& st) {
  for (auto _ : st) {
    auto ctx = vx::config::build_app_context(
        vx::config::compiled_assets(), vx::framework::page_script_texts(), vx::command_names());
    if (!ctx) st.SkipWithError("the context failed");
    benchmark::DoNotOptimize(ctx);
  }
}

void BM_ServeBootPage(benchmark::State& st) {
  auto ctx = vx::config::build_app_context(
      vx::config::compiled_assets(), vx::framework::page_script_texts(), vx::command_names());
  if (!ctx) return st.SkipWithError("the context failed");
  for (auto _ : st) {
    for (const char* url : {"vexa://localhost/index.html", "vexa://localhost/boot.js"}) {
      auto asset = vx::config::serve_asset(ctx->assets, ctx->config.security, url);
      if (!asset) st.SkipWithError("not served");
      benchmark::DoNotOptimize(asset);
    }
  }
}

BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeBootPage)->Unit(benchmark::kMicrosecond);

}  // namespace
