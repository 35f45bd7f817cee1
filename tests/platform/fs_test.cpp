// The file operations under the documents, on a real temporary folder.
#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vx::platform {
namespace {

using test::names_in;
using test::slurp;

TEST(FileSystem, APathWithNulNamesNoFileAndTouchesNoneOfItsPrefixes) {
  test::TempDir dir;
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  // Every operation gets the same text for a name cut short by a NUL: the prefix "victim" is
  // never opened, replaced or removed.
  const fs::path cut = victim.native() + std::string("\0.json", 6);
  struct Op {
    const char* name;
    std::function<std::optional<IoError>()> run;
  };
  auto err = [](auto r) -> std::optional<IoError> {
    if (r) return std::nullopt;
    return r.error();
  };
  const Op ops[] = {
      {"write_file_atomic", [&] { return err(write_file_atomic(cut, "new", ".tmp")); }},
      {"write_file_atomic suffix",
       [&] { return err(write_file_atomic(victim, "new", std::string_view("\0x", 2))); }},
      {"write_file", [&] { return err(write_file(cut, "new")); }},
      {"write_new_file", [&] { return err(write_new_file(cut, "new")); }},
      {"read_text_file", [&] { return err(read_text_file(cut)); }},
      {"remove_file", [&] { return err(remove_file(cut)); }},
      {"rename_file", [&] { return err(rename_file(dir / "other", cut)); }},
      {"file_metadata", [&] { return err(file_metadata(cut)); }},
  };
  for (const auto& op : ops) {
    auto e = op.run();
    ASSERT_TRUE(e) << op.name;
    EXPECT_EQ(e->text, "Invalid argument (os error 22)") << op.name;
    EXPECT_EQ(slurp(victim), "keep") << op.name;
  }
  EXPECT_FALSE(file_exists(cut));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"victim"});
}

TEST(FileSystem, AnAtomicWriteReplacesWholeOrLeavesTheTargetAndNoTemporaryFile) {
  test::TempDir dir;
  const fs::path doc = dir / "doc.json";
  ASSERT_TRUE(write_file_atomic(doc, "first", ".tmp"));
  ASSERT_TRUE(write_file_atomic(doc, "second", ".tmp"));
  EXPECT_EQ(slurp(doc), "second");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});

  // A rename that cannot happen (a folder in the way) fails with the system's text and leaves
  // no temporary file behind.
  const fs::path blocked = dir / "blocked.json";
  fs::create_directories(blocked / "inside");
  auto r = write_file_atomic(blocked, "x", ".tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blocked.json", "doc.json"}));

  // A folder that is missing is the not-found error.
  auto missing = write_file_atomic(dir / "nowhere" / "doc.json", "x", ".tmp");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

