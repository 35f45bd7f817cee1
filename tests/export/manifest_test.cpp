// Reading the render manifest: shapes, defaults, null rules and the exact reader messages.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "export/manifest.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace vx::exporter {
namespace {

// Parses JSON text. A parse failure is recorded against the test, and an empty Value is returned
// so the reader reports its own error on it.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

// Reads text as T. On failure it records the reader's message and returns a default T, so the
// remaining expectations still run.
template <class T>
T read_ok(const std::string& text) {
  auto r = json::read_value<T>(parse(text));
  EXPECT_TRUE(r) << text << " -> " << (r ? "" : r.error());
  return r ? *r : T{};
}

// The error text of reading `text` as the named record; empty when it reads.
std::string read_error(const std::string& record, const std::string& text) {
  using Read = std::function<std::string(const json::Value&)>;
  // The null T* argument only selects T for the generic lambda. The function it returns maps a
  // Value to the reader's error text, which is empty when reading succeeds.
  auto reader = []<class T>(T*) -> Read {
    return [](const json::Value& v) {
      auto r = json::read_value<T>(v);
      return r ? std::string() : r.error();
    };
  };
  // The name table is built once. at() throws for a name not listed, so a mistyped record in a
  // case cannot pass as a successful read.
  static const std::map<std::string, Read> readers{
      {"RenderTransform", reader(static_cast<RenderTransform*>(nullptr))},
      {"Crop", reader(static_cast<Crop*>(nullptr))},
      {"TransformAnim", reader(static_cast<TransformAnim*>(nullptr))},
      {"TransformTo", reader(static_cast<TransformTo*>(nullptr))},
      {"Shake", reader(static_cast<Shake*>(nullptr))},
      {"Effects", reader(static_cast<Effects*>(nullptr))},
      {"Censor", reader(static_cast<Censor*>(nullptr))},
      {"Overlay", reader(static_cast<Overlay*>(nullptr))},
      {"OverlayEl", reader(static_cast<OverlayEl*>(nullptr))},
      {"RenderManifest", reader(static_cast<RenderManifest*>(nullptr))},
      {"RenderOutputSpec", reader(static_cast<RenderOutputSpec*>(nullptr))},
      {"RenderSegment", reader(static_cast<RenderSegment*>(nullptr))},
      {"XfadeSpec", reader(static_cast<XfadeSpec*>(nullptr))},
      {"AudioSource", reader(static_cast<AudioSource*>(nullptr))},
  };
  return readers.at(record)(parse(text));
}

// The smallest valid records: an output spec, a segment with its four required fields, a
// transform, and an overlay with its six required fields.
const std::string kOut = R"({"path":"/tmp/o.mp4","width":64,"height":36,"fps":10})";
const std::string kSeg = R"({"sourcePath":"/a.mp4","srcInSec":0,"durSec":1,"atSec":0})";
const std::string kTf = R"({"scale":1,"x":0,"y":0,"rotation":0})";
const std::string kOverlayMin =
    R"({"text":"Hi","atSec":1,"durSec":2,"yFrac":0.8,"color":"#fff","sizePct":5})";

// Builds a manifest with its four required fields and one segment. extra is pasted in before the
// closing brace, so it must start with a comma. Because a key's last occurrence counts, extra can
// also replace version.
std::string manifest_with(const std::string& extra) {
  return R"({"version":1,"output":)" + kOut + R"(,"durationSec":1,"video":[)" + kSeg + "]" +
         extra + "}";
}

struct Case {
  const char* record;
  std::string json;
  std::string error;  // empty: reads
};

// Numbers must fit their target: version 1.0 is a type error, -1 is an invalid value, and u32
// accepts 4294967295 but not 4294967296. Null is refused for every field that is not optional,
// even a defaulted one such as xFrac or speed.
TEST(ManifestRead, ShapesAndMessages) {
  // In array form the reported length is the position of the first required field still missing,
  // counting the defaulted fields before it. For Overlay, ["t",0,1] reports 4 because yFrac stands
  // at position 4, and ["t",0,1,0.5,0.8] reports 6 for color. Too many elements give "expected
  // fewer elements in array".
  const std::vector<Case> cases{
      // Array form: the first missing field without a default, or too many elements.
      {"RenderTransform", "[1,0,0]",
       "invalid length 3, expected struct RenderTransform with 9 elements"},
      {"RenderTransform", "[1,0,0,0]", ""},
      {"RenderTransform", "[1,0,0,0,null,false,false,null,null,7]",
       "invalid length 10, expected fewer elements in array"},
      {"Crop", "[0,0,0]", "invalid length 3, expected struct Crop with 4 elements"},
      {"TransformAnim", R"([[1,0,0,0],"x"])",
       "invalid length 2, expected struct TransformAnim with 3 elements"},
      {"TransformTo", "[1,0,0]", "invalid length 3, expected struct TransformTo with 5 elements"},
      {"TransformTo", "[1,0,0,0]", ""},
      {"Shake", "[0.1]", "invalid length 1, expected struct Shake with 2 elements"},
      {"Censor", R"(["blur",0,0,0,0,0,0])", "invalid length 7, expected struct Censor with 8 elements"},
      {"OverlayEl", R"(["", [1,0,0,0], 0, 1, 0])",
       "invalid length 5, expected struct OverlayEl with 6 elements"},
      {"RenderOutputSpec", R"(["/o",1,1])",
       "invalid length 3, expected struct RenderOutputSpec with 4 elements"},
      {"XfadeSpec", R"(["dissolve"])", "invalid length 1, expected struct XfadeSpec with 2 elements"},
      {"RenderSegment", R"(["/a",0,1])",
       "invalid length 3, expected struct RenderSegment with 17 elements"},
      {"AudioSource", R"(["/a",0,1,0])",
       "invalid length 4, expected struct AudioSource with 10 elements"},
      {"AudioSource", R"(["/a",0,1,0,1])", ""},
      // Overlay's defaulted xFrac stands before the required yFrac.
      {"Overlay", R"(["t",0,1])", "invalid length 4, expected struct Overlay with 18 elements"},
      {"Overlay", R"(["t",0,1,0.5,0.8])", "invalid length 6, expected struct Overlay with 18 elements"},
      {"Overlay", R"(["t",0,1,0.5,0.8,1,"#fff"])",
       "invalid length 7, expected struct Overlay with 18 elements"},
      {"Overlay", R"(["t",0,1,0.5,0.8,1,"#fff",5])", ""},
      {"Effects", "[]", ""},
      {"Effects", "[1,2,3,4]", "invalid length 4, expected fewer elements in array"},
      {"RenderManifest", "[]", "invalid length 0, expected struct RenderManifest with 9 elements"},
      {"RenderManifest", "[1," + kOut + ",5]",
       "invalid length 3, expected struct RenderManifest with 9 elements"},
      {"RenderManifest", "[1," + kOut + ",5,[],[],[],null,[],[],0]",
       "invalid length 10, expected fewer elements in array"},
      // Wrong kinds, described as the JSON reader sees them.
      {"RenderManifest", "null", "invalid type: null, expected struct RenderManifest"},
      {"RenderManifest", R"("{\"version\":1}")",
       R"(invalid type: string "{\"version\":1}", expected struct RenderManifest)"},
      {"RenderManifest", "7", "invalid type: integer `7`, expected struct RenderManifest"},
      {"Overlay", R"({"text":"t","atSec":0,"durSec":1,"yFrac":0,"color":"","sizePct":5,"xFrac":null})",
       "invalid type: null, expected f64"},
      {"RenderTransform", R"({"scale":1,"x":0,"y":0,"rotation":0,"flipH":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"RenderTransform", R"({"scale":1,"x":0,"y":0,"rotation":0,"crop":5})",
       "invalid type: integer `5`, expected struct Crop"},
      {"TransformAnim", R"({"to":null,"easing":"","durSec":1})",
       "invalid type: null, expected struct TransformTo"},
      {"OverlayEl", R"({"png":"","transform":5,"atSec":0,"durSec":1,"z":0,"baseFrac":1})",
       "invalid type: integer `5`, expected struct RenderTransform"},
      {"RenderManifest", manifest_with(R"(,"version":1.0)"),
       "invalid type: floating point `1.0`, expected u32"},
      {"RenderManifest", manifest_with(R"(,"version":-1)"),
       "invalid value: integer `-1`, expected u32"},
      {"RenderOutputSpec", R"({"path":"/o","width":1,"height":1,"fps":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"RenderOutputSpec", R"({"path":"/o","width":1,"height":1,"fps":4294967295})", ""},
      {"RenderManifest", manifest_with(R"(,"audio":null)"), "invalid type: null, expected a sequence"},
      {"RenderManifest", manifest_with(R"(,"videoLayers":{})"), "invalid type: map, expected a sequence"},
      {"RenderSegment", R"({"sourcePath":"/a","srcInSec":0,"durSec":1,"atSec":0,"speed":null})",
       "invalid type: null, expected f64"},
      {"RenderSegment", R"({"sourcePath":"/a","srcInSec":0,"durSec":1,"atSec":0,"label":null})",
       "invalid type: null, expected a string"},
      {"RenderSegment", R"({"sourcePath":"/a","srcInSec":0,"durSec":1,"atSec":0,"isImage":null})",
       "invalid type: null, expected a boolean"},
      {"RenderSegment", R"({"sourcePath":"/a","srcInSec":0,"durSec":1,"atSec":0,"xfadeToNext":"x"})",
       R"(invalid type: string "x", expected struct XfadeSpec)"},
      {"RenderSegment",
       R"({"sourcePath":"/a","srcInSec":0,"durSec":1,"atSec":0,"xfadeToNext":["dissolve"]})",
       "invalid length 1, expected struct XfadeSpec with 2 elements"},
      // Missing fields: named in declaration order, after every present value was read.
      {"RenderManifest", "{}", "missing field `version`"},
      {"RenderSegment", R"({"sourcePath":"/a","srcInSec":0,"durSec":1,"atSec":0,"xfadeToNext":{}})",
       "missing field `type`"},
      {"AudioSource", R"({"sourcePath":"/a","srcInSec":0,"durSec":1,"atSec":0})",
       "missing field `gain`"},
      {"RenderSegment", R"({"SourcePath":"/a","srcInSec":0,"durSec":1,"atSec":0})",
       "missing field `sourcePath`"},
      {"RenderTransform", R"({"Scale":1,"x":0,"y":0,"rotation":0})", "missing field `scale`"},
      {"Censor", R"({"y":0,"w":0,"h":0,"strength":0,"atSec":0,"durSec":0})", "missing field `kind`"},
      {"Censor", R"({"x":"a","y":0,"w":0,"h":0,"strength":0,"atSec":0,"durSec":0})",
       R"(invalid type: string "a", expected f64)"},
      {"RenderManifest", R"({"output":)" + kOut + R"(,"durationSec":1,"video":[],"audio":3})",
       "invalid type: integer `3`, expected a sequence"},
      {"RenderManifest", R"({"output":)" + kOut + R"(,"durationSec":1})", "missing field `version`"},
      {"RenderManifest", R"({"output":)" + kOut + R"(,"durationSec":"x","version":"y","video":[]})",
       R"(invalid type: string "x", expected f64)"},
      {"Overlay", R"({"text":"t","atSec":"a","durSec":1,"yFrac":"b","color":"","sizePct":5})",
       R"(invalid type: string "a", expected f64)"},
      // A nested failure passes through unchanged, naming neither record nor position.
      {"RenderManifest",
       manifest_with(R"(,"videoLayers":[)" + kSeg + "," + kSeg +
                     R"(,{"sourcePath":"/c","srcInSec":0,"durSec":1,"atSec":0,"speed":"fast"}])"),
       R"(invalid type: string "fast", expected f64)"},
      {"RenderManifest",
       manifest_with(
           R"(,"videoLayers":[{"sourcePath":"/c","srcInSec":0,"durSec":1,"atSec":0,"censors":[)"
           R"(["blur",0,0,0,0,0,0,1],["blur",0,0,0,0,0,0,1],{"x":0,"y":0,"w":0,"h":0,"strength":0,"atSec":0,"durSec":0}]}])"),
       "missing field `kind`"},
      // Unknown keys are passed over whatever they hold, at every level.
      {"RenderManifest",
       manifest_with(R"(,"zzz":{"version":"no"},"aaa":[null],"Video":7,"extra":null)"), ""},
      {"RenderTransform",
       R"({"scale":1,"x":0,"y":0,"rotation":0,"crop":{"l":0,"t":0,"r":0,"b":0,"q":"x"},"SCALE":"no"})",
       ""},
  };
  // Type errors follow the order keys appear in the text. With durationSec "x" and version "y",
  // durationSec is written first and is the one reported, though version is declared first. Keys
  // match by exact case: SourcePath and Scale are skipped as unknown, which leaves the required
  // field missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.record) + " " + c.json);
    EXPECT_EQ(read_error(c.record, c.json), c.error);
  }
}

TEST(ManifestRead, DefaultsForAbsentFields) {
  // Reading only kSeg leaves every other segment field at its default: speed 1, pads and fades 0,
  // flags false, strings and censors empty, and nested records absent.
  const auto seg = read_ok<RenderSegment>(kSeg);
  EXPECT_EQ(seg.speed, 1.0);
  EXPECT_EQ(seg.padHeadSec, 0);
  EXPECT_EQ(seg.padTailSec, 0);
  EXPECT_EQ(seg.fadeInSec, 0);
  EXPECT_EQ(seg.fadeOutSec, 0);
  EXPECT_FALSE(seg.isImage);
  EXPECT_FALSE(seg.frozen);
  EXPECT_TRUE(seg.label.empty());
  EXPECT_TRUE(seg.colorLook.empty());
  EXPECT_FALSE(seg.xfadeToNext);
  EXPECT_FALSE(seg.transform);
  EXPECT_FALSE(seg.effects);
  EXPECT_TRUE(seg.censors.empty());

  // Overlay defaults xFrac to 0.5 and scale to 1; the entrance, font and style fields default to
  // empty or false.
  const auto ov = read_ok<Overlay>(kOverlayMin);
  EXPECT_EQ(ov.xFrac, 0.5);
  EXPECT_EQ(ov.scale, 1.0);
  EXPECT_EQ(ov.entranceDurSec, 0);
  EXPECT_TRUE(ov.fontId.empty() && ov.entrance.empty() && ov.entranceDir.empty());
  EXPECT_FALSE(ov.upper || ov.box || ov.scrim || ov.outline || ov.shadow || ov.viaAss);

  // The five elements fill the four required fields and then gain. Speed defaults to 1, and duck
  // is absent.
  const auto a = read_ok<AudioSource>(R"(["/a",1,2,3,0.5])");
  EXPECT_EQ(a.speed, 1.0);
  EXPECT_EQ(a.gain, 0.5);
  EXPECT_FALSE(a.duck);

  // The four required fields alone make a whole manifest.
  const auto m = read_ok<RenderManifest>("[1," + kOut + ",5,[" + kSeg + "]]");
  EXPECT_EQ(m.version, 1u);
  EXPECT_EQ(m.output.width, 64u);
  EXPECT_EQ(m.output.fps, 10u);
  ASSERT_EQ(m.video.size(), 1u);
  EXPECT_TRUE(m.audio.empty() && m.overlays.empty() && m.overlayElements.empty() &&
              m.videoLayers.empty());
  EXPECT_FALSE(m.captionAss);

  // Every Effects field has a default, so an empty object and an empty array both read as zeros.
  // [0.5] fills the first field, vignette.
  for (const char* text : {"{}", "[]"}) {
    const auto e = read_ok<Effects>(text);
    EXPECT_EQ(e.vignette + e.grain + e.glow, 0) << text;
  }
  const auto half = read_ok<Effects>("[0.5]");
  EXPECT_EQ(half.vignette, 0.5);
  EXPECT_EQ(half.grain, 0);
  EXPECT_EQ(half.glow, 0);
}

TEST(ManifestRead, OptionalFieldsTakeNullAsAbsent) {
  // For the optional crop, anim and shake, null reads as absent, the same as leaving them out; the
  // flips default to false.
  for (const std::string& text :
       {kTf, std::string("[1,0,0,0]"),
        std::string(R"({"scale":1,"x":0,"y":0,"rotation":0,"crop":null,"anim":null,"shake":null})")}) {
    const auto t = read_ok<RenderTransform>(text);
    EXPECT_FALSE(t.crop || t.anim || t.shake) << text;
    EXPECT_FALSE(t.flipH || t.flipV) << text;
  }
  EXPECT_FALSE(read_ok<RenderManifest>(manifest_with(R"(,"captionAss":null)")).captionAss);
  // Captions are taken as given, untrimmed.
  EXPECT_EQ(read_ok<RenderManifest>(manifest_with(R"(,"captionAss":"  x\n")")).captionAss,
            std::optional<std::string>("  x\n"));

  // duck is an optional number. Null at its tenth array position reads as absent, while 0 is
  // present as 0.
  EXPECT_FALSE(read_ok<AudioSource>(R"(["/a",0,1,0,1,"",1,0,0,null])").duck);
  EXPECT_EQ(read_ok<AudioSource>(R"({"sourcePath":"/a","srcInSec":0,"durSec":1,"atSec":0,"gain":1,"duck":0})")
                .duck,
            std::optional<double>(0.0));

  // Geometry and version are shape-checked only; the job rejects them later.
  const auto m = read_ok<RenderManifest>(
      R"({"version":2,"output":{"path":"","width":0,"height":0,"fps":0},"durationSec":-1,"video":[]})");
  EXPECT_EQ(m.version, 2u);
  EXPECT_EQ(m.output.width, 0u);
}

TEST(ManifestRead, NumbersFormsAndRepeatedKeys) {
  // Integers read into doubles, and the exponent form 1e1 reads as 10.
  const auto t = read_ok<RenderTransform>(R"({"scale":2,"x":-3,"y":0.25,"rotation":1e1})");
  EXPECT_EQ(t.scale, 2.0);
  EXPECT_EQ(t.x, -3.0);
  EXPECT_EQ(t.y, 0.25);
  EXPECT_EQ(t.rotation, 10.0);

  // Array and object forms mix at any depth.
  const auto el = read_ok<OverlayEl>(
      R"(["iVBOR", {"scale":0.5,"x":0.1,"y":0,"rotation":0,"crop":[0.1,0,0,0.2],"flipV":true,
          "anim":[[1,0,0,90],"ease-in",2],"shake":{"amp":0.02,"freq":3}}, 1, 2, 3, 0.25])");
  EXPECT_EQ(el.png, "iVBOR");
  EXPECT_EQ(el.transform.scale, 0.5);
  ASSERT_TRUE(el.transform.crop);
  EXPECT_EQ(el.transform.crop->l, 0.1);
  EXPECT_EQ(el.transform.crop->b, 0.2);
  EXPECT_TRUE(el.transform.flipV);
  ASSERT_TRUE(el.transform.anim);
  EXPECT_EQ(el.transform.anim->to.rotation, 90);
  EXPECT_EQ(el.transform.anim->easing, "ease-in");
  EXPECT_EQ(el.transform.anim->durSec, 2);
  ASSERT_TRUE(el.transform.shake);
  EXPECT_EQ(el.transform.shake->freq, 3);
  EXPECT_EQ(el.baseFrac, 0.25);

  // The JSON text's last occurrence of a key counts, without error.
  const auto again = read_ok<Crop>(R"({"l":0.1,"t":0,"r":0,"b":0,"l":0.3})");
  EXPECT_EQ(again.l, 0.3);

  // A full segment in array form: a field comes with every one before it.
  const auto seg = read_ok<RenderSegment>(
      R"(["/s",1,2,3,true,true,"L",["wipeleft",0.5],0.25,0.75,2,[1,0,0,0],"warm",[0.1,0.2,0.3],0.4,0.6,
          [["mosaic",0.1,0.2,0.3,0.4,0.5,1,2]]])");
  EXPECT_TRUE(seg.isImage && seg.frozen);
  EXPECT_EQ(seg.label, "L");
  ASSERT_TRUE(seg.xfadeToNext);
  EXPECT_EQ(seg.xfadeToNext->type, "wipeleft");
  EXPECT_EQ(seg.padTailSec, 0.25);
  EXPECT_EQ(seg.padHeadSec, 0.75);
  EXPECT_EQ(seg.speed, 2);
  EXPECT_EQ(seg.colorLook, "warm");
  ASSERT_TRUE(seg.effects);
  EXPECT_EQ(seg.effects->glow, 0.3);
  EXPECT_EQ(seg.fadeOutSec, 0.6);
  ASSERT_EQ(seg.censors.size(), 1u);
  EXPECT_EQ(seg.censors[0].kind, "mosaic");
  EXPECT_EQ(seg.censors[0].durSec, 2);
}

