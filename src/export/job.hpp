#pragma once
// The export job: checks a render manifest, finds which audio sources really carry audio,
// writes the caption file, chooses the video path (one plain clip, crossfades or concat),
// assembles the FFmpeg argument list and hands it to the run.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/manifest.hpp"
#include "export/output_path.hpp"
#include "export/picture_input.hpp"
#include "export/run.hpp"
#include "export/work_folder.hpp"
#include "lib/app.hpp"
#include "platform/fs.hpp"
#include "base/result.hpp"

namespace vx::exporter {

inline constexpr std::size_t kMaxAudioSources = 200;
// Longer graphs go through a script file: one Linux argument holds at most 128 KiB.
inline constexpr std::size_t kMaxInlineGraph = 100'000;

// Whether each probed audio path holds an audio stream, by exact path text.
using AudioPresence = std::map<std::string, bool, std::less<>>;

// Only sources with gain and length are tested, probed and mixed.
bool counts_as_audio(const AudioSource& source);
bool is_usable_audio_source(const AudioSource& source, const AudioPresence& presence);

// The checks before anything runs, in this order: version, geometry (zero, then odd sizes),
// video track, video sources, an absolute output path, audio sources.
Result<void> check_manifest(const RenderManifest& m);

// Whether FFmpeg's "-i" report lists an audio stream (a "Stream #" line with ": Audio:").
bool report_has_audio(std::string_view report);
// Whether FFmpeg's "-filters" listing offers the subtitles or the ass filter.
bool listing_has_subtitles(std::string_view listing);

// What the job found out before the argument list is built.
struct Preparation {
  std::vector<AudioSource> usable;         // in manifest order
  std::string post_chain;                  // burnt-in text, then captions; may be empty
};

// "max(4000, W × H × FPS / 10000)" kilobits per second.
std::uint64_t video_kbps(const RenderOutputSpec& out);

// The argument list, and the picture inputs in it with the sizes they are drawn at.
struct ExportInputs {
  std::vector<std::string> args;
  std::vector<PictureUse> pictures;
};
Result<ExportInputs> export_inputs(const RenderManifest& m, const Preparation& p,
                                   ExportWorkFolder& work);

// Every FFmpeg argument before the output, "-f" and the output's muxer last. Overlay pictures
// go into the work folder, and so does a graph too long for one argument, as "graph.txt".
Result<std::vector<std::string>> export_arguments(const RenderManifest& m, const Preparation& p,
                                                  ExportWorkFolder& work);

// What the run is given: every argument before the output, and where the output goes.
struct PreparedExport {
  std::vector<std::string> args;
  OutputTarget target;
};

// Everything before the run; none when the export was cancelled during the probes, the filter
// listing or the picture passes. In this order: check_manifest, check_manifest_bounds, the
// audio probes, the usable sources (at most 200); then, before anything is written, a record
// of the work folder is put in `record` when one is given (hold_export_record); the filter
// listing, the text and caption files and the argument list with its graph; then
// check_output_path and check_manifest_pictures, after which the record names the hidden
// output too; last the passes that bring oversized pictures to size. `work` must live until
// FFmpeg is done with it.
Result<std::optional<PreparedExport>> prepare_export(
    App& app, const RenderManifest& m, ExportWorkFolder& work, ExportClaim& claim,
    std::optional<platform::HeldRecord>* record = nullptr);

Result<ExportResult> run_export_job(App& app, const RenderManifest& m, ExportClaim& claim);

}  // namespace vx::exporter
