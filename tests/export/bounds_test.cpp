// What one manifest may ask: counts, element sizes, the export's length, and the pictures
// FFmpeg would read as PNG.
#include "export/bounds.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "ffmpeg.hpp"
#include "support/temp_dir.hpp"

namespace vx::exporter {
namespace {

namespace fs = std::filesystem;

RenderSegment seg(std::string path, double at, double dur) {
  RenderSegment s;
  s.sourcePath = std::move(path);
  s.atSec = at;
  s.durSec = dur;
  return s;
}

template <class T>
T placed(double at, double dur) {
  T item;
  item.atSec = at;
  item.durSec = dur;
  return item;
}

RenderManifest two_seconds() {
  RenderManifest m;
  m.version = 1;
  m.durationSec = 2;
  m.video = {seg("/clip.mp4", 0, 2)};
  return m;
}

using Change = std::function<void(RenderManifest&)>;

void expect_cases(const auto& cases) {
  for (const auto& c : cases) {
    RenderManifest m = two_seconds();
    c.change(m);
    auto r = check_manifest_bounds(m);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.name;
  }
}

struct Case {
  const char* name;
  Change change;
  std::string error;  // empty: passes
};

TEST(ManifestBounds, CountsUpToTheirLimits) {
  const auto many = [](std::size_t layers, std::size_t elements, std::size_t overlays,
                       std::size_t audio) {
    return [=](RenderManifest& m) {
      m.videoLayers.assign(layers, seg("/l.mp4", 0, 1));
      m.overlayElements.resize(elements);
      m.overlays.resize(overlays);
      AudioSource probed;  // with gain and length, so that it is probed
      probed.gain = 1;
      probed.durSec = 1;
      m.audio.assign(audio, probed);
    };
  };
  // Entries without gain or without length are never probed; the others count.
  const auto muted = [](std::size_t probed, std::size_t without_gain, std::size_t without_length) {
    return [=](RenderManifest& m) {
      for (std::size_t i = 0; i < probed + without_gain + without_length; ++i) {
        AudioSource& a = m.audio.emplace_back();
        a.gain = i < probed + without_length ? 1 : 0;
        a.durSec = i < probed || i >= probed + without_length ? 1 : 0;
      }
    };
  };
  const Case cases[] = {
      {"every count at its limit", many(64, 200, 2000, 1000), ""},
      {"a layer too many", many(65, 0, 0, 0),
       "timeline has too many video layers for one export (65 > 64)"},
      {"an element too many", many(0, 201, 0, 0),
       "timeline has too many overlay elements for one export (201 > 200)"},
      {"a text overlay too many", many(0, 0, 2001, 0),
       "timeline has too many text overlays for one export (2001 > 2000)"},
      {"an audio clip too many", many(0, 0, 0, 1001),
       "timeline has too many audio clips for one export (1001 > 1000)"},
      {"layers are counted first", many(400, 201, 2001, 1001),
       "timeline has too many video layers for one export (400 > 64)"},
      {"1,001 entries, one of them muted", muted(1000, 1, 0), ""},
      {"2,000 entries, most of them muted", muted(10, 995, 995), ""},
      {"1,001 entries to probe among muted ones", muted(1001, 500, 500),
       "timeline has too many audio clips for one export (1001 > 1000)"},
  };
  expect_cases(cases);
}

TEST(ManifestBounds, ElementPicturesByTheirBase64Size) {
  const std::string at_limit(kMaxElementBase64, 'A');
  const Case cases[] = {
      {"at 64 MiB", [&](RenderManifest& m) { m.overlayElements.emplace_back().png = at_limit; }, ""},
      {"white space around it is not counted",
       [&](RenderManifest& m) { m.overlayElements.emplace_back().png = " \n" + at_limit + "\n"; }, ""},
      {"one byte over, in the second element",
       [&](RenderManifest& m) {
         m.overlayElements.emplace_back().png = "AAAA";
         m.overlayElements.emplace_back().png = at_limit + "A";
       },
       "overlay element PNG is too large for one export (67108865 > 67108864 bytes of base64)"},
  };
  expect_cases(cases);
}

TEST(ManifestBounds, DurationUpToADayAndTenMinutesPastTheTimeline) {
  const std::string past = "durationSec runs more than 10 minutes past the end of the timeline (";
  const Case cases[] = {
      {"ten minutes of black after the last clip", [](RenderManifest& m) { m.durationSec = 602; }, ""},
      {"a millisecond more", [](RenderManifest& m) { m.durationSec = 602.001; },
       past + "602.001 > 602.000)"},
      {"a year after one 2 s clip", [](RenderManifest& m) { m.durationSec = 1e7; },
       "durationSec is longer than one export may be (10000000.000 > 86400.000)"},
      {"a whole day of clips",
       [](RenderManifest& m) {
         m.video.push_back(seg("/clip.mp4", 2, 86400));
         m.durationSec = 86400;
       },
       ""},
      {"a day and a second, even with the clips for it",
       [](RenderManifest& m) {
         m.video.push_back(seg("/clip.mp4", 2, 86400));
         m.durationSec = 86401;
       },
       "durationSec is longer than one export may be (86401.000 > 86400.000)"},
      {"a layer extends the timeline",
       [](RenderManifest& m) {
         m.videoLayers.push_back(seg("/l.mp4", 100, 50));
         m.durationSec = 750;
       },
       ""},
      {"audio extends it",
       [](RenderManifest& m) {
         m.audio.push_back(placed<AudioSource>(100, 50));
         m.durationSec = 750;
       },
       ""},
      {"a text overlay extends it",
       [](RenderManifest& m) {
         m.overlays.push_back(placed<Overlay>(100, 50));
         m.durationSec = 750;
       },
       ""},
      {"an element extends it",
       [](RenderManifest& m) {
         m.overlayElements.push_back(placed<OverlayEl>(100, 50));
         m.durationSec = 750.5;
       },
       past + "750.500 > 750.000)"},
      {"a start before 0 counts from 0",
       [](RenderManifest& m) {
         m.video = {seg("/clip.mp4", -100, 102)};
         m.durationSec = 702.5;
       },
       past + "702.500 > 702.000)"},
  };
  expect_cases(cases);
}

// Two 2 s clips joined by a 0.5 s fade at 30 fps: the crossfade path's sequence is 3.5 s and
// whatever the pads hold.
Change faded(double tail_of_first, double head_of_second, double duration) {
  return [=](RenderManifest& m) {
    m.output.fps = 30;
    RenderSegment a = seg("/a.mp4", 0, 2), b = seg("/b.mp4", 2, 2);
    a.xfadeToNext = XfadeSpec{"fade", 0.5};
    a.padTailSec = tail_of_first;
    b.padHeadSec = head_of_second;
    m.video = {b, a};
    m.durationSec = duration;
  };
}

TEST(ManifestBounds, HeldFramesArePartOfTheTimeline) {
  const std::string past = "durationSec runs more than 10 minutes past the end of the timeline (";
  const Case cases[] = {
      {"the first clip's last frame held", faded(900, 0, 903.5), ""},
      {"the second clip's first frame held", faded(0, 900, 903.5), ""},
      {"ten minutes of black after the held frames", faded(900, 0, 1503.5), ""},
      {"the fade is not counted twice", faded(900, 0, 1503.501), past + "1503.501 > 1503.500)"},
      {"without pads the fade shortens the track", faded(0, 0, 603.501), past + "603.501 > 603.500)"},
      {"pads without a transition hold nothing",
       [](RenderManifest& m) {
         faded(900, 0, 903.5)(m);
         m.video[1].xfadeToNext.reset();
       },
       past + "903.500 > 604.000)"},
      {"a fade of less than a frame is a plain join",
       [](RenderManifest& m) {
         faded(0, 0, 604)(m);
         m.video[1].xfadeToNext->durationSec = 0.02;
       },
       ""},
      {"a layer later than the sequence still counts",
       [](RenderManifest& m) {
         faded(0, 0, 700)(m);
         m.videoLayers.push_back(seg("/l.mp4", 90, 10));
       },
       ""},
      {"a clip without a duration is measured, for the builder to refuse",
       [](RenderManifest& m) {
         faded(0, 0, 603.5)(m);
         m.video.push_back(seg("/c.mp4", 4, -1));
       },
       ""},
  };
  expect_cases(cases);
}

TEST(ManifestBounds, TimelineEndClampsStartsAndLengths) {
  RenderManifest m = two_seconds();
  m.video = {seg("/a.mp4", -5, 3), seg("/b.mp4", 1, -4)};
  EXPECT_EQ(timeline_end(m), 3);
  m.audio.push_back(placed<AudioSource>(4, 1.5));
  EXPECT_EQ(timeline_end(m), 5.5);
}

TEST(ManifestPictures, PngStillsMustBeWholePngs) {
  test::TempDir dir;
  const auto file = [&](const char* name, const std::string& bytes) {
    std::ofstream((dir / name).native(), std::ios::binary) << bytes;
    return (dir / name).native();
  };
  const std::string png = test::picture_bytes("color=c=red:s=36x20");
  const std::string good = file("good.png", png);
  const std::string cut = file("cut.png", png.substr(0, 60));
  const std::string text = file("notes.png", "not a picture");
  const std::string big = file("big.png", test::picture_bytes("color=c=red:s=8194x2"));
  const std::string gif = file("still.gif", test::picture_bytes("color=c=red:s=36x20", ".gif"));
  const auto image = [](std::string path, std::string label = "") {
    RenderSegment s = seg(std::move(path), 0, 2);
    s.isImage = true;
    s.label = std::move(label);
    return s;
  };
  const Case cases[] = {
      {"good pictures and a GIF",
       [&](RenderManifest& m) { m.video = {image(good), image(gif)}, m.videoLayers = {image(good)}; }, ""},
      {"a cut-off main-track picture, by its label",
       [&](RenderManifest& m) { m.video.push_back(image(cut, "Logo")); },
       "picture for \"Logo\" refused: PNG is cut off before its IEND chunk"},
      {"a text file named .png, by its path",
       [&](RenderManifest& m) { m.video.push_back(image(text)); },
       "picture for \"" + text + "\" refused: not a PNG (no PNG signature)"},
      {"a layer too large",
       [&](RenderManifest& m) { m.videoLayers.push_back(image(big)); },
       "picture for \"" + big + "\" refused: PNG is too large for one export (8194x2 > 8192x8192)"},
      {"the main track first",
       [&](RenderManifest& m) { m.videoLayers = {image(cut)}, m.video.push_back(image(text)); },
       "picture for \"" + text + "\" refused: not a PNG (no PNG signature)"},
      {"a clip that is no picture is left to FFmpeg",
       [&](RenderManifest& m) { m.video.push_back(seg(text, 0, 1)); }, ""},
      {"a missing layer picture is left to FFmpeg",
       [&](RenderManifest& m) { m.videoLayers.push_back(image((dir / "gone.png").native())); }, ""},
  };
  for (const auto& c : cases) {
    RenderManifest m = two_seconds();
    c.change(m);
    auto r = check_manifest_pictures(m);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace vx::exporter
