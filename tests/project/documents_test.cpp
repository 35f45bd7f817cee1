/*
 * Exercises the project document commands through the test harness, and in a few tests by calling
 * project functions directly. The commands cover saving and loading the single editor project,
 * keyed library documents under a projects folder, recordings, path existence checks and the
 * start-up sweep of temporary files. Each fixture gets a fresh temporary directory whose data
 * folder the commands write under, so every test starts empty and inspects results on disk with
 * names_in and slurp. Racing writers against a reader, and killing a child process mid-save, check
 * that saves replace documents whole and that the sweep clears what a dead process left.
 */
#include "project/documents.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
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

// Parses literal JSON text; the tests use it both to build arguments and to turn reply bodies back
// into values for comparison.
json::Value J(const char* text) { return json::Value::parse(text); }
// Builds a JSON object from the pairs in order; a repeated key is overwritten by the later pair.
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
  // The exact length is checked first, so the digit slice and the dot index below stay in range;
  // e.g. ext "wav" requires 10 + 13 + 1 + 3 = 27 characters.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + digits + 1 + ext.size())
    return false;
  // The 13 characters right after the prefix must all be ASCII digits.
  const std::string_view ms = name.substr(prefix.size(), digits);
  return std::all_of(ms.begin(), ms.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         name[prefix.size() + digits] == '.' && name.ends_with(ext);
}

// Member order matters: dir is built before h, which is constructed from its path.
class Documents : public ::testing::Test {
 protected:
  // Records a failure if no reply came back, then returns a default Answer so the test can still
  // go on to check ok and body.
  Answer call(const std::string& name, const json::Value& args) {
    auto a = h.call(name, args);
    EXPECT_TRUE(a) << name;
    return a.value_or(Answer{});
  }
  // The application data folder inside the temporary directory, under which every command in these
  // tests writes.
  fs::path data() const { return dir / "data" / "com.vexa.studio"; }

  TempDir dir;
  Harness h{dir.path()};
};

TEST_F(Documents, ProjectLoadsNullBeforeTheFirstSaveThenExactlyWhatWasSaved) {
  // Before any save, load succeeds with the JSON null body rather than an error.
  auto first = call("project_load", J("{}"));
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.body, "null");
  EXPECT_TRUE(fs::is_directory(data()));  // created on the way

  // The saved text is stored verbatim even when it is not JSON, is empty or holds non-ASCII UTF-8;
  // load returns it as a JSON string, hence parsing the body and comparing it with a string value.
  for (const char* doc : {"{}", "not json at all", "", "{\"a\":\"\xc3\xa4\"}"}) {
    ASSERT_TRUE(call("project_save", obj({{"json", doc}})).ok);
    auto back = call("project_load", J("{}"));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(J(back.body.c_str()), json::Value(doc));
  }
  // Only the project file remains, so repeated saves reuse one name and leave no temporary file
  // behind.
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"editor-project.json"});
}

// Pairs a library key with the file name it must map to under projects.
struct KeyCase {
  std::string_view key;
  const char* file;
};

