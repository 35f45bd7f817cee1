#pragma once
// The manifests at the documented bounds that an export must render within a modest machine's
// memory: many small elements, every video layer, the longest graph, heavy 1080p timelines and
// the 4K reference. Shared by the memory tests and the memory benchmark.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "json/read.hpp"

namespace vx::test {

// The sources the cases draw on; make_bound_media makes them in `dir` with FFmpeg's lavfi
// sources.
struct BoundMedia {
  std::filesystem::path clip320;   // 320×240, 2 s
  std::filesystem::path clip1080;  // 1920×1080, 5 s
  std::vector<std::filesystem::path> clips4k;  // three 3840×2160 clips of 1 s
  std::string png64;               // a 64×64 PNG
  std::string picture512;          // a 512×512 PNG
};
BoundMedia make_bound_media(const std::filesystem::path& dir);

// A manifest of version 1 with this output (its path empty) and main track, and nothing else.
json::Value plain_manifest(std::uint32_t w, std::uint32_t h, std::uint32_t fps, double duration,
                           json::Value video);
// A main-track or layer entry: `dur` seconds of `src` from its start, at `at`.
json::Value clip_entry(const std::filesystem::path& src, double at, double dur);

struct BoundCase {
  std::string name;
  json::Value manifest;  // its output path ("output", "path") is the caller's to set
};

// The cases: 50, 100, 150 and 200 elements of a 64×64 PNG and 64 layers of a 320×240 clip on a
// 320×240, 2 s export; 2,000 texts and 200 elements on 1920×1080 for 2 s; 8 layers and 60
// elements, 40 layers, and 16 layers and 40 elements on 1920×1080 for 5 s; the 4K reference.
// `fps` is that of all but the 4K reference (10).
std::vector<BoundCase> bound_cases(const BoundMedia& media, std::uint32_t fps = 10);

}  // namespace vx::test
