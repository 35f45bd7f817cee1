// The export path dialog, with the dialog's answers given in the user's place.
#include <gtest/gtest.h>

#include <fstream>

#include "support/dispatch.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using platform::DialogEntry;
using platform::FileUrl;

// Each test gets a fresh temporary folder and a harness rooted in it. The members start in
// declaration order, so dir must stay above h for dir.path() to be valid when h is built.
class ExportPath : public ::testing::Test {
 protected:
  // Queues the dialog's answer before the command runs, so the command reads that answer in the
  // user's place. If no reply comes back, an empty Answer is returned, so the caller's later
  // checks fail instead of crashing.
  test::Answer pick(std::optional<DialogEntry> answer, const json::Value& args) {
    h.app.queue_save_answer(std::move(answer));
    auto a = h.call("pick_export_path", args);
    EXPECT_TRUE(a);
    return a.value_or(test::Answer{});
  }
  // Builds the only argument the command takes.
  static json::Value named(const std::string& name) { return {{"defaultName", name}}; }

  test::TempDir dir;
  test::Harness h{dir.path()};
};

TEST_F(ExportPath, TheChosenPathIsTheReplyExactlyAsGiven) {
  struct Case {
    const char* what;
    DialogEntry answer;
    std::string reply;  // JSON text
  };
  const std::string d = dir.path().string();
  // A bare path comes back unchanged, with no extension added. A byte that is not valid UTF-8
  // comes back replaced, not dropped or refused. A local file URL is unescaped, so %20 becomes a
  // space. A URL with another scheme or with a host gives null.
  const Case cases[] = {
      {"plain path", fs::path(d + "/out.mp4"), json::Value(d + "/out.mp4").dump()},
      {"no extension added", fs::path(d + "/out"), json::Value(d + "/out").dump()},
      {"spaces and quotes", fs::path(d + "/my \"final\" cut.mov"),
       json::Value(d + "/my \"final\" cut.mov").dump()},
      {"not UTF-8", fs::path(d + "/bad\xFF.mp4"), json::Value(d + "/bad\xEF\xBF\xBD.mp4").dump()},
      {"local file URL", FileUrl{"file://" + d + "/clip%20one.mp4"},
       json::Value(d + "/clip one.mp4").dump()},
      {"remote address", FileUrl{"sftp://server/out.mp4"}, "null"},
      {"file URL of another machine", FileUrl{"file://server/out.mp4"}, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = pick(c.answer, named("Untitled.mp4"));
    EXPECT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, c.reply);
  }
  // The command neither creates nor tests the file.
  EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"tmp"}));
}

// A cancelled dialog still succeeds, with the same body the remote-address cases give.
TEST_F(ExportPath, CancellingIsNull) {
  auto a = pick(std::nullopt, named("Untitled.mp4"));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, "null");
}

// Each dialog is cancelled and its reply ignored. Only the name the dialog was opened with is
// compared: empty, padded, upper-case and non-ASCII names all pass through byte for byte.
TEST_F(ExportPath, TheDefaultNameReachesTheDialogUnchanged) {
  for (const std::string name : {"My Export.mp4", "", " spaced .MOV ", "\xE5\xAF\x86.mp4"}) {
    pick(std::nullopt, named(name));
    EXPECT_EQ(h.app.last_default_name(), name);
  }
}

// A missing key, a non-string value and null arguments are all refused before any dialog opens.
// Across all four calls, dialogs_shown stays at zero.
TEST_F(ExportPath, WithoutADefaultNameNoDialogOpens) {
  for (const char* args : {"{}", R"({"defaultName": 3})", "null"}) {
    auto a = h.call("pick_export_path", json::Value::parse(args));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_TRUE(a->body.starts_with("invalid args `defaultName` for command `pick_export_path`: "))
        << a->body;
  }
  auto a = h.call("pick_export_path", json::Value::object());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body,
            "invalid args `defaultName` for command `pick_export_path`: command pick_export_path "
            "missing required key defaultName");
  EXPECT_EQ(h.app.dialogs_shown(), 0);
}

}  // namespace
}  // namespace vx
