// The render manifest from the page's text to FFmpeg's argument list, without running FFmpeg:
// whatever the manifest, the reader and the checks answer with a text or the builders give an
// argument list whose graph names only inputs that are on it.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>

#include "export/job.hpp"
#include "export/text_overlays.hpp"
#include "fuzz/driver.hpp"
#include "support/temp_dir.hpp"

namespace vx::exporter {
namespace {

// Put wherever the corpus has @PNG@, so every overlay element carries this fixed png text.
constexpr std::string_view kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Valid manifests of every path and record kind; @SRC@ and @OUT@ are replaced by real paths.
const std::array<std::string_view, 6> kCorpus{
    // Concat path: a gap, overlapping clips, a trailing gap.
    R"({"version":1,"output":{"path":"@OUT@","width":64,"height":36,"fps":10},"durationSec":9,
        "video":[{"sourcePath":"@SRC@","srcInSec":0.5,"durSec":2,"atSec":1,"speed":2},
                 {"sourcePath":"@SRC@","srcInSec":0,"durSec":3,"atSec":2,"frozen":true,"label":"b"}]})",
    // The crash after a gap whose blend came from rounding.
    R"({"version":1,"output":{"path":"@OUT@","width":320,"height":240,"fps":30},"durationSec":6.0,
        "video":[{"sourcePath":"@SRC@","srcInSec":0,"durSec":3.0,"atSec":8.0},
                 {"sourcePath":"@SRC@","srcInSec":0,"durSec":5.0,"atSec":0.0001,"padHeadSec":39.85,
                  "xfadeToNext":{"type":"'","durationSec":18.0}}]})",
    // Crossfades with pads, transforms, looks, effects and censors.
    R"({"version":1,"output":{"path":"@OUT@","width":160,"height":90,"fps":24},"durationSec":8,
        "video":[{"sourcePath":"@SRC@","srcInSec":0,"durSec":3,"atSec":0,"padTailSec":0.5,
                  "xfadeToNext":{"type":"wipeleft","durationSec":1},
                  "transform":{"scale":1.2,"x":0.1,"y":-0.1,"rotation":15,"crop":{"l":0.1,"t":0,"r":0.05,"b":0.2},
                               "flipH":true,"anim":{"to":{"scale":0.5,"x":0,"y":0,"rotation":-30},"easing":"ease-in","durSec":2},
                               "shake":{"amp":0.02,"freq":3}},
                  "colorLook":"warm","effects":{"vignette":0.5,"grain":0.3,"glow":0.2},
                  "censors":[{"kind":"mosaic","x":0.1,"y":0.1,"w":0.3,"h":0.2,"strength":0.7,"atSec":0.5,"durSec":1}]},
                 {"sourcePath":"@SRC@","srcInSec":1,"durSec":3,"atSec":3,"padHeadSec":0.5,"fadeInSec":0.5,"fadeOutSec":1,
                  "xfadeToNext":{"type":"circleopen","durationSec":0.5}},
                 {"sourcePath":"@SRC@","srcInSec":0,"durSec":1,"atSec":7,"isImage":true}]})",
    // Layers, picture elements, text, captions and a ducked mix.
    R"({"version":1,"output":{"path":"@OUT@","width":128,"height":72,"fps":25},"durationSec":4,
        "video":[{"sourcePath":"@SRC@","srcInSec":0,"durSec":4,"atSec":0}],
        "audio":[{"sourcePath":"@SRC@","srcInSec":0,"durSec":4,"atSec":0,"gain":1,"label":"voice"},
                 {"sourcePath":"@SRC@","srcInSec":1,"durSec":3,"atSec":0.5,"gain":0.6,"speed":1.5,"fadeInSec":0.2,
                  "fadeOutSec":0.4,"duck":0.3}],
        "overlays":[{"text":"Hello, 'world': 50%","atSec":0.5,"durSec":2,"xFrac":0.5,"yFrac":0.8,"scale":1.1,
                     "color":"#ffcc00","sizePct":6,"fontId":"inter","upper":true,"box":true,"outline":true,
                     "shadow":true,"entrance":"slide","entranceDurSec":0.3,"entranceDir":"left"},
                    {"text":"via ass","atSec":1,"durSec":1,"yFrac":0.2,"color":"white","sizePct":4,"viaAss":true}],
        "captionAss":"[Script Info]\nScriptType: v4.00+\n",
        "overlayElements":[{"png":"@PNG@","transform":{"scale":0.3,"x":0.3,"y":-0.3,"rotation":10},
                            "atSec":0,"durSec":2,"z":2,"baseFrac":0.25}],
        "videoLayers":[{"sourcePath":"@SRC@","srcInSec":0,"durSec":2,"atSec":1,
                        "transform":{"scale":0.4,"x":0.25,"y":0.25,"rotation":0,"flipV":true},
                        "censors":[{"kind":"blur","x":0,"y":0,"w":0.5,"h":0.5,"strength":1,"atSec":0,"durSec":2}]}]})",
    // The fast path.
    R"({"version":1,"output":{"path":"@OUT@","width":64,"height":36,"fps":30},"durationSec":2,
        "video":[{"sourcePath":"@SRC@","srcInSec":0.2,"durSec":2,"atSec":0}],"captionAss":"x"})",
    // Records in their array form.
    R"([1,["@OUT@",64,36,10],3,[["@SRC@",0,1,0,false,false,"a",["fade",0.5],0.2,0,1,null,"",null,0,0,[]],
        ["@SRC@",0,2,1]],[],[],null,[],[]])",
};