// A record is readable as abandoned only once nobody holds it: not while this process or
// another one does, and at once when its holder is killed without any clean-up of its own.
TEST(FileSystem, AHeldRecordIsAbandonedOnlyWhenItsHolderIsGone) {
  test::TempDir dir;
  const fs::path records = dir / "a" / "records";
  fs::path held_path;
  {
    auto held = HeldRecord::create(records, ".rec", std::string("one\0two", 7));
    ASSERT_TRUE(held) << held.error().text;
    held_path = held->path();
    EXPECT_EQ(held_path.parent_path(), records);
    EXPECT_TRUE(held_path.native().ends_with(".rec"));
    EXPECT_EQ(slurp(held_path), std::string("one\0two", 7));
    EXPECT_EQ(read_abandoned_record(held_path), std::nullopt);
    HeldRecord moved = std::move(*held);
    EXPECT_EQ(read_abandoned_record(moved.path()), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(held_path)) << "the holder removes its record";

  // A child that takes a record and is killed holding it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto r = HeldRecord::create(records, ".rec", "theirs");
    const std::string name = r ? r->path().filename().native() : "";
    (void)!::write(ready[1], name.data(), name.size());
    ::close(ready[1]);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char buf[256];
  const ssize_t n = ::read(ready[0], buf, sizeof buf);
  ::close(ready[0]);
  ASSERT_GT(n, 0);
  const fs::path theirs = records / std::string(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(read_abandoned_record(theirs), std::nullopt) << "its holder still runs";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(read_abandoned_record(theirs), "theirs");

  // Only a regular file is read, and no link is followed.
  EXPECT_EQ(read_abandoned_record(records), std::nullopt);
  fs::create_symlink(theirs, records / "link.rec");
  EXPECT_EQ(read_abandoned_record(records / "link.rec"), std::nullopt);
  EXPECT_EQ(read_abandoned_record(records / "gone.rec"), std::nullopt);
}

// Every step through a held folder reaches the folder that was opened, though its path has
// since been given to a link into another folder, and the walk up finds where it is now.
TEST(FileSystem, AHeldFolderIsTheOneOpenedWhereverItsPathLeadsLater) {
  test::TempDir dir;
  const fs::path checked = dir / "checked", moved = dir / "moved", other = dir / "other";
  fs::create_directories(checked);
  fs::create_directories(other);
  std::ofstream(other / "keep") << "keep";
  auto held = DirHandle::open(checked);
  ASSERT_TRUE(held) << held.error().text;
  fs::rename(checked, moved);
  fs::create_directory_symlink(other, checked);

  ASSERT_TRUE(held->create_new_file("keep"));
  EXPECT_EQ(held->create_new_file("keep").error().code, EEXIST);
  std::ofstream(held->child_path("keep")) << "written";
  ASSERT_TRUE(held->rename("keep", "film"));
  const auto meta = held->entry_metadata("film");
  ASSERT_TRUE(meta) << meta.error().text;
  EXPECT_TRUE(meta->is_regular);
  EXPECT_EQ(meta->size, 7u);
  EXPECT_EQ(held->entry_type("film"), EntryType::regular);
  EXPECT_EQ(held->entry_id("film").value(), file_id(moved / "film").value());
  EXPECT_EQ(names_in(moved), std::vector<std::string>{"film"});
  EXPECT_EQ(names_in(other), std::vector<std::string>{"keep"});
  EXPECT_EQ(slurp(other / "keep"), "keep");
  ASSERT_TRUE(held->remove_file("film"));
  EXPECT_TRUE(held->entry_metadata("film").error().not_found());
  EXPECT_EQ(held->name_max(), 255u);

  EXPECT_EQ(held->id().value(), file_id(moved).value());
  const auto within = [&](const fs::path& p) { return held->lies_within(DirHandle::open(p).value()); };
  EXPECT_EQ(within(moved), true);
  EXPECT_EQ(within(dir.path()), true);
  EXPECT_EQ(within("/"), true);
  EXPECT_EQ(within(other), false);  // not through the link at its old path
  fs::rename(moved, other / "inside");
  EXPECT_EQ(within(other), true);

  EXPECT_EQ(DirHandle::open(dir / "gone").error().code, ENOENT);
  EXPECT_EQ(DirHandle::open(other / "keep").error().code, ENOTDIR);
}

TEST(FileSystem, AHeldFolderTakesOnlyNamesOfItsOwnEntries) {
  test::TempDir dir;
  fs::create_directories(dir / "sub");
  auto held = DirHandle::open(dir.path());
  ASSERT_TRUE(held);
  for (const std::string& name : {std::string(), std::string("."), std::string(".."),
                                 std::string("sub/x"), std::string("x\0y", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(held->create_new_file(name).error().code, EINVAL);
    EXPECT_EQ(held->entry_metadata(name).error().code, EINVAL);
    EXPECT_EQ(held->entry_id(name).error().code, EINVAL);
    EXPECT_EQ(held->remove_file(name).error().code, EINVAL);
    EXPECT_EQ(held->rename(name, "y").error().code, EINVAL);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sub"});
  EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vx::platform