// A key kept whole by the reduction names its file as it always has; any other key gets its
// reduction plus 16 hex digits of the SHA-256 of the key, ASCII letters lowered. The digests are
// fixed here, so a name once written is always found again.
TEST_F(Documents, LibraryKeysNameSafeFilesInsideProjectsAndNeverMeet) {
  // Stem of a hashed over-long key: 63 letters of the reduction come before the underscore and
  // digest.
  const std::string a63(63, 'a');
  const KeyCase cases[] = {
      {"My-Doc", "my-doc.json"},
      {"PROJEKT1B2", "projekt1b2.json"},
      {"project1", "project1.json"},
      {"project_1", "project1_3092c59e4c0059c2.json"},
      {"\xe4\xbc\x81\xe7\x94\xbb", "untitled_d76a2eb7932ad438.json"},  // 企画
      {"\xe7\xb7\xa8\xe9\x9b\x86", "untitled_11f9049ddab593ad.json"},  // 編集
      {"Projekt \xc3\x84_1.b2", "projekt1b2_b5a38429c895ebe6.json"},
      {"../secret", "secret_a6b096789d56f0b5.json"},
      {"!!!", "untitled_e84c538e7fe25073.json"},
      {"", "untitled_e3b0c44298fc1c14.json"},
      {std::string_view("a\0b", 3), "ab_59b271ae1bbcb1d3.json"},
  };
  // Each document's content is its own expected file name, so the content of a file proves which
  // key wrote it.
  for (const auto& c : cases) {
    json::Value args = obj({{"key", std::string(c.key)}, {"json", c.file}});
    ASSERT_TRUE(call("library_write", args).ok) << c.key;
    EXPECT_EQ(slurp(data() / "projects" / c.file), c.file) << c.key;
  }
  // Every distinct key kept its own document.
  EXPECT_EQ(names_in(data() / "projects").size(), std::size(cases));
  // Reading by the same key returns the content as a JSON string, so the body is compared with the
  // dumped string value.
  for (const auto& c : cases) {
    auto back = call("library_read", obj({{"key", std::string(c.key)}}));
    EXPECT_EQ(back.body, json::Value(c.file).dump()) << c.key;
  }

  // Letter case stays insignificant, also for hashed keys.
  for (const auto& [key, file] : {std::pair{"my-DOC", "my-doc.json"},
                                  std::pair{"Project_1", "project1_3092c59e4c0059c2.json"}}) {
    // Writing with different letter case lands in the earlier key's lowercase file instead of
    // creating a new one.
    ASSERT_TRUE(call("library_write", obj({{"key", key}, {"json", "again"}})).ok) << key;
    EXPECT_EQ(slurp(data() / "projects" / file), "again") << key;
  }

  // 80 kept characters are a name of their own; past the limit, the whole name stays within it.
  ASSERT_TRUE(call("library_write", obj({{"key", std::string(80, 'A')}, {"json", "80"}})).ok);
  // Eighty kept letters still give a plain name: 80 lowercase letters plus .json.
  EXPECT_EQ(slurp(data() / "projects" / (std::string(80, 'a') + ".json")), "80");
  // At 81 and 100 letters the name becomes 63 letters, an underscore and the digest, so each
  // length keeps a name of its own within the limit.
  for (const auto& [len, digest] :
       {std::pair{81, "8c48280d57fb88f1"}, std::pair{100, "2816597888e4a0d3"}}) {
    ASSERT_TRUE(call("library_write", obj({{"key", std::string(len, 'A')}, {"json", "long"}})).ok);
    EXPECT_EQ(slurp(data() / "projects" / (a63 + "_" + digest + ".json")), "long") << len;
  }
  // Nothing ever lands outside "projects".
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"projects"});
}

TEST_F(Documents, KeysWithNulCannotNameAnotherFile) {
  // A 12-character key with an embedded NUL before a relative path; the expected name shows the
  // NUL, dots and slashes all dropped and a digest added, so the file stays inside projects.
  std::string key("x\0../../evil", 12);
  ASSERT_TRUE(call("library_write", obj({{"key", key}, {"json", "d"}})).ok);
  EXPECT_EQ(names_in(data() / "projects"),
            std::vector<std::string>{"xevil_399ffcd90b0cf950.json"});
}

TEST_F(Documents, MissingDocumentsReadNullAndDeleteQuietlyYetCreateTheFolder) {
  // A key never written reads as null, not an error, and the read creates the projects folder.
  auto r = call("library_read", obj({{"key", "never"}}));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "null");
  EXPECT_TRUE(fs::is_directory(data() / "projects"));
  // With the folder removed again, delete must also recreate it and still answer null for the
  // missing key.
  fs::remove_all(data() / "projects");
  auto d = call("library_delete", obj({{"key", "never"}}));
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.body, "null");
  EXPECT_TRUE(fs::is_directory(data() / "projects"));

  ASSERT_TRUE(call("library_write", obj({{"key", "doc"}, {"json", "1"}})).ok);
  // The delete uses upper case yet removes the lowercase file, since keys map without regard to
  // case.
  ASSERT_TRUE(call("library_delete", obj({{"key", "DOC"}})).ok);
  EXPECT_EQ(call("library_read", obj({{"key", "doc"}})).body, "null");
}