// JSON punctuation, literals at and beyond the double and 32-bit ranges, lone escapes, key names
// the readers look for, and a stray byte; random_text and mutate_bytes build inputs from these.
constexpr std::array<std::string_view, 30> kJsonTokens{
    "{", "}", "[", "]", ",", ":", "\"", "\\", "null", "true", "false", "0", "-1", "1e999",
    "-1e999", "1e-400", "4294967296", "-0", "0.0001", "\"durSec\"", "\"atSec\"", "\"video\"",
    "\"xfadeToNext\"", "\"padHeadSec\"", "\"fps\"", "\"width\"", "\\u0000", "\\ud800", " ", "\xC3"};

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// rewritten again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Every number, flag and string leaf given a new random value, in the corpus's shapes.
void randomise_leaves(fuzz::Rng& rng, json::Value& v, const std::string& src) {
  // Strings equal to the clip path are kept so sources still resolve; one other string in four
  // becomes 0 to 2 'x's, which keeps the shape while breaking names such as transition types.
  if (v.is_number()) v = fuzz::some_number(rng);
  else if (v.is_boolean()) v = rng.one_in(2);
  else if (v.is_string() && v.get<std::string>() != src && rng.one_in(4)) v = std::string(rng.below(3), 'x');
  else if (v.is_structured())
    for (auto& child : v) randomise_leaves(rng, child, src);
}

// Counts the -i flags and takes the graph from the last -filter_complex or -vf value, or from the
// script file such a flag names; the loop stops one argument short of the end because each flag
// reads the argument after it.
std::optional<std::string> check_arguments(const std::vector<std::string>& args) {
  std::size_t inputs = 0;
  std::string graph;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-i") ++inputs;
    if (args[i] == "-filter_complex" || args[i] == "-vf") graph = args[i + 1];
    if (args[i] == "-filter_complex_script" || args[i] == "-filter_script:v") {
      std::ifstream in(args[i + 1].substr(5), std::ios::binary);  // after "file:"
      graph.assign(std::istreambuf_iterator<char>(in), {});
      // A file that cannot be opened reads as empty, so it is reported the same way as an empty
      // script.
      if (graph.empty()) return "the graph script is missing or empty";
    }
  }
  if (inputs == 0) return "no input";
  // Every stream label "[N:v]" or "[N:a]" names an input on the list.
  for (std::size_t at = graph.find('['); at != std::string::npos; at = graph.find('[', at + 1)) {
    // Reads the digits after a '['. Only digits followed by ':' count, so with two inputs "[0:v]"
    // passes and "[2:a]" fails, while "[v0]" and "[12]" are ignored.
    std::size_t n = 0, j = at + 1;
    while (j < graph.size() && graph[j] >= '0' && graph[j] <= '9') n = n * 10 + (graph[j++] - '0');
    if (j > at + 1 && j < graph.size() && graph[j] == ':' && n >= inputs)
      return "the graph names input " + std::to_string(n) + " of " + std::to_string(inputs);
  }
  return std::nullopt;
}

