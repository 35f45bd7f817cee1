#pragma once
// What a program killed mid-export would leave: the hidden output beside the chosen file and
// the work folder. From before either exists until the export ends, a record of both is held in
// the data folder; the next start removes what the records of ended holders name, and nothing
// else.
#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/app.hpp"
#include "platform/fs.hpp"

namespace vx::exporter {

// The folder of the records, in the data folder, and the suffix of each record's name.
inline constexpr std::string_view kInFlightFolder = "exports";
inline constexpr std::string_view kInFlightSuffix = ".export";

// ".{stem}.vx-XXXXXX{ext}": the name of a temporary output (temp_output_path).
bool is_temp_output_name(std::string_view name);
// "vx-export-XXXXXX": the name of a work folder.
bool is_work_folder_name(std::string_view name);

// Held until the object goes; none when the data folder cannot take it (the export then runs
// as before, only without the clean-up after a kill). Either name may be absent: the work
// folder is recorded before the output is known.
std::optional<platform::HeldRecord> hold_export_record(
    const App& app, const std::optional<std::filesystem::path>& temp_output,
    const std::optional<std::filesystem::path>& work_folder);

// At start-up: for every record whose holder has ended, removes the temporary output it names
// (a regular file of the temporary name) and the work folder (a real folder of the work-folder
// name in this temporary folder), then the record.
void sweep_abandoned_exports(const App& app);

}  // namespace vx::exporter
