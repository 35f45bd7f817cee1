/*
 * Records an export's temporary output and work folder while it runs and, at start-up, deletes
 * what the records of ended holders name. Each record is a tag and two paths, each ended by a NUL.
 * A named path is removed only when it is absolute, matches its name pattern and is of the
 * expected kind. A record that could be read is removed whether or not it parsed.
 */
#include "export/in_flight.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "export/output_path.hpp"
#include "export/work_folder.hpp"

namespace vx::exporter {

namespace {

namespace fs = std::filesystem;

// One random-part test serves both name kinds, so their lengths must agree.
static_assert(kTempOutputRandom == kWorkFolderRandom, "one test of the random part");
constexpr std::size_t kRandomChars = kTempOutputRandom;
// A record: this tag, the temporary output and the work folder (each empty when there is
// none), each ended by a NUL, which no path holds.
constexpr std::string_view kRecordTag = "vx-export-record";

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool random_part(std::string_view s) {
  return s.size() == kRandomChars && std::all_of(s.begin(), s.end(), is_alnum);
}

struct Record {
  fs::path temp_output;
  fs::path work_folder;
};

std::optional<Record> read_record(std::string_view bytes) {
  std::vector<std::string_view> fields;
  while (!bytes.empty()) {
    const auto end = bytes.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    fields.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  // Exactly three fields are accepted, the first being the tag. An absent path arrives as an empty
  // field and so becomes an empty path.
  if (fields.size() != 3 || fields[0] != kRecordTag) return std::nullopt;
  return Record{fs::path(std::string(fields[1])), fs::path(std::string(fields[2]))};
}

bool is_kind(const fs::path& p, bool folder) {
  auto meta = platform::entry_metadata(p);
  return meta && (folder ? meta->is_dir : meta->is_regular);
}

}  // namespace

bool is_temp_output_name(std::string_view name) {
  // "." + stem + ".vx-" + six letters or digits + the extension ("" or "." and no further dot).
  if (name.size() < 1 + kTempOutputMark.size() + kRandomChars || name.front() != '.') return false;
  // Each occurrence of the mark is tried from the last one back, so a stem that itself contains
  // the mark still matches. Stopping above index 0 also keeps at - 1 from wrapping.
  for (auto at = name.rfind(kTempOutputMark); at != std::string_view::npos && at > 0;
       at = name.rfind(kTempOutputMark, at - 1)) {
    const std::string_view rest = name.substr(at + kTempOutputMark.size());
    if (rest.size() < kRandomChars || !random_part(rest.substr(0, kRandomChars))) continue;
    const std::string_view ext = rest.substr(kRandomChars);
    // After the random part comes either nothing or one extension with a single dot.
    if (ext.empty() || (ext.front() == '.' && ext.find('.', 1) == std::string_view::npos))
      return true;
  }
  return false;
}

bool is_work_folder_name(std::string_view name) {
  return name.starts_with(kWorkFolderPrefix) &&
         random_part(name.substr(kWorkFolderPrefix.size()));
}

std::optional<platform::HeldRecord> hold_export_record(
    const App& app, const std::optional<fs::path>& temp_output,
    const std::optional<fs::path>& work_folder) {
  auto data = app.app_data_dir();
  if (!data) return std::nullopt;
  // Absent paths still get their NUL, so read_record finds three fields in any record written
  // here.
  std::string bytes(kRecordTag);
  bytes += '\0';
  if (temp_output) bytes += temp_output->native();
  bytes += '\0';
  if (work_folder) bytes += work_folder->native();
  bytes += '\0';
  auto held = platform::HeldRecord::create(*data / kInFlightFolder, kInFlightSuffix, bytes);
  if (!held) return std::nullopt;
  return std::move(*held);
}

void sweep_abandoned_exports(const App& app) {
  auto data = app.app_data_dir();
  if (!data) return;
  const fs::path dir = *data / kInFlightFolder;
  auto entries = platform::list_dir(dir);
  if (!entries) return;
  const fs::path temp_dir = app.temp_dir();
  for (const auto& e : *entries) {
    if (!e.meta.is_regular || !e.name.ends_with(kInFlightSuffix)) continue;
    const fs::path file = dir / e.name;
    const auto bytes = platform::read_abandoned_record(file);
    if (!bytes) continue;  // its holder still runs
    if (const auto r = read_record(*bytes)) {
      const fs::path& out = r->temp_output;
      // An empty or relative path is never absolute, so a record with an absent or malformed
      // output path deletes nothing.
      if (out.is_absolute() && is_temp_output_name(out.filename().native()) && is_kind(out, false))
        (void)platform::remove_file(out);
      const fs::path& work = r->work_folder;
      // The work folder must also sit directly in this run's temporary folder: temp_dir joined
      // with its filename must give back the same path.
      if (work.is_absolute() && temp_dir / work.filename() == work &&
          is_work_folder_name(work.filename().native()) && is_kind(work, true))
        (void)platform::remove_dir_all(work);
    }
    (void)platform::remove_file(file);
  }
}

}  // namespace vx::exporter
