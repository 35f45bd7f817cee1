#include "export/job.hpp"

#include <algorithm>
#include <cmath>

#include "export/audio_mix.hpp"
#include "export/audio_probe.hpp"
#include "export/bounds.hpp"
#include "export/clip_chain.hpp"
#include "export/graph_text.hpp"
#include "export/in_flight.hpp"
#include "export/layers.hpp"
#include "export/output_path.hpp"
#include "export/picture_fit.hpp"
#include "export/short_run.hpp"
#include "export/text_overlays.hpp"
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
                        ExportWorkFolder& work) {
  if (graph.size() <= kMaxInlineGraph) {
    args.insert(args.end(), {std::string(option), graph});
    return {};
  }
  auto dir = work.get();
  if (!dir) return fail(step_error("filter script write failed", dir.error().text));
  const std::filesystem::path script = *dir / "graph.txt";
  if (auto written = platform::write_file(script, graph); !written)
    return fail(step_error("filter script write failed", written.error().text));
  args.insert(args.end(), {std::string(script_option), media::file_arg(script.native())});
  return {};
}

Result<void> add_fast_video(std::vector<std::string>& args, const RenderManifest& m,
                            const Preparation& p, ExportWorkFolder& work) {
  const RenderSegment& s = m.video.front();
  args.insert(args.end(), {"-ss", fixed(std::max(s.srcInSec, 0.0), 3), "-i",
                           media::file_arg(s.sourcePath), "-t", fixed(std::max(s.durSec, 0.0), 3),
                           "-map", "0:v:0", "-map", "0:a:0?"});
  std::string chain = base_scale_chain(frame_of(m.output));
  if (!p.post_chain.empty()) chain += "," + p.post_chain;
  return add_filter(args, "-vf", "-filter_script:v", chain, work);
}

// The graph paths; true when audio is mapped. The picture inputs go to `pictures`.
Result<bool> add_graph_video(std::vector<std::string>& args, const RenderManifest& m,
                             const Preparation& p, ExportWorkFolder& work,
                             std::vector<PictureUse>& pictures) {
  const Frame frame = frame_of(m.output);
  InputList inputs(args);
  std::string graph;
  if (takes_xfade_path(m.video)) {
    auto seq = build_xfade_sequence(inputs, sorted_track(m.video), frame, m.durationSec);
    if (!seq) return fail(std::move(seq.error()));
    graph = std::move(*seq);
  } else {
    auto plan = plan_timeline(m);
    if (!plan) return fail(std::move(plan.error()));
    graph = build_concat_sequence(inputs, *plan, frame);
  }
  std::string label = "[vseq]";
  if (!m.videoLayers.empty()) {
    auto [chains, last] = build_video_layers(inputs, label, m.videoLayers, frame);
    graph += ";" + chains;
    label = std::move(last);
  }
  if (!m.overlayElements.empty()) {
    const std::vector<OverlayEl> sorted = sort_overlay_elements_by_z(m.overlayElements);
    auto drawn = build_overlay_elements(inputs, label, sorted, frame, m.durationSec, work);
    if (!drawn) return fail(std::move(drawn.error()));
    graph += ";" + drawn->first;
    label = std::move(drawn->second);
  }
  if (!p.post_chain.empty()) {
    graph += ";" + label + p.post_chain + "[vout]";
    label = "[vout]";
  }
  const bool audio = !p.usable.empty();
  if (audio) graph += ";" + build_audio_mix(inputs, p.usable, m.durationSec);
  pictures = inputs.pictures();
  if (auto added = add_filter(args, "-filter_complex", "-filter_complex_script", graph, work);
      !added)
    return fail(std::move(added.error()));
  args.insert(args.end(), {"-map", label});
  if (audio)
    args.insert(args.end(), {"-map", "[aout]"});
  else
    args.emplace_back("-an");
  return audio;
}

}  // namespace

