#include "project/documents.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "support/dispatch.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::Harness;
using test::TempDir;

json::Value J(const char* text) { return json::Value::parse(text); }
json::Value obj(std::initializer_list<std::pair<const char*, json::Value>> kv) {
  json::Value o = json::Value::object();
  for (auto& [k, v] : kv) o[k] = v;
  return o;
}

using test::names_in;
using test::slurp;

// "voiceover-<13 digits of milliseconds>.<ext>". (std::regex draws a false maybe-uninitialized
// warning from g++ 12 under the sanitizers.)
bool is_recording_name(std::string_view name, std::string_view ext) {
  constexpr std::string_view prefix = "voiceover-";
  constexpr std::size_t digits = 13;
  if (!name.starts_with(prefix) || name.size() != prefix.size() + digits + 1 + ext.size())
    return false;
  const std::string_view ms = name.substr(prefix.size(), digits);
  return std::all_of(ms.begin(), ms.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         name[prefix.size() + digits] == '.' && name.ends_with(ext);
}

class Documents : public ::testing::Test {
 protected:
  Answer call(const std::string& name, const json::Value& args) {
    auto a = h.call(name, args);
    EXPECT_TRUE(a) << name;
    return a.value_or(Answer{});
  }
  fs::path data() const { return dir / "data" / "com.vexa.studio"; }

  TempDir dir;
  Harness h{dir.path()};
};

TEST_F(Documents, ProjectLoadsNullBeforeTheFirstSaveThenExactlyWhatWasSaved) {
  auto first = call("project_load", J("{}"));
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.body, "null");
  EXPECT_TRUE(fs::is_directory(data()));  // created on the way

  for (const char* doc : {"{}", "not json at all", "", "{\"a\":\"\xc3\xa4\"}"}) {
    ASSERT_TRUE(call("project_save", obj({{"json", doc}})).ok);
    auto back = call("project_load", J("{}"));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(J(back.body.c_str()), json::Value(doc));
  }
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"editor-project.json"});
}

struct KeyCase {
  std::string_view key;
  const char* file;
};

TEST_F(Documents, LibraryKeysAreReducedToSafeFileNamesInsideProjects) {
  const KeyCase cases[] = {
      {"Projekt \xc3\x84_1.b2", "projekt1b2.json"},
      {"PROJEKT1B2", "projekt1b2.json"},
      {"../secret", "secret.json"},
      {"..\\..\\x", "x.json"},
      {"/etc/passwd", "etcpasswd.json"},
      {"!!!", "untitled.json"},
      {"", "untitled.json"},
      {"My-Doc", "my-doc.json"},
      {std::string_view("a\0b", 3), "ab.json"},
  };
  for (const auto& c : cases) {
    json::Value args = obj({{"key", std::string(c.key)}, {"json", c.file}});
    ASSERT_TRUE(call("library_write", args).ok) << c.key;
    EXPECT_EQ(slurp(data() / "projects" / c.file), c.file) << c.key;
  }
  // A key of 100 letters names a file of the first 80, lower-cased.
  ASSERT_TRUE(call("library_write", obj({{"key", std::string(100, 'A')}, {"json", "long"}})).ok);
  EXPECT_EQ(slurp(data() / "projects" / (std::string(80, 'a') + ".json")), "long");
  // Nothing ever lands outside "projects".
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"projects"});
}

TEST_F(Documents, KeysWithNulCannotNameAnotherFile) {
  std::string key("x\0../../evil", 12);
  ASSERT_TRUE(call("library_write", obj({{"key", key}, {"json", "d"}})).ok);
  EXPECT_EQ(names_in(data() / "projects"), std::vector<std::string>{"xevil.json"});
}

TEST_F(Documents, MissingDocumentsReadNullAndDeleteQuietlyYetCreateTheFolder) {
  auto r = call("library_read", obj({{"key", "never"}}));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "null");
  EXPECT_TRUE(fs::is_directory(data() / "projects"));
  fs::remove_all(data() / "projects");
  auto d = call("library_delete", obj({{"key", "never"}}));
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.body, "null");
  EXPECT_TRUE(fs::is_directory(data() / "projects"));

  ASSERT_TRUE(call("library_write", obj({{"key", "doc"}, {"json", "1"}})).ok);
  ASSERT_TRUE(call("library_delete", obj({{"key", "DOC"}})).ok);
  EXPECT_EQ(call("library_read", obj({{"key", "doc"}})).body, "null");
}

