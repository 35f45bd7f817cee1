// Argument binding: through a parsed value (as code-built calls are) against a bare parse of
// the same JSON text, and straight from the text as the bridge hands calls over.
#include <benchmark/benchmark.h>

#include <random>

#include "lib/command.hpp"

namespace {

std::string recording_args() {
  std::mt19937 rng(7);
  std::string s = R"({"ext":"webm","bytes":[)";
  constexpr std::size_t kBytes = 10u << 20;
  s.reserve(kBytes * 4);
  for (std::size_t i = 0; i < kBytes; ++i) {
    if (i) s += ',';
    s += std::to_string(rng() & 0xff);
  }
  s += "]}";
  return s;
}

std::string library_args() {
  std::string doc;
  while (doc.size() < (5u << 20)) doc += R"({"clip":"a\"b","at":1.25,"tags":["x","y"]},)";
  return vx::json::dump(vx::json::Out{{"key", "project-1"}, {"json", doc}});
}

const std::string& cached(int which) {
  static const std::string rec = recording_args(), lib = library_args();
  return which == 0 ? rec : lib;
}

// Binds the arguments of the call that `which` names, as its command would.
void bind_all(benchmark::State& st, const vx::Payload& p, int which) {
  if (which == 0) {
    auto bytes = vx::bind_arg<std::vector<std::uint8_t>>(p, "save_recording", "bytes");
    auto ext = vx::bind_arg<std::string>(p, "save_recording", "ext");
    if (!bytes || !ext) st.SkipWithError("binding failed");
    benchmark::DoNotOptimize(bytes);
  } else {
    auto key = vx::bind_arg<std::string>(p, "library_write", "key");
    auto json = vx::bind_arg<std::string>(p, "library_write", "json");
    if (!key || !json) st.SkipWithError("binding failed");
    benchmark::DoNotOptimize(json);
  }
}

void BM_ParseOnly(benchmark::State& st) {
  const std::string& text = cached(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto v = vx::json::Value::parse(text);
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void BM_ParseAndBind(benchmark::State& st) {
  const int which = static_cast<int>(st.range(0));
  const std::string& text = cached(which);
  for (auto _ : st) {
    vx::Payload p{vx::json::Value::parse(text)};
    bind_all(st, p, which);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

// The bridge's way: the text checked once, each argument read from its own text.
void BM_ScanAndBind(benchmark::State& st) {
  const int which = static_cast<int>(st.range(0));
  const std::string& text = cached(which);
  for (auto _ : st) {
    st.PauseTiming();
    std::string body = text;  // the bridge hands over the body it read
    st.ResumeTiming();
    auto scanned = vx::json::Scanned::scan(std::move(body));
    if (!scanned) st.SkipWithError("not JSON");
    vx::Payload p{std::move(*scanned)};
    bind_all(st, p, which);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

// 0: save_recording with 10 MiB of bytes; 1: library_write with a 5 MiB document.
BENCHMARK(BM_ParseOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndBind)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanAndBind)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