// The command binds its manifest argument through these records, with the bridge's wrapping.
TEST(ManifestRead, ExportRenderBindsTheManifest) {
  test::TempDir dir;
  // The harness dispatches commands by name over the temporary directory. A binding error comes
  // back with ok false and a body prefixed with the argument and command names.
  test::Harness h(dir.path());
  const struct {
    std::string manifest;
    std::string error;
  } cases[] = {
      {"{}", "invalid args `manifest` for command `export_render`: missing field `version`"},
      {"null", "invalid args `manifest` for command `export_render`: invalid type: null, expected "
               "struct RenderManifest"},
      {"[1," + kOut + ",5]", "invalid args `manifest` for command `export_render`: invalid length "
                             "3, expected struct RenderManifest with 9 elements"},
  };
  for (const auto& c : cases) {
    auto answer = h.call("export_render", parse(R"({"manifest":)" + c.manifest + "}"));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, c.error);
  }
  // A well-formed manifest gets past binding.
  auto answer = h.call("export_render", parse(R"({"manifest":)" + manifest_with("") + "}"));
  ASSERT_TRUE(answer);
  // This only checks that the body does not start with "invalid args"; the job itself may still
  // fail after binding.
  EXPECT_EQ(answer->body.rfind("invalid args", 0), std::string::npos) << answer->body;
}

}  // namespace
}  // namespace vx::exporter
