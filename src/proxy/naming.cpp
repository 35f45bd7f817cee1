/*
 * Builds the proxy folder path and every file name used in it, and recognises those names again.
 * All names start from a key's slug, so the shapes made by proxy_file_name, track_file_name and
 * their work-name partners are exactly those that is_own_file matches for one slug and
 * is_work_file matches for any slug; changing a shape on one side alone leaves files unrecognised.
 * sweep_work_files relies on is_work_file to delete leftover work files at start-up, once it has
 * claimed the folder.
 */
#include "proxy/naming.hpp"

#include <algorithm>
#include <array>

#include "base/temp_name.hpp"
#include "platform/fs.hpp"

namespace vx::proxy {

Result<std::filesystem::path> proxies_dir(const App& app) {
  auto base = app.app_data_dir();
  if (!base) return fail(std::move(base.error()));
  std::filesystem::path dir = *base / "proxies";
  if (auto made = platform::create_dir_all(dir); !made) return fail(std::move(made.error().text));
  return dir;
}

std::string slug_proxy_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Multi-byte UTF-8 characters give a single '-': only a byte that is not a continuation byte
  // (10xxxxxx) adds one. Example: "café 1" gives "caf", one '-' for the two bytes of "é", one '-'
  // for the space, then "1": "caf--1".
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      // One '-' per character: continuation bytes belong to the character before.
      out += '-';
    }
  }
  return out;
}

std::string slug_name_or_media(std::string_view text) {
  std::string s = slug_proxy_key(text);
  return s.empty() ? std::string("media") : s;
}

std::uint32_t proxy_height(std::uint32_t requested) { return requested <= 720 ? 720 : 1080; }

// Uses the same 720 threshold as proxy_height, so a 720-line proxy gets 2500k and a 1080-line one
// 5000k.
std::string_view proxy_video_bitrate(std::uint32_t requested) {
  return requested <= 720 ? "2500k" : "5000k";
}

std::string proxy_file_name(std::string_view key, std::uint32_t requested_height) {
  // Example: key "clip 1" with a requested height of 900 gives "clip-1-1080.mp4".
  return slug_name_or_media(key) + "-" + std::to_string(proxy_height(requested_height)) + ".mp4";
}

std::string unsuffixed_proxy_name(std::string_view key) { return slug_name_or_media(key) + ".mp4"; }

std::string proxy_work_name(std::string_view final_name) {
  std::string_view stem = final_name;
  // Only a trailing ".mp4" is dropped; any other name gets ".part.mp4" appended whole, so "x.mov"
  // becomes "x.mov.part.mp4".
  if (stem.ends_with(".mp4")) stem.remove_suffix(4);
  return std::string(stem) + ".part.mp4";
}

std::string track_file_name(std::string_view slug, std::uint32_t index) {
  return std::string(slug) + "-a" + std::to_string(index) + ".flac";
}

std::string track_work_name(std::string_view slug, std::uint32_t index) {
  // unique_token makes each call's name differ, so two entries of one split that name the same
  // stream still write separate work files.
  return std::string(slug) + "-a" + std::to_string(index) + ".part-" + unique_token() + ".flac";
}

namespace {

// Consumes `word` from the front of `s` on a match and leaves `s` untouched otherwise.
bool eat(std::string_view& s, std::string_view word) {
  if (!s.starts_with(word)) return false;
  s.remove_prefix(word.size());
  return true;
}

// Consumes the longest prefix whose characters are all in the set; true only when at least one was
// consumed.
bool eat_run(std::string_view& s, bool (*in_set)(char)) {
  std::size_t n = 0;
  while (n < s.size() && in_set(s[n])) ++n;
  s.remove_prefix(n);
  return n > 0;
}

bool digit(char c) { return c >= '0' && c <= '9'; }
// Only lowercase a-f count, so a token holding uppercase letters matches neither is_own_file nor
// is_work_file.
bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_own_file(std::string_view slug, std::string_view name) {
  // After the slug is consumed the rest must be a whole suffix: for slug "clip-1",
  // "clip-10-720.mp4" leaves "0-720.mp4", which matches nothing.
  if (!eat(name, slug)) return false;
  static constexpr std::array<std::string_view, 5> videos{"-720.mp4", "-1080.mp4", ".mp4",
                                                          "-720.part.mp4", "-1080.part.mp4"};
  for (std::string_view v : videos)
    if (name == v) return true;
  // Track names continue with "-a", one or more digits, then ".flac" or ".part-", hex, ".flac".
  // Example: slug "clip" and "clip-a12.part-3f.flac" leave ".part-3f.flac" after "-a12".
  if (!eat(name, "-a") || !eat_run(name, digit)) return false;
  if (name == ".flac") return true;
  return eat(name, ".part-") && eat_run(name, hex_digit) && name == ".flac";
}

namespace {

bool slug_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || digit(c) || c == '_' || c == '-';
}

bool is_slug(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), slug_char);
}

}  // namespace

bool is_work_file(std::string_view name) {
  // The part before a video work suffix must be a non-empty slug, so "a b-720.part.mp4" is refused
  // because of its space.
  for (std::string_view video : {"-720.part.mp4", "-1080.part.mp4"})
    if (name.ends_with(video)) return is_slug(name.substr(0, name.size() - video.size()));
  // "{slug}-a{N}.part-{hex}.flac"
  const auto part = name.rfind(".part-");
  if (part == std::string_view::npos) return false;
  std::string_view tail = name.substr(part + 6);
  if (!eat_run(tail, hex_digit) || tail != ".flac") return false;
  std::string_view head = name.substr(0, part);
  std::size_t n = 0;
  while (n < head.size() && digit(head[head.size() - 1 - n])) ++n;
  if (n == 0) return false;
  head.remove_suffix(n);
  return head.ends_with("-a") && is_slug(head.substr(0, head.size() - 2));
}

void sweep_work_files(const App& app) {
  auto dir = proxies_dir(app);
  // Another running copy of the program may be writing its work files right now.
  if (!dir || !platform::claim_folder(*dir)) return;
  auto entries = platform::list_dir(*dir);
  if (!entries) return;
  for (const auto& e : *entries)
    if (e.meta.is_regular && is_work_file(e.name)) (void)platform::remove_file(*dir / e.name);
}

}  // namespace vx::proxy
