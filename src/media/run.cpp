/*
 * Starts FFmpeg through ffmpeg_command and platform::spawn_child; read_child then takes the
 * child's events one by one, sends output lines to their sinks, and asks an optional watch before
 * each wait. Whenever it gives up on the child, it goes through end_child, which kills the child
 * and drains its events.
 */
#include "media/run.hpp"

#include "base/text.hpp"
#include "media/ffmpeg.hpp"
#include "media/output.hpp"

namespace vx::media {

Result<platform::ChildHandle> spawn_ffmpeg(const App& app, const std::vector<std::string>& args,
                                           const platform::SpawnWait& wait,
                                           const platform::DirHandle* folder,
                                           std::optional<std::uint64_t> memory_limit) {
  auto cmd = ffmpeg_command(app);
  if (!cmd) return fail(std::move(cmd.error()));
  cmd->add_args(args);
  if (folder) cmd->pass(*folder);
  cmd->memory_limit = memory_limit;
  auto spawned = platform::spawn_child(*cmd, wait);
  if (!spawned) return fail(step_error("ffmpeg failed to start", spawned.error()));
  return spawned;
}

bool refused_for_room(std::string_view spawn_error) {
  // Compares against the exact text that spawn_ffmpeg builds from platform::kTooManyChildren, so
  // both must keep the phrase "ffmpeg failed to start".
  return spawn_error == step_error("ffmpeg failed to start", platform::kTooManyChildren);
}

namespace {

void each_line(std::string_view bytes, const LineSink& sink) {
  // Without a sink the bytes are not decoded at all.
  if (!sink) return;
  const std::string text = text::utf8_lossy(bytes);
  for (std::string_view line : split_lines(text)) sink(line);
}

// Waits until the child has an event, as long as the watch lets it; false when it stops it.
bool await_event(platform::Child& child, const ChildWatch& watch) {
  // Asked before each event too: a child that floods its output never lets a wait time out.
  while (watch.keep_going())
    if (child.wait_event(std::chrono::steady_clock::now() + watch.every)) return true;
  return false;
}

}  // namespace

ChildEnd read_child(platform::Child& child, const LineSink& on_stdout, const LineSink& on_stderr,
                    const ChildWatch* watch) {
  ChildEnd end;
  for (;;) {
    if (watch && !await_event(child, *watch)) {
      end_child(child);
      end.stopped = true;
      return end;
    }
    auto e = child.next_event();
    // The loop ends only once next_event has nothing more.
    if (!e) break;
    switch (e->kind) {
      case platform::ChildEvent::Kind::Stdout:
        each_line(e->text, on_stdout);
        break;
      case platform::ChildEvent::Kind::Stderr:
        each_line(e->text, on_stderr);
        break;
      case platform::ChildEvent::Kind::Error:
        end_child(child);
        end.error = std::move(e->text);
        return end;
      case platform::ChildEvent::Kind::Terminated:
        // Termination does not return: events after it are still read until next_event has none.
        end.code = e->code;
        break;
    }
  }
  return end;
}

void end_child(platform::Child& child) {
  (void)child.kill();
  // Events left after the kill are read and thrown away until none remain.
  while (child.next_event()) {
  }
}

}  // namespace vx::media
