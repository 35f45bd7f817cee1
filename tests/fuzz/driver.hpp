#pragma once
// A small bounded fuzzer for the readers and builders that take the page's or FFmpeg's text:
// a seeded generator, byte and JSON mutations of a corpus of valid inputs, and a loop that
// stops at the first input a target rejects. The seed and the number of inputs are fixed so
// every run of the suite tries the same inputs; VX_FUZZ_SEED and VX_FUZZ_RUNS change them for
// a longer search, and VX_FUZZ_LAST names a file that holds the input being tried, for the
// one that crashes the process.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"

namespace vx::fuzz {

// splitmix64: tiny, and the same sequence on every platform and library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, n); 0 when n is 0.
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
  bool one_in(std::size_t n) { return below(n) == 0; }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  template <class T>
  const T& pick(std::span<const T> items) { return items[below(items.size())]; }

 private:
  std::uint64_t state_;
};

struct Budget {
  std::uint64_t seed = 0;
  std::size_t runs = 0;
};
// The fixed seed and `runs`, unless the environment asks for others.
Budget budget(std::size_t runs);

// Numbers that find edges: zeros, signs, the integer limits the readers use, the double
// extremes, values just around the timeline tolerance and a frame.
std::span<const double> edge_numbers();
double some_number(Rng& rng);

// Random bytes, drawn mostly from `alphabet` (whole tokens) and sometimes from all 256.
std::string random_text(Rng& rng, std::span<const std::string_view> alphabet, std::size_t max_tokens);

// One to four byte edits: bit flips, bytes set, tokens inserted, ranges deleted, duplicated or
// replaced by a range of `donor`.
std::string mutate_bytes(Rng& rng, std::string text, std::span<const std::string_view> alphabet,
                         std::string_view donor);

// One to three edits of the tree: a number made extreme, a string replaced, a value of another
// type or a copy of another node put in its place, an array lengthened or emptied, a key
// dropped or an unknown one added.
void mutate_json(Rng& rng, json::Value& v);

// The text JSON would carry for `v`, invalid UTF-8 replaced.
std::string dump(const json::Value& v);

// Runs `check` on `runs` inputs from `make`; the first failure text it returns fails the test
// with the input, and ends the loop.
void drive(const char* target, std::size_t runs,
           const std::function<std::string(Rng&, std::size_t)>& make,
           const std::function<std::optional<std::string>(const std::string&)>& check);

// The input as a C string literal, for a failure message and for a fixed test case.
std::string quoted(std::string_view text);

}  // namespace vx::fuzz
