#pragma once
// The proxy folder and the names of the files in it.
//
//   "{slug}-{H}.mp4"               a finished proxy, H 720 or 1080
//   "{slug}-{H}.part.mp4"          the same while FFmpeg writes it
//   "{slug}.mp4"                   the un-suffixed name, removed by every new job of the key
//   "{slug}-a{N}.flac"             audio track N of a split
//   "{slug}-a{N}.part-{hex}.flac"  the same while FFmpeg writes it (one name per split entry)
//
// Work files keep their real extension last, because FFmpeg picks the container from it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "base/result.hpp"

namespace vx::proxy {

// "proxies" in the per-user data folder, created (with missing parents) on every use; the
// failure's own text otherwise.
Result<std::filesystem::path> proxies_dir(const App& app);

// Every character other than A-Z, a-z, 0-9, '_' and '-' becomes one '-'.
std::string slug_proxy_key(std::string_view text);
// The slug, or "media" when it is empty.
std::string slug_name_or_media(std::string_view text);

// 720 up to a requested 720 (0 included), else 1080.
std::uint32_t proxy_height(std::uint32_t requested);
std::string_view proxy_video_bitrate(std::uint32_t requested);

std::string proxy_file_name(std::string_view key, std::uint32_t requested_height);
std::string unsuffixed_proxy_name(std::string_view key);
// "x.mp4" -> "x.part.mp4".
std::string proxy_work_name(std::string_view final_name);

std::string track_file_name(std::string_view slug, std::uint32_t index);
// A work name of its own for one entry of one split.
std::string track_work_name(std::string_view slug, std::uint32_t index);

// Whether `name` is one of the files above for exactly this slug: 'clip-1' owns
// 'clip-1-720.mp4' but not 'clip-10-720.mp4'.
bool is_own_file(std::string_view slug, std::string_view name);

// Whether `name` is a work file of any slug ("{slug}-{H}.part.mp4", "{slug}-a{N}.part-{hex}.flac").
bool is_work_file(std::string_view name);

// At start-up: removes the work files that a program which ended mid-job left in the proxy
// folder (regular files only), unless another running copy of the program uses the folder. From
// then on this process holds the folder, so later copies leave its work files alone.
void sweep_work_files(const App& app);

}  // namespace vx::proxy