TEST_F(Documents, AnInterruptedSaveLeavesThePreviousDocumentAndNoTemporaryName) {
  ASSERT_TRUE(call("library_write", obj({{"key", "doc"}, {"json", "old"}})).ok);
  // A crash between writing the temporary file and the rename leaves a stale temporary file.
  const fs::path projects = data() / "projects";
  // A stale plain .tmp name next to the document must neither be read in its place nor disturb the
  // next write.
  std::ofstream(projects / "doc.json.tmp") << "half";
  EXPECT_EQ(call("library_read", obj({{"key", "doc"}})).body, R"("old")");
  ASSERT_TRUE(call("library_write", obj({{"key", "doc"}, {"json", "new"}})).ok);
  EXPECT_EQ(call("library_read", obj({{"key", "doc"}})).body, R"("new")");
  // The plain .tmp name may survive because saves do not write that name; any other file would be
  // debris of a save.
  for (const auto& n : names_in(projects))
    EXPECT_TRUE(n == "doc.json" || n == "doc.json.tmp") << "left behind: " << n;

  ASSERT_TRUE(call("project_save", obj({{"json", "p"}})).ok);
  // The project save likewise leaves only its own file beside projects.
  EXPECT_EQ(names_in(data()), (std::vector<std::string>{"editor-project.json", "projects"}));
}

TEST_F(Documents, RacingSavesNeverLeaveAMixedOrTruncatedDocument) {
  // Two 1 MiB documents of different bytes, large enough that a write made in place would likely
  // be seen half done.
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      // The parity of w + i alternates each writer between a and b, and the offset by w keeps both
      // contents in flight at once.
      for (int i = 0; i < 10; ++i)
        (void)project::library_write(h.app, "race", (w + i) % 2 ? a : b);
    });
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      auto doc = project::library_read(h.app, "race");
      ASSERT_TRUE(doc);
      // The document may not exist yet when the reader starts, which is an empty optional inside a
      // successful result; once present it must equal one whole content.
      if (*doc) {
        EXPECT_TRUE(**doc == a || **doc == b) << "size " << (*doc)->size();
      }
    }
  });
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  // After all 40 saves only the document remains, with no temporary file left.
  EXPECT_EQ(names_in(data() / "projects"), std::vector<std::string>{"race.json"});
}

