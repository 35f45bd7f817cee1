/*
 * Answers questions about the proxy folder by testing and listing its files: proxy_key builds a
 * key from a source path's stem and size, and proxy_lookup tests for the file of a key and height.
 * proxy_remove, proxy_storage and proxy_clear_all each walk one listing. The folder commands first
 * resolve it with proxies_dir and fail only when that fails; a folder that cannot be listed counts
 * as empty.
 */
#include "proxy/folder.hpp"

#include "platform/fs.hpp"
#include "proxy/naming.hpp"
#include "media/output.hpp"

namespace vx::proxy {

void to_json(json::Out& j, const ProxyStorageInfo& s) {
  j = json::Out{{"bytes", s.bytes}, {"files", s.files}};
}

std::optional<std::string> file_stem(std::string_view path) {
  // The last component that is neither empty nor ".": "a/b/" and "a/b/." both name "b".
  std::string_view name;
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    if (last.empty() || last == ".") continue;
    name = last;
    break;
  }
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // "archive.tar.gz" gives "archive.tar"; ".bashrc", whose only dot is its first character, stays
  // whole.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

Result<std::string> proxy_key(std::string path) {
  const std::string stem = vx::text::utf8_lossy(file_stem(path).value_or(""));
  // "/m/Clip.mov" of 2048 bytes becomes the slug of "Clip" followed by "-2048"; a path that names
  // no file passes an empty stem to slug_name_or_media.
  std::uint64_t size = 0;
  if (auto meta = platform::file_metadata(path)) size = meta->size;
  return slug_name_or_media(stem) + "-" + std::to_string(size);
}

Result<std::optional<std::string>> proxy_lookup(App& app, std::string key, std::uint32_t height) {
  auto dir = proxies_dir(app);
  if (!dir) return fail(std::move(dir.error()));
  const std::filesystem::path p = *dir / proxy_file_name(key, height);
  // Only existence is tested; a file that is present is answered with its path as text.
  if (!platform::file_exists(p)) return std::optional<std::string>{};
  return std::optional<std::string>{platform::path_text(p)};
}

Result<Null> proxy_remove(App& app, std::string key) {
  auto dir = proxies_dir(app);
  if (!dir) return fail(std::move(dir.error()));
  const std::string slug = slug_name_or_media(key);
  auto entries = platform::list_dir(*dir);
  if (!entries) return Null{};
  // The key is slugged the way proxy_key slugs a stem, and is_own_file decides which files belong
  // to it; failed removals are ignored and the command still succeeds.
  for (const auto& e : *entries)
    if (!e.meta.is_dir && is_own_file(slug, e.name)) (void)platform::remove_file(*dir / e.name);
  return Null{};
}

Result<ProxyStorageInfo> proxy_storage(App& app) {
  auto dir = proxies_dir(app);
  if (!dir) return fail(std::move(dir.error()));
  ProxyStorageInfo info;
  auto entries = platform::list_dir(*dir);
  if (!entries) return info;
  for (const auto& e : *entries) {
    // Directories and other entries that are not regular files add neither bytes nor a file count.
    if (!e.meta.is_regular) continue;
    info.bytes += e.meta.size;
    ++info.files;
  }
  return info;
}

Result<std::uint64_t> proxy_clear_all(App& app) {
  auto dir = proxies_dir(app);
  if (!dir) return fail(std::move(dir.error()));
  std::uint64_t total = 0;
  auto entries = platform::list_dir(*dir);
  if (!entries) return total;
  for (const auto& e : *entries) {
    if (!e.meta.is_regular) continue;
    (void)platform::remove_file(*dir / e.name);
    total += e.meta.size;
  }
  return total;
}

}  // namespace vx::proxy
