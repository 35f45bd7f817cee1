#pragma once
// Burnt-in text: one drawtext filter per overlay in the brand fonts, each text read from its
// own file in the export's work folder, and the lookup of those fonts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/manifest.hpp"
#include "export/work_folder.hpp"
#include "base/result.hpp"

namespace vx::exporter {

inline constexpr std::string_view kFallbackFont = "SpaceGrotesk-SemiBold.ttf";
inline constexpr std::string_view kNoFont =
    "no font available for text burn-in \xE2\x80\x94 bundle the brand fonts (see README)";

// Where fonts are looked for: "fonts" in the resource folder (when known), then "fonts" below
// the working directory (a relative path, as FFmpeg runs in the same directory), then the
// system fonts, each returned as it is.
struct FontSearch {
  std::optional<std::filesystem::path> resource_dir;
  std::vector<std::filesystem::path> system_fonts;
};

// The executable's folder and Debian's DejaVu Sans (fonts-dejavu-core), bold first.
FontSearch default_font_search();

// The brand font file for the id (exact, case included), else the fallback brand font, else
// the first system font that exists; nothing when none does.
std::optional<std::filesystem::path> resolve_overlay_font(const FontSearch& search,
                                                          std::string_view fontId);

// The drawtext filters joined with "," (empty when none is drawn). Writes "ov{i}.txt" for the
// overlay at position i. Errors: "overlay temp dir failed: {}", "overlay temp write failed: {}",
// kNoFont.
Result<std::string> build_text_overlays(const FontSearch& fonts, std::span<const Overlay> overlays,
                                        std::uint32_t H, ExportWorkFolder& work,
                                        bool subtitles_available);

}  // namespace vx::exporter