Result<ExportInputs> export_inputs(const RenderManifest& m, const Preparation& p,
                                   ExportWorkFolder& work) {
  ExportInputs built;
  std::vector<std::string>& args = built.args;
  args = {"-y", "-hide_banner", "-loglevel", "error"};
  bool audio = true;  // the fast path carries the clip's own first audio stream
  if (takes_fast_path(m, p)) {
    if (auto ok = add_fast_video(args, m, p, work); !ok) return fail(std::move(ok.error()));
  } else {
    auto mapped = add_graph_video(args, m, p, work, built.pictures);
    if (!mapped) return fail(std::move(mapped.error()));
    audio = *mapped;
  }
  for (std::string& a : media::h264_args()) args.push_back(std::move(a));
  args.insert(args.end(), {"-b:v", std::to_string(video_kbps(m.output)) + "k"});
  if (audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
  args.insert(args.end(), {"-progress", "pipe:1", "-nostats", "-movflags", "+faststart"});
  // Named, never guessed by FFmpeg from the file name.
  auto muxer = output_muxer(m.output.path);
  if (!muxer) return fail(std::move(muxer.error()));
  args.insert(args.end(), {"-f", std::string(*muxer)});
  return built;
}

Result<std::vector<std::string>> export_arguments(const RenderManifest& m, const Preparation& p,
                                                  ExportWorkFolder& work) {
  auto built = export_inputs(m, p, work);
  if (!built) return fail(std::move(built.error()));
  return std::move(built->args);
}

namespace {

// Whether FFmpeg's filter listing offers the subtitles filter, as a short run (short_run.hpp);
// none when the export was cancelled meanwhile.
Result<std::optional<bool>> subtitles_available(App& app, ExportClaim& claim) {
  auto run = start_short_run(app, claim, {"-hide_banner", "-filters"});
  if (!run) return fail(std::move(run.error()));
  if (!*run) return std::optional<bool>{};
  const ShortRunEnd end = finish_short_run(**run, claim);
  return std::optional<bool>{!end.timed_out && listing_has_subtitles(end.stdout_text)};
}

// "subtitles=filename={}" over "captions.ass" written into the work folder, with the folder of
// the fallback brand font for the caption styles to find.
Result<std::string> caption_filter(const std::string& ass, ExportWorkFolder& work,
                                   const FontSearch& fonts) {
  auto dir = work.get();
  if (!dir) return fail(step_error("ass temp dir failed", dir.error().text));
  const std::filesystem::path file = *dir / "captions.ass";
  if (auto written = platform::write_file(file, ass); !written)
    return fail(step_error("ass write failed", written.error().text));
  std::string filter = "subtitles=filename=" + quote_filter_text(file.native());
  const auto font = resolve_overlay_font(fonts, "");
  if (font && font->has_parent_path())
    filter += ":fontsdir=" + quote_filter_text(font->parent_path().native());
  return filter;
}

}  // namespace

Result<std::optional<PreparedExport>> prepare_export(App& app, const RenderManifest& m,
                                                     ExportWorkFolder& work, ExportClaim& claim,
                                                     std::optional<platform::HeldRecord>* record) {
  if (auto ok = check_manifest(m); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_manifest_bounds(m); !ok) return fail(std::move(ok.error()));

  auto presence = probe_audio(app, m, claim);
  if (!presence) return fail(std::move(presence.error()));
  if (!*presence) return std::nullopt;
  Preparation prep;
  for (const AudioSource& a : m.audio)
    if (is_usable_audio_source(a, **presence)) prep.usable.push_back(a);
  if (prep.usable.size() > kMaxAudioSources)
    return fail("timeline has too many audio sources for one export (" +
                std::to_string(prep.usable.size()) + " > " + std::to_string(kMaxAudioSources) +
                ")");

  // The work folder is on record before the first file goes into it, so a kill from here on
  // leaves nothing that the next start does not know of.
  if (record) *record = hold_export_record(app, std::nullopt, work.planned());

  FontSearch fonts = default_font_search();
  if (auto dir = app.resource_dir()) fonts.resource_dir = *dir;
  bool subtitles = false;
  if (m.captionAss && !media::trim(*m.captionAss).empty()) {
    auto listed = subtitles_available(app, claim);
    if (!listed) return fail(std::move(listed.error()));
    if (!*listed) return std::nullopt;
    subtitles = **listed;
  }
  auto text = build_text_overlays(fonts, m.overlays, m.output.height, work, subtitles);
  if (!text) return fail(std::move(text.error()));
  prep.post_chain = std::move(*text);
  if (subtitles) {
    auto filter = caption_filter(*m.captionAss, work, fonts);
    if (!filter) return fail(std::move(filter.error()));
    if (!prep.post_chain.empty()) prep.post_chain += ",";
    prep.post_chain += *filter;
  }
  auto built = export_inputs(m, prep, work);
  if (!built) return fail(std::move(built.error()));
  // After every builder, so that each text the manifest earns there comes first; before the
  // picture passes, which are FFmpeg runs, so that nothing runs for an output that is refused.
  auto target = check_output_path(app, m);
  if (!target) return fail(std::move(target.error()));
  if (auto ok = check_manifest_pictures(m); !ok) return fail(std::move(ok.error()));
  // The hidden output joins the record before it exists (the run creates it). Should the data
  // folder refuse the new record, the one of the work folder stays.
  if (record) {
    if (auto both = hold_export_record(app, target->temp_path, work.planned()))
      *record = std::move(both);
  }
  auto fitted = fit_pictures(app, built->args, built->pictures, work, claim);
  if (!fitted) return fail(std::move(fitted.error()));
  if (!*fitted) return std::nullopt;
  return std::optional<PreparedExport>(PreparedExport{std::move(built->args), std::move(*target)});
}

Result<ExportResult> run_export_job(App& app, const RenderManifest& m, ExportClaim& claim) {
  // Declared first, so that the record goes only after the files it names.
  std::optional<platform::HeldRecord> record;
  // Removed with everything in it however the export ends.
  ExportWorkFolder work(app.temp_dir());
  auto prepared = prepare_export(app, m, work, claim, &record);
  if (!prepared) return fail(std::move(prepared.error()));
  if (!*prepared) return ExportResult{"", true};
  PreparedExport& ready = **prepared;
  return run_export_ffmpeg(
      app, claim, RunPlan{std::move(ready.args), m.durationSec, m.output.path, &work, &ready.target});
}

}  // namespace vx::exporter