TEST_F(Documents, FileSystemFailuresAreReportedWithTheSystemMessage) {
  fs::create_directories(data());
  // A regular file named projects makes creating the folder fail; the reply carries the system's
  // error text with its number.
  std::ofstream(data() / "projects") << "a file where the folder should be";
  auto r = call("library_write", obj({{"key", "k"}, {"json", "{}"}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Not a directory (os error 20)");

  fs::remove(data() / "projects");
  // A folder named dir.json stands where the document file would be read.
  fs::create_directories(data() / "projects" / "dir.json");
  auto read_dir = call("library_read", obj({{"key", "dir"}}));
  EXPECT_FALSE(read_dir.ok);
  EXPECT_EQ(read_dir.body, "Is a directory (os error 21)");

  // A trailing 0xff byte is not valid UTF-8, so the read fails instead of returning altered text.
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

// A link planted where a document should be is never followed: not to a file outside the data
// folder, not to a special file, not even to another document.
TEST_F(Documents, PlantedLinksAreRefusedNotFollowed) {
  // A real document comes first, so the link aimed at it shows that even a target inside projects
  // is refused.
  ASSERT_TRUE(call("library_write", obj({{"key", "real"}, {"json", "mine"}})).ok);
  const fs::path outside = dir / "secret.txt";
  std::ofstream(outside) << "secret";
  // Each link takes a document's place: the project file, and library keys aimed outside the data
  // folder, at a proc file, at another document and at nothing.
  const std::pair<fs::path, fs::path> links[] = {
      {data() / "editor-project.json", outside},
      {data() / "projects" / "leak.json", outside},
      {data() / "projects" / "env.json", "/proc/self/environ"},
      {data() / "projects" / "other.json", data() / "projects" / "real.json"},
      {data() / "projects" / "dangling.json", dir / "missing"},
  };
  for (const auto& [link, target] : links) fs::create_symlink(target, link);
  const std::pair<const char*, json::Value> reads[] = {
      {"project_load", J("{}")},
      {"library_read", obj({{"key", "leak"}})},
      {"library_read", obj({{"key", "env"}})},
      {"library_read", obj({{"key", "other"}})},
      {"library_read", obj({{"key", "dangling"}})},
  };
  // Every read, the dangling one included, fails with the not-followed link error, not with a
  // missing-file null.
  for (const auto& [command, args] : reads) {
    auto r = call(command, args);
    EXPECT_FALSE(r.ok) << args.dump();
    EXPECT_EQ(r.body, "Too many levels of symbolic links (os error 40)") << args.dump();
  }
  // The ordinary document still reads, so the refusal applies per link, not to the whole folder.
  EXPECT_EQ(call("library_read", obj({{"key", "real"}})).body, R"("mine")");
}

// Pairs the requested extension with the one the saved name must end with.
struct ExtCase {
  const char* ext;
  const char* written;
};

TEST_F(Documents, RecordingsKeepTheirBytesUnderASanitisedExtension) {
  // The cases show letters lowered, other characters dropped and the length capped, with webm when
  // nothing usable remains; e.g. opus-extra loses its hyphen and keeps its first five letters,
  // opuse.
  const ExtCase cases[] = {{".WAV", "wav"}, {"opus-extra", "opuse"}, {"", "webm"}, {"***", "webm"}};
  for (const auto& c : cases) {
    auto r = call("save_recording", obj({{"bytes", J("[0,1,255]")}, {"ext", c.ext}}));
    ASSERT_TRUE(r.ok) << r.body;
    // The reply is a JSON string holding the full path of the new file.
    const fs::path p = J(r.body.c_str()).get<std::string>();
    EXPECT_EQ(p.parent_path(), data() / "recordings");
    EXPECT_TRUE(is_recording_name(p.filename().string(), c.written)) << p;
    // The byte array is written as raw bytes, zero and 255 included.
    EXPECT_EQ(slurp(p), std::string("\x00\x01\xff", 3));
  }
  // An empty array still creates a file, of size zero.
  auto empty = call("save_recording", obj({{"bytes", J("[]")}, {"ext", "wav"}}));
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(fs::file_size(J(empty.body.c_str()).get<std::string>()), 0u);
}

TEST_F(Documents, RecordingsSavedInTheSameMillisecondAllSurvive) {
  std::set<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    // Called directly and back to back, so several saves fall within one millisecond; each must
    // still get a file of its own.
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
  // In order: a file, a folder, a missing path, a link to the file, a dangling link, a FIFO, the
  // file path with an embedded NUL, and the empty string.
  json::Value paths = json::Value::array(
      {file.string(), folder.string(), (dir / "missing").string(), link.string(), broken.string(),
       fifo.string(), file.string() + std::string("\0x", 2), ""});
  auto r = call("paths_exist", obj({{"paths", paths}}));
  ASSERT_TRUE(r.ok);
  // Only the file and the link to it are true, since links are followed and a regular file is
  // required; the NUL path is false rather than being cut at the NUL to the existing file.
  EXPECT_EQ(r.body, "[true,false,false,true,false,false,false,false]");
  EXPECT_EQ(call("paths_exist", obj({{"paths", J("[]")}})).body, "[]");
}

// ---- leftovers of a crash ------------------------------------------------------------------

// A pid that no process has: above the kernel's largest.
constexpr std::string_view kGonePid = "99999999";

TEST_F(Documents, StartUpSweepRemovesOnlyTemporaryFilesOfProcessesThatAreGone) {
  ASSERT_TRUE(call("library_write", obj({{"key", "doc"}, {"json", "kept"}})).ok);
  ASSERT_TRUE(call("project_save", obj({{"json", "project"}})).ok);
  const fs::path projects = data() / "projects";
  // own is this test's pid, and running is its parent's, which stays alive for the whole test.
  const std::string gone(kGonePid), own = std::to_string(::getpid()),
      running = std::to_string(::getppid());
  struct Planted {
    fs::path path;
    bool removed;
  };
  // Temporary names are the document name, .tmp., a pid, a counter and eight hex digits; the cases
  // marked removed match that exactly with a gone pid or this process's own.
  const Planted planted[] = {
      {data() / ("editor-project.json.tmp." + gone + "-0-0123abcd"), true},
      // The same pid as this process: an earlier process had it, this one has saved nothing yet.
      {data() / ("editor-project.json.tmp." + own + "-7-89abcdef"), true},
      {projects / ("doc.json.tmp." + gone + "-1-deadbeef"), true},
      {projects / ("untitled_d76a2eb7932ad438.json.tmp." + gone + "-2-00000000"), true},
      // A save in flight in a running process.
      {data() / ("editor-project.json.tmp." + running + "-3-0123abcd"), false},
      {projects / ("doc.json.tmp." + running + "-0-0123abcd"), false},
      // Names this program does not write.
      {projects / "doc.json.tmp", false},
      {projects / ("doc.txt.tmp." + gone + "-0-0123abcd"), false},
      {projects / ("Doc.json.tmp." + gone + "-0-0123abcd"), false},
      {projects / ("doc.json.tmp." + gone + "-0-0123abc"), false},
      {projects / ("doc.json.tmp." + gone + "-x-0123abcd"), false},
      {data() / ("other.json.tmp." + gone + "-0-0123abcd"), false},
  };
  for (const auto& p : planted) std::ofstream(p.path) << "half";
  // Only regular files: a folder or a link of such a name is left alone.
  const fs::path folder = projects / ("dir.json.tmp." + gone + "-0-0123abcd");
  const fs::path link = projects / ("link.json.tmp." + gone + "-0-0123abcd");
  fs::create_directory(folder);
  fs::create_symlink(data() / "projects" / "doc.json", link);

  // Called directly, as at start-up, rather than through a command.
  project::sweep_leftovers(h.app);
  for (const auto& p : planted) EXPECT_EQ(fs::exists(p.path), !p.removed) << p.path.filename();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_symlink(link));
  // The documents themselves survive the sweep unchanged.
  EXPECT_EQ(slurp(projects / "doc.json"), "kept");
  EXPECT_EQ(slurp(data() / "editor-project.json"), "project");
}

// A document of version `v`: long enough that a kill often lands in the middle of its save.
std::string version_text(std::uint64_t v) {
  // Each version is a v prefix with its number, 64 KiB of x and an end marker, so any truncated or
  // mixed save fails an exact comparison.
  return "v" + std::to_string(v) + ":" + std::string(64 << 10, 'x') + ":end";
}
bool is_whole_version(const std::string& text) {
  const auto colon = text.find(':');
  if (!text.starts_with("v") || colon == std::string::npos) return false;
  // Rebuilds the text for the number between v and the first colon and requires an exact match;
  // e.g. a text beginning v7: must equal version_text(7).
  return text == version_text(std::stoull(text.substr(1, colon - 1)));
}

// Saves without end while a thread kills the process after a few milliseconds.
[[noreturn]] void save_until_killed(HeadlessApp& app, std::uint64_t first_version, int delay_ms) {
  // Detached because the loop below never returns to join it.
  std::thread([delay_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    std::raise(SIGKILL);
  }).detach();
  // Each round writes one of three library keys and then the project, so a kill can land in either
  // kind of save.
  for (std::uint64_t v = first_version;; ++v) {
    (void)project::library_write(app, "doc-" + std::to_string(v % 3), version_text(v));
    (void)project::project_save(app, version_text(v));
  }
}

TEST(DocumentsDeathTest, KilledDuringSavesEveryDocumentIsWholeAndTheNextStartSweeps) {
  // The fast style forks without re-executing the test binary, so the child uses app and dir as
  // already set up.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  const fs::path data = dir / "data" / "com.vexa.studio";
  HeadlessApp app(data, VX_BINARY_DIR, dir / "tmp");
  constexpr int kills = 100;
  // Version bases a million apart keep each round's texts distinct, and the delay cycles through 2
  // to 14 ms to vary where the kill lands.
  for (int i = 0; i < kills; ++i) {
    EXPECT_EXIT(save_until_killed(app, std::uint64_t(i) * 1'000'000, 2 + i % 13),
                testing::KilledBySignal(SIGKILL), "");
    // After each kill, every document that exists must read as one whole version.
    for (const char* key : {"doc-0", "doc-1", "doc-2"}) {
      auto doc = project::library_read(app, key);
      ASSERT_TRUE(doc) << doc.error();
      if (*doc) {
        EXPECT_TRUE(is_whole_version(**doc)) << key << " after kill " << i;
      }
    }
    auto project = project::project_load(app);
    ASSERT_TRUE(project) << project.error();
    if (*project) {
      EXPECT_TRUE(is_whole_version(**project)) << "after kill " << i;
    }
  }
  // Counts names containing .json.tmp. anywhere under the data folder, the infix saves give their
  // temporary files.
  auto temporaries = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(data))
      if (e.path().filename().string().find(".json.tmp.") != std::string::npos) ++n;
    return n;
  };
  EXPECT_GT(temporaries(), 0u) << "no kill landed in a save: the sweep had nothing to do";
  // The killed children are all gone, so the sweep must remove every temporary and leave only the
  // three documents.
  project::sweep_leftovers(app);
  EXPECT_EQ(temporaries(), 0u);
  EXPECT_EQ(names_in(data / "projects"),
            (std::vector<std::string>{"doc-0.json", "doc-1.json", "doc-2.json"}));
}

}  // namespace
}  // namespace vx
