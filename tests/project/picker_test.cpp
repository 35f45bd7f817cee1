// The media picker, with the dialog's answers given in the user's place.
#include "project/picker.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using platform::DialogEntry;
using platform::FileUrl;

// Writes n bytes of x, giving a file of known size.
void write_bytes(const fs::path& p, std::size_t n) { std::ofstream(p) << std::string(n, 'x'); }

// The harness app takes queued dialog answers in place of the user and records what the dialog was
// shown with.
class Picker : public ::testing::Test {
 protected:
  // Queues the answer, nullopt standing for a cancel, runs pick_media and parses the reply; a
  // missing or failed reply records a failure and yields a default value.
  json::Value pick(std::optional<std::vector<DialogEntry>> answer) {
    h.app.queue_open_answer(std::move(answer));
    auto a = h.call("pick_media", json::Value::object());
    EXPECT_TRUE(a && a->ok) << (a ? a->body : "no reply");
    return a && a->ok ? json::Value::parse(a->body) : json::Value();
  }
  // A nullopt size becomes JSON null, the record for a path whose metadata could not be read.
  static json::Value record(const std::string& path, const std::string& name,
                            std::optional<std::uint64_t> size) {
    json::Value r = json::Value::object();
    r["path"] = path;
    r["name"] = name;
    r["size"] = size ? json::Value(*size) : json::Value(nullptr);
    return r;
  }

  test::TempDir dir;
  test::Harness h{dir.path()};
};

TEST_F(Picker, ChosenFilesComeBackInTheDialogsOrderWithNameAndSize) {
  fs::create_directories(dir / "clips");
  fs::create_directories(dir / "audio");
  write_bytes(dir / "clips" / "a.MOV", 12345);
  write_bytes(dir / "audio" / "b.wav", 77);
  fs::create_symlink(dir / "clips" / "a.MOV", dir / "link.mov");
  const fs::path gone = dir / "vanished.mp4";  // chosen, then removed before the reply

  // The dialog's order is kept, including a path that no longer exists.
  const json::Value got =
      pick(std::vector<DialogEntry>{dir / "clips" / "a.MOV", dir / "audio" / "b.wav",
                                    dir / "link.mov", gone});
  const json::Value want = json::Value::array(
      {record((dir / "clips" / "a.MOV").string(), "a.MOV", 12345),
       record((dir / "audio" / "b.wav").string(), "b.wav", 77),
       record((dir / "link.mov").string(), "link.mov", 12345),  // the link is followed
       record(gone.string(), "vanished.mp4", std::nullopt)});
  EXPECT_EQ(got, want);
  // The record's keys in their own order.
  h.app.queue_open_answer(std::vector<DialogEntry>{dir / "audio" / "b.wav"});
  auto b = h.call("pick_media", json::Value::object());
  ASSERT_TRUE(b);
  // Compares the raw body so the key order path, name, size is checked, which comparing parsed
  // values would not do.
  EXPECT_EQ(b->body, "[{\"path\":" + json::Value((dir / "audio" / "b.wav").string()).dump() +
                         ",\"name\":\"b.wav\",\"size\":77}]");
}

TEST_F(Picker, TheDialogOffersOneMediaFilterForSeveralFiles) {
  // A cancel is enough here, since the filter is recorded when the dialog is shown.
  pick(std::nullopt);
  const platform::FileFilter f = h.app.last_filter();
  EXPECT_EQ(f.name, "Media");
  const std::vector<std::string> want = {"mp4", "m4v", "mov",  "webm", "mkv", "avi", "mts",
                                         "m2ts", "wav", "flac", "mp3", "m4a", "aac", "ogg",
                                         "opus", "aiff", "png", "jpg", "jpeg", "webp", "gif"};
  EXPECT_EQ(f.extensions, want);
}

TEST_F(Picker, CancellingIsTheEmptyListAndAnEmptyChoiceToo) {
  // Without a queued answer the dialog still opens and the reply is the empty list.
  auto cancelled = h.call("pick_media", json::Value::object());
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->ok);
  EXPECT_EQ(cancelled->body, "[]");
  EXPECT_EQ(pick(std::vector<DialogEntry>{}), json::Value::array());
  // Both calls showed the dialog: a cancel and an empty choice differ only in the answer.
  EXPECT_EQ(h.app.dialogs_shown(), 2);
}

TEST_F(Picker, LocalFileUrlsBecomePathsAndOthersAreLeftOut) {
  write_bytes(dir / "clip one.mp4", 5);
  const std::string d = dir.path().string();  // a plain ASCII folder under /tmp
  // Only file URLs naming the local machine, with no host or localhost in any letter case, become
  // paths; percent escapes are decoded and query and fragment dropped.
  const json::Value got = pick(std::vector<DialogEntry>{
      FileUrl{"file://" + d + "/clip%20one.mp4"},
      FileUrl{"sftp://server/share/x.mp4"},
      FileUrl{"file://server/share/x.mp4"},  // another machine: no local path here
      FileUrl{"file://localhost" + d + "/clip%20one.mp4?query#fragment"},
      FileUrl{"http://localhost" + d + "/clip%20one.mp4"},
      FileUrl{"FILE://LocalHost" + d + "/caf%C3%A9.wav"},
      FileUrl{"file://" + d + "/bad%FF.mp4"},   // not UTF-8 once decoded
      FileUrl{"file://" + d + "/nul%00.mp4"},   // names no file
      dir / "clip one.mp4",
  });
  // Four records survive: the two local clip URLs, the escaped wav name, which does not exist and
  // so has no size, and the plain path.
  const json::Value want = json::Value::array({
      record(d + "/clip one.mp4", "clip one.mp4", 5),
      record(d + "/clip one.mp4", "clip one.mp4", 5),
      record(d + "/caf\xC3\xA9.wav", "caf\xC3\xA9.wav", std::nullopt),
      record(d + "/clip one.mp4", "clip one.mp4", 5),
  });
  EXPECT_EQ(got, want);
}

TEST(PickedName, IsTheLastComponentOrMedia) {
  struct Case {
    std::string path, name;
  };
  const Case cases[] = {
      {"/clips/a.MOV", "a.MOV"},
      {"/", "media"},
      {"/clips/..", "media"},
      {"/clips/b/", "b"},
      {"/clips/b/.", "b"},
      {"relative.wav", "relative.wav"},
      {"", "media"},
      {"/clips/bad\xFF.mp4", "media"},
      {"/clips/\xE5\xAF\x86.mp4", "\xE5\xAF\x86.mp4"},
  };
  // A trailing slash or dot names the folder before it, while root, .., the empty path and
  // non-UTF-8 names fall back to media.
  for (const auto& c : cases) EXPECT_EQ(project::picked_name(c.path), c.name) << c.path;
}

TEST_F(Picker, APathThatIsNotUtf8IsRepairedAndNamedMedia) {
  const fs::path bad = dir / "bad\xFF.mp4";
  write_bytes(bad, 3);
  const json::Value got = pick(std::vector<DialogEntry>{bad, fs::path("/")});
  ASSERT_EQ(got.size(), 2u);
  // The invalid byte in the path becomes the replacement character in the reply, while the size is
  // still read from the real file.
  EXPECT_EQ(got[0], record(dir.path().string() + "/bad\xEF\xBF\xBD.mp4", "media", 3));
  EXPECT_EQ(got[1]["path"], "/");
  EXPECT_EQ(got[1]["name"], "media");
  // The root folder's size comes from its metadata and depends on the file system, so only its
  // type is checked.
  EXPECT_TRUE(got[1]["size"].is_number_unsigned());  // a folder has metadata too
}

}  // namespace
}  // namespace vx
