#include "export/job.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "export/clip_chain.hpp"
#include "export/graph_text.hpp"
#include "export/timeline.hpp"
#include "media/ffmpeg.hpp"
#include "media/output.hpp"
#include "media/run.hpp"
#include "platform/fs.hpp"

namespace vx::exporter {

namespace {

const std::string& display_name(const std::string& label, const std::string& path) {
  return label.empty() ? path : label;
}

std::string missing(std::string_view what, const std::string& label, const std::string& path) {
  return std::string(what) + " for \"" + display_name(label, path) + "\" is missing: " + path;
}

}  // namespace

bool counts_as_audio(const AudioSource& source) { return source.gain > 0 && source.durSec > 0; }

bool is_usable_audio_source(const AudioSource& source, const AudioPresence& presence) {
  if (!counts_as_audio(source)) return false;
  auto it = presence.find(source.sourcePath);
  return it != presence.end() && it->second;
}

Result<void> check_manifest(const RenderManifest& m) {
  if (m.version != 1) return fail("unsupported manifest version " + std::to_string(m.version));
  const RenderOutputSpec& out = m.output;
  if (out.width == 0 || out.height == 0 || out.fps == 0) return fail("invalid output geometry");
  // H.264 in yuv420p and the sequence's padding both need even sizes.
  if (out.width % 2 || out.height % 2)
    return fail("output width and height must be even: " + std::to_string(out.width) + "x" +
                std::to_string(out.height));
  if (m.video.empty()) return fail("manifest has no video segments");
  for (const RenderSegment& s : m.video)
    if (!platform::file_exists(s.sourcePath)) return fail(missing("source file", s.label, s.sourcePath));
  // A relative path would depend on the program's working folder, which the page cannot see.
  if (!std::filesystem::path(out.path).is_absolute())
    return fail("export path must be absolute: " + out.path);
  for (const AudioSource& a : m.audio)
    if (counts_as_audio(a) && !platform::file_exists(a.sourcePath))
      return fail(missing("audio source", a.label, a.sourcePath));
  return {};
}

bool report_has_audio(std::string_view report) {
  // A title or other metadata may contain ": Audio:" too; only stream lines count.
  for (std::string_view line : media::split_lines(report)) {
    line = media::trim(line);
    if (line.starts_with("Stream #") && line.find(": Audio:") != std::string_view::npos)
      return true;
  }
  return false;
}

bool listing_has_subtitles(std::string_view listing) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  for (std::string_view line : media::split_lines(listing)) {
    const std::size_t first = line.find_first_not_of(kBlank);
    if (first == std::string_view::npos) continue;
    const std::size_t gap = line.find_first_of(kBlank, first);
    if (gap == std::string_view::npos) continue;
    const std::size_t second = line.find_first_not_of(kBlank, gap);
    if (second == std::string_view::npos) continue;
    const std::string_view field = line.substr(second, line.find_first_of(kBlank, second) - second);
    if (field == "subtitles" || field == "ass") return true;
  }
  return false;
}

std::uint64_t video_kbps(const RenderOutputSpec& out) {
  // Absurd sizes saturate instead of wrapping round to a small bitrate.
  std::uint64_t rate = 0;
  if (__builtin_mul_overflow(std::uint64_t{out.width} * out.height, out.fps, &rate))
    return UINT64_MAX;
  return std::max<std::uint64_t>(4000, rate / 10000);
}

namespace {

Frame frame_of(const RenderOutputSpec& out) { return Frame{out.width, out.height, out.fps}; }

// The fast path: one clip that covers the timeline with nothing over it but text and captions.
bool takes_fast_path(const RenderManifest& m, const Preparation& p) {
  if (m.video.size() != 1) return false;
  const RenderSegment& s = m.video.front();
  return std::abs(s.atSec) <= 0.01 && std::abs(m.durationSec - s.durSec) <= 0.05 && !s.isImage &&
         m.overlayElements.empty() && m.videoLayers.empty() && p.usable.empty() &&
         probe_segment_chain(s);
}

// `option` with the filter text, or with a script file holding it when it is too long.
Result<void> add_filter(std::vector<std::string>& args, std::string_view option,
                        std::string_view script_option, const std::string& graph,
                        const std::filesystem::path& work_dir) {
  if (graph.size() <= kMaxInlineGraph) {
    args.insert(args.end(), {std::string(option), graph});
    return {};
  }
  const std::filesystem::path script = work_dir / "graph.txt";
  auto written = platform::create_dir_all(work_dir);
  if (written) written = platform::write_file(script, graph);
  if (!written) return fail(step_error("filter script write failed", written.error().text));
  args.insert(args.end(), {std::string(script_option), media::file_arg(script.native())});
  return {};
}

Result<void> add_fast_video(std::vector<std::string>& args, const RenderManifest& m,
                            const Preparation& p) {
  const RenderSegment& s = m.video.front();
  args.insert(args.end(), {"-ss", fixed(std::max(s.srcInSec, 0.0), 3), "-i",
                           media::file_arg(s.sourcePath), "-t", fixed(std::max(s.durSec, 0.0), 3),
                           "-map", "0:v:0", "-map", "0:a:0?"});
  std::string chain = base_scale_chain(frame_of(m.output));
  if (!p.post_chain.empty()) chain += "," + p.post_chain;
  return add_filter(args, "-vf", "-filter_script:v", chain, p.work_dir);
}

// The graph paths; true when audio is mapped.
Result<bool> add_graph_video(std::vector<std::string>& args, const RenderManifest& m,
                             const Preparation& p) {
  const Frame frame = frame_of(m.output);
  InputList inputs(args);
  std::string graph;
  const bool crossfades = std::any_of(m.video.begin(), m.video.end(),
                                      [](const RenderSegment& s) { return s.xfadeToNext.has_value(); });
  if (crossfades) {
    std::vector<const RenderSegment*> sorted;
    for (const RenderSegment& s : m.video) sorted.push_back(&s);
    sort_segments_by_at(sorted);
    auto seq = build_xfade_sequence(inputs, sorted, frame, m.durationSec);
    if (!seq) return fail(std::move(seq.error()));
    graph = std::move(*seq);
  } else {
    auto plan = plan_timeline(m);
    if (!plan) return fail(std::move(plan.error()));
    graph = build_concat_sequence(inputs, *plan, frame);
  }
  std::string label = "[vseq]";
  if (!p.post_chain.empty()) {
    graph += ";" + label + p.post_chain + "[vout]";
    label = "[vout]";
  }
  const bool audio = !p.usable.empty();
  if (auto added = add_filter(args, "-filter_complex", "-filter_complex_script", graph, p.work_dir);
      !added)
    return fail(std::move(added.error()));
  args.insert(args.end(), {"-map", label});
  if (!audio) args.emplace_back("-an");
  return audio;
}

}  // namespace

