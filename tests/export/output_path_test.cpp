// The export's file: its container by name, its hidden temporary name, and what may stand at
// its path.
#include "export/output_path.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include "base/text.hpp"
#include "export/in_flight.hpp"
#include "support/files.hpp"
#include "support/headless_app.hpp"
#include "support/temp_dir.hpp"

namespace vx::exporter {
namespace {

namespace fs = std::filesystem;

// The refusal message lists the accepted extensions in this order, and the tests compare errors
// against it word for word.
const std::string kChoice =
    ".mp4, .m4v, .mov, .mkv, .avi, .ts, .m2ts, .mts, .flv or .3gp";

// The container follows only the last extension, in any case: "/v/.mp4" counts as mp4 and
// "a.b.Mkv" as matroska. A trailing ".part", dot or space, an extension only on the folder, an
// image pattern, a manifest format and an empty path are all refused.
TEST(ExportOutputMuxer, OneFileContainersByTheLastExtensionInAnyCase) {
  const struct {
    std::string path;
    std::string muxer;  // empty: refused
  } cases[] = {
      {"/v/film.mp4", "mp4"},        {"/v/film.MP4", "mp4"},     {"/v/.mp4", "mp4"},
      {"/v/a.b.Mkv", "matroska"},    {"/v/film.m4v", "mp4"},     {"/v/film.mov", "mov"},
      {"/v/film.avi", "avi"},        {"/v/film.ts", "mpegts"},   {"/v/film.m2ts", "mpegts"},
      {"/v/film.MTS", "mpegts"},     {"/v/film.flv", "flv"},     {"/v/film.3gp", "3gp"},
      {"/v/img%03d.jpg", ""},        {"/v/film.mpd", ""},        {"/v/film.m3u8", ""},
      {"/v/film.mp4.part", ""},      {"/v/film", ""},            {"/v.mp4/film", ""},
      {"/v/film.", ""},              {"/v/film.mp4 ", ""},       {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto muxer = output_muxer(c.path);
    // An unexpected acceptance becomes the text "accepted" and an unexpected refusal the text
    // "refused", so either mismatch shows in the failure message.
    if (c.muxer.empty())
      EXPECT_EQ(muxer ? std::string("accepted") : muxer.error(), "export path must end in " + kChoice + ": " + c.path);
    else
      EXPECT_EQ(muxer.value_or("refused"), c.muxer);
  }
}

TEST(ExportTempOutput, HiddenBesideTheOutputWithinTheNameLimitAndWithItsExtension) {
  // 251 letters plus ".mp4" make exactly 255 bytes.
  const std::string long_stem(251, 'a');
  // A stem of two-byte letters, so that the cut falls inside one unless it steps back.
  std::string wide_stem;
  while (wide_stem.size() < 250) wide_stem += "\u00e9";
  // In the long cases the temp name is cut to 255 bytes: 1 + 240 + 4 + 6 + 4 for the 251-letter
  // stem, while a 240-letter stem fits whole. For the wide stem, 255 − 1 − 4 − 6 − 5 leaves 239,
  // an odd count that would split a letter, so 238 is kept.
  const struct {
    std::string name;
    std::string stem;  // what is kept of it
    std::string ext;
  } cases[] = {
      {"film.mp4", "film", ".mp4"},
      {".mp4", "", ".mp4"},
      {"a.b.MOV", "a.b", ".MOV"},
      {long_stem + ".mp4", std::string(255 - 15, 'a'), ".mp4"},
      {long_stem.substr(0, 240) + ".mp4", long_stem.substr(0, 240), ".mp4"},
      {wide_stem + ".m2ts", wide_stem.substr(0, 238), ".m2ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path temp = temp_output_path(fs::path("/v") / c.name);
    EXPECT_EQ(temp.parent_path(), "/v");
    const std::string got = temp.filename().native();
    EXPECT_LE(got.size(), kMaxNameBytes);
    EXPECT_TRUE(text::is_utf8(got));
    // The name is a dot, the kept stem, ".vx-", six random characters and the extension.
    ASSERT_EQ(got.size(), 1 + c.stem.size() + 4 + 6 + c.ext.size()) << got;
    EXPECT_EQ(got.substr(0, 1 + c.stem.size() + 4), "." + c.stem + ".vx-");
    EXPECT_TRUE(got.ends_with(c.ext));
    // The hidden name keeps the output's extension, so it selects the same container.
    EXPECT_EQ(output_muxer(temp.native()), output_muxer("/v/" + c.name));
    EXPECT_TRUE(is_temp_output_name(got));  // the start-up sweep knows it
  }
  // The random part makes two temp names for the same output differ.
  EXPECT_NE(temp_output_path("/v/film.mp4"), temp_output_path("/v/film.mp4"));
}

// In a folder whose names are shorter, the hidden name gives up its stem, then its extension,
// before it would give up fitting.
TEST(ExportTempOutput, FitsTheFoldersLimit) {
  // With a 20-byte limit, 20 − 1 − 4 − 6 − 4 leaves five stem bytes ("a-lon"). At 16 the m2ts stem
  // shrinks to nothing. At 15 the extension goes and "film" fits again. At 12 one letter is left,
  // and at 11 only the dot and mark.
  const struct {
    std::string name;
    std::size_t limit;
    std::string kept;  // the name without its six random letters and digits
  } cases[] = {
      {"film.mp4", 40, ".film.vx-.mp4"},
      {"a-long-film-name.mp4", 20, ".a-lon.vx-.mp4"},
      {"film.m2ts", 16, "..vx-.m2ts"},
      {"film.m2ts", 15, ".film.vx-"},
      {"film.m2ts", 12, ".f.vx-"},
      {"film.m2ts", 11, "..vx-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + std::to_string(c.limit));
    const std::string got = temp_output_path(fs::path("/v") / c.name, c.limit).filename().native();
    EXPECT_LE(got.size(), c.limit);
    EXPECT_TRUE(is_temp_output_name(got));
    // The split uses the last mark, and the six random characters after it are cut out before
    // comparing with `kept`.
    const auto mark = got.rfind(kTempOutputMark);
    ASSERT_NE(mark, std::string::npos) << got;
    EXPECT_EQ(got.substr(0, mark + kTempOutputMark.size()) +
                  got.substr(mark + kTempOutputMark.size() + kTempOutputRandom),
              c.kept);
  }
}

class ExportOutputPath : public ::testing::Test {
 protected:
  test::TempDir root;
  fs::path data = root / "data" / "com.vexa.studio";
  HeadlessApp app{data, root / "res", root / "tmp"};
  fs::path media = root / "media";
  fs::path out = root / "out";

  void SetUp() override {
    for (const fs::path& d : {data / "proxies", media, out}) fs::create_directories(d);
    // Each source holds its own name, so the end of the refusal test can see that no check wrote
    // to one.
    for (const char* name : {"clip.mp4", "layer.mp4", "music.m4a", "silent.m4a"})
      std::ofstream(media / name) << name;
  }
  // All four media files enter the manifest as sources, so a path reaching any of them is refused.
  RenderManifest manifest(const fs::path& output) const {
    RenderManifest m;
    m.output.path = output.native();
    RenderSegment clip, layer;
    clip.sourcePath = (media / "clip.mp4").native();
    layer.sourcePath = (media / "layer.mp4").native();
    m.video = {clip};
    m.videoLayers = {layer};
    AudioSource music, silent;
    music.sourcePath = (media / "music.m4a").native();
    // An audio source counts as a source even when its gain is 0.
    silent.sourcePath = (media / "silent.m4a").native();  // gain 0 still counts as a source
    m.audio = {music, silent};
    return m;
  }
};

TEST_F(ExportOutputPath, RefusesFoldersDevicesSourcesAndTheDataFolder) {
  fs::create_directory(out / "folder.mp4");
  ASSERT_EQ(::mkfifo((out / "fifo.mp4").c_str(), 0600), 0);
  fs::create_symlink(media / "clip.mp4", out / "to-clip.mp4");
  fs::create_hard_link(media / "music.m4a", out / "hard.mp4");
  fs::create_symlink(root / "elsewhere.mp4", out / "dangling.mp4");
  std::ofstream(out / "earlier.mp4") << "earlier";
  fs::create_symlink(out / "earlier.mp4", out / "to-earlier.mp4");
  fs::create_directory_symlink(data / "proxies", out / "proxies");
  // A character device of its own name, where the system lets this user make one.
  const fs::path device = out / "null.mp4";
  // Making a device can fail for an ordinary user; whether it succeeded decides which check runs
  // at the end.
  const bool has_device = ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  const std::string source = "export path is one of the export's own sources: ";
  const std::string data_folder = "export path is inside the program's data folder: ";
  // Accepted: a new file, an existing file, a link to one and a dangling link. A source reached by
  // any spelling, by symlink or by hard link is refused. So is anything inside the data folder,
  // even through a linked folder, but a path leaving it by ".." or a sibling whose name only
  // begins with its name is accepted. 251 letters plus ".mp4" is 255 bytes and passes, while 252
  // make 256 and fail.
  const struct {
    fs::path path;
    std::string error;  // empty: accepted
  } cases[] = {
      {out / "new.mp4", ""},
      {out / "earlier.mp4", ""},     // replaced once the export succeeds
      {out / "to-earlier.mp4", ""},  // the link is replaced, not written through
      {out / "dangling.mp4", ""},
      {out / "folder.mp4", "export path is a folder: " + (out / "folder.mp4").native()},
      {out / "fifo.mp4", "export path is not a regular file: " + (out / "fifo.mp4").native()},
      {"/dev/null", "export path must end in " + kChoice + ": /dev/null"},
      {media / "clip.mp4", source + (media / "clip.mp4").native()},
      {media / "." / "layer.mp4", source + (media / "." / "layer.mp4").native()},
      {media / ".." / "media" / "clip.mp4", source + (media / ".." / "media" / "clip.mp4").native()},
      {out / "to-clip.mp4", source + (out / "to-clip.mp4").native()},
      {out / "hard.mp4", source + (out / "hard.mp4").native()},
      {data / "proxies" / "abc-720.mp4", data_folder + (data / "proxies" / "abc-720.mp4").native()},
      {data / "film.mp4", data_folder + (data / "film.mp4").native()},
      {out / "proxies" / "abc-720.mp4", data_folder + (out / "proxies" / "abc-720.mp4").native()},
      {data / "proxies" / ".." / ".." / "film.mp4", ""},
      {root / "data" / "com.vexa.studio.mp4", ""},
      {out / "gone" / "film.mp4",
       "export file create failed: No such file or directory (os error 2)"},
      {out / (std::string(251, 'n') + ".mp4"), ""},
      {out / (std::string(252, 'n') + ".mp4"),
       "export file name is too long for its folder (256 > 255 bytes): " +
           (out / (std::string(252, 'n') + ".mp4")).native()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.native());
    // A fresh manifest per case, so only the output path differs between cases.
    const auto checked = check_output_path(app, manifest(c.path));
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }
  // The audio entry counts even without gain, by hard link as well.
  fs::create_hard_link(media / "silent.m4a", out / "silent.mkv");
  // The ".mkv" name passes the container check, so this refusal comes from the source check alone.
  EXPECT_EQ(check_output_path(app, manifest(out / "silent.mkv")).error(),
            source + (out / "silent.mkv").native());

  if (has_device)
    EXPECT_EQ(check_output_path(app, manifest(device)).error(),
              "export path is not a regular file: " + device.native());
  else
    GTEST_LOG_(INFO) << "no character device could be made here";
  // None of the checks above may have written to or truncated a source.
  for (const char* name : {"clip.mp4", "layer.mp4", "music.m4a", "silent.m4a"})
    EXPECT_EQ(test::slurp(media / name), name);
}

TEST_F(ExportOutputPath, ADataFolderThatCannotBeNamedProtectsNothing) {
  // With an empty data-folder path, no output is refused for lying inside it.
  HeadlessApp no_data{"", root / "res", root / "tmp"};
  EXPECT_TRUE(check_output_path(no_data, manifest(out / "film.mp4")));
  // A data folder reached through a link is the same folder.
  fs::create_directory_symlink(data, root / "data-link");
  // The app names the folder by its link while the path names it directly; the refusal shows both
  // resolve to one folder.
  HeadlessApp linked{root / "data-link", root / "res", root / "tmp"};
  EXPECT_EQ(check_output_path(linked, manifest(data / "proxies" / "x.mp4")).error(),
            "export path is inside the program's data folder: " +
                (data / "proxies" / "x.mp4").native());
}

}  // namespace
}  // namespace vx::exporter
