// The proxy folder commands through dispatch_command, on fixture folders.
#include "rig.hpp"

#include "proxy/naming.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

TEST(ProxyKey, SlugOfTheStemAndTheFileSize) {
  Rig r;
  write_bytes(r.root / "clips" / "Holiday 2024.final.mov", 500);
  write_bytes(r.root / "clips" / ".mov", 7);
  write_bytes(r.root / "clips" / "\u00e9t\u00e9.mp4", 3);
  fs::create_symlink(r.root / "clips" / "Holiday 2024.final.mov", r.root / "clips" / "link.mov");
  struct Case {
    std::string path, key;
  };
  const Case cases[] = {
      {(r.root / "clips" / "Holiday 2024.final.mov").native(), "Holiday-2024-final-500"},
      {(r.root / "clips" / ".mov").native(), "-mov-7"},
      {(r.root / "clips" / "\u00e9t\u00e9.mp4").native(), "-t--3"},
      {(r.root / "clips" / "link.mov").native(), "link-500"},  // the size behind the link
      {(r.root / "clips" / "gone.mov").native(), "gone-0"},
      {(r.root / "clips" / "gone" / "..").native(), "media-0"},
      {"", "media-0"},
      {std::string("a\0b.mov", 7), "a-b-0"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.ok("proxy_key", {{"path", c.path}}), c.key) << c.path;
  EXPECT_FALSE(fs::exists(r.proxies()));  // the proxy folder is not touched
}

TEST(ProxyLookup, FindsTheProxyOfTheReducedHeight) {
  Rig r;
  EXPECT_TRUE(r.ok("proxy_lookup", {{"key", "k"}, {"height", 720}}).is_null());
  EXPECT_TRUE(fs::is_directory(r.proxies()));  // made on first use, left empty
  EXPECT_EQ(r.proxy_files(), std::vector<std::string>{});

  write_bytes(r.proxies() / "k-720.mp4", 1);
  write_bytes(r.proxies() / "k-1080.mp4", 1);
  fs::create_directories(r.proxies() / "d-720.mp4");  // a folder is no proxy
  struct Case {
    std::string key;
    std::uint32_t height;
    std::string file;  // empty: null
  };
  for (const Case& c :
       {Case{"k", 0, "k-720.mp4"}, Case{"k", 480, "k-720.mp4"}, Case{"k", 720, "k-720.mp4"},
        Case{"k", 721, "k-1080.mp4"}, Case{"k", 1081, "k-1080.mp4"}, Case{"k", 2160, "k-1080.mp4"},
        Case{"d", 720, ""}, Case{"other", 720, ""}}) {
    json::Value got = r.ok("proxy_lookup", {{"key", c.key}, {"height", c.height}});
    if (c.file.empty())
      EXPECT_TRUE(got.is_null()) << c.key << " " << c.height;
    else
      EXPECT_EQ(got, (r.proxies() / c.file).native()) << c.key << " " << c.height;
  }
}

TEST(ProxyRemove, RemovesExactlyTheKeysOwnFiles) {
  Rig r;
  const std::vector<std::string> own = {"clip-1-720.mp4",       "clip-1-1080.mp4",
                                        "clip-1.mp4",           "clip-1-a0.flac",
                                        "clip-1-a12.flac",      "clip-1-720.part.mp4",
                                        "clip-1-1080.part.mp4", "clip-1-a3.part-0123abcd.flac"};
  const std::vector<std::string> others = {"clip-10-720.mp4",   "clip-100.mp4",   "clip-10-a0.flac",
                                           "clip-1-notes.txt",  "clip-2-720.mp4", "media-720.mp4",
                                           "clip-1-720.mp4.bak"};
  for (const auto& n : own) write_bytes(r.proxies() / n, 1);
  for (const auto& n : others) write_bytes(r.proxies() / n, 1);
  fs::create_directories(r.proxies() / "clip-1-a9.flac");  // a folder is never removed

  // 'clip 1' has the slug 'clip-1'.
  EXPECT_TRUE(r.ok("proxy_remove", {{"key", "clip 1"}}).is_null());
  std::vector<std::string> left = others;
  left.push_back("clip-1-a9.flac");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(r.proxy_files(), left);

  // The empty key owns the files of "media" and no others.
  write_bytes(r.proxies() / "media.mp4", 1);
  write_bytes(r.proxies() / "mediafile.mp4", 1);
  EXPECT_TRUE(r.ok("proxy_remove", {{"key", ""}}).is_null());
  EXPECT_FALSE(fs::exists(r.proxies() / "media-720.mp4"));
  EXPECT_FALSE(fs::exists(r.proxies() / "media.mp4"));
  EXPECT_TRUE(fs::exists(r.proxies() / "mediafile.mp4"));
}

TEST(ProxyStorageAndClearAll, RegularFilesOnly) {
  Rig r;
  EXPECT_EQ(r.ok("proxy_storage", json::Value::object()), *json::parse(R"({"bytes":0,"files":0})"));
  write_bytes(r.proxies() / "a-720.mp4", 10);
  write_bytes(r.proxies() / "b-a0.flac", 20);
  write_bytes(r.proxies() / "a-1080.part.mp4", 5);  // a job's work file counts too
  write_bytes(r.proxies() / "sub" / "inner.mp4", 1000);
  write_bytes(r.root / "big.mov", 4000);
  fs::create_symlink(r.root / "big.mov", r.proxies() / "link.mp4");

  Answer storage = r.call("proxy_storage", json::Value::object());
  ASSERT_TRUE(storage.ok) << storage.body;
  EXPECT_EQ(storage.body, R"({"bytes":35,"files":3})");

  EXPECT_EQ(r.ok("proxy_clear_all", json::Value::object()), 35);
  EXPECT_EQ(r.proxy_files(), (std::vector<std::string>{"link.mp4", "sub"}));
  EXPECT_EQ(fs::file_size(r.root / "big.mov"), 4000u);
  EXPECT_TRUE(fs::exists(r.proxies() / "sub" / "inner.mp4"));
  EXPECT_EQ(r.ok("proxy_clear_all", json::Value::object()), 0);
}

TEST(ProxyFolder, TheFolderErrorIsTheOnlyError) {
  Rig r;
  write_bytes(r.data(), 1);  // the data folder is a file: "proxies" cannot be made in it
  const std::string text = "Not a directory (os error 20)";
  EXPECT_EQ(r.error("proxy_lookup", {{"key", "k"}, {"height", 720}}), text);
  EXPECT_EQ(r.error("proxy_remove", {{"key", "k"}}), text);
  EXPECT_EQ(r.error("proxy_storage", json::Value::object()), text);
  EXPECT_EQ(r.error("proxy_clear_all", json::Value::object()), text);
  EXPECT_EQ(r.ok("proxy_key", {{"path", "/x/y.mov"}}), "y-0");
}

// At start-up the work files of jobs that a killed program left are removed; finished files,
// names of other programs and anything that is not a regular file stay.
TEST(ProxySweep, RemovesOnlyWorkFilesAndOnlyWhenNoOtherCopyHoldsTheFolder) {
  Rig r;
  const std::pair<std::string, bool> names[] = {
      {"clip-720.part.mp4", true},
      {"My_Clip-1-1080.part.mp4", true},
      {"clip-a0.part-0123456789abcdef.flac", true},
      {"clip-a12.part-ff.flac", true},
      {"clip-720.mp4", false},
      {"clip-a0.flac", false},
      {"clip.mp4", false},
      {"-720.part.mp4", false},
      {"clip-480.part.mp4", false},
      {"clip a-720.part.mp4", false},
      {"clip-a.part-01.flac", false},
      {"clip-a0.part-XY.flac", false},
      {"clip-a0.part-01.flac.bak", false},
      {"notes.txt", false},
  };
  for (const auto& [name, work] : names) {
    EXPECT_EQ(proxy::is_work_file(name), work) << name;
    write_bytes(r.proxies() / name, 3);
  }
  fs::create_directories(r.proxies() / "dir-720.part.mp4");
  fs::create_symlink(r.proxies() / "clip-720.mp4", r.proxies() / "link-720.part.mp4");

  proxy::sweep_work_files(r.h.app);
  for (const auto& [name, work] : names) EXPECT_EQ(fs::exists(r.proxies() / name), !work) << name;
  EXPECT_TRUE(fs::is_directory(r.proxies() / "dir-720.part.mp4"));
  EXPECT_TRUE(fs::is_symlink(r.proxies() / "link-720.part.mp4"));

  // This process now holds the folder, as a running program does: a second copy started on the
  // same folder leaves the work files of the first one's jobs alone.
  write_bytes(r.proxies() / "busy-720.part.mp4", 3);
  proxy::sweep_work_files(r.h.app);
  EXPECT_TRUE(fs::exists(r.proxies() / "busy-720.part.mp4"));
}

}  // namespace
}  // namespace vx::test
