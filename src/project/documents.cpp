#include "project/documents.hpp"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/text.hpp"
#include "platform/fs.hpp"

namespace vx::project {

namespace fs = std::filesystem;
namespace pf = vx::platform;

namespace {

constexpr std::string_view kProjectFile = "editor-project.json";
constexpr std::size_t kKeyLimit = 80;
// Hex digits of SHA-256 that tell apart keys which reduce to the same name.
constexpr std::size_t kKeyHashDigits = 16;
constexpr std::size_t kExtLimit = 5;
// Temporary names of a save: the target's "json" extension becomes "json.tmp", plus a suffix of
// this save alone (see write_file_atomic).
constexpr std::string_view kTmpSuffix = ".tmp";

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

using text::ascii_lower;

template <class Keep>
std::string keep_chars(std::string_view text, std::size_t limit, Keep keep) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= limit) break;
    if (keep(c)) out += ascii_lower(static_cast<char>(c));
  }
  return out;
}

Unexpected io_fail(const pf::IoError& e) { return fail(e.text); }

Result<fs::path> data_dir(App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return dir;
  if (auto r = pf::create_dir_all(*dir); !r) return io_fail(r.error());
  return dir;
}

Result<fs::path> editor_project_path(App& app) {
  auto dir = data_dir(app);
  if (!dir) return dir;
  return *dir / std::string(kProjectFile);
}

Result<fs::path> library_item_path(App& app, std::string_view key) {
  auto base = app.app_data_dir();
  if (!base) return base;
  const fs::path dir = *base / "projects";
  if (auto r = pf::create_dir_all(dir); !r) return io_fail(r.error());
  return dir / (library_file_stem(key) + ".json");
}

Result<std::optional<std::string>> read_document(const Result<fs::path>& path) {
  if (!path) return fail(path.error());
  auto text = pf::read_text_file(*path);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().not_found()) return std::optional<std::string>{};
  return io_fail(text.error());
}

Result<Null> save_document(const Result<fs::path>& path, std::string_view json) {
  if (!path) return fail(path.error());
  if (auto r = pf::write_file_atomic(*path, json, kTmpSuffix); !r) return io_fail(r.error());
  return Null{};
}

std::uint64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

std::string sanitize_library_key(std::string_view text, std::size_t limit) {
  return keep_chars(text, limit, [](unsigned char c) { return ascii_alnum(c) || c == '-'; });
}

std::string library_file_stem(std::string_view key) {
  const std::string kept = sanitize_library_key(key, kKeyLimit);
  // A key that the reduction keeps whole is its own name, as documents have always been named.
  if (!key.empty() && kept.size() == key.size()) return kept;
  // Any other key would share its reduction with others ("project_1" and "project1", every key
  // of non-ASCII letters and "untitled"): a hash of the whole key, case aside, keeps them apart.
  // '_' never occurs in a kept key, so no key kept whole can take such a name either.
  std::string folded(key);
  for (char& c : folded) c = ascii_lower(c);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(folded.data()),
                     folded.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string tag = "_";
  for (std::size_t i = 0; i < kKeyHashDigits / 2; ++i) {
    tag += hex[digest[i] >> 4];
    tag += hex[digest[i] & 0xf];
  }
  std::string stem = sanitize_library_key(key, kKeyLimit - tag.size());
  if (stem.empty()) stem = "untitled";
  return stem + tag;
}

void sweep_leftovers(const App& app) {
  auto base = app.app_data_dir();
  if (!base) return;
  pf::remove_stale_temporaries(*base, kTmpSuffix,
                               [](std::string_view name) { return name == kProjectFile; });
  pf::remove_stale_temporaries(*base / "projects", kTmpSuffix, [](std::string_view name) {
    if (!name.ends_with(".json")) return false;
    name.remove_suffix(5);
    // The characters of library_file_stem's names: lower case, digits, '-' and '_'.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
  });
}

std::string sanitize_recording_ext(std::string_view text, std::size_t limit) {
  return keep_chars(text, limit, ascii_alnum);
}

Result<std::optional<std::string>> project_load(App& app) {
  return read_document(editor_project_path(app));
}

Result<Null> project_save(App& app, std::string json) {
  return save_document(editor_project_path(app), json);
}

Result<std::optional<std::string>> library_read(App& app, std::string key) {
  return read_document(library_item_path(app, key));
}

Result<Null> library_write(App& app, std::string key, std::string json) {
  return save_document(library_item_path(app, key), json);
}

Result<Null> library_delete(App& app, std::string key) {
  auto path = library_item_path(app, key);
  if (!path) return fail(path.error());
  if (auto r = pf::remove_file(*path); !r && !r.error().not_found()) return io_fail(r.error());
  return Null{};
}

Result<std::string> save_recording(App& app, std::vector<std::uint8_t> bytes, std::string ext) {
  std::string e = sanitize_recording_ext(ext, kExtLimit);
  if (e.empty()) e = "webm";
  auto base = app.app_data_dir();
  if (!base) return fail(base.error());
  const fs::path dir = *base / "recordings";
  if (auto r = pf::create_dir_all(dir); !r) return io_fail(r.error());
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Created exclusively: a second recording in the same millisecond takes the next number
  // instead of replacing the first.
  for (std::uint64_t ms = unix_millis();; ++ms) {
    const fs::path file = dir / ("voiceover-" + std::to_string(ms) + "." + e);
    auto r = pf::write_new_file(file, data);
    if (r) return pf::path_text(file);
    if (r.error().code != EEXIST) return io_fail(r.error());
  }
}

Result<std::vector<bool>> paths_exist(std::vector<std::string> paths) {
  std::vector<bool> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(!pf::has_nul(p) && pf::file_exists(p));
  return out;
}

}  // namespace vx::project