// The clip file only has to exist at its path. Every corpus entry must read before fuzzing starts,
// so a reader change that rejects valid manifests fails here instead of hiding among expected
// rejections.
TEST(Fuzz, ManifestToArguments) {
  test::TempDir dir;
  const std::string src = (dir / "clip.mp4").native();
  std::ofstream(src) << "not read";
  const std::string out = (dir / "out.mp4").native();
  std::vector<std::string> corpus;
  for (std::string_view m : kCorpus)
    corpus.push_back(replace_all(replace_all(replace_all(std::string(m), "@SRC@", src), "@OUT@", out),
                                 "@PNG@", kPng));
  for (const std::string& m : corpus) ASSERT_TRUE(json::read_value<RenderManifest>(*json::parse(m))) << m;

  FontSearch fonts = default_font_search();
  fonts.resource_dir = VX_BINARY_DIR;

  // Inputs 0 to 5 are the corpus unchanged. After that, i=8 gives token soup, i=9 gives randomised
  // leaves and i=10 gives tree edits. A quarter of the tree-based inputs also get byte edits, with
  // their base manifest as donor. A base is drawn even for token soup.
  auto make = [&](fuzz::Rng& rng, std::size_t i) -> std::string {
    if (i < corpus.size()) return corpus[i];
    const std::string& base = corpus[rng.below(corpus.size())];
    if (i % 8 == 0) return fuzz::random_text(rng, kJsonTokens, 40);
    json::Value v = *json::parse(base);
    if (i % 4 == 1) randomise_leaves(rng, v, src);
    else fuzz::mutate_json(rng, v);
    std::string text = fuzz::dump(v);
    if (rng.one_in(4)) text = fuzz::mutate_bytes(rng, std::move(text), kJsonTokens, base);
    return text;
  };
  // Rejection at any stage passes as long as it comes with a message. Only an empty error text, or
  // arguments whose graph names an input that is not there, fail the test.
  auto check = [&](const std::string& text) -> std::optional<std::string> {
    auto v = json::parse(text);
    if (!v) return v.error().empty() ? std::optional<std::string>("an empty parse error") : std::nullopt;
    auto m = json::read_value<RenderManifest>(*v);
    if (!m) return m.error().empty() ? std::optional<std::string>("an empty reader error") : std::nullopt;
    if (auto ok = check_manifest(*m); !ok)
      return ok.error().empty() ? std::optional<std::string>("an empty check error") : std::nullopt;
    // Audio presence as the probes would find it: the real clip has sound, other paths do not.
    Preparation prep;
    // Only the clip path counts as having sound, so audio records that point anywhere else are
    // dropped, as a probe would drop them.
    for (const AudioSource& a : m->audio)
      if (is_usable_audio_source(a, AudioPresence{{src, true}})) prep.usable.push_back(a);
    // More usable sources than kMaxAudioSources ends the check with a pass before any building.
    if (prep.usable.size() > kMaxAudioSources) return std::nullopt;
    // Each input gets its own work folder inside the temp directory, shared by the text builder
    // and export_arguments.
    ExportWorkFolder work(dir.path());
    auto text_chain = build_text_overlays(fonts, m->overlays, m->output.height, work,
                                          m->captionAss.has_value());
    if (!text_chain) return text_chain.error().empty() ? std::optional<std::string>("an empty text error") : std::nullopt;
    prep.post_chain = *text_chain;
    // The text chain goes in as the preparation's post chain, so the checked arguments include the
    // overlays' filters.
    auto args = export_arguments(*m, prep, work);
    if (!args) return args.error().empty() ? std::optional<std::string>("an empty builder error") : std::nullopt;
    return check_arguments(*args);
  };
  // The default is 5000 inputs, the first six being the corpus; VX_FUZZ_RUNS overrides the count.
  fuzz::drive("manifest", 5000, make, check);
}

}  // namespace
}  // namespace vx::exporter
