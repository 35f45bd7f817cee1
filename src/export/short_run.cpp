/*
 * Starts and ends the export's short FFmpeg runs against an ExportClaim. start_short_run spawns
 * the child under the claim's stop token and attaches it to the claim, so a cancel can kill it.
 * finish_short_run reads the child's output to its end, kills runs past their limit, then detaches
 * the child. A run returned with a child stays attached until finish_short_run detaches it.
 */
#include "export/short_run.hpp"

#include <algorithm>

#include "media/ffmpeg.hpp"

namespace vx::exporter {

Result<std::optional<ShortRun>> start_short_run(const App& app, ExportClaim& claim,
                                                const std::vector<std::string>& args) {
  auto child = media::spawn_ffmpeg(app, args, {std::nullopt, claim.stop()});
  if (!child) {
    // A spawn that failed while a stop was requested means the export was cancelled: no run and no
    // error.
    if (claim.stop().stop_requested()) return std::optional<ShortRun>{};
    if (media::refused_for_room(child.error())) return fail(std::move(child.error()));
    // A null child makes finish_short_run return an empty ShortRunEnd: no code, not timed out.
    return std::optional<ShortRun>{ShortRun{nullptr, std::chrono::steady_clock::now()}};
  }
  ShortRun run{std::move(*child), std::chrono::steady_clock::now()};
  // A cancel that came first kills it at once; after this one the cancel itself kills it.
  auto canceled = claim.attach_probe(run.child);
  // Either an attach error or a cancel that came first ends the child that has already started.
  // The error fails the export, and the cancel gives no run.
  if (!canceled || *canceled) {
    media::end_child(*run.child);
    if (!canceled) return fail(std::move(canceled.error()));
    return std::optional<ShortRun>{};
  }
  return std::optional<ShortRun>{std::move(run)};
}

ShortRunEnd finish_short_run(ShortRun& run, ExportClaim& claim, std::chrono::milliseconds limit,
                             std::span<ShortRun* const> others) {
  ShortRunEnd out;
  if (!run.child) return out;
  const auto keep = [](std::string& text) {
    return [&text](std::string_view line) {
      text.append(line);
      text += '\n';
    };
  };
  const auto end_if_overdue = [limit](ShortRun& r, std::chrono::steady_clock::time_point now) {
    if (!r.child || r.overdue || now - r.spawned < limit) return;
    // Harmless to one that has exited already: its exit code still tells.
    (void)r.child->kill();
    r.overdue = true;
  };
  // The tick is the smaller of limit and kWatchTick, so a limit shorter than a tick is still
  // checked in time. Each tick checks this run and every other run passed in.
  const media::ChildWatch watch{std::min<std::chrono::milliseconds>(limit, media::kWatchTick), [&] {
                                  const auto now = std::chrono::steady_clock::now();
                                  end_if_overdue(run, now);
                                  for (ShortRun* other : others) end_if_overdue(*other, now);
                                  return true;
                                }};
  const media::ChildEnd end =
      media::read_child(*run.child, keep(out.stdout_text), keep(out.stderr_text), &watch);
  claim.detach_probe(run.child);
  // A run that exited by itself before the kill took effect keeps its code and does not count as
  // timed out.
  out.timed_out = run.overdue && !end.code;
  out.code = end.code;
  return out;
}

}  // namespace vx::exporter
