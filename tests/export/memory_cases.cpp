/*
 * Builds the media files and the JSON export manifests that the memory tests and benchmark render
 * at their bounds. make_bound_media writes the clips and keeps the PNG bytes in one folder.
 * plain_manifest and clip_entry give the base manifest and its track entries. bound_cases starts
 * each case from a fresh base manifest and adds elements, layers or texts through the file-local
 * helpers. The media must be made before bound_cases reads their paths and bytes, and each case's
 * output path is left empty for the caller to fill.
 */
#include "memory_cases.hpp"

#include "ffmpeg.hpp"

namespace vx::test {

namespace fs = std::filesystem;

BoundMedia make_bound_media(const fs::path& dir) {
  BoundMedia m;
  // The clips' folder must exist before they are written into it; when it already exists this does
  // nothing.
  fs::create_directories(dir);
  m.clip320 = dir / "clip320.mp4";
  make_clip(m.clip320, "testsrc2=s=320x240:r=10", 2);
  m.clip1080 = dir / "clip1080.mp4";
  make_clip(m.clip1080, "testsrc2=s=1920x1080:r=30", 5);
  // Three different sources give three distinct 4K clips, which the 4K reference case joins with
  // transitions.
  const char* sources[] = {"testsrc2=s=3840x2160:r=10", "color=c=red:s=3840x2160:r=10",
                           "smptehdbars=s=3840x2160:r=10"};
  // The index goes into each file name, so the three clips never overwrite one another; i stays
  // below 3, the size of sources.
  for (int i = 0; i < 3; ++i) {
    m.clips4k.push_back(dir / ("clip4k-" + std::to_string(i) + ".mp4"));
    make_clip(m.clips4k.back(), sources[i], 1);
  }
  // The pictures are kept as bytes, not files: add_elements and the 4K case base64-encode them
  // straight into the manifest.
  m.png64 = picture_bytes("testsrc2=s=64x64");
  m.picture512 = picture_bytes("color=c=0xff00ff:s=512x512");
  return m;
}

json::Value plain_manifest(std::uint32_t w, std::uint32_t h, std::uint32_t fps, double duration,
                           json::Value video) {
  // Every list other than the main track starts as an empty array, so the helpers can push entries
  // onto it.
  return {{"version", 1},
          {"output", {{"path", ""}, {"width", w}, {"height", h}, {"fps", fps}}},
          {"durationSec", duration},
          {"video", std::move(video)},
          {"audio", json::Value::array()},
          {"overlays", json::Value::array()},
          {"overlayElements", json::Value::array()},
          {"videoLayers", json::Value::array()}};
}

json::Value clip_entry(const fs::path& src, double at, double dur) {
  // srcInSec is 0, so every entry plays its source from the start.
  return {{"sourcePath", src.native()}, {"srcInSec", 0}, {"durSec", dur}, {"atSec", at}};
}

namespace {

// The i-th place of a 16 × 16 grid over the frame, so that each picture is drawn elsewhere.
json::Value transform(double scale, std::size_t i) {
  // The position modulo 16 picks one of 16 steps spread linearly over -0.45..0.45: step 0 gives
  // -0.45 and step 15 gives 0.45. Rows advance every 16, so i 17 lands at column 1, row 1; from i
  // 256 on, places repeat, beyond the 200 elements any case uses.
  const auto at = [](std::size_t pos) { return -0.45 + 0.9 * static_cast<double>(pos % 16) / 15; };
  return {{"scale", scale}, {"x", at(i)}, {"y", at(i / 16)}, {"rotation", 0}};
}

void add_elements(json::Value& m, const std::string& png, std::size_t n, double duration) {
  // Encoding once outside the loop lets all n elements share one string.
  const std::string b64 = base64(png);
  // Each element covers the whole duration from 0, and z cycles through seven levels, so element 9
  // gets z 2.
  for (std::size_t i = 0; i < n; ++i)
    m["overlayElements"].push_back({{"png", b64},
                                    {"transform", transform(1, i)},
                                    {"atSec", 0},
                                    {"durSec", duration},
                                    {"z", static_cast<double>(i % 7)},
                                    {"baseFrac", 0.1}});
}

void add_layers(json::Value& m, const fs::path& src, std::size_t n, double duration) {
  for (std::size_t i = 0; i < n; ++i) {
    // Every layer plays the same source from 0 for the whole duration, at quarter scale on its own
    // grid place.
    json::Value layer = clip_entry(src, 0, duration);
    layer["transform"] = transform(0.25, i);
    m["videoLayers"].push_back(std::move(layer));
  }
}

void add_texts(json::Value& m, std::size_t n, double duration) {
  // Start times spread evenly over the duration: 2,000 texts over 2 s start one every 0.001 s and
  // each lasts 0.5 s, so about 500 overlap at once. yFrac cycles through nine rows from 0.1 (i % 9
  // == 0) to 0.9 (i % 9 == 8).
  for (std::size_t i = 0; i < n; ++i)
    m["overlays"].push_back({{"text", "caption " + std::to_string(i)},
                             {"atSec", duration * static_cast<double>(i) / static_cast<double>(n)},
                             {"durSec", 0.5},
                             {"yFrac", 0.1 + 0.8 * static_cast<double>(i % 9) / 8},
                             {"color", "#ffffff"},
                             {"sizePct", 4}});
}

}  // namespace

std::vector<BoundCase> bound_cases(const BoundMedia& media, std::uint32_t fps) {
  std::vector<BoundCase> cases;
  // Each call returns a fresh manifest, so one case's additions never reach another.
  const auto small = [&] {
    return plain_manifest(320, 240, fps, 2, json::Value::array({clip_entry(media.clip320, 0, 2)}));
  };
  const auto full_hd = [&](double duration) {
    return plain_manifest(1920, 1080, fps, duration,
                          json::Value::array({clip_entry(media.clip1080, 0, duration)}));
  };
  for (std::size_t n : {50, 100, 150, 200}) {
    json::Value m = small();
    add_elements(m, media.png64, n, 2);
    cases.push_back({std::to_string(n) + " elements", std::move(m)});
  }
  {
    json::Value m = small();
    add_layers(m, media.clip320, 64, 2);
    cases.push_back({"64 layers", std::move(m)});
  }
  {
    json::Value m = full_hd(2);
    add_texts(m, 2000, 2);
    add_elements(m, media.png64, 200, 2);
    cases.push_back({"2000 texts and 200 elements at 1080p", std::move(m)});
  }
  const struct {
    std::size_t layers, elements;
  } heavy[] = {{8, 60}, {40, 0}, {16, 40}};
  // Each pair is layers and elements on a 5 s 1080p timeline.
  for (const auto& [layers, elements] : heavy) {
    json::Value m = full_hd(5);
    add_layers(m, media.clip1080, layers, 5);
    add_elements(m, media.png64, elements, 5);
    cases.push_back({std::to_string(layers) + " layers and " + std::to_string(elements) +
                         " elements at 1080p for 5 s",
                     std::move(m)});
  }
  {
    json::Value video = json::Value::array();
    // The clips start at 0, 0.5 and 1 s and last 1 s each, so each overlaps the next by 0.5 s, the
    // length of its transition, and the last ends at 2 s, the export's duration. Only the first
    // two get a transition: fade, then wipeleft.
    for (std::size_t i = 0; i < 3; ++i) {
      json::Value c = clip_entry(media.clips4k[i], static_cast<double>(i) * 0.5, 1);
      if (i < 2) c["xfadeToNext"] = {{"type", i ? "wipeleft" : "fade"}, {"durationSec", 0.5}};
      video.push_back(std::move(c));
    }
    // The 4K case is fixed at 10 fps whatever `fps` is given.
    json::Value m = plain_manifest(3840, 2160, 10, 2, std::move(video));
    m["overlays"] = json::Value::array({{{"text", "Vexa Studio"}, {"atSec", 0}, {"durSec", 2},
                                         {"yFrac", 0.85}, {"color", "#ffffff"}, {"sizePct", 8}}});
    m["overlayElements"].push_back({{"png", base64(media.picture512)},
                                    {"transform", {{"scale", 1}, {"x", 0.3}, {"y", -0.3}, {"rotation", 0}}},
                                    {"atSec", 0},
                                    {"durSec", 2},
                                    {"z", 0},
                                    {"baseFrac", 0.1}});
    cases.push_back({"4K reference", std::move(m)});
  }
  return cases;
}

}  // namespace vx::test
