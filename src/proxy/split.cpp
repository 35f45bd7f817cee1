/*
 * Extracts chosen audio streams to FLAC in one FFmpeg run with one output per stream. Each output
 * is written to a work file of its own, and each work file is renamed to its final name only after
 * FFmpeg exits with code 0. A stall watch over the work files ends a run whose files stop growing.
 * On any failure, the work files that were not renamed are removed.
 */
#include "proxy/split.hpp"

#include "platform/fs.hpp"
#include "media/ffmpeg.hpp"
#include "media/run.hpp"
#include "media/stall_watch.hpp"
#include "proxy/naming.hpp"

namespace vx::proxy {

void to_json(json::Out& j, const SplitTrack& t) {
  j = json::Out{{"index", t.index}, {"label", t.label}, {"path", t.path}};
}

Result<std::vector<SplitTrack>> split_audio(App& app, std::string key, std::string path,
                                            std::vector<AudioStreamInfo> streams) {
  return split_audio_tracks(app, std::move(key), std::move(path), std::move(streams),
                            media::kStallPeriod);
}

Result<std::vector<SplitTrack>> split_audio_tracks(App& app, std::string key, std::string path,
                                                   std::vector<AudioStreamInfo> streams,
                                                   std::chrono::milliseconds stall_period) {
  std::vector<SplitTrack> tracks;
  // An empty request returns an empty list without creating the folder or starting FFmpeg.
  if (streams.empty()) return tracks;
  auto dir = proxies_dir(app);
  if (!dir) return fail(std::move(dir.error()));
  const std::string slug = slug_name_or_media(key);
  auto input = media::input_path(path);
  if (!input) {
    if (input.error().reason == platform::LocalFileRefusal::Reason::NotRegular)
      return fail(step_error(kSplitFailed, input.error().text));
    // Refusals other than a non-regular path give the fixed message with no detail.
    return fail(std::string(kSplitFailed));
  }

  std::vector<std::string> args = {"-y",    "-hide_banner", "-loglevel",
                                   "error", "-i",           media::file_arg(*input)};
  std::vector<std::filesystem::path> finals, works;
  for (const AudioStreamInfo& s : streams) {
    finals.push_back(*dir / track_file_name(slug, s.index));
    // Each entry has a work file of its own, even when two entries name the same stream.
    works.push_back(*dir / track_work_name(slug, s.index));
    // Each "-map 0:a:N -c:a flac file" group forms one output, because FFmpeg applies the options
    // before an output file to that file; the groups therefore have to stay in this order.
    args.insert(args.end(), {"-map", "0:a:" + std::to_string(s.index), "-c:a", "flac",
                             media::file_arg(works.back().native())});
    // The reported path is the final name, which holds the track only after the renames below
    // succeed.
    tracks.push_back(SplitTrack{s.index, s.label, platform::path_text(finals.back())});
  }

  auto cmd = media::ffmpeg_command(app);
  if (!cmd) return fail(std::move(cmd.error()));
  cmd->add_args(args);
  auto child = platform::spawn_child(*cmd);
  if (!child) return fail(step_error("audio split failed", child.error()));
  // Its only sign of life is its tracks: a split whose tracks stop growing waits on an input
  // that never ends, and is ended like a failed one.
  media::RunStall stall(stall_period, media::look_at_files(works),
                        media::RunStall::Baseline::Nothing);
  const media::ChildEnd end = media::read_child(**child, nullptr, nullptr, &stall.watch());

  std::size_t renamed = 0;
  // Renames run in order and stop at the first failure. Example with three entries where the
  // second rename fails: renamed is 1, the first track stays in its final place, and the second
  // and third work files are removed.
  if (end.code == 0)
    while (renamed < works.size() && platform::rename_file(works[renamed], finals[renamed]))
      ++renamed;
  if (renamed == works.size()) return tracks;
  for (std::size_t i = renamed; i < works.size(); ++i) (void)platform::remove_file(works[i]);
  return fail(std::string(kSplitFailed));
}

}  // namespace vx::proxy
