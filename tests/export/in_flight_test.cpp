// The records of running exports and the start-up sweep of those whose program has ended.
#include "export/in_flight.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.hpp"
#include "support/headless_app.hpp"
#include "support/temp_dir.hpp"

namespace vx::exporter {
namespace {

namespace fs = std::filesystem;
using test::names_in;

TEST(InFlightExports, TheNamesTheSweepRemoves) {
  const struct {
    std::string_view name;
    bool temp_output;
    bool work_folder;
  } cases[] = {
      {".film.vx-AbC123.mp4", true, false},
      {".film.vx-AbC123", true, false},           // an output without extension
      {".a.vx-b.vx-abcdef.mkv", true, false},     // the stem may hold the mark itself
      {".film.tar.vx-abcdef.gz", true, false},
      {".film.vx-abcdef.tar.gz", false, false},   // the extension has no dot of its own
      {"film.vx-AbC123.mp4", false, false},       // not hidden
      {".film.vx-AbC12.mp4", false, false},       // five random characters
      {".film.vx-AbC1_3.mp4", false, false},
      {".vx-abcdef.mp4", false, false},           // no stem
      {".film.mp4", false, false},
      {"vx-export-aB3dE9", false, true},
      {"vx-export-aB3dE", false, false},
      {"vx-export-aB3dE9x", false, false},
      {"vx-exporter-abcdef", false, false},
      {"vx-export-aB3/E9", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_temp_output_name(c.name), c.temp_output);
    EXPECT_EQ(is_work_folder_name(c.name), c.work_folder);
  }
}

class SweepAbandonedExports : public ::testing::Test {
 protected:
  test::TempDir root;
  HeadlessApp app{root / "data", root / "res", root / "tmp"};
  fs::path records = root / "data" / "exports";
  fs::path out = root / "out";

  void SetUp() override {
    for (const fs::path& d : {records, out, root / "tmp", root / "elsewhere"})
      fs::create_directories(d);
  }
  // A record as a program leaves it when it is killed: complete, and held by nobody.
  void plant(const std::string& name, const std::string& temp, const std::string& work,
             bool complete = true) {
    std::string bytes = std::string("vx-export-record\0", 17) + temp + '\0' + work;
    if (complete) bytes += '\0';
    std::ofstream(records / name, std::ios::binary) << bytes;
  }
  fs::path file(const fs::path& p) {
    std::ofstream(p) << "data";
    return p;
  }
  fs::path folder(const fs::path& p) {
    fs::create_directories(p);
    std::ofstream(p / "captions.ass") << "data";
    return p;
  }
};

TEST_F(SweepAbandonedExports, RemovesOnlyWhatEndedExportsLeftUnderTheirOwnNames) {
  const fs::path users = file(out / "film.mp4");
  const fs::path left = file(out / ".film.vx-Ab12cd.mp4");
  const fs::path work = folder(root / "tmp" / "vx-export-Xy34zw");
  plant("a.export", left, work);

  // Named by a record, but not under the names an export gives: kept.
  const fs::path foreign_work = folder(root / "elsewhere" / "vx-export-Qw56er");
  const fs::path plain_work = folder(root / "tmp" / "exports-Qw56er");
  plant("b.export", users, foreign_work);
  plant("c.export", "", plain_work);
  // Links under the temporary names are not followed, nor removed.
  const fs::path link = out / ".film.vx-Li00nk.mp4";
  fs::create_symlink(users, link);
  const fs::path work_link = root / "tmp" / "vx-export-Li00nk";
  fs::create_directory_symlink(foreign_work, work_link);
  plant("d.export", link, work_link);
  // A record cut short names nothing for sure.
  const fs::path cut_short = file(out / ".cut.vx-Cu7sho.mp4");
  plant("e.export", cut_short, "", false);
  // A relative path names nothing either.
  plant("f.export", ".film.vx-Re1ati.mp4", "vx-export-Re1ati");
  // A record that a running export holds.
  const fs::path running = file(out / ".run.vx-Ru8nin.mp4");
  const fs::path running_work = folder(root / "tmp" / "vx-export-Ru8nin");
  auto held = hold_export_record(app, running, running_work);
  ASSERT_TRUE(held);
  // Not a record.
  std::ofstream(records / "notes.txt") << "keep";

  sweep_abandoned_exports(app);

  EXPECT_EQ(names_in(out), (std::vector<std::string>{".cut.vx-Cu7sho.mp4", ".film.vx-Li00nk.mp4",
                                                     ".run.vx-Ru8nin.mp4", "film.mp4"}));
  EXPECT_EQ(test::slurp(users), "data");
  EXPECT_EQ(names_in(root / "tmp"), (std::vector<std::string>{"exports-Qw56er", "vx-export-Li00nk",
                                                              "vx-export-Ru8nin"}));
  EXPECT_EQ(names_in(foreign_work), std::vector<std::string>{"captions.ass"});
  EXPECT_EQ(names_in(records),
            (std::vector<std::string>{held->path().filename().native(), "notes.txt"}));

  // Once the export ends its record goes with it, and the sweep finds nothing of it.
  held.reset();
  EXPECT_EQ(names_in(records), std::vector<std::string>{"notes.txt"});
  sweep_abandoned_exports(app);
  EXPECT_TRUE(fs::exists(running));
}

TEST_F(SweepAbandonedExports, NoDataFolderOrNoRecordsIsNothingToDo) {
  HeadlessApp no_data{"", root / "res", root / "tmp"};
  sweep_abandoned_exports(no_data);
  EXPECT_FALSE(hold_export_record(no_data, out / ".a.vx-abcdef.mp4", std::nullopt));
  fs::remove_all(records);
  sweep_abandoned_exports(app);
  EXPECT_FALSE(fs::exists(records));
}

}  // namespace
}  // namespace vx::exporter