Result<std::vector<std::string>> export_arguments(const RenderManifest& m, const Preparation& p) {
  std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
  bool audio = true;  // the fast path carries the clip's own first audio stream
  if (takes_fast_path(m, p)) {
    if (auto ok = add_fast_video(args, m, p); !ok) return fail(std::move(ok.error()));
  } else {
    auto mapped = add_graph_video(args, m, p);
    if (!mapped) return fail(std::move(mapped.error()));
    audio = *mapped;
  }
  for (std::string& a : media::h264_args()) args.push_back(std::move(a));
  args.insert(args.end(), {"-b:v", std::to_string(video_kbps(m.output)) + "k"});
  if (audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
  args.insert(args.end(), {"-progress", "pipe:1", "-nostats", "-movflags", "+faststart"});
  return args;
}

namespace {

// One probe per distinct path, one after another; a probe that cannot run means no audio.
AudioPresence probe_audio(App& app, const RenderManifest& m) {
  AudioPresence presence;
  for (const AudioSource& a : m.audio) {
    if (!counts_as_audio(a) || presence.contains(a.sourcePath)) continue;
    auto done = media::run_ffmpeg(app, {"-hide_banner", "-i", media::file_arg(a.sourcePath)});
    presence.emplace(a.sourcePath, done && report_has_audio(done->stderr_text));
  }
  return presence;
}

bool subtitles_available(App& app) {
  auto done = media::run_ffmpeg(app, {"-hide_banner", "-filters"});
  return done && listing_has_subtitles(done->stdout_text);
}

// "subtitles=filename={}" over "captions.ass" written into the work folder.
Result<std::string> caption_filter(const std::string& ass, const std::filesystem::path& work_dir) {
  if (auto made = platform::create_dir_all(work_dir); !made)
    return fail(step_error("ass temp dir failed", made.error().text));
  const std::filesystem::path file = work_dir / "captions.ass";
  if (auto written = platform::write_file(file, ass); !written)
    return fail(step_error("ass write failed", written.error().text));
  return "subtitles=filename=" + quote_filter_text(file.native());
}

}  // namespace

WorkFolder::WorkFolder(const std::filesystem::path& temp) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  path_ = temp / ("vx-export-" + std::to_string(ns > 0 ? ns : 0));
}

WorkFolder::~WorkFolder() {
  if (!path_.empty()) (void)platform::remove_dir_all(path_);
}

Result<PreparedExport> prepare_export(App& app, const RenderManifest& m) {
  if (auto ok = check_manifest(m); !ok) return fail(std::move(ok.error()));

  const AudioPresence presence = probe_audio(app, m);
  Preparation prep;
  for (const AudioSource& a : m.audio)
    if (is_usable_audio_source(a, presence)) prep.usable.push_back(a);
  if (prep.usable.size() > kMaxAudioSources)
    return fail("timeline has too many audio sources for one export (" +
                std::to_string(prep.usable.size()) + " > " + std::to_string(kMaxAudioSources) +
                ")");

  PreparedExport ready{{}, WorkFolder(app.temp_dir())};
  const std::filesystem::path& work = ready.work.path();
  prep.work_dir = work;
  const bool captions = m.captionAss && !media::trim(*m.captionAss).empty() && subtitles_available(app);
  if (captions) {
    auto filter = caption_filter(*m.captionAss, work);
    if (!filter) return fail(std::move(filter.error()));
    prep.post_chain = std::move(*filter);
  }

  auto args = export_arguments(m, prep);
  if (!args) return fail(std::move(args.error()));
  ready.args = std::move(*args);
  return ready;
}

Result<ExportResult> run_export_job(App& app, const RenderManifest& m, ExportClaim& claim) {
  auto ready = prepare_export(app, m);
  if (!ready) return fail(std::move(ready.error()));
  return run_export_ffmpeg(app, claim, RunPlan{std::move(ready->args), m.durationSec, m.output.path});
}

}  // namespace vx::exporter