TEST_F(Documents, AnInterruptedSaveLeavesThePreviousDocumentAndNoTemporaryName) {
  ASSERT_TRUE(call("library_write", obj({{"key", "doc"}, {"json", "old"}})).ok);
  // A crash between writing the temporary file and the rename leaves a stale temporary file.
  const fs::path projects = data() / "projects";
  std::ofstream(projects / "doc.json.tmp") << "half";
  EXPECT_EQ(call("library_read", obj({{"key", "doc"}})).body, R"("old")");
  ASSERT_TRUE(call("library_write", obj({{"key", "doc"}, {"json", "new"}})).ok);
  EXPECT_EQ(call("library_read", obj({{"key", "doc"}})).body, R"("new")");
  for (const auto& n : names_in(projects))
    EXPECT_TRUE(n == "doc.json" || n == "doc.json.tmp") << "left behind: " << n;

  ASSERT_TRUE(call("project_save", obj({{"json", "p"}})).ok);
  EXPECT_EQ(names_in(data()), (std::vector<std::string>{"editor-project.json", "projects"}));
}

TEST_F(Documents, RacingSavesNeverLeaveAMixedOrTruncatedDocument) {
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i)
        (void)project::library_write(h.app, "race", (w + i) % 2 ? a : b);
    });
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      auto doc = project::library_read(h.app, "race");
      ASSERT_TRUE(doc);
      if (*doc) {
        EXPECT_TRUE(**doc == a || **doc == b) << "size " << (*doc)->size();
      }
    }
  });
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(names_in(data() / "projects"), std::vector<std::string>{"race.json"});
}

TEST_F(Documents, FileSystemFailuresAreReportedWithTheSystemMessage) {
  fs::create_directories(data());
  std::ofstream(data() / "projects") << "a file where the folder should be";
  auto r = call("library_write", obj({{"key", "k"}, {"json", "{}"}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Not a directory (os error 20)");

  fs::remove(data() / "projects");
  fs::create_directories(data() / "projects" / "dir.json");
  auto read_dir = call("library_read", obj({{"key", "dir"}}));
  EXPECT_FALSE(read_dir.ok);
  EXPECT_EQ(read_dir.body, "Is a directory (os error 21)");

  std::ofstream(data() / "projects" / "bad.json", std::ios::binary) << "ok\xff";
  auto bad = call("library_read", obj({{"key", "bad"}}));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body, "stream did not contain valid UTF-8");

  // A FIFO where a document should be is refused at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((data() / "projects" / "pipe.json").c_str(), 0600), 0);
  auto pipe = call("library_read", obj({{"key", "pipe"}}));
  EXPECT_FALSE(pipe.ok);
  EXPECT_EQ(pipe.body, "Invalid argument (os error 22)");
}

struct ExtCase {
  const char* ext;
  const char* written;
};

TEST_F(Documents, RecordingsKeepTheirBytesUnderASanitisedExtension) {
  const ExtCase cases[] = {{".WAV", "wav"}, {"opus-extra", "opuse"}, {"", "webm"}, {"***", "webm"}};
  for (const auto& c : cases) {
    auto r = call("save_recording", obj({{"bytes", J("[0,1,255]")}, {"ext", c.ext}}));
    ASSERT_TRUE(r.ok) << r.body;
    const fs::path p = J(r.body.c_str()).get<std::string>();
    EXPECT_EQ(p.parent_path(), data() / "recordings");
    EXPECT_TRUE(is_recording_name(p.filename().string(), c.written)) << p;
    EXPECT_EQ(slurp(p), std::string("\x00\x01\xff", 3));
  }
  auto empty = call("save_recording", obj({{"bytes", J("[]")}, {"ext", "wav"}}));
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(fs::file_size(J(empty.body.c_str()).get<std::string>()), 0u);
}

TEST_F(Documents, RecordingsSavedInTheSameMillisecondAllSurvive) {
  std::set<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    auto p = project::save_recording(h.app, {static_cast<std::uint8_t>(i)}, "wav");
    ASSERT_TRUE(p) << p.error();
    paths.insert(*p);
  }
  EXPECT_EQ(paths.size(), 20u);
  EXPECT_EQ(names_in(data() / "recordings").size(), 20u);
}

TEST_F(Documents, PathsExistOnlyForRegularFilesWithLinksFollowed) {
  const fs::path file = dir / "f.txt", folder = dir / "d", link = dir / "l", broken = dir / "b",
                 fifo = dir / "p";
  std::ofstream(file) << "x";
  fs::create_directory(folder);
  fs::create_symlink(file, link);
  fs::create_symlink(dir / "missing", broken);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  json::Value paths = json::Value::array(
      {file.string(), folder.string(), (dir / "missing").string(), link.string(), broken.string(),
       fifo.string(), file.string() + std::string("\0x", 2), ""});
  auto r = call("paths_exist", obj({{"paths", paths}}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "[true,false,false,true,false,false,false,false]");
  EXPECT_EQ(call("paths_exist", obj({{"paths", J("[]")}})).body, "[]");
}

}  // namespace
}  // namespace vx
